#include "scrolling/stitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace bm::scrolling {
namespace {

// Rows are compared whole, at every offset the frames allow: each row is hashed once,
// in bands of this many pixels, so an offset costs one comparison a row and a band that
// occurs in few places points at the offsets worth comparing.
constexpr uint32_t band_pixels = 64;
// A band seen more often than this in the previous frame (blank margins, rules, a list
// of equal rows) points nowhere in particular and casts no vote.
constexpr uint32_t distinctive_limit = 8;
// Two pixels agree when no colour channel differs by more than this: a screen drawn
// again may round its colours a little differently.
constexpr int noise_tolerance = 12;
// Rows at the top or bottom of the region that did not move (a page's own header or
// footer) are set aside, at most this share of the region each.
constexpr uint32_t sticky_share = 3;
// A placement needs this many rows that are not one flat colour in the rows it shares.
constexpr uint32_t min_evidence_rows = 2;
// A second placement that also fits and shares at least this share of the best one's
// evidence leaves the frames undecided.
constexpr uint32_t rival_share = 8;
// The most places one row is looked for when no band is distinctive enough to vote.
constexpr uint32_t max_repeats_tried = 64;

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

constexpr uint64_t colour_mask = 0x00ffffff00ffffffULL;  // alpha never counts

uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
uint32_t load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0x7fb5d329728ea185ULL;
  h ^= h >> 27;
  h *= 0x81dadef4bc2dd44dULL;
  return h ^ (h >> 33);
}

// One frame's rows as hashes: of every band of every row and of every whole row.
struct FrameRows {
  uint32_t height = 0;
  uint32_t bands = 0;
  std::vector<uint64_t> band_hash;      // height * bands
  std::vector<uint8_t> band_flat;       // 1 where the band is one colour
  std::vector<uint64_t> row_hash;       // height
  std::vector<uint32_t> row_colour;     // the first pixel's colour
  std::vector<uint32_t> varied_before;  // rows not of one colour among the first y

  explicit FrameRows(const RgbaBitmap& image)
      : height(image.height),
        bands((image.width + band_pixels - 1) / band_pixels),
        band_hash(size_t{height} * bands),
        band_flat(size_t{height} * bands),
        row_hash(height),
        row_colour(height),
        varied_before(size_t{height} + 1) {
    const size_t stride = size_t{image.width} * 4;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = image.pixels.data() + y * stride;
      const uint32_t colour = load4(row) & 0xffffff;
      const uint64_t colour2 = colour | uint64_t{colour} << 32;
      uint64_t whole = mix(0x51ed27);
      bool varied = false;
      for (uint32_t b = 0; b < bands; ++b) {
        const uint8_t* p = row + size_t{b} * band_pixels * 4;
        const uint32_t pixels = std::min(band_pixels, image.width - b * band_pixels);
        // Four independent lanes keep the multiplies from waiting on each other.
        uint64_t lane[4] = {b + 1, 0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL,
                            0x165667b19e3779f9ULL};
        uint64_t differs = 0;
        uint32_t i = 0;
        for (; i + 2 <= pixels; i += 2) {
          const uint64_t v = load8(p + i * 4) & colour_mask;
          differs |= v ^ colour2;
          uint64_t& h = lane[(i / 2) % 4];
          h = (h ^ v) * 0x9fb21c651e98df25ULL;
          h ^= h >> 32;
        }
        if (i < pixels) {
          const uint64_t v = load4(p + i * 4) & 0xffffff;
          differs |= v ^ colour;
          lane[3] = (lane[3] ^ (v | 1ULL << 40)) * 0x9fb21c651e98df25ULL;
        }
        const uint64_t h = mix(lane[0] ^ mix(lane[1] ^ mix(lane[2] ^ mix(lane[3] ^ pixels))));
        band_hash[size_t{y} * bands + b] = h;
        band_flat[size_t{y} * bands + b] = differs == 0;
        varied |= differs != 0;
        whole = mix(whole ^ h);
      }
      row_hash[y] = whole;
      row_colour[y] = colour;
      varied_before[y + 1] = varied_before[y] + (varied ? 1 : 0);
    }
  }

  uint32_t varied_rows(uint32_t from, uint32_t to) const {
    return varied_before[to] - varied_before[from];
  }
};

