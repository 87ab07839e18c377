#include "media/deflate_join.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace bm::media {
namespace {

constexpr unsigned kMaxBits = 15;

// Bits least significant first through a 64-bit buffer. Reading past the end
// gives zeros, which over_end() then reports.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // At least 32 bits in the buffer.
  void refill() {
    if (count_ >= 32) return;
    if (size_ - std::min(next_, size_) >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);  // little-endian, as the bits are
      buffer_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (next_ < size_) buffer_ |= uint64_t{data_[next_]} << count_;
      ++next_;
      count_ += 8;
    }
  }
  // The next n (at most 32 after a refill) bits without taking them.
  uint32_t peek(unsigned n) const { return uint32_t(buffer_ & ((uint64_t{1} << n) - 1)); }
  void skip(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  uint32_t take(unsigned n) {
    refill();
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  size_t pos() const { return next_ * 8 - count_; }
  void seek(size_t bit) {
    next_ = bit / 8;
    buffer_ = 0;
    count_ = 0;
    refill();
    skip(unsigned(bit % 8));
  }
  bool over_end() const { return pos() > size_ * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;  // the next byte to load
  uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// Each symbol's canonical code in reading order (its bits reversed) into
// `reversed`, and the longest length; none when the lengths over-subscribe
// the code.
constexpr size_t kMaxSymbols = 288;
std::optional<unsigned> reversed_codes(const uint8_t* lengths, size_t count, uint16_t* reversed) {
  std::array<uint16_t, kMaxBits + 1> per_length{};
  unsigned longest = 0;
  for (size_t s = 0; s < count; ++s) {
    ++per_length[lengths[s]];
    longest = std::max<unsigned>(longest, lengths[s]);
  }
  per_length[0] = 0;
  std::array<uint32_t, kMaxBits + 2> next{};
  uint32_t code = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    code = (code + per_length[len - 1]) << 1;
    next[len] = code;
    if (per_length[len] > (1u << len)) return std::nullopt;
  }
  for (size_t s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (!len) continue;
    const uint32_t c = next[len]++;
    if (c >= (1u << len)) return std::nullopt;
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) r |= ((c >> i) & 1) << (len - 1 - i);
    reversed[s] = uint16_t(r);
  }
  return longest;
}

// A canonical Huffman code as one lookup on its longest code length: each
// entry is symbol << 4 | length, 0 where no code starts.
class Huffman {
 public:
  bool build(const uint8_t* lengths, size_t count) {
    std::array<uint16_t, kMaxSymbols> reversed{};
    const auto longest = reversed_codes(lengths, count, reversed.data());
    if (!longest) return false;
    bits_ = *longest;
    table_.assign(size_t{1} << bits_, 0);  // no codes at all: one entry, which fails
    for (size_t s = 0; s < count; ++s)
      if (const unsigned len = lengths[s])
        for (uint32_t i = reversed[s]; i < table_.size(); i += 1u << len)
          table_[i] = uint32_t(s) << 4 | len;
    return true;
  }
  // The next symbol, or -1 for bits that start no code.
  // After a refill.
  int decode(BitReader& in) const {
    const uint32_t entry = table_[in.peek(bits_)];
    if (!entry) return -1;
    in.skip(entry & 15);
    return int(entry >> 4);
  }

 private:
  std::vector<uint32_t> table_;
  unsigned bits_ = 0;
};

constexpr unsigned length_extra(unsigned symbol) {
  return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4;
}
constexpr unsigned distance_extra(unsigned symbol) {
  return symbol < 4 ? 0 : symbol / 2 - 1;
}

// A literal/length or distance code for skipping: one lookup gives what a
// symbol is and how many bits it takes with its extra bits. Codes longer than
// kPrimaryBits continue in a second table under their first bits, so the
// table a block builds stays a few kilobytes (a whole 15-bit table was
// 128 KiB per block, filled and read out of cache).
class SkipCode {
 public:
  enum Kind : uint32_t { kInvalid = 0, kLiteral = 1, kLength = 2, kEnd = 3 };
  // `distances`: the symbols are distance codes (0..29 valid, all kLiteral);
  // else literal/length codes (0..285 valid).
  bool build(const uint8_t* lengths, size_t count, bool distances) {
    std::array<uint16_t, kMaxSymbols> reversed{};
    const auto longest = reversed_codes(lengths, count, reversed.data());
    if (!longest) return false;
    primary_bits_ = std::min(*longest, kPrimaryBits);
    // The longest code under each first kPrimaryBits bits sizes the second
    // table there.
    std::array<uint8_t, 1u << kPrimaryBits> longest_under{};
    for (size_t s = 0; s < count; ++s)
      if (lengths[s] > kPrimaryBits) {
        uint8_t& under = longest_under[reversed[s] & ((1u << kPrimaryBits) - 1)];
        under = std::max(under, lengths[s]);
      }
    const size_t primary = size_t{1} << primary_bits_;
    table_.assign(primary, 0);
    if (*longest > kPrimaryBits)
      for (size_t prefix = 0; prefix < primary; ++prefix)
        if (const unsigned under = longest_under[prefix]) {
          const unsigned bits = under - kPrimaryBits;
          table_[prefix] = kLink | uint32_t(bits) << 8 | uint32_t(table_.size()) << 12;
          table_.resize(table_.size() + (size_t{1} << bits), 0);
        }
    for (size_t s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (!len) continue;
      const auto symbol = unsigned(s);
      Kind kind;
      unsigned extra = 0;
      if (distances) {
        kind = symbol <= 29 ? kLiteral : kInvalid;
        if (kind) extra = distance_extra(symbol);
      } else {
        kind = symbol < 256 ? kLiteral : symbol == 256 ? kEnd : symbol <= 285 ? kLength : kInvalid;
        if (kind == kLength) extra = length_extra(symbol);
      }
      // An invalid symbol keeps an entry of 0: reading it fails the walk.
      const uint32_t entry = kind ? uint32_t(len + extra) | kind << 5 : 0;
      const uint32_t r = reversed[s];
      if (len <= kPrimaryBits) {
        for (uint32_t i = r; i < primary; i += 1u << len) table_[i] = entry;
        continue;
      }
      const uint32_t link = table_[r & ((1u << kPrimaryBits) - 1)];
      const size_t base = link >> 12;
      const unsigned bits = (link >> 8) & 15;
      for (uint32_t i = r >> kPrimaryBits; i < (1u << bits); i += 1u << (len - kPrimaryBits))
        table_[base + i] = entry;
    }
    return true;
  }
  // The next symbol's kind, its bits and extra bits taken; kInvalid for bits
  // that start no code or name an invalid symbol. Needs 15 + 13 bits in the
  // reader's buffer.
  Kind take(BitReader& in) const {
    uint32_t entry = table_[in.peek(primary_bits_)];
    if (entry & kLink) {
      const unsigned bits = (entry >> 8) & 15;
      entry = table_[(entry >> 12) + (in.peek(kPrimaryBits + bits) >> kPrimaryBits)];
    }
    in.skip(entry & 31);
    return Kind((entry >> 5) & 3);
  }

 private:
  static constexpr unsigned kPrimaryBits = 10;
  static constexpr uint32_t kLink = 1u << 7;
  std::vector<uint32_t> table_;
  unsigned primary_bits_ = 0;
};

// The literals, lengths and distances of one Huffman block, up to its end.
bool skip_codes(BitReader& in, const SkipCode& litlen, const SkipCode& dist) {
  while (!in.over_end()) {
    in.refill();  // 32 bits at least: a length with its extra bits takes 20
    const SkipCode::Kind kind = litlen.take(in);
    if (kind == SkipCode::kLiteral) continue;
    if (kind == SkipCode::kEnd) return true;
    if (kind != SkipCode::kLength) return false;
    in.refill();  // a distance with its extra bits takes 28
    if (dist.take(in) != SkipCode::kLiteral) return false;
  }
  return false;
}

// A dynamic block's code lengths, literal/length codes then distance codes,
// into `lengths`.
struct CodeLengths {
  std::array<uint8_t, 286 + 30> lengths{};
  unsigned nlit = 0, ndist = 0;
};
bool read_code_lengths(BitReader& in, CodeLengths& out) {
  const unsigned nlit = in.take(5) + 257, ndist = in.take(5) + 1, nclen = in.take(4) + 4;
  // Before the lengths are read: 288 and 32 would run past `lengths`.
  if (nlit > 286 || ndist > 30) return false;
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint8_t clen[19] = {};
  for (unsigned i = 0; i < nclen; ++i) clen[kOrder[i]] = uint8_t(in.take(3));
  Huffman lengths_code;
  if (!lengths_code.build(clen, 19)) return false;
  uint8_t* lengths = out.lengths.data();
  for (unsigned i = 0; i < nlit + ndist;) {
    in.refill();
    const int symbol = lengths_code.decode(in);
    if (symbol < 0 || in.over_end()) return false;
    if (symbol < 16) {
      lengths[i++] = uint8_t(symbol);
      continue;
    }
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else {
      repeat = symbol == 17 ? 3 + in.take(3) : 11 + in.take(7);
    }
    if (i + repeat > nlit + ndist) return false;
    for (; repeat; --repeat) lengths[i++] = value;
  }
  out.nlit = nlit;
  out.ndist = ndist;
  return true;
}

bool read_dynamic_codes(BitReader& in, SkipCode& litlen, SkipCode& dist) {
  CodeLengths codes;
  return read_code_lengths(in, codes) && litlen.build(codes.lengths.data(), codes.nlit, false) &&
         dist.build(codes.lengths.data() + codes.nlit, codes.ndist, true);
}

// Clears the final bit at `end` and appends an empty stored block.
size_t append_empty_stored(uint8_t* data, const DeflateEnd& end) {
  data[end.final_header_bit >> 3] &= uint8_t(~(1u << (end.final_header_bit & 7)));
  // An empty stored block: its three header bits (not final, type 0) and the
  // padding to the byte are zeros, then the length 0 and its complement.
  const size_t header_end = end.end_bit + 3;
  const size_t used = (header_end + 7) / 8;
  if (end.end_bit & 7) data[end.end_bit >> 3] &= uint8_t((1u << (end.end_bit & 7)) - 1);
  for (size_t i = (end.end_bit + 7) / 8; i < used; ++i) data[i] = 0;
  static constexpr uint8_t kEmptyLength[4] = {0x00, 0x00, 0xff, 0xff};
  std::memcpy(data + used, kEmptyLength, 4);
  return used + 4;
}

}  // namespace

