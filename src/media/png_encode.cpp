#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/slices.hpp"
#include "media/deflate_join.hpp"
#include "media/png.hpp"

namespace bm::media {
namespace {

constexpr size_t kBpp = 4;  // RGBA, 8 bits a sample
constexpr uint32_t kMinStripeRows = 64;
// Stripes are taken in order by whichever thread is free: with more of them
// than threads, a thread the machine's other work holds up delays less, and
// the first are written while the last are still deflated.
constexpr uint64_t kStripesPerThread = 2;
constexpr size_t kBatchBytes = 1024 * 1024;  // of filtered rows, filtered at once
// Each batch is deflated in pieces of this size, which libdeflate's fastest
// level writes as one block: the end of one block is found from its last
// byte, where a longer stream's last block would have to be found by walking
// all its codes (a fifth of the deflate's time). Each piece starts without
// the window of the one before, which costs about 0.5 % of the file.
constexpr size_t kPieceBytes = 64 * 1024;
constexpr uint32_t kMaxChunk = 1u << 30;  // well inside the 2^31 - 1 chunk limit

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters one row (prev is null for the first row) into out[0..1+n).
void filter_row(PngFilter filter, const uint8_t* row, const uint8_t* prev, size_t n, uint8_t* out);

void filter_fixed(int type, const uint8_t* row, const uint8_t* prev, size_t n, uint8_t* out) {
  out[0] = static_cast<uint8_t>(type);
  uint8_t* o = out + 1;
  switch (type) {
    case 0:
      std::memcpy(o, row, n);
      break;
    case 1:
      for (size_t i = 0; i < kBpp && i < n; ++i) o[i] = row[i];
      for (size_t i = kBpp; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - row[i - kBpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < kBpp && i < n; ++i)
        o[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
      for (size_t i = kBpp; i < n; ++i)
        o[i] = static_cast<uint8_t>(row[i] - ((row[i - kBpp] + prev[i]) >> 1));
      break;
    default:
      for (size_t i = 0; i < kBpp && i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - prev[i]);
      for (size_t i = kBpp; i < n; ++i)
        o[i] = static_cast<uint8_t>(row[i] - paeth(row[i - kBpp], prev[i], prev[i - kBpp]));
      break;
  }
}

uint64_t abs_sum(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint8_t>(p[i] < 128 ? p[i] : 256 - p[i]);
  return sum;
}

void filter_row(PngFilter filter, const uint8_t* row, const uint8_t* prev, size_t n, uint8_t* out) {
  // The first row has no row above: Up and Paeth degenerate, so use Sub.
  if (!prev) {
    filter_fixed(filter == PngFilter::None ? 0 : 1, row, prev, n, out);
    return;
  }
  switch (filter) {
    case PngFilter::None:
      return filter_fixed(0, row, prev, n, out);
    case PngFilter::Sub:
      // A row equal to the one above filters to zeros with Up, so a run of
      // them (empty areas, flat screens) is one run for deflate.
      return filter_fixed(std::memcmp(row, prev, n) == 0 ? 2 : 1, row, prev, n, out);
    case PngFilter::Up:
      return filter_fixed(2, row, prev, n, out);
    case PngFilter::Average:
      return filter_fixed(3, row, prev, n, out);
    case PngFilter::Paeth:
      return filter_fixed(4, row, prev, n, out);
    case PngFilter::Adaptive:
      break;
  }
  thread_local std::vector<uint8_t> trial;
  trial.resize(n + 1);
  uint64_t best = std::numeric_limits<uint64_t>::max();
  for (int type = 0; type <= 4; ++type) {
    filter_fixed(type, row, prev, n, trial.data());
    const uint64_t sum = abs_sum(trial.data() + 1, n);
    if (sum < best) {
      best = sum;
      std::memcpy(out, trial.data(), n + 1);
    }
  }
}

// A batch of rows equal to the ones above (or to their left) filters to
// zeros; sampled, as checking every byte would cost as much as deflating it.
bool mostly_zero(const uint8_t* p, size_t n) {
  constexpr size_t kStep = 17;  // odd, so every byte of a pixel gets sampled
  size_t zero = 0, seen = 0;
  for (size_t i = 0; i < n; i += kStep, ++seen) zero += p[i] == 0;
  return zero * 50 >= seen * 49;  // 98 %: smooth photo areas stay below it
}

// Mostly-zero batches go to zlib's run-length deflate instead: libdeflate
// ends a block every few hundred kilobytes however long the run, and on a
// one-colour screen those headers leave its file over a tenth larger than
// zlib's at every level up to 9, and from level 2 on at twice the time.
class RunLength {
 public:
  RunLength() = default;
  RunLength(const RunLength&) = delete;
  RunLength& operator=(const RunLength&) = delete;
  ~RunLength() {
    if (live_) deflateEnd(&z_);
  }
  size_t bound(size_t bytes) { return ready() ? deflateBound(&z_, static_cast<uLong>(bytes)) : 0; }
  // A whole raw deflate stream of in[0..n) into out, its size; 0 on failure.
  size_t compress(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) {
    if (!ready() || deflateReset(&z_) != Z_OK) return 0;
    z_.next_in = const_cast<uint8_t*>(in);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(capacity);
    return deflate(&z_, Z_FINISH) == Z_STREAM_END ? z_.total_out : 0;
  }

 private:
  bool ready() {
    if (!live_) live_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
    return live_;
  }
  z_stream z_{};
  bool live_ = false;
};

// One chunk: length, type, data and the CRC over type and data, handed to the
// writer in three pieces so the data is never copied.
uint32_t chunk_crc(const char* type, const uint8_t* data, size_t size) {
  uint32_t crc = libdeflate_crc32(0, type, 4);
  return size ? libdeflate_crc32(crc, data, size) : crc;
}

// `crc` when the caller has it already (chunk_crc of the same bytes).
Status put_chunk(const PngWriter& write, const char* type, const uint8_t* data, size_t size,
                 std::optional<uint32_t> known_crc = std::nullopt) {
  uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                     uint8_t(size),       uint8_t(type[0]),    uint8_t(type[1]),
                     uint8_t(type[2]),    uint8_t(type[3])};
  const uint32_t crc = known_crc ? *known_crc : chunk_crc(type, data, size);
  const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  if (auto ok = write({head, 8}); !ok) return ok;
  if (size)
    if (auto ok = write({data, size}); !ok) return ok;
  return write({tail, 4});
}

// What one stripe's deflate needs: the compressors, the filtered rows and the
// output. Kept between encodes, because fresh memory faults page by page
// here and a capture would pay for 0.5 MiB and more of it per stripe.
struct StripeWork {
  libdeflate_compressor* compressor = nullptr;
  int level = -1;  // the compressor's
  RunLength run_length;
  std::vector<uint8_t> batch;
  std::unique_ptr<uint8_t[]> out;  // left uninitialised: only what deflate writes is touched
  size_t out_capacity = 0;
  StripeWork() = default;
  StripeWork(const StripeWork&) = delete;
  StripeWork& operator=(const StripeWork&) = delete;
  ~StripeWork() { libdeflate_free_compressor(compressor); }
};

// A capture's stripes and its thumbnail's at once on eight cores; each kept
// one holds about 1 MiB of batch and compressor, and at most kKeptOutput of
// written output.
constexpr size_t kKeptWork = 16;
constexpr size_t kKeptOutput = size_t{1} << 20;

class WorkPool {
 public:
  std::unique_ptr<StripeWork> take() {
    {
      std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        auto work = std::move(kept_.back());
        kept_.pop_back();
        return work;
      }
    }
    return std::make_unique<StripeWork>();
  }
  void give_back(std::unique_ptr<StripeWork> work, size_t written) {
    if (!work) return;
    // An output written far (incompressible content) would keep its pages.
    if (written > kKeptOutput) {
      work->out.reset();
      work->out_capacity = 0;
    }
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKeptWork) kept_.push_back(std::move(work));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<StripeWork>> kept_;
};

WorkPool& work_pool() {
  static WorkPool* pool = new WorkPool;  // never destroyed: threads may still give back at exit
  return *pool;
}

struct Stripe {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool last = false;
  std::unique_ptr<StripeWork> work;  // holds the output until it is written
  size_t deflated_size = 0;
  uint32_t adler = 1;
  uint64_t raw_bytes = 0;
  std::optional<uint32_t> crc;  // of its IDAT chunk, when it fits in one
  std::string error;
  bool deflated = false;  // or failed, or skipped after a failure
};

// Each batch is deflated in pieces (a mostly-zero one whole), each made to
// end on a byte boundary unless it ends the image, so the pieces, batches
// and stripes join into one stream.
void deflate_stripe(const RgbaBitmap& image, const PngEncodeOptions& options, Stripe& stripe) {
  const size_t n = size_t{image.width} * kBpp;
  const size_t line = n + 1;
  auto row_ptr = [&](uint32_t y) { return image.pixels.data() + size_t{y} * n; };

  stripe.work = work_pool().take();
  StripeWork* work = stripe.work.get();
  if (work->level != options.level) {
    libdeflate_free_compressor(work->compressor);
    work->compressor = libdeflate_alloc_compressor(options.level);
    work->level = work->compressor ? options.level : -1;
  }
  libdeflate_compressor* compressor = work->compressor;
  if (!compressor) {
    stripe.error = "PNG encoder: the compressor could not be made";
    return;
  }

  const uint64_t raw = uint64_t{stripe.rows} * line;
  stripe.raw_bytes = raw;
  const uint32_t batch_rows = static_cast<uint32_t>(std::max<size_t>(1, kBatchBytes / line));
  const uint32_t batches = (stripe.rows + batch_rows - 1) / batch_rows;
  const size_t batch_bytes = size_t{std::min(batch_rows, stripe.rows)} * line;
  // Level 0 stores as asked, flat or not.
  const bool may_run = options.level > 0;
  const size_t pieces = (batch_bytes + kPieceBytes - 1) / kPieceBytes;
  const size_t piece_bound =
      libdeflate_deflate_compress_bound(compressor, std::min(kPieceBytes, batch_bytes)) +
      kJoinExtraBytes;
  const size_t run_bound = may_run ? work->run_length.bound(batch_bytes) + kJoinExtraBytes : 0;
  const size_t batch_bound = std::max(piece_bound * pieces, run_bound);
  const size_t bound = batch_bound * batches;
  if (work->out_capacity < bound) {
    work->out.reset(new uint8_t[bound]);
    work->out_capacity = bound;
  }
  std::vector<uint8_t>& batch = work->batch;
  batch.resize(batch_bytes);

  uint32_t adler = 1;
  size_t written = 0;
  for (uint32_t done = 0; done < stripe.rows;) {
    const uint32_t count = std::min(batch_rows, stripe.rows - done);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t y = stripe.first_row + done + i;
      filter_row(options.filter, row_ptr(y), y ? row_ptr(y - 1) : nullptr, n,
                 batch.data() + size_t{i} * line);
    }
    done += count;
    const bool image_end = stripe.last && done == stripe.rows;
    const size_t bytes = size_t{count} * line;
    adler = libdeflate_adler32(adler, batch.data(), bytes);
    // A mostly-zero batch goes to zlib whole, the rest to libdeflate in pieces.
    const bool run = may_run && mostly_zero(batch.data(), bytes);
    const size_t step = run ? bytes : kPieceBytes;
    for (size_t at = 0; at < bytes; at += step) {
      const size_t piece = std::min(step, bytes - at);
      uint8_t* out = work->out.get() + written;
      size_t size =
          run ? work->run_length.compress(batch.data(), bytes, out, run_bound - kJoinExtraBytes)
              : libdeflate_deflate_compress(compressor, batch.data() + at, piece, out,
                                            piece_bound - kJoinExtraBytes);
      if (size == 0) {
        stripe.error = "PNG encoder: deflate failed";
        return;
      }
      if (!(image_end && at + piece == bytes)) {
        // Both pad their last byte with zero bits.
        const auto joined = end_zero_padded_on_byte_boundary(out, size);
        if (!joined) {
          stripe.error = "PNG encoder: deflate wrote a stream that does not end as it should";
          return;
        }
        size = *joined;
      }
      written += size;
    }
  }
  stripe.deflated_size = written;
  stripe.adler = adler;
  // Here rather than in the writer, which handles the stripes one at a time.
  if (written <= kMaxChunk) stripe.crc = chunk_crc("IDAT", work->out.get(), written);
}

Status put_stripe(const PngWriter& write, const Stripe& s) {
  if (s.crc) return put_chunk(write, "IDAT", s.work->out.get(), s.deflated_size, s.crc);
  for (size_t at = 0; at < s.deflated_size; at += kMaxChunk)
    if (auto ok = put_chunk(write, "IDAT", s.work->out.get() + at,
                            std::min<size_t>(kMaxChunk, s.deflated_size - at));
        !ok)
      return ok;
  return {};
}

}  // namespace

