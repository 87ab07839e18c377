/*
 * Streams H.264 samples to a sink as they arrive and keeps only per-sample tables in memory, from
 * which the movie box is built at the end. start writes a fixed 48-byte prefix, write_sample
 * appends data and extends the tables, and finish writes the movie box and then patches the mdat
 * size in the prefix. The calls must come in that order, with finish last because it closes the
 * sink. complete_end_ ties them together: it is the next sample's offset and later the place of
 * the movie box.
 */
#include "media/mp4_writer.hpp"

#include <array>
#include <string_view>

namespace bm::media {

namespace {

constexpr uint64_t kFreeOffset = 32;  // the spare box sits right after ftyp
// 32 + 8 + 8 = 48: the spare box, then the mdat header. The first sample's bytes start here.
constexpr uint64_t kDataStart = kFreeOffset + 8 + 8;

// The first four bytes are the box's own size, 32, which must agree with kFreeOffset.
constexpr std::array<uint8_t, 32> kFileType = {
    0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0x00, 0x00, 0x02, 0x00,
    'i',  's',  'o',  'm',  'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm',  'p',  '4',  '1'};

// A growing big-endian buffer with nested boxes whose sizes are patched on close.
class Boxes {
 public:
  void u8(uint32_t v) { out_.push_back(uint8_t(v)); }
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    u32(uint32_t(v));
  }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void fourcc(std::string_view t) {
    for (char c : t) u8(uint8_t(c));
  }
  // Remembers where the box begins and leaves a zero size for close to fill in, so each open needs
  // its own close.
  void open(std::string_view type) {
    stack_.push_back(out_.size());
    u32(0);
    fourcc(type);
  }
  // A full box: version and flags after the type.
  void open_full(std::string_view type, uint8_t version, uint32_t flags) {
    open(type);
    u32(uint32_t{version} << 24 | flags);
  }
  // Closes the innermost open box. The size counts its 8-byte header and every box nested in it:
  // "url " with just version and flags comes to 12.
  void close() {
    const size_t at = stack_.back();
    stack_.pop_back();
    const auto size = uint32_t(out_.size() - at);
    for (int i = 0; i < 4; ++i) out_[at + i] = uint8_t(size >> (24 - 8 * i));
  }
  // The identity transform: ones are 0x00010000 in 16.16 fixed point, but the last entry is 2.30,
  // so its one is 0x40000000.
  void matrix() {
    for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  std::vector<size_t> stack_;
};

std::span<const uint8_t> as_span(const std::vector<uint8_t>& v) {
  return v;
}

}  // namespace

std::span<const uint8_t, 32> mp4_file_type_box() {
  return kFileType;
}

Result<Mp4Writer> Mp4Writer::start(std::unique_ptr<ByteSink> sink, Mp4Track track) {
  Mp4Writer w;
  w.sink_ = std::move(sink);
  w.track_ = std::move(track);
  Boxes head;
  head.bytes(kFileType);
  head.u32(8);
  head.fourcc("free");
  // Size 8 is a bare header, so the box is valid but empty until then.
  head.u32(8);  // the mdat size is settled at the finish
  head.fourcc("mdat");
  if (auto ok = w.sink_->write(as_span(head.take())); !ok) return fail(ok.error());
  w.complete_end_ = kDataStart;
  return w;
}

// The tables grow only after the write succeeds, so they stay in step with each other and never
// describe a partial sample. start_ms is not used: timing comes from the durations alone.
Status Mp4Writer::write_sample(const Mp4Sample& sample) {
  if (auto ok = sink_->write(sample.data); !ok) {
    // Cut back to the last whole sample; finish writes the movie box there
    // either way, so a failed truncate only costs the stray bytes.
    (void)sink_->truncate(complete_end_);
    return ok;
  }
  // Taken before complete_end_ moves on: after a first sample of 100 bytes at 48, the second is
  // recorded at 148.
  offsets_.push_back(complete_end_);
  sizes_.push_back(uint32_t(sample.data.size()));
  durations_.push_back(sample.duration_ms);
  // sizes_ already holds this sample, so its size is the 1-based number.
  if (sample.sync) sync_numbers_.push_back(uint32_t(sizes_.size()));
  complete_end_ = sink_->size();
  return {};
}

std::vector<uint8_t> Mp4Writer::movie_box() const {
  uint64_t duration = 0;
  for (uint32_t d : durations_) duration += d;
  // Version 1 boxes carry 64-bit times, needed once the total passes 4294967295 ms, about 49.7
  // days. The three headers using times and length must all get this version, or their fields
  // would be misread.
  const uint8_t version = duration > UINT32_MAX ? 1 : 0;
  auto times = [&](Boxes& b) {  // creation, modification, (track id,) timescale/duration
    if (version) {
      b.u64(0);
      b.u64(0);
    } else {
      b.u32(0);
      b.u32(0);
    }
  };
  auto length = [&](Boxes& b) {
    if (version)
      b.u64(duration);
    else
      b.u32(uint32_t(duration));
  };

  Boxes b;
  b.open("moov");
  b.open_full("mvhd", version, 0);
  times(b);
  b.u32(1000);
  length(b);
  b.u32(0x00010000);  // rate 1.0
  b.u16(0x0100);      // volume 1.0
  b.zeros(10);
  b.matrix();
  b.zeros(24);
  b.u32(2);  // next track id
  b.close();

  b.open("trak");
  b.open_full("tkhd", version, 0x000003);  // enabled, in movie
  times(b);
  b.u32(1);  // track id
  b.u32(0);
  length(b);
  b.zeros(8);
  b.u16(0);  // layer
  b.u16(0);  // alternate group
  b.u16(0);  // volume (video)
  b.u16(0);
  b.matrix();
  // 16.16 fixed point: a width of 1920 (0x780) is stored as 0x07800000.
  b.u32(uint32_t{track_.width} << 16);
  b.u32(uint32_t{track_.height} << 16);
  b.close();

  b.open("mdia");
  b.open_full("mdhd", version, 0);
  times(b);
  b.u32(1000);
  length(b);
  // Three letters of five bits, each less 0x60: 21, 14 and 4 pack to 0x55C4.
  b.u16(0x55C4);  // "und"
  b.u16(0);
  b.close();
  b.open_full("hdlr", 0, 0);
  b.u32(0);
  b.fourcc("vide");
  b.zeros(12);
  b.fourcc("VideoHandler");
  b.u8(0);
  b.close();

  b.open("minf");
  b.open_full("vmhd", 0, 1);
  b.zeros(8);
  b.close();
  b.open("dinf");
  b.open_full("dref", 0, 0);
  b.u32(1);
  b.open_full("url ", 0, 1);  // media in this file
  b.close();
  b.close();
  b.close();

  b.open("stbl");
  b.open_full("stsd", 0, 0);
  b.u32(1);
  b.open("avc1");
  b.zeros(6);
  b.u16(1);  // data reference index
  b.zeros(16);
  b.u16(track_.width);
  b.u16(track_.height);
  b.u32(0x00480000);  // 72 dpi
  b.u32(0x00480000);
  b.u32(0);
  b.u16(1);  // frame count
  b.zeros(32);
  b.u16(0x0018);
  b.u16(0xFFFF);
  b.open("avcC");
  const auto& sps = track_.sps;
  // Byte 0 of the SPS is its NAL header; profile, compatibility flags and level follow. A shorter
  // SPS gives zeros rather than a read past its end.
  const uint8_t profile = sps.size() > 1 ? sps[1] : 0;
  b.u8(1);
  b.u8(profile);
  b.u8(sps.size() > 2 ? sps[2] : 0);
  b.u8(sps.size() > 3 ? sps[3] : 0);
  // The low two bits hold the length size less one, matching the prefixes in Mp4Sample::data.
  b.u8(0xFC | 3);  // 4-byte NAL lengths
  b.u8(0xE0 | 1);
  b.u16(uint32_t(sps.size()));
  b.bytes(sps);
  b.u8(1);
  b.u16(uint32_t(track_.pps.size()));
  b.bytes(track_.pps);
  // These profiles require the extra chroma and bit depth fields. The values are constants, not
  // parsed from the SPS, so the stream must be 4:2:0 with 8-bit samples.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
    b.u8(0xFC | 1);  // 4:2:0
    b.u8(0xF8);      // 8-bit luma
    b.u8(0xF8);      // 8-bit chroma
    b.u8(0);
  }
  b.close();
  b.close();
  b.close();