std::optional<DeflateEnd> find_deflate_end(const uint8_t* data, size_t size) {
  BitReader in(data, size);
  SkipCode litlen, dist;
  while (true) {
    const size_t header = in.pos();
    const bool final = in.take(1);
    const unsigned type = in.take(2);
    if (type == 0) {
      in.seek((in.pos() + 7) & ~size_t{7});
      const uint32_t len = in.take(16), nlen = in.take(16);
      if ((len ^ nlen) != 0xffff) return std::nullopt;
      in.seek(in.pos() + size_t{len} * 8);
    } else if (type == 1) {
      static const auto fixed = [] {
        std::array<uint8_t, 288 + 30> lengths{};
        for (size_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        for (size_t s = 288; s < lengths.size(); ++s) lengths[s] = 5;
        std::pair<SkipCode, SkipCode> codes;
        codes.first.build(lengths.data(), 288, false);
        codes.second.build(lengths.data() + 288, 30, true);
        return codes;
      }();
      if (!skip_codes(in, fixed.first, fixed.second)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic_codes(in, litlen, dist) || !skip_codes(in, litlen, dist))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.over_end()) return std::nullopt;
    if (final) return DeflateEnd{header, in.pos()};
  }
}

// The stream ends with the block's end-of-block code, followed by up to seven
// zeros. Two places in the last byte could fit the same code only if it read
// as all zeros (one fitting at both would repeat itself with the shift and
// end with as many zeros as the shift): that code is left to the walk.
std::optional<size_t> find_single_block_end(const uint8_t* data, size_t size) {
  if (size < 8) return std::nullopt;
  BitReader in(data, size);
  if (in.take(1) != 1 || in.take(2) != 2) return std::nullopt;
  CodeLengths codes;
  if (!read_code_lengths(in, codes) || in.over_end()) return std::nullopt;
  std::array<uint16_t, kMaxSymbols> reversed{};
  if (!reversed_codes(codes.lengths.data(), codes.nlit, reversed.data())) return std::nullopt;
  const unsigned length = codes.lengths[256];
  const uint32_t code = reversed[256];
  if (length == 0 || code == 0) return std::nullopt;
  uint64_t tail;  // the stream's last 64 bits, in reading order from bit 0
  std::memcpy(&tail, data + size - 8, 8);
  const size_t tail_start = (size - 8) * 8;
  for (unsigned end = 64; end > 56; --end) {
    if (end < 64 && tail >> end) continue;
    if (((tail >> (end - length)) & ((uint64_t{1} << length) - 1)) != code) continue;
    const size_t end_bit = tail_start + end;
    if (end_bit - length < in.pos()) return std::nullopt;  // inside the header
    return end_bit;
  }
  return std::nullopt;
}

std::optional<size_t> end_on_byte_boundary(uint8_t* data, size_t size) {
  const auto end = find_deflate_end(data, size);
  if (!end) return std::nullopt;
  return append_empty_stored(data, *end);
}

std::optional<size_t> end_zero_padded_on_byte_boundary(uint8_t* data, size_t size) {
  if (const auto end = find_single_block_end(data, size))
    return append_empty_stored(data, {0, *end});
  return end_on_byte_boundary(data, size);
}

}  // namespace bm::media