Status write_png(const RgbaBitmap& image, const PngWriter& writer,
                 const PngEncodeOptions& options) {
  // Stripes are written from helper threads, where an exception would end
  // the process: whatever the writer throws is the encode's failure instead.
  const PngWriter write = [&writer](std::span<const uint8_t> bytes) -> Status {
    try {
      return writer(bytes);
    } catch (const std::exception& error) {
      return fail(std::string("PNG encoder: ") + error.what());
    }
  };
  if (image.width == 0 || image.height == 0) return fail("PNG encoder: image has a zero side");
  if (image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    return fail("PNG encoder: image side exceeds 2^31 - 1");
  if (image.pixels.size() != image.pixel_count() * kBpp)
    return fail("PNG encoder: pixel buffer does not match the image size");
  if (options.level < 0 || options.level > 12)
    return fail("PNG encoder: invalid compression level");

  const unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // More stripes than threads: the first are written while the last are
  // still deflated, so the writes (and the page cache's work) overlap the
  // encode instead of following it.
  const uint64_t most = threads == 1 ? 1 : uint64_t{threads} * kStripesPerThread;
  const uint32_t stripes_wanted = static_cast<uint32_t>(
      std::clamp<uint64_t>((image.height + kMinStripeRows - 1) / kMinStripeRows, 1, most));
  const uint32_t per = (image.height + stripes_wanted - 1) / stripes_wanted;
  std::vector<Stripe> stripes;
  for (uint32_t y = 0; y < image.height; y += per) {
    Stripe s;
    s.first_row = y;
    s.rows = std::min(per, image.height - y);
    stripes.push_back(std::move(s));
  }
  stripes.back().last = true;
  struct GiveBack {
    std::vector<Stripe>& stripes;
    ~GiveBack() {
      for (Stripe& s : stripes) work_pool().give_back(std::move(s.work), s.deflated_size);
    }
  } give_back{stripes};

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (auto ok = write({kSignature, 8}); !ok) return ok;
  std::array<uint8_t, 13> ihdr{};
  const uint32_t w = image.width, h = image.height;
  const uint8_t dims[8] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                           uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
  std::memcpy(ihdr.data(), dims, 8);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  if (auto ok = put_chunk(write, "IHDR", ihdr.data(), ihdr.size()); !ok) return ok;

  // zlib header: 32 KiB window, deflate; the level hint follows the level.
  const uint8_t flevel = options.level <= 1   ? 0
                         : options.level <= 5 ? 1
                         : options.level == 6 ? 2
                                              : 3;
  uint8_t header[2] = {0x78, static_cast<uint8_t>(flevel << 6)};
  header[1] = static_cast<uint8_t>(header[1] + (31 - ((header[0] * 256 + header[1]) % 31)) % 31);
  if (auto ok = put_chunk(write, "IDAT", header, 2); !ok) return ok;

  // A stripe is written as soon as it and every one before it are deflated,
  // by whichever thread finished the last of them; one thread writes at a
  // time, in order. After a failure nothing more is deflated or written.
  std::mutex mutex;
  bool writing = false;
  size_t next_write = 0;
  Status outcome;  // the first failure, else success
  std::atomic<bool> stop{false};
  uLong adler = adler32(0, nullptr, 0);
  auto finished = [&](size_t i) {
    std::unique_lock lock(mutex);
    stripes[i].deflated = true;
    // `stop` is set only under the lock and with the failure, so the
    // writer never comes to a stripe skipped after it.
    if (!stripes[i].error.empty() && outcome) {
      outcome = fail(stripes[i].error);
      stop = true;
    }
    if (writing) return;
    writing = true;
    while (outcome && next_write < stripes.size() && stripes[next_write].deflated) {
      Stripe& s = stripes[next_write];
      lock.unlock();
      Status ok = put_stripe(write, s);
      adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_bytes));
      work_pool().give_back(std::move(s.work), s.deflated_size);
      lock.lock();
      if (!ok) {
        outcome = std::move(ok);
        stop = true;
      }
      ++next_write;
    }
    writing = false;
  };
  run_claimed(stripes.size(), threads, [&](size_t i) {
    if (!stop) deflate_stripe(image, options, stripes[i]);
    finished(i);
  });
  if (!outcome) return outcome;

  const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                              uint8_t(adler)};
  if (auto ok = put_chunk(write, "IDAT", trailer, 4); !ok) return ok;
  return put_chunk(write, "IEND", nullptr, 0);
}

Result<std::vector<uint8_t>> encode_png(const RgbaBitmap& image, const PngEncodeOptions& options) {
  std::vector<uint8_t> out;
  auto append = [&out](std::span<const uint8_t> bytes) -> Status {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  };
  if (auto ok = write_png(image, append, options); !ok) return fail(ok.error());
  return out;
}

}  // namespace bm::media
