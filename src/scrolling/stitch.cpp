#include "scrolling/stitch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace bm::scrolling {
namespace {

constexpr uint32_t grid_rows = 24;
constexpr uint32_t grid_cols = 32;
constexpr uint32_t samples = grid_rows * grid_cols;
constexpr uint32_t trimmed_samples = samples * 4 / 5;  // the 154 worst samples are ignored
constexpr uint32_t max_channel_sum = 3 * 255;

constexpr double not_moved_difference = 10.0;
constexpr double texture_floor = 7.0;
constexpr double reliable_difference = 16.0;
constexpr double ambiguity_margin = 1.5;
constexpr uint32_t ambiguity_distance = 4;

// No offset whose difference is above reliable + margin (17.5) can be accepted or be a
// rival of an accepted best, so the search skips the exact sum for those. In channel
// sums that is 3 * 614 * 17.5; the extra 3 (one whole difference) covers the rounding
// of the double sum, which is far smaller.
constexpr uint64_t relevant_sum_limit = 3 * trimmed_samples * 35 / 2 + 3;

constexpr const char* not_moved_message =
    "The selected area has not moved. Scroll it before adding another frame.";
constexpr const char* unreliable_message =
    "No reliable overlap found. Scroll a smaller distance, then add the frame again.";
constexpr const char* ambiguous_message =
    "Several overlaps look equally likely. Include more varied content in the selected area, "
    "then retry.";
constexpr const char* too_tall_message = "Scrolling capture is too tall";
constexpr const char* limit_message =
    "Scrolling capture reached the editor's 64 megapixel limit. Finish it now.";

// Each frame appends megabytes of untouched memory; faulting that in 4 KB pages costs
// more than the copy. A hint only: without huge pages nothing changes.
void advise_huge_pages(uint8_t* data, size_t size) {
  constexpr uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void require_pixels(const RgbaBitmap& image, const char* what) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.pixel_count() * 4) {
    throw std::invalid_argument(std::string(what) + " is not a whole non-empty RGBA image");
  }
}

void require_same_frames(const RgbaBitmap& previous, const RgbaBitmap& next) {
  require_pixels(previous, "previous frame");
  require_pixels(next, "new frame");
  if (previous.width != next.width || previous.height != next.height) {
    throw std::invalid_argument("frames differ in size");
  }
}

// The 32 sampled columns of both frames, copied out row by row: every offset reads the
// same columns, and packed they stay in cache instead of costing a miss per sample.
struct Grid {
  static constexpr size_t row_bytes = grid_cols * 4;
  std::vector<uint8_t> previous;
  std::vector<uint8_t> next;
  uint32_t height;

  Grid(const RgbaBitmap& p, const RgbaBitmap& n)
      : previous(row_bytes * p.height), next(row_bytes * p.height), height(p.height) {
    std::array<size_t, grid_cols> columns;
    for (uint32_t j = 1; j <= grid_cols; ++j) {
      columns[j - 1] = size_t{std::min(p.width - 1, j * p.width / (grid_cols + 1))} * 4;
    }
    const size_t stride = size_t{p.width} * 4;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t j = 0; j < grid_cols; ++j) {
        std::memcpy(&previous[y * row_bytes + j * 4], &p.pixels[y * stride + columns[j]], 4);
        std::memcpy(&next[y * row_bytes + j * 4], &n.pixels[y * stride + columns[j]], 4);
      }
    }
  }

  // Row of the new frame for sample row k; the previous frame's row is offset lower.
  static uint32_t sample_row(uint32_t k, uint32_t shared) {
    return std::min(shared - 1, k * shared / (grid_rows + 1));
  }

  template <class Visit>  // visit(previous pixel, new pixel) in grid order
  void each_sample(uint32_t offset, Visit&& visit) const {
    const uint32_t shared = height - offset;
    for (uint32_t k = 1; k <= grid_rows; ++k) {
      const uint32_t r = sample_row(k, shared);
      const uint8_t* p_row = previous.data() + (size_t{r} + offset) * row_bytes;
      const uint8_t* n_row = next.data() + size_t{r} * row_bytes;
      for (size_t c = 0; c < row_bytes; c += 4) visit(p_row + c, n_row + c);
    }
  }

  using SumCounts = std::array<uint16_t, max_channel_sum + 1>;

  // How many samples have each sum of channel differences.
  SumCounts count_sums(uint32_t offset) const {
    SumCounts count{};
    each_sample(offset, [&](const uint8_t* p, const uint8_t* m) {
      ++count[std::abs(p[0] - m[0]) + std::abs(p[1] - m[1]) + std::abs(p[2] - m[2])];
    });
    return count;
  }

  // A sample's difference is its sum / 3, so ascending sums are ascending differences:
  // walking the counts adds the smallest differences one by one in the same order, and
  // to the same double, as sorting them would.
  static double trimmed_mean(const SumCounts& count) {
    double total = 0.0;
    uint32_t left = trimmed_samples;
    for (uint32_t sum = 0; left != 0; ++sum) {
      const uint32_t take = std::min<uint32_t>(count[sum], left);
      const double value = sum / 3.0;
      for (uint32_t i = 0; i < take; ++i) total += value;
      left -= take;
    }
    return total / trimmed_samples;
  }

  // False when the trimmed sum of channel sums certainly exceeds `limit`; stops as soon
  // as the samples still to take, each at least the current sum, would pass it.
  static bool trimmed_sum_within(const SumCounts& count, uint64_t limit) {
    uint64_t total = 0;
    uint32_t left = trimmed_samples;
    for (uint32_t sum = 0; left != 0; ++sum) {
      if (total + uint64_t{left} * sum > limit) return false;
      const uint32_t take = std::min<uint32_t>(count[sum], left);
      total += uint64_t{take} * sum;
      left -= take;
    }
    return true;
  }

  double difference(uint32_t offset) const { return trimmed_mean(count_sums(offset)); }

  // The difference where it can still decide the search, infinity where it cannot.
  double difference_if_relevant(uint32_t offset) const {
    const SumCounts count = count_sums(offset);
    return trimmed_sum_within(count, relevant_sum_limit) ? trimmed_mean(count)
                                                         : std::numeric_limits<double>::infinity();
  }

  double texture(uint32_t offset) const {
    std::array<double, samples> brightness;
    size_t i = 0;
    double total = 0.0;
    each_sample(offset, [&](const uint8_t* p, const uint8_t*) {
      brightness[i] = (p[0] + p[1] + p[2]) / 3.0;
      total += brightness[i++];
    });
    const double mean = total / samples;
    double squares = 0.0;
    for (double b : brightness) squares += (b - mean) * (b - mean);
    return std::sqrt(squares / samples);
  }
};

}  // namespace

