#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "media/png.hpp"

namespace bm::media {
namespace {

constexpr size_t kBpp = 4;  // RGBA, 8 bits a sample
constexpr size_t kWindow = 32768;
constexpr uint32_t kMinStripeRows = 64;
constexpr size_t kBatchBytes = 256 * 1024;  // filtered bytes handed to deflate at once
constexpr uint32_t kMaxChunk = 1u << 30;    // well inside the 2^31 - 1 chunk limit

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

// One chunk: length, type, data and the CRC over type and data, handed to the
// writer in three pieces so the data is never copied.
Status put_chunk(const PngWriter& write, const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                     uint8_t(size),       uint8_t(type[0]),    uint8_t(type[1]),
                     uint8_t(type[2]),    uint8_t(type[3])};
  uLong crc = crc32(0, head + 4, 4);
  if (size) crc = crc32_z(crc, data, size);
  const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  if (auto ok = write({head, 8}); !ok) return ok;
  if (size)
    if (auto ok = write({data, size}); !ok) return ok;
  return write({tail, 4});
}

// Whether a batch of filtered bytes is mostly zero (flat areas: empty
// windows, plain backgrounds), judged on a sample. Such batches deflate as
// well with run-length matching at level 1 at a fraction of the cost; busy
// batches keep the normal match search, which run-length matching would make
// a quarter larger.
bool mostly_zero(const uint8_t* p, size_t n) {
  constexpr size_t kStep = 17;  // odd, so every byte of a pixel gets sampled
  size_t zero = 0, seen = 0;
  for (size_t i = 0; i < n; i += kStep, ++seen) zero += p[i] == 0;
  return zero * 50 >= seen * 49;  // 98 %: smooth photo areas stay below it
}

// The quick search: lazy matching as at level 4, but at most four chain
// links and a match of 12 bytes is long enough. Measured on busy screens
// (photo-like noise and text) it takes a third less time in deflate for a
// file 7 % larger, and on screen-like content 10 % less for 4 % larger.
bool tune_search(z_stream& z, const PngEncodeOptions& options) {
  if (!options.quick_search || options.level != 4) return true;
  return deflateTune(&z, 4, 4, 12, 4) == Z_OK;
}

// What one stripe's deflate needs: the zlib stream, the filtered rows and
// the output. Kept between encodes, because fresh memory faults page by page
// here and a capture would pay for 0.5 MiB and more of it per stripe.
struct StripeWork {
  z_stream z{};
  bool live = false;  // z holds an initialised stream
  std::vector<uint8_t> batch;
  std::vector<uint8_t> before;
  std::unique_ptr<uint8_t[]> out;  // left uninitialised: only what deflate writes is touched
  size_t out_capacity = 0;
  StripeWork() = default;
  StripeWork(const StripeWork&) = delete;
  StripeWork& operator=(const StripeWork&) = delete;
  ~StripeWork() {
    if (live) deflateEnd(&z);
  }
};

// A capture's stripes and its thumbnail's at once on eight cores; each kept
// one holds about 0.5 MiB and at most kKeptOutput of written output.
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
  void give_back(std::unique_ptr<StripeWork> work) {
    if (!work) return;
    // An output written far (incompressible content) would keep its pages.
    if (work->live && work->z.total_out > kKeptOutput) {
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

// A stream at the options' level and search, from a kept one where it can.
bool start_stream(StripeWork& work, const PngEncodeOptions& options) {
  if (work.live && deflateReset(&work.z) != Z_OK) {
    deflateEnd(&work.z);
    work.live = false;
  }
  if (!work.live) {
    work.z = z_stream{};
    if (deflateInit2(&work.z, options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return false;
    work.live = true;
  } else if (deflateParams(&work.z, options.level, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  return tune_search(work.z, options);
}

struct Stripe {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool last = false;
  std::unique_ptr<StripeWork> work;  // holds the output until it is written
  size_t deflated_size = 0;
  uLong adler = 1;
  uint64_t raw_bytes = 0;
  std::string error;
};

void deflate_stripe(const RgbaBitmap& image, const PngEncodeOptions& options, Stripe& stripe) {
  const size_t n = size_t{image.width} * kBpp;
  const size_t line = n + 1;
  auto row_ptr = [&](uint32_t y) { return image.pixels.data() + size_t{y} * n; };

  stripe.work = work_pool().take();
  StripeWork* work = stripe.work.get();
  if (!start_stream(*work, options)) {
    stripe.error = "PNG encoder: deflateInit2 failed";
    return;
  }
  z_stream& z = work->z;

  if (stripe.first_row > 0) {
    // Prime with the filtered bytes that precede this stripe in the stream.
    const uint32_t back =
        static_cast<uint32_t>(std::min<size_t>(stripe.first_row, (kWindow + line - 1) / line));
    std::vector<uint8_t>& before = work->before;
    before.resize(size_t{back} * line);
    for (uint32_t i = 0; i < back; ++i) {
      const uint32_t y = stripe.first_row - back + i;
      filter_row(options.filter, row_ptr(y), y ? row_ptr(y - 1) : nullptr, n,
                 before.data() + size_t{i} * line);
    }
    const size_t dict = std::min(before.size(), kWindow);
    deflateSetDictionary(&z, before.data() + before.size() - dict, static_cast<uInt>(dict));
  }

  const uint64_t raw = uint64_t{stripe.rows} * line;
  stripe.raw_bytes = raw;
  const uint32_t batch_rows = static_cast<uint32_t>(std::max<size_t>(1, kBatchBytes / line));
  // Room for the block ends that a change of parameters adds, one per batch.
  const size_t bound =
      deflateBound(&z, static_cast<uLong>(raw)) + 64 + 16 * (stripe.rows / batch_rows + 1);
  if (work->out_capacity < bound) {
    work->out.reset(new uint8_t[bound]);
    work->out_capacity = bound;
  }
  z.next_out = work->out.get();
  z.avail_out = static_cast<uInt>(bound);

  std::vector<uint8_t>& batch = work->batch;
  batch.resize(size_t{std::min(batch_rows, stripe.rows)} * line);
  uLong adler = adler32(0, nullptr, 0);
  bool run_length = false;
  for (uint32_t done = 0; done < stripe.rows;) {
    const uint32_t count = std::min(batch_rows, stripe.rows - done);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t y = stripe.first_row + done + i;
      filter_row(options.filter, row_ptr(y), y ? row_ptr(y - 1) : nullptr, n,
                 batch.data() + size_t{i} * line);
    }
    done += count;
    const size_t bytes = size_t{count} * line;
    adler = adler32_z(adler, batch.data(), bytes);
    if (options.flat_shortcut && options.level > 1 &&
        mostly_zero(batch.data(), bytes) != run_length) {
      // A change of parameters ends the current deflate block; the stream
      // stays one ordinary stream.
      run_length = !run_length;
      // Going back to the level also brings back its search, so the
      // quick search is set again after it.
      const int rc = run_length ? deflateParams(&z, 1, Z_RLE)
                     : deflateParams(&z, options.level, Z_DEFAULT_STRATEGY) == Z_OK
                         ? (tune_search(z, options) ? Z_OK : Z_STREAM_ERROR)
                         : Z_STREAM_ERROR;
      if (rc != Z_OK) {
        stripe.error = fmt::format("PNG encoder: deflateParams failed ({})", rc);
        return;
      }
    }
    z.next_in = batch.data();
    z.avail_in = static_cast<uInt>(bytes);
    const int flush = done < stripe.rows ? Z_NO_FLUSH : (stripe.last ? Z_FINISH : Z_SYNC_FLUSH);
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR || z.avail_in != 0 || (flush == Z_FINISH && rc != Z_STREAM_END)) {
      stripe.error = fmt::format("PNG encoder: deflate failed ({})", rc);
      return;
    }
  }
  stripe.deflated_size = z.total_out;
  stripe.adler = adler;
}

}  // namespace

Status write_png(const RgbaBitmap& image, const PngWriter& write, const PngEncodeOptions& options) {
  if (image.width == 0 || image.height == 0) return fail("PNG encoder: image has a zero side");
  if (image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    return fail("PNG encoder: image side exceeds 2^31 - 1");
  if (image.pixels.size() != image.pixel_count() * kBpp)
    return fail("PNG encoder: pixel buffer does not match the image size");
  if (options.level < 0 || options.level > 9) return fail("PNG encoder: invalid zlib level");

  unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const uint32_t stripes_wanted = static_cast<uint32_t>(
      std::clamp<uint64_t>((image.height + kMinStripeRows - 1) / kMinStripeRows, 1, threads));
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
      for (Stripe& s : stripes) work_pool().give_back(std::move(s.work));
    }
  } give_back{stripes};

  {
    std::vector<std::jthread> workers;
    for (size_t i = 1; i < stripes.size(); ++i)
      workers.emplace_back([&, i] { deflate_stripe(image, options, stripes[i]); });
    deflate_stripe(image, options, stripes[0]);
  }

  uLong adler = adler32(0, nullptr, 0);
  for (const Stripe& s : stripes) {
    if (!s.error.empty()) return fail(s.error);
    adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_bytes));
  }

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
  for (const Stripe& s : stripes) {
    for (size_t at = 0; at < s.deflated_size; at += kMaxChunk)
      if (auto ok = put_chunk(write, "IDAT", s.work->out.get() + at,
                              std::min<size_t>(kMaxChunk, s.deflated_size - at));
          !ok)
        return ok;
  }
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