// The previous frame's bands by hash, for finding where a band of the new frame was.
class BandIndex {
 public:
  explicit BandIndex(const FrameRows& rows) {
    size_t capacity = 16;
    while (capacity < rows.band_hash.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{});
    next_.assign(rows.band_hash.size(), none);
    for (uint32_t y = rows.height; y-- > 0;) {  // lists come out in ascending rows
      for (uint32_t b = 0; b < rows.bands; ++b) {
        const size_t cell = size_t{y} * rows.bands + b;
        if (rows.band_flat[cell]) continue;
        Slot& slot = find(key(rows.band_hash[cell], b));
        slot.used = true;
        next_[cell] = slot.first;
        slot.first = static_cast<uint32_t>(cell);
        ++slot.count;
      }
    }
    bands_ = rows.bands;
  }

  // Calls visit(row) for every row of the previous frame with this band, if there are
  // at most `limit` of them.
  template <class Visit>
  void each_row(uint64_t hash, uint32_t band, uint32_t limit, Visit&& visit) const {
    const Slot* slot = lookup(key(hash, band));
    if (!slot || slot->count > limit) return;
    for (uint32_t cell = slot->first; cell != none; cell = next_[cell]) visit(cell / bands_);
  }

 private:
  static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
  struct Slot {
    uint64_t key = 0;
    uint32_t first = none;
    uint32_t count = 0;
    bool used = false;
  };
  static uint64_t key(uint64_t hash, uint32_t band) { return hash ^ mix(band + 1); }
  const Slot* lookup(uint64_t k) const {
    for (size_t i = k & mask_;; i = (i + 1) & mask_) {
      if (!slots_[i].used) return nullptr;
      if (slots_[i].key == k) return &slots_[i];
    }
  }
  Slot& find(uint64_t k) {
    for (size_t i = k & mask_;; i = (i + 1) & mask_) {
      if (!slots_[i].used) {
        slots_[i].key = k;
        return slots_[i];
      }
      if (slots_[i].key == k) return slots_[i];
    }
  }
  std::vector<Slot> slots_;
  std::vector<uint32_t> next_;
  size_t mask_ = 0;
  uint32_t bands_ = 1;
};

// A placement that fits: the offset, and how many varied rows the two frames share
// there, still rows set aside.
struct Fit {
  uint32_t offset = 0;
  uint32_t evidence = 0;
};

class Search {
 public:
  Search(const RgbaBitmap& previous, const RgbaBitmap& next)
      : p_(previous), n_(next), pr_(previous), nr_(next), height_(previous.height) {
    while (still_top_ < height_ && close(still_top_, still_top_)) ++still_top_;
    if (still_top_ < height_) {
      while (still_bottom_ < height_ &&
             close(height_ - 1 - still_bottom_, height_ - 1 - still_bottom_)) {
        ++still_bottom_;
      }
    }
  }

  // Every pixel within the noise of the last frame, and not one flat colour.
  bool unmoved() const {
    if (still_top_ < height_) return false;
    if (nr_.varied_rows(0, height_) != 0) return true;
    for (uint32_t y = 1; y < height_; ++y) {
      if (nr_.row_colour[y] != nr_.row_colour[0]) return true;
    }
    return false;
  }

