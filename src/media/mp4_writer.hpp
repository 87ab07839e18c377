#pragma once
// Our MP4 (ISO base media) writer for one H.264 video track with timescale
// 1000: ftyp, the media data as samples arrive, the movie box at the end.
//
// An 8-byte free box stands before mdat so the media data can be given a
// 64-bit size when it passes 4 GiB; chunk offsets switch to co64 when one
// needs it. The writer tracks the end of the last complete sample: a failed
// sample write is cut back to it, and the movie box is written there, so the
// file stays playable up to the samples that made it in.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "media/sink.hpp"

namespace bm::media {

struct Mp4Sample {
  std::vector<uint8_t> data;  // NAL units, each with a 4-byte big-endian length
  uint64_t start_ms = 0;
  uint32_t duration_ms = 0;
  bool sync = false;
};

struct Mp4Track {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> sps;  // without start code
  std::vector<uint8_t> pps;
};

class Mp4Writer {
 public:
  // Writes ftyp (isom, 512; isom iso2 avc1 mp41), the spare box and the mdat header.
  static Result<Mp4Writer> start(std::unique_ptr<ByteSink> sink, Mp4Track track);
  Mp4Writer(Mp4Writer&&) = default;
  Mp4Writer& operator=(Mp4Writer&&) = default;

  // Appends one sample. On failure the file is cut back to the samples before it.
  Status write_sample(const Mp4Sample& sample);
  // The movie box after the last complete sample, the mdat size, fsync, close.
  Status finish();

  uint32_t sample_count() const { return uint32_t(sizes_.size()); }

 private:
  Mp4Writer() = default;
  std::vector<uint8_t> movie_box() const;

  std::unique_ptr<ByteSink> sink_;
  Mp4Track track_;
  uint64_t complete_end_ = 0;  // end of the last sample that was written whole
  std::vector<uint32_t> sizes_;
  std::vector<uint64_t> offsets_;
  std::vector<uint32_t> durations_;
  std::vector<uint32_t> sync_numbers_;  // 1-based
};

// The 32-byte ftyp box every file starts with.
std::span<const uint8_t, 32> mp4_file_type_box();

}  // namespace bm::media
