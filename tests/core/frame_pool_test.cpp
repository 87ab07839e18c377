/*
 * Checks a pool that keeps pixel buffers for reuse. Buffers are given back by move and taken out
 * again by size, and comparing data addresses shows whether memory was really reused. Frames and
 * plain byte buffers share one pool and its counts.
 */
#include "core/frame_pool.hpp"

#include <gtest/gtest.h>

namespace bm {
namespace {

// Four bytes per pixel; the width is widened first so the product is computed in size_t.
RgbaBitmap frame(uint32_t w, uint32_t h) {
  return RgbaBitmap{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 7)};
}

TEST(FramePool, HandsBackTheKeptBufferOfTheSameSize) {
  FramePool pool;
  RgbaBitmap first = frame(64, 32);
  const uint8_t* memory = first.pixels.data();
  pool.give_back(std::move(first));
  pool.give_back(frame(16, 16));
  EXPECT_EQ(pool.frames(), 2u);

  RgbaBitmap again = pool.take(64, 32);
  EXPECT_EQ(again.pixels.data(), memory);  // the same pages, not a copy
  EXPECT_EQ(again.width, 64u);
  EXPECT_EQ(again.height, 32u);
  EXPECT_EQ(again.pixels.size(), 64u * 32 * 4);
  EXPECT_EQ(pool.frames(), 1u);
}

// A reused buffer is cut to the requested size, here 10 * 10 * 4 = 400 bytes. Once it is taken the
// pool is empty, so the next size needs new memory.
TEST(FramePool, ASmallerFrameReusesALargerBufferAndANewSizeGetsFreshMemory) {
  FramePool pool;
  RgbaBitmap big = frame(100, 100);
  const uint8_t* memory = big.pixels.data();
  pool.give_back(std::move(big));
  RgbaBitmap small = pool.take(10, 10);
  EXPECT_EQ(small.pixels.data(), memory);
  EXPECT_EQ(small.pixels.size(), 400u);
  EXPECT_EQ(pool.frames(), 0u);

  RgbaBitmap fresh = pool.take(20, 20);
  EXPECT_EQ(fresh.pixels.size(), 1600u);
  EXPECT_EQ(fresh.width, 20u);
}

TEST(FramePool, StaysWithinItsBoundsDroppingTheOldest) {
  struct Case {
    const char* name;
    size_t max_frames;
    uint64_t max_bytes;
    std::vector<uint32_t> sides;  // square frames given back in this order
    std::vector<uint32_t> kept;
  };
  // The frames take 400, 1600 and 3600 bytes. In the second row the bound is 5200 and all three
  // need 5600, so the oldest is dropped and the other two fit exactly.
  const Case cases[] = {
      {"frame count", 2, 1 << 20, {10, 20, 30}, {20, 30}},
      {"bytes", 4, 20 * 20 * 4 + 30 * 30 * 4, {10, 20, 30}, {20, 30}},
      {"one frame larger than the byte bound", 4, 100, {30}, {}},
      {"everything fits", 4, 1 << 20, {10, 20}, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePool pool(c.max_frames, c.max_bytes);
    for (uint32_t side : c.sides) pool.give_back(frame(side, side));
    EXPECT_EQ(pool.frames(), c.kept.size());
    EXPECT_LE(pool.frames(), c.max_frames);
    EXPECT_LE(pool.bytes(), c.max_bytes);
    uint64_t expected = 0;
    for (uint32_t side : c.kept) expected += uint64_t{side} * side * 4;
    EXPECT_EQ(pool.bytes(), expected);
    for (uint32_t side : c.kept) {
      // The drop in bytes shows that each expected size is really there, which the total alone
      // would not.
      const uint64_t before = pool.bytes();
      RgbaBitmap back = pool.take(side, side);
      EXPECT_EQ(pool.bytes(), before - uint64_t{side} * side * 4) << side;
    }
  }
}

TEST(FramePool, PrepareLeavesOneBufferOfTheSizeAndEmptyFramesAreNotKept) {
  FramePool pool;
  pool.prepare(40, 30);
  EXPECT_EQ(pool.frames(), 1u);
  EXPECT_EQ(pool.bytes(), 40u * 30 * 4);
  pool.prepare(40, 30);  // the kept one is taken and given back
  EXPECT_EQ(pool.frames(), 1u);
  // A frame without pixels would use up a place for nothing.
  pool.give_back(RgbaBitmap{});
  EXPECT_EQ(pool.frames(), 1u);
}

// A frame and a page answer of one display (its pixels and a header) are
// kept side by side, each found again by its own size.
TEST(FramePool, FramesAndAnswerBuffersOfOneDisplayEachGetTheirOwn) {
  FramePool pool;
  pool.prepare(40, 30);
  pool.prepare_bytes(12 + 40 * 30 * 4);
  EXPECT_EQ(pool.frames(), 2u);
  // The answer buffer of 4812 bytes could also hold this 4800-byte frame. Taking it here would
  // leave the answer without a kept buffer large enough.
  RgbaBitmap grab = pool.take(40, 30);
  std::vector<uint8_t> answer = pool.take_bytes(12 + 40 * 30 * 4);
  EXPECT_EQ(answer.size(), 12u + 40 * 30 * 4);
  EXPECT_EQ(grab.pixels.size(), 40u * 30 * 4);
  EXPECT_EQ(pool.frames(), 0u) << "each took a kept buffer";
  const uint8_t* memory = answer.data();
  pool.give_back_bytes(std::move(answer));
  pool.give_back(std::move(grab));
  EXPECT_EQ(pool.take_bytes(12 + 40 * 30 * 4).data(), memory);
}

}  // namespace
}  // namespace bm
