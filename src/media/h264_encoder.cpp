/*
 * Turns even-sized pictures into H.264 NAL units through OpenH264. `create` only makes the native
 * encoder and fixes the bitrate and frame rate; configuration waits for the first picture and is
 * repeated when the size changes. Pixels are converted into a reused I420 buffer, wrapped as an
 * OpenH264 picture without copying and encoded, and the resulting layers are walked into spans.
 * Those spans borrow the encoder's memory, so they must be used up before the next encode. Time
 * spent in the encode call is added to per-thread counters.
 */
#include "media/h264_encoder.hpp"

#include <ctime>

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bm::media {

// Defined here so that the header needs only a forward declaration and not OpenH264's types. Being
// held by pointer, it stays at one address when the encoder object is moved.
struct H264Encoder::Bitstream {
  SFrameBSInfo info{};
};

// Seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2,000,000,005. Only the
// difference between two readings on the same thread is meaningful.
uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000 + uint64_t(ts.tv_nsec);
}

// One running total per thread, shared by all encoders used on it; nothing here resets it.
EncodeCallStats& encode_call_stats() {
  thread_local EncodeCallStats stats;
  return stats;
}

// 1920x1080 at 30 gives 15,552,000; 640x480 at 30 gives 2,304,000 and is raised to 4,000,000.
uint32_t video_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
  const uint64_t bits = uint64_t{width * height} * fps / 4;
  return uint32_t(std::clamp<uint64_t>(bits, 4'000'000, 50'000'000));
}

// Checks made in this file pass 0 as the native code along with a message; failed OpenH264 calls
// pass their return code and no message, which prints as None.
std::string encoder_error(int64_t native, std::optional<std::string_view> message) {
  const std::string user = message ? fmt::format("Some(\"{}\")", *message) : "None";
  return fmt::format(
      "OpenH264 encountered an error. Native:{}. Decoding State:0. User Message:{}. "
      "Backtraces enabled.",
      native, user);
}

Result<H264Encoder> H264Encoder::create(uint32_t width, uint32_t height, uint32_t fps) {
  H264Encoder e;
  e.bitrate_ = video_bitrate(width, height, fps);
  e.frame_rate_ = float(fps);
  e.bitstream_ = std::make_unique<Bitstream>();
  if (int rc = WelsCreateSVCEncoder(&e.encoder_); rc != 0 || !e.encoder_)
    return fail(encoder_error(rc));
  return e;
}

// The source's pointer becomes null, so its destructor returns early and the native encoder is
// destroyed once.
H264Encoder::H264Encoder(H264Encoder&& o) noexcept
    : encoder_(std::exchange(o.encoder_, nullptr)),
      bitrate_(o.bitrate_),
      frame_rate_(o.frame_rate_),
      initialised_(o.initialised_),
      i420_(std::move(o.i420_)),
      bitstream_(std::move(o.bitstream_)) {}

// Destroys and rebuilds in place. The self-check keeps the source from being destroyed first, and
// the noexcept move constructor means the rebuild cannot stop halfway.
H264Encoder& H264Encoder::operator=(H264Encoder&& o) noexcept {
  if (this != &o) {
    this->~H264Encoder();
    new (this) H264Encoder(std::move(o));
  }
  return *this;
}

