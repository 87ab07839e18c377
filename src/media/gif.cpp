/*
 * Turns pixel frames into an endlessly looping GIF89a stream, one image at a time.
 * gif_convert_frame reduces a frame to a palette and one index per pixel, exactly when it has at
 * most 256 colours and through NeuQuant otherwise. gif_encode_image wraps that in a control block,
 * a local colour table and LZW data. GifWriter needs start first, then write_image for each frame,
 * then finish; it remembers where the last whole image ends, so finish can cut off what a failed
 * write left. Conversion keeps its scratch buffers per thread, while a writer encodes into one
 * buffer of its own.
 */
#include "media/gif.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/slices.hpp"
#include "media/neuquant.hpp"

namespace bm::media {

namespace {

// Remembered nearest-colour answers: 2^16 slots (512 KiB), one per hash.
constexpr int kAnswerBits = 16;
constexpr size_t kAnswerSlots = size_t{1} << kAnswerBits;

uint32_t pack(const uint8_t* p) {  // R, G, B, A in sort order
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An open-addressing set of up to 257 RGBA values with their palette index.
class ColourTable {
 public:
  // At most 256 values fill a quarter of the slots, so a probe in add always reaches a free one.
  static constexpr size_t kSlots = 1024;
  // Resets only the used marks; old keys stay behind, which is why index tests the mark as well as
  // the key.
  void clear() {
    used_.fill(false);
    count_ = 0;
  }
  // False once a 257th distinct value arrives.
  bool add(uint32_t v) {
    size_t h = hash(v);
    while (used_[h]) {
      if (keys_[h] == v) return true;
      h = (h + 1) & (kSlots - 1);
    }
    // Checked after the probe, so a value already held still succeeds when the table is full.
    if (count_ == 256) return false;
    used_[h] = true;
    keys_[h] = v;
    values_[count_++] = v;
    return true;
  }
  // v must have been added since the last clear, or the probe never ends.
  uint8_t& index(uint32_t v) {
    size_t h = hash(v);
    while (keys_[h] != v || !used_[h]) h = (h + 1) & (kSlots - 1);
    return indices_[h];
  }
  // The caller may sort this span in place: the hash slots do not refer to positions in it.
  std::span<uint32_t> values() { return {values_.data(), count_}; }

 private:
  // Keeps the top 10 bits of the 32-bit product, a slot below 1024.
  static size_t hash(uint32_t v) { return (v * 2654435761u) >> 22; }
  std::array<bool, kSlots> used_{};
  std::array<uint32_t, kSlots> keys_{};
  std::array<uint8_t, kSlots> indices_{};
  std::array<uint32_t, 256> values_{};
  size_t count_ = 0;
};

// The smallest s for which 2 << s colours hold all entries: 5 entries give 2, a table of 8, and
// 256 give 7.
int table_size_field(size_t entries) {
  int s = 0;
  while ((size_t{2} << s) < entries) ++s;
  return s;
}

// GIF's variable-length-code LZW, codes packed from the low bit up, in
// sub-blocks of at most 255 bytes.
class LzwEncoder {
 public:
  LzwEncoder(int min_code_size, std::vector<uint8_t>& out) : min_(min_code_size), out_(out) {}

  // prefix is the code of the longest string matched so far. While the table knows prefix plus the
  // next index, the match grows; otherwise prefix is emitted and the longer string gets the next
  // free code.
  void encode(std::span<const uint8_t> indices) {
    out_.push_back(uint8_t(min_));
    block_start_ = out_.size();
    // Placeholder for the sub-block's length, filled in by byte or flush.
    out_.push_back(0);
    reset();
    emit(clear_code());
    if (indices.empty()) {
      emit(end_code());
      flush();
      return;
    }
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
      const uint8_t k = indices[i];
      const uint32_t key = uint32_t(prefix) << 8 | k;
      size_t h = (key * 2654435761u) >> (32 - kHashBits);
      while (true) {
        if (hash_code_[h] < 0) break;
        if (hash_key_[h] == key) break;
        h = (h + 1) & (kHashSize - 1);
      }
      if (hash_code_[h] >= 0 && hash_key_[h] == key) {
        prefix = hash_code_[h];
        continue;
      }
      emit(prefix);
      if (next_ < 4095) {  // as giflib: clear before the last code, which some decoders refuse
        hash_key_[h] = key;
        hash_code_[h] = int16_t(next_);
        // Widens when the code being added no longer fits. With min_ = 2, codes 6 and 7 fit in 3
        // bits, and adding 8 moves to 4.
        if (next_ == (1 << width_) && width_ < 12) ++width_;
        ++next_;
        // The decoder widens one code later than it adds the entry.
      } else {
        // Must go out before reset, while the width is still the 12 bits the decoder expects.
        emit(clear_code());
        reset();
      }
      // The emitted code did not cover k, so k starts the next string, after a clear too.
      prefix = k;
    }
    emit(prefix);
    emit(end_code());
    flush();
  }

 private:
  static constexpr int kHashBits = 13;
  // Codes stay below 4095, so the table is at most about half full and probing ends.
  static constexpr size_t kHashSize = size_t{1} << kHashBits;
  int clear_code() const { return 1 << min_; }
  int end_code() const { return clear_code() + 1; }
  void reset() {
    // -1 marks a free slot; stale keys behind it are not compared.
    std::fill(std::begin(hash_code_), std::end(hash_code_), int16_t(-1));
    width_ = min_ + 1;
    next_ = end_code() + 1;
  }
  void emit(int code) {
    bits_ |= uint64_t(code) << nbits_;
    nbits_ += width_;
    while (nbits_ >= 8) {
      byte(uint8_t(bits_));
      bits_ >>= 8;
      nbits_ -= 8;
    }
  }
  void byte(uint8_t b) {
    out_.push_back(b);
    if (out_.size() - block_start_ - 1 == 255) {
      out_[block_start_] = 255;
      block_start_ = out_.size();
      out_.push_back(0);
    }
  }
  void flush() {
    if (nbits_ > 0) byte(uint8_t(bits_));
    nbits_ = 0;
    // Zero when the last byte just completed a block of 255 and only the new placeholder follows.
    const size_t len = out_.size() - block_start_ - 1;
    if (len == 0) {
      out_.back() = 0;  // the empty block is the terminator
    } else {
      out_[block_start_] = uint8_t(len);
      out_.push_back(0);
    }
  }

  int min_;
  std::vector<uint8_t>& out_;
  size_t block_start_ = 0;
  uint64_t bits_ = 0;
  int nbits_ = 0;
  int width_ = 0;
  int next_ = 0;
  uint32_t hash_key_[kHashSize]{};
  int16_t hash_code_[kHashSize]{};
};

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

void gif_convert_frame(const PixelView& frame, GifImage& out) {
  out.width = uint16_t(frame.width);
  out.height = uint16_t(frame.height);
  const size_t n = size_t{frame.width} * frame.height;
  // The alpha pass works on an RGBA copy: the loop keeps its frame for the thumbnail.
  thread_local std::vector<uint8_t> px;
  px.resize(n * 4);
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint8_t* src = frame.row(y);
    uint8_t* dst = px.data() + size_t{y} * frame.width * 4;
    if (frame.order == PixelOrder::Rgba) {
      std::memcpy(dst, src, size_t{frame.width} * 4);
      continue;
    }
    for (uint32_t x = 0; x < frame.width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }
  std::optional<uint32_t> clear;  // RGB of the first fully transparent pixel
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = px.data() + i * 4;
    // A pixel is either opaque or clear in a GIF: alpha 1 to 254 becomes 255, and all clear pixels
    // take the first one's colour so that they share one palette entry.
    if (p[3] != 0) {
      p[3] = 255;
    } else if (!clear) {
      clear = pack(p);
    } else {
      p[0] = uint8_t(*clear >> 24);
      p[1] = uint8_t(*clear >> 16);
      p[2] = uint8_t(*clear >> 8);
    }
  }

