// MP4 writer layout in memory; decoding by ffprobe is in the recording tests.
#include <gtest/gtest.h>

#include "media/mp4_writer.hpp"

namespace bm::media {
namespace {

// Reads a big-endian number, as MP4 stores its box sizes; at + 3 must lie within d.
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

TEST(Mp4Writer, FileTypeFirstThenMediaDataThenMovie) {
  auto sink = std::make_unique<MemorySink>();
  // Taken before the sink moves into the writer, to reach the bytes afterwards; it is valid while
  // the sink lives.
  MemorySink* mem = sink.get();
  auto w = Mp4Writer::start(std::move(sink), {16, 16, {0x67, 0x42, 0xC0, 0x1E}, {0x68, 0xCE}});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_sample({{0, 0, 0, 2, 0x65, 0x88}, 0, 33, true}));
  ASSERT_TRUE(w->write_sample({{0, 0, 0, 1, 0x41}, 33, 34, false}));
  ASSERT_TRUE(w->finish());
  const auto& d = mem->data;
  const std::vector<uint8_t> ftyp = {0,   0,   0,   0x20, 'f', 't', 'y', 'p', 'i', 's', 'o',
                                     'm', 0,   0,   2,    0,   'i', 's', 'o', 'm', 'i', 's',
                                     'o', '2', 'a', 'v',  'c', '1', 'm', 'p', '4', '1'};
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 32), ftyp);
  // Top-level boxes in order.
  std::vector<std::string> order;
  for (size_t at = 0; at < d.size();) {
    const uint32_t size = be32(d, at);
    order.emplace_back(d.begin() + long(at) + 4, d.begin() + long(at) + 8);
    // A size counts its own 8-byte header, so a smaller one is malformed, and a size of 0 would
    // keep this loop from advancing.
    ASSERT_GE(size, 8u);
    at += size;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
  // mdat starts at 40, after 32 bytes of ftyp and 8 of free. Its size is the header plus samples
  // of 6 and 5 bytes, 19.
  EXPECT_EQ(be32(d, 40), 8u + 6 + 5);  // mdat holds the two samples
}

}  // namespace
}  // namespace bm::media