H264Encoder::~H264Encoder() {
  if (!encoder_) return;
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

namespace {

// `frame` as OpenH264 takes it (it only reads the planes).
SSourcePicture source_picture(const I420Frame& frame) {
  SSourcePicture pic;
  std::memset(&pic, 0, sizeof pic);
  pic.iColorFormat = videoFormatI420;
  pic.iStride[0] = int(frame.width);
  pic.iStride[1] = pic.iStride[2] = int(frame.width / 2);
  // The picture borrows the frame's storage, so the frame must outlive it. At 1920x1080, U starts
  // at byte 2,073,600 and V at 2,592,000.
  uint8_t* y = const_cast<uint8_t*>(frame.data.data());
  pic.pData[0] = y;
  pic.pData[1] = y + size_t{frame.width} * frame.height;
  pic.pData[2] = pic.pData[1] + size_t{frame.width / 2} * (frame.height / 2);
  pic.iPicWidth = int(frame.width);
  pic.iPicHeight = int(frame.height);
  pic.uiTimeStamp = 0;
  return pic;
}

}  // namespace

Status H264Encoder::initialise(const I420Frame& first) {
  const uint32_t width = first.width, height = first.height;
  const uint32_t longer = std::max(width, height), shorter = std::min(width, height);
  // Comparing longer and shorter sides allows either orientation: 2160x3840 passes, 2200x2200
  // fails on its shorter side.
  if (longer > 3840 || shorter > 2160)
    return fail(
        encoder_error(0, "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical"));
  SEncParamExt p;
  std::memset(&p, 0, sizeof p);
  if (int rc = encoder_->GetDefaultParams(&p); rc != 0) return fail(encoder_error(rc));
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = int(width);
  p.iPicHeight = int(height);
  p.iTargetBitrate = int(bitrate_);
  p.iRCMode = RC_OFF_MODE;
  p.fMaxFrameRate = frame_rate_;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = int(width);
  layer.iVideoHeight = int(height);
  layer.fFrameRate = frame_rate_;
  layer.iSpatialBitrate = int(bitrate_);
  layer.iMaxSpatialBitrate = int(bitrate_);
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  p.iComplexityMode = MEDIUM_COMPLEXITY;
  // No periodic intra pictures.
  p.uiIntraPeriod = 0;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bEnableFrameSkip = false;
  p.iMinQp = 18;
  p.iMaxQp = 24;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 0;
  // 0 leaves the deblocking filter on.
  p.iLoopFilterDisableIdc = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = false;
  p.bEnableAdaptiveQuant = false;
  p.bEnableSceneChangeDetect = true;
  if (int rc = encoder_->InitializeExt(&p); rc != 0) return fail(encoder_error(rc));
  int trace = 0;
  if (int rc = encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace); rc != 0)
    return fail(encoder_error(rc));
  int format = videoFormatI420;
  if (int rc = encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rc != 0)
    return fail(encoder_error(rc));
  initialised_ = std::pair{int(width), int(height)};
  // The encoder's first picture and its first predicted one cost several
  // frame intervals (its tables are built then). Paid here on the first
  // picture, their output thrown away; the stream then starts over at an IDR.
  SSourcePicture pic = source_picture(first);
  SFrameBSInfo scratch{};
  // These calls bypass `encode_call_stats`, which counts only those made in `encode_i420`.
  for (int i = 0; i < 2; ++i) {
    if (int rc = encoder_->EncodeFrame(&pic, &scratch); rc != 0) return fail(encoder_error(rc));
  }
  if (int rc = encoder_->ForceIntraFrame(true); rc != 0) return fail(encoder_error(rc));
  return {};
}

Result<EncodedFrame> H264Encoder::encode_frame(const PixelView& pixels) {
  // Checked before converting, because `to_i420` works on 2 x 2 blocks.
  if (pixels.width % 2 != 0) return fail(encoder_error(0, "width needs to be multiple of 2"));
  if (pixels.height % 2 != 0) return fail(encoder_error(0, "height needs to be a multiple of 2"));
  to_i420(pixels, i420_);
  return encode_i420(i420_);
}

Result<EncodedFrame> H264Encoder::encode_i420(const I420Frame& frame) {
  const uint32_t width = frame.width, height = frame.height;
  if (width % 2 != 0) return fail(encoder_error(0, "width needs to be multiple of 2"));
  if (height % 2 != 0) return fail(encoder_error(0, "height needs to be a multiple of 2"));
  // A size change configures the encoder again, but the bitrate stays the one `create` computed.
  if (!initialised_ || *initialised_ != std::pair{int(width), int(height)}) {
    if (auto ok = initialise(frame); !ok) return fail(ok.error());
  }
  SSourcePicture pic = source_picture(frame);
  SFrameBSInfo& info = bitstream_->info;
  const auto before = std::chrono::steady_clock::now();
  const uint64_t cpu_before = thread_cpu_ns();
  const int rc = encoder_->EncodeFrame(&pic, &info);
  // Updated before `rc` is examined, so failed calls count too. The processor time leaves out any
  // work OpenH264 does on other threads.
  EncodeCallStats& stats = encode_call_stats();
  ++stats.calls;
  stats.cpu_nanoseconds += thread_cpu_ns() - cpu_before;
  stats.nanoseconds += uint64_t((std::chrono::steady_clock::now() - before).count());
  if (rc != 0) return fail(encoder_error(rc));

  EncodedFrame out;
  out.type = H264FrameType(info.eFrameType);
  const int layers = std::min(info.iLayerNum, int(MAX_LAYER_NUM_OF_FRAME));
  for (int l = 0; l < layers; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    // A layer without units may have a null buffer; a picture without layers succeeds with an
    // empty `nals`.
    if (layer.iNalCount > 0 && !layer.pBsBuf) return fail("Missing encoded NAL");
    size_t offset = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      const int len = layer.pNalLengthInByte[n];
      if (len < 0) return fail("Missing encoded NAL");
      // Units lie end to end in the layer's buffer: lengths 20, 8 and 5000 start at offsets 0, 20
      // and 28.
      out.nals.emplace_back(layer.pBsBuf + offset, size_t(len));
      offset += size_t(len);
    }
  }
  return out;
}

}  // namespace bm::media