  b.open_full("stts", 0, 0);
  // Equal neighbouring durations share an entry: 40, 40, 33 becomes (2, 40), (1, 33).
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // count, duration
  for (uint32_t d : durations_) {
    if (!runs.empty() && runs.back().second == d)
      ++runs.back().first;
    else
      runs.emplace_back(1, d);
  }
  b.u32(uint32_t(runs.size()));
  for (auto [count, d] : runs) {
    b.u32(count);
    b.u32(d);
  }
  b.close();

  // Written even with no entries, since leaving the box out would mean that every sample is a sync
  // sample.
  b.open_full("stss", 0, 0);
  b.u32(uint32_t(sync_numbers_.size()));
  for (uint32_t n : sync_numbers_) b.u32(n);
  b.close();

  // The single entry holds for all chunks from the first on, which lets offsets_ serve directly as
  // the chunk offsets.
  b.open_full("stsc", 0, 0);  // one sample a chunk
  b.u32(1);
  b.u32(1);
  b.u32(1);
  b.u32(1);
  b.close();

  b.open_full("stsz", 0, 0);
  // Zero means no common size, so each sample's size is listed.
  b.u32(0);
  b.u32(uint32_t(sizes_.size()));
  for (uint32_t s : sizes_) b.u32(s);
  b.close();