  Result<uint32_t> run() {
    const auto [lo, hi] = scroll_offset_range(height_);
    if (lo > hi) return fail(unreliable_message);
    std::vector<uint32_t> votes(hi - lo + 1);
    cast_votes(lo, hi, votes);
    add_places_of_first_varied_row(lo, hi, votes);

    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < votes.size(); ++i) {
      if (votes[i] != 0) offsets.push_back(lo + i);
    }
    std::vector<Fit> fits;
    for (uint32_t offset : offsets) {
      if (auto fit = fits_at(offset)) fits.push_back(*fit);
    }
    const Fit* best = nullptr;
    for (const Fit& fit : fits) {
      if (!best || fit.evidence > best->evidence) best = &fit;
    }
    if (!best || best->evidence < min_evidence_rows) return fail(unreliable_message);
    for (const Fit& fit : fits) {
      if (&fit == best || fit.evidence == 0) continue;
      const uint32_t apart =
          fit.offset > best->offset ? fit.offset - best->offset : best->offset - fit.offset;
      if (uint64_t{fit.evidence} * rival_share >= best->evidence || repeats_every(apart)) {
        return fail(ambiguous_message);
      }
    }
    return best->offset;
  }

 private:
  // Row y of the new frame against row x of the previous one.
  bool close(uint32_t y, uint32_t x) const {
    if (nr_.row_hash[y] == pr_.row_hash[x]) return true;
    const size_t stride = size_t{p_.width} * 4;
    const uint8_t* a = n_.pixels.data() + y * stride;
    const uint8_t* b = p_.pixels.data() + x * stride;
    for (size_t i = 0; i < stride; i += 4) {
      if (std::abs(a[i] - b[i]) > noise_tolerance ||
          std::abs(a[i + 1] - b[i + 1]) > noise_tolerance ||
          std::abs(a[i + 2] - b[i + 2]) > noise_tolerance) {
        return false;
      }
    }
    return true;
  }

  // Each band of the new frame that is found in few places of the previous one votes
  // for the offsets that would put it there.
  void cast_votes(uint32_t lo, uint32_t hi, std::vector<uint32_t>& votes) const {
    const BandIndex index(pr_);
    for (uint32_t y = 0; y < height_; ++y) {
      for (uint32_t b = 0; b < nr_.bands; ++b) {
        const size_t cell = size_t{y} * nr_.bands + b;
        if (nr_.band_flat[cell]) continue;
        index.each_row(nr_.band_hash[cell], b, distinctive_limit, [&](uint32_t x) {
          if (x >= y + lo && x <= y + hi) ++votes[x - y - lo];
        });
      }
    }
  }

  // Content that repeats (a list of equal rows) has no distinctive band, and colours a
  // little off match no band exactly: the places where the new frame's first varied row
  // fits are then the offsets to try.
  void add_places_of_first_varied_row(uint32_t lo, uint32_t hi,
                                      std::vector<uint32_t>& votes) const {
    uint32_t y = std::min(still_top_, height_ / sticky_share);
    while (y < height_ && nr_.varied_rows(y, y + 1) == 0) ++y;
    if (y == height_) return;
    uint32_t tried = 0;
    for (uint32_t x = y + lo; x < height_ && x <= y + hi && tried < max_repeats_tried; ++x) {
      if (close(y, x)) {
        ++votes[x - y - lo];
        ++tried;
      }
    }
  }

  // Whether the new frame is the previous one moved up by `offset` rows, apart from
  // rows at the top and bottom that stayed where they were. Those still rows are set
  // aside whether or not they also fit: a row there is no evidence of movement, since
  // it may belong to a header or footer that hides the content behind it.
  std::optional<Fit> fits_at(uint32_t offset) const {
    const uint32_t shared = height_ - offset;
    const uint32_t top_cap = std::min(still_top_, height_ / sticky_share);
    const uint32_t bottom_cap = std::min(still_bottom_, height_ / sticky_share);
    // Rows below `begin` may lie in a still header of the new frame, rows from `end` on
    // face a still footer of the previous one.
    const uint32_t begin = std::min(top_cap, shared);
    const uint32_t end = std::clamp(
        height_ - bottom_cap > offset ? height_ - bottom_cap - offset : 0, begin, shared);
    for (uint32_t y = begin; y < end; ++y) {
      if (!close(y, y + offset)) return std::nullopt;
    }
    return Fit{offset, nr_.varied_rows(begin, end)};
  }

  // Whether the previous frame repeats itself every `period` rows.
  bool repeats_every(uint32_t period) const {
    if (period == 0 || period >= height_) return false;
    for (uint32_t y = 0; y + period < height_; ++y) {
      if (pr_.row_hash[y] != pr_.row_hash[y + period]) return false;
    }
    return true;
  }

  const RgbaBitmap& p_;
  const RgbaBitmap& n_;
  const FrameRows pr_;
  const FrameRows nr_;
  const uint32_t height_;
  uint32_t still_top_ = 0;     // rows from the top that equal the previous frame's
  uint32_t still_bottom_ = 0;  // the same from the bottom
};

}  // namespace

OffsetRange scroll_offset_range(uint32_t height) {
  return {std::max<uint32_t>(8, height / 100), static_cast<uint32_t>(uint64_t{height} * 9 / 10)};
}

Result<uint32_t> find_scroll_offset(const RgbaBitmap& previous, const RgbaBitmap& next) {
  require_same_frames(previous, next);
  Search search(previous, next);
  if (search.unmoved()) return fail(not_moved_message);
  return search.run();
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