  thread_local ColourTable table;
  table.clear();
  bool exact = true;
  uint32_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = pack(px.data() + i * 4);
    // Runs skip the lookup. The first pixel is excepted because its value may be 0, which last
    // starts with.
    if (i > 0 && v == last) continue;
    last = v;
    if (!table.add(v)) {
      exact = false;
      break;
    }
  }
  out.indices.resize(n);
  out.transparent.reset();
  if (exact) {
    std::span<uint32_t> values = table.values();
    // Sorting makes the palette depend on the set of colours alone, not on where they appear.
    std::sort(values.begin(), values.end());
    out.palette.resize(values.size() * 3);
    for (size_t i = 0; i < values.size(); ++i) {
      out.palette[i * 3 + 0] = uint8_t(values[i] >> 24);
      out.palette[i * 3 + 1] = uint8_t(values[i] >> 16);
      out.palette[i * 3 + 2] = uint8_t(values[i] >> 8);
      table.index(values[i]) = uint8_t(i);
      // At most one value has alpha 0, since the pass above gave the clear pixels one colour.
      if ((values[i] & 0xFF) == 0) out.transparent = uint8_t(i);
    }
    uint32_t prev = 0;
    uint8_t prev_index = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = pack(px.data() + i * 4);
      if (i == 0 || v != prev) {
        prev = v;
        prev_index = table.index(v);
      }
      out.indices[i] = prev_index;
    }
    return;
  }

  const NeuQuant nq(kGifSampleFactor, 256, px);
  out.palette.resize(256 * 3);
  for (size_t i = 0; i < 256; ++i) {
    const auto& c = nq.colors()[i];
    out.palette[i * 3 + 0] = uint8_t(c[0]);
    out.palette[i * 3 + 1] = uint8_t(c[1]);
    out.palette[i * 3 + 2] = uint8_t(c[2]);
  }
  // Screen content repeats its colours far apart (text on a background): each
  // slice remembers this frame's answers by value (slot: value << 16 | 0x100 |
  // index). The answers depend on the value alone, so slicing changes nothing.
  const unsigned parts = n < 100'000 ? 1 : default_slices();
  thread_local std::vector<std::vector<uint64_t>> answer_tables;
  // The slices' threads see this thread's tables and pixels through these.
  std::vector<std::vector<uint64_t>>& tables = answer_tables;
  // px is thread_local, so naming it inside the lambda would reach each worker thread's own vector
  // instead.
  const std::vector<uint8_t>& pixels = px;
  if (tables.size() < parts) tables.resize(parts);
  run_in_slices(n, parts, [&](size_t begin, size_t end, unsigned slice) {
    std::vector<uint64_t>& answers = tables[slice];
    // Answers from the previous frame refer to another palette and must go.
    answers.assign(kAnswerSlots, 0);
    uint32_t prev = 0;
    uint8_t prev_index = 0;
    for (size_t i = begin; i < end; ++i) {
      const uint8_t* p = pixels.data() + i * 4;
      const uint32_t v = pack(p);
      if (i == begin || v != prev) {
        prev = v;
        uint64_t& slot = answers[(v * 2654435761u) >> (32 - kAnswerBits)];
        // The 0x100 mark tells a stored value 0 from an empty slot. A colliding value fails the
        // comparison and replaces the answer, costing only a new search.
        if ((slot & 0x100) && uint32_t(slot >> 16) == v) {
          prev_index = uint8_t(slot);
        } else {
          prev_index = uint8_t(nq.index_of(p));
          slot = uint64_t{v} << 16 | 0x100 | prev_index;
        }
      }
      out.indices[i] = prev_index;
    }
  });
  // The same four bytes as every clear pixel holds, so the search gives the index those pixels
  // received.
  if (clear) {
    const uint8_t t[4] = {uint8_t(*clear >> 24), uint8_t(*clear >> 16), uint8_t(*clear >> 8), 0};
    out.transparent = uint8_t(nq.index_of(t));
  }
}