  // Offsets only grow, so the last one decides for the whole table.
  const bool wide = !offsets_.empty() && offsets_.back() > UINT32_MAX;
  b.open_full(wide ? "co64" : "stco", 0, 0);
  b.u32(uint32_t(offsets_.size()));
  for (uint64_t o : offsets_) {
    if (wide)
      b.u64(o);
    else
      b.u32(uint32_t(o));
  }
  b.close();

  b.close();  // stbl
  b.close();  // minf
  b.close();  // mdia
  b.close();  // trak
  b.close();  // moov
  return b.take();
}

// The truncate drops anything left beyond the movie box, and the sync comes after the header patch
// so that it covers every write.
Status Mp4Writer::finish() {
  const std::vector<uint8_t> moov = movie_box();
  if (auto ok = sink_->write_at(complete_end_, moov); !ok) return ok;
  if (auto ok = sink_->truncate(complete_end_ + moov.size()); !ok) return ok;
  // The media data's size; past 4 GiB the spare box becomes its 64-bit header.
  const uint64_t mdat = complete_end_ - (kFreeOffset + 8);
  Boxes head;
  if (mdat > UINT32_MAX) {
    head.u32(1);
    head.fourcc("mdat");
    // The header now starts 8 bytes earlier and is 16 bytes long, hence the extra 8. Sample data
    // still begins at 48, so the recorded offsets hold.
    head.u64(mdat + 8);
    if (auto ok = sink_->write_at(kFreeOffset, as_span(head.take())); !ok) return ok;
  } else {
    head.u32(uint32_t(mdat));
    // Replaces only the four size bytes; the type written by start stays. One 100-byte sample
    // gives 148 - 40 = 108.
    if (auto ok = sink_->write_at(kFreeOffset + 8, as_span(head.take())); !ok) return ok;
  }
  if (auto ok = sink_->sync(); !ok) return ok;
  return sink_->close();
}

}  // namespace bm::media
