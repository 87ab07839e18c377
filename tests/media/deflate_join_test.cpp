#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "media/deflate_join.hpp"

namespace bm::media {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes zlib_raw(const Bytes& in, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, uLong(in.size())) + kJoinExtraBytes);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes libdeflate_raw(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + kJoinExtraBytes);
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

Bytes inflate_raw(const Bytes& in, size_t expected) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(expected + 1);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END && z.avail_in == 0 ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

// Inputs whose codes reach past a short first lookup: skewed bytes with rare
// ones give literal codes of 11 to 15 bits, and repeats from near and far
// the longest distance codes; noise, flat runs, tiny ones.
Bytes content(const std::string& kind, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    if (kind == "noise") {
      out[i] = uint8_t(rng());
    } else if (kind == "flat") {
      out[i] = 7;
    } else if (i > 1000 && rng() % 8 == 0) {
      // A repeat from near or far back: distances with up to 13 extra bits.
      const size_t distance = 1 + rng() % std::min<size_t>(i, 32768);
      const size_t end = std::min(size, i + 3 + rng() % 40);
      for (; i < end; ++i) out[i] = out[i - distance];
      --i;
    } else {  // skewed: geometric over all 256 bytes
      unsigned v = 0;
      while (v < 255 && rng() % 3 != 0) ++v;
      out[i] = uint8_t(v);
    }
  }
  return out;
}

TEST(DeflateJoin, AStreamMadeToEndOnAByteJoinsTheNextIntoOneStream) {
  struct Compressor {
    const char* name;
    Bytes (*compress)(const Bytes&);
  };
  const Compressor compressors[] = {
      {"libdeflate 0 (stored)", [](const Bytes& in) { return libdeflate_raw(in, 0); }},
      {"libdeflate 1", [](const Bytes& in) { return libdeflate_raw(in, 1); }},
      {"libdeflate 6", [](const Bytes& in) { return libdeflate_raw(in, 6); }},
      {"libdeflate 12", [](const Bytes& in) { return libdeflate_raw(in, 12); }},
      {"zlib 1", [](const Bytes& in) { return zlib_raw(in, 1, Z_DEFAULT_STRATEGY); }},
      {"zlib 9", [](const Bytes& in) { return zlib_raw(in, 9, Z_DEFAULT_STRATEGY); }},
      {"zlib fixed codes", [](const Bytes& in) { return zlib_raw(in, 6, Z_FIXED); }},
      {"zlib Huffman only", [](const Bytes& in) { return zlib_raw(in, 6, Z_HUFFMAN_ONLY); }},
      {"zlib run length", [](const Bytes& in) { return zlib_raw(in, 1, Z_RLE); }},
  };
  const struct {
    const char* kind;
    size_t size;
  } inputs[] = {{"skewed", 1'000'000}, {"noise", 200'000}, {"flat", 500'000},
                {"skewed", 1},         {"skewed", 0},      {"skewed", 3000}};
  for (const auto& c : compressors)
    for (const auto& input : inputs) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << input.kind << " " << input.size);
      const Bytes a = content(input.kind, input.size, 1), b = content("skewed", 5000, 2);
      Bytes stream = c.compress(a);
      const size_t size = stream.size();
      stream.resize(size + kJoinExtraBytes);
      // Both compressors pad with zero bits: the end found from the back, where
      // it can be, is the walk's.
      Bytes from_back = stream;
      const auto joined = end_on_byte_boundary(stream.data(), size);
      ASSERT_TRUE(joined);
      stream.resize(*joined);
      const auto joined_from_back = end_zero_padded_on_byte_boundary(from_back.data(), size);
      ASSERT_TRUE(joined_from_back);
      from_back.resize(*joined_from_back);
      EXPECT_EQ(from_back, stream);
      const Bytes tail = c.compress(b);
      stream.insert(stream.end(), tail.begin(), tail.end());
      Bytes both = a;
      both.insert(both.end(), b.begin(), b.end());
      EXPECT_EQ(inflate_raw(stream, both.size()), both);
    }
}