std::vector<uint8_t> gif_prefix(uint16_t width, uint16_t height) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, width);
  put16(out, height);
  // 0x80 announces a global colour table of two entries, the six zeros that follow; each image
  // brings its own table.
  out.insert(out.end(), {0x80, 0, 0});
  out.insert(out.end(), 6, 0);
  const char netscape[] = "NETSCAPE2.0";
  out.insert(out.end(), {0x21, 0xFF, 0x0B});
  out.insert(out.end(), netscape, netscape + 11);
  out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
  return out;
}

void gif_encode_image(const GifImage& image, uint16_t delay, std::vector<uint8_t>& out) {
  out.clear();
  // GCC 12 takes the emptied vector for one of a fixed three bytes and warns of
  // an overflow that cannot happen (the insert grows it first).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
  out.insert(out.end(), {0x21, 0xF9, 0x04, uint8_t(0x04 | (image.transparent ? 1 : 0))});
#pragma GCC diagnostic pop
  put16(out, delay);
  // Without transparency the flag bit above is clear and this index is ignored.
  out.push_back(image.transparent.value_or(0));
  out.push_back(0);
  const size_t entries = image.palette.size() / 3;
  const int s = table_size_field(entries);
  out.push_back(0x2C);
  put16(out, 0);
  put16(out, 0);
  put16(out, image.width);
  put16(out, image.height);
  out.push_back(uint8_t(0x80 | s));
  out.insert(out.end(), image.palette.begin(), image.palette.end());
  // Pads the table to the size its field promises: 5 colours with s = 2 need 3 more, 9 zero bytes.
  out.insert(out.end(), ((size_t{2} << s) - entries) * 3, 0);
  uint8_t largest = 0;
  for (uint8_t i : image.indices) largest = std::max(largest, i);
  // GIF allows no code size below 2. Above that the largest index used decides, not the palette: 5
  // gives 3 and 255 gives 8.
  int min_code = 2;
  while ((1 << min_code) <= largest) ++min_code;
  LzwEncoder(min_code, out).encode(image.indices);
}

