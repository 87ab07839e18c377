#pragma once
// H.264 through OpenH264, set up for screen content with rate control off and
// a fixed quantiser range (18-24). One encoder per recording, on one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "media/i420.hpp"

class ISVCEncoder;

namespace bm::media {

// clamp(w * h * fps / 4, 4,000,000, 50,000,000) bits per second.
uint32_t video_bitrate(uint32_t width, uint32_t height, uint32_t fps);

// "OpenH264 encountered an error. Native:{code}. Decoding State:0. User
// Message:{None|Some("...")}. Backtraces enabled."
std::string encoder_error(int64_t native, std::optional<std::string_view> message = {});

// Frame types as OpenH264 reports them.
enum class H264FrameType : int { Invalid = 0, Idr = 1, I = 2, P = 3, Skip = 4, IPMixed = 5 };

// One NAL unit of an encoded picture, start code included, valid until the
// next encode.
using NalUnit = std::span<const uint8_t>;

struct EncodedFrame {
  H264FrameType type = H264FrameType::Invalid;
  std::vector<NalUnit> nals;  // layers in order, units in order within a layer
};

// Time spent inside EncodeFrame on this thread, for the benchmarks that
// separate the encoder from everything around it.
struct EncodeCallStats {
  uint64_t calls = 0;
  uint64_t nanoseconds = 0;      // wall
  uint64_t cpu_nanoseconds = 0;  // this thread's processor time
};
EncodeCallStats& encode_call_stats();
// This thread's processor time (CLOCK_THREAD_CPUTIME_ID).
uint64_t thread_cpu_ns();

class H264Encoder {
 public:
  // WelsCreateSVCEncoder; the parameters are set at the first frame.
  static Result<H264Encoder> create(uint32_t width, uint32_t height, uint32_t fps);
  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();  // Uninitialize, then WelsDestroySVCEncoder

  // Converts to I420 and encodes one frame (width and height even). The
  // result points into the encoder's buffers.
  Result<EncodedFrame> encode_frame(const PixelView& pixels);
  // One frame already in I420 (see to_i420), for a conversion made elsewhere.
  Result<EncodedFrame> encode_i420(const I420Frame& frame);
  // The same for RGBA rows of width * 4 bytes.
  Result<EncodedFrame> encode_rgba_frame(const uint8_t* rgba, uint32_t width, uint32_t height) {
    return encode_frame({rgba, size_t{width} * 4, width, height, PixelOrder::Rgba});
  }

  uint32_t target_bitrate() const { return bitrate_; }

 private:
  H264Encoder() = default;
  Status initialise(const I420Frame& first);

  ISVCEncoder* encoder_ = nullptr;
  uint32_t bitrate_ = 0;
  float frame_rate_ = 0;
  std::optional<std::pair<int, int>> initialised_;
  I420Frame i420_;  // encode_frame's conversion, reused: no allocation per frame
  struct Bitstream;
  std::unique_ptr<Bitstream> bitstream_;
};

}  // namespace bm::media