TEST(DeflateJoin, TheEndOfOneBlockFoundFromItsLastByteIsTheWalksOrNone) {
  // One dynamic block is found from the back; more blocks (libdeflate's
  // fastest level ends one at 64 KiB, or sooner after many matches), fixed
  // codes or a stored block are left to the walk.
  const struct {
    const char* name;
    Bytes stream;
    bool found;
  } cases[] = {
      {"libdeflate 1, 30 KB skewed", libdeflate_raw(content("skewed", 30000, 4), 1), true},
      {"libdeflate 1, 64 KiB noise", libdeflate_raw(content("noise", 65536, 5), 1), false},
      {"libdeflate 1, 20 KiB skewed", libdeflate_raw(content("skewed", 20000, 6), 1), true},
      {"libdeflate 1, 1 MB: several blocks", libdeflate_raw(content("skewed", 1 << 20, 8), 1),
       false},
      {"zlib fixed codes", zlib_raw(content("skewed", 3000, 9), 6, Z_FIXED), false},
      {"zlib 6, 30 KB skewed", zlib_raw(content("skewed", 30000, 10), 6, Z_DEFAULT_STRATEGY), true},
      {"one byte", libdeflate_raw(content("skewed", 1, 11), 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto walked = find_deflate_end(c.stream.data(), c.stream.size());
    ASSERT_TRUE(walked);
    const auto found = find_single_block_end(c.stream.data(), c.stream.size());
    EXPECT_EQ(bool(found), c.found);
    if (found) {
      EXPECT_EQ(*found, walked->end_bit);
    }
  }
  // Every end in the last byte: streams of one to eight bits there.
  std::vector<bool> seen(8);
  for (uint32_t seed = 0; seed < 64; ++seed) {
    const Bytes stream = libdeflate_raw(content("skewed", 5000 + seed * 37, seed), 1);
    const auto walked = find_deflate_end(stream.data(), stream.size());
    ASSERT_TRUE(walked);
    const auto found = find_single_block_end(stream.data(), stream.size());
    if (!found) continue;
    EXPECT_EQ(*found, walked->end_bit) << "seed " << seed;
    seen[(*found - 1) % 8] = true;
  }
  EXPECT_EQ(seen, std::vector<bool>(8, true));
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
  const Bytes stream = libdeflate_raw(content("skewed", 100'000, 3), 1);
  // Cut short, a reserved block type, a stored block whose length does not
  // match its complement, more codes than the format has.
  Bytes cut(stream.begin(), stream.begin() + stream.size() / 2);
  EXPECT_FALSE(find_deflate_end(cut.data(), cut.size()));
  const uint8_t reserved[] = {0x07, 0x00};
  EXPECT_FALSE(find_deflate_end(reserved, sizeof reserved));
  const uint8_t stored[] = {0x01, 0x05, 0x00, 0xfa, 0xf0, 1, 2, 3, 4, 5};
  EXPECT_FALSE(find_deflate_end(stored, sizeof stored));
  // A dynamic block declaring 288 literal/length and 32 distance codes (the
  // most its five-bit counts can say; 286 and 30 are allowed), whose code
  // lengths then name all 320: refused before any length is stored.
  std::vector<uint8_t> counts;
  size_t bit = 0;
  auto put = [&](uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i, ++bit) {
      if (bit % 8 == 0) counts.push_back(0);
      counts.back() |= uint8_t(((value >> i) & 1) << (bit % 8));
    }
  };
  put(1, 1), put(2, 2), put(31, 5), put(31, 5), put(0, 4);  // final, dynamic, 288, 32, 4
  put(0, 3), put(0, 3), put(1, 3), put(1, 3);               // code lengths: 18 and 0 one bit each
  for (uint32_t zeros : {138u, 138u, 44u}) put(1, 1), put(zeros - 11, 7);  // 18: runs of zeros
  counts.resize(counts.size() + 16, 0);
  EXPECT_FALSE(find_deflate_end(counts.data(), counts.size()));
  const uint8_t good[] = {0x01, 0x05, 0x00, 0xfa, 0xff, 1, 2, 3, 4, 5};
  const auto end = find_deflate_end(good, sizeof good);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->final_header_bit, 0u);
  EXPECT_EQ(end->end_bit, 80u);
}

}  // namespace
}  // namespace bm::media