Result<GifWriter> GifWriter::start(std::unique_ptr<ByteSink> sink, uint16_t width,
                                   uint16_t height) {
  GifWriter w;
  w.sink_ = std::move(sink);
  const std::vector<uint8_t> prefix = gif_prefix(width, height);
  if (auto ok = w.sink_->write(prefix); !ok) return fail(ok.error());
  w.complete_end_ = prefix.size();
  return w;
}

// Running out of memory while encoding leaves the sink untouched, as nothing is written before the
// image is complete in buffer_.
Status GifWriter::write_image(const GifImage& image, uint16_t delay) {
  try {
    gif_encode_image(image, delay, buffer_);
  } catch (const std::bad_alloc&) {
    return fail("Out of Memory");
  }
  if (auto ok = sink_->write(buffer_); !ok) {
    (void)sink_->truncate(complete_end_);  // the trailer goes after the last whole image
    return ok;
  }
  complete_end_ += buffer_.size();
  return {};
}

Status GifWriter::finish() {
  const uint8_t trailer = 0x3B;
  if (auto ok = sink_->write_at(complete_end_, {&trailer, 1}); !ok) return ok;
  // Drops whatever a failed write_image left past the last whole image, even if its own truncate
  // failed too.
  if (auto ok = sink_->truncate(complete_end_ + 1); !ok) return ok;
  if (auto ok = sink_->sync(); !ok) return ok;
  return sink_->close();
}

}  // namespace bm::media