OverlapScore score_scroll_overlap(const RgbaBitmap& previous, const RgbaBitmap& next,
                                  uint32_t offset) {
  require_same_frames(previous, next);
  if (offset >= previous.height) throw std::invalid_argument("offset not below frame height");
  const Grid grid(previous, next);
  return {grid.difference(offset), grid.texture(offset)};
}

OffsetRange scroll_offset_range(uint32_t height) {
  return {std::max<uint32_t>(8, height / 100), static_cast<uint32_t>(uint64_t{height} * 9 / 10)};
}

Result<uint32_t> find_scroll_offset(const RgbaBitmap& previous, const RgbaBitmap& next) {
  require_same_frames(previous, next);
  const Grid grid(previous, next);

  if (grid.difference(0) <= not_moved_difference && grid.texture(0) >= texture_floor) {
    return fail(not_moved_message);
  }

  // Only the best offset's texture is looked at, so the others skip it; offsets too
  // unlike to matter are kept as infinity.
  const auto [lo, hi] = scroll_offset_range(previous.height);
  std::vector<double> candidates;
  if (lo <= hi) candidates.reserve(hi - lo + 1);
  double best = std::numeric_limits<double>::infinity();
  uint32_t best_offset = 0;
  for (uint32_t offset = lo; offset <= hi; ++offset) {
    candidates.push_back(grid.difference_if_relevant(offset));
    if (candidates.back() < best) {
      best = candidates.back();
      best_offset = offset;
    }
  }
  // An empty range (frames under 9 rows) leaves best at infinity.
  if (!(best <= reliable_difference) || grid.texture(best_offset) < texture_floor) {
    return fail(unreliable_message);
  }

  for (uint32_t i = 0; i < candidates.size(); ++i) {
    const uint32_t offset = lo + i;
    const uint32_t distance = offset > best_offset ? offset - best_offset : best_offset - offset;
    if (distance >= ambiguity_distance && candidates[i] <= best + ambiguity_margin) {
      return fail(ambiguous_message);
    }
  }
  return best_offset;
}

Result<uint32_t> stitched_height_after(uint32_t width, uint32_t height, uint32_t offset) {
  uint32_t grown = 0;
  if (__builtin_add_overflow(height, offset, &grown)) return fail(too_tall_message);
  if (grown > max_stitched_height || uint64_t{width} * grown > max_stitched_pixels) {
    return fail(limit_message);
  }
  return grown;
}

Status stitch_scroll_frame(RgbaBitmap& stitched, const RgbaBitmap& next, uint32_t offset) {
  require_pixels(stitched, "stitched image");
  require_pixels(next, "new frame");
  if (next.width != stitched.width || next.height > stitched.height) {
    throw std::invalid_argument("new frame does not fit the stitched image");
  }
  auto height = stitched_height_after(stitched.width, stitched.height, offset);
  if (!height) return fail(std::move(height.error()));

  // Room for the tallest capture this width allows, taken once: later frames append
  // without moving the rows stitched so far, and pages not yet written cost nothing.
  const size_t stride = size_t{stitched.width} * 4;
  auto& pixels = stitched.pixels;
  if (pixels.capacity() < stride * *height) {
    pixels.reserve(stride *
                   std::min<uint64_t>(max_stitched_height, max_stitched_pixels / stitched.width));
    advise_huge_pages(pixels.data(), pixels.capacity());
  }
  // The same bytes as a zeroed image with the old one at the top and the frame over its
  // bottom rows: zeros only where offset leaves a gap above the frame, then the frame's
  // lower rows appended and its upper rows over the old bottom.
  const uint32_t appended = std::min(offset, next.height);
  pixels.resize(pixels.size() + stride * (offset - appended));
  const auto frame_rows =
      next.pixels.begin() + static_cast<ptrdiff_t>(stride * (next.height - appended));
  pixels.insert(pixels.end(), frame_rows, next.pixels.end());
  std::memcpy(pixels.data() + stride * (*height - next.height), next.pixels.data(),
              stride * (next.height - appended));
  stitched.height = *height;
  return {};
}

Result<uint32_t> grow_scroll_capture(RgbaBitmap& stitched, const RgbaBitmap& last_frame,
                                     const RgbaBitmap& next) {
  auto offset = find_scroll_offset(last_frame, next);
  if (!offset) return offset;
  if (auto grown = stitch_scroll_frame(stitched, next, *offset); !grown) {
    return fail(std::move(grown.error()));
  }
  return offset;
}

}  // namespace bm::scrolling
