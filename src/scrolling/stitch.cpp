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

// Each row is hashed once in cells of this many pixels: a cell is the unit of evidence,
// narrow enough that a scroll bar or a side bar spoils few cells of a row, and a cell
// that occurs in few places points at the offsets worth judging.
constexpr uint32_t band_pixels = 32;
// A cell seen more often than this in the previous frame (blank margins, rules, a list
// of equal rows) points nowhere in particular and casts no vote.
constexpr uint32_t distinctive_limit = 8;
// Two pixels agree when no colour channel differs by more than this: a screen drawn
// again may round its colours a little differently.
constexpr int noise_tolerance = 12;
// The offsets judged: those most voted for, and of them the best few once more with
// the colour noise allowed for.
constexpr uint32_t max_candidates = 16;
constexpr uint32_t max_finalists = 4;
// The most places one row is looked for when no cell is distinctive enough to vote.
constexpr uint32_t max_repeats_tried = 64;
// A frame with at most this share of its cells changed (a caret, a clock, a thumb) and
// the rest where it was has not moved.
constexpr uint32_t unmoved_local_share = 8;
// A placement fits when the cells of the moving content that contradict it are at most
// this share of those that agree with it (local changes: hover, caret, shadow).
constexpr uint32_t against_share = 3;
// A placement needs this many rows of agreeing content, and agreeing cells worth at
// least this many whole rows of the content columns: a line or two that happen to
// repeat in a small overlap are no evidence.
constexpr uint32_t min_evidence_rows = 2;
constexpr double min_evidence_width = 1.5;
constexpr double min_rare_evidence_width = 1.0;
// A second placement that also fits and has at least this share of the best one's
// evidence leaves the frames undecided.
constexpr uint32_t rival_share = 8;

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

// The previous frame's cells by hash, for finding where a cell of the new frame was
// and how often its pattern occurs there.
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

  // Calls visit(row) for every row of the previous frame with this cell, if there are
  // at most `limit` of them.
  template <class Visit>
  void each_row(uint64_t hash, uint32_t band, uint32_t limit, Visit&& visit) const {
    const Slot* slot = lookup(key(hash, band));
    if (!slot || slot->count > limit) return;
    for (uint32_t cell = slot->first; cell != none; cell = next_[cell]) visit(cell / bands_);
  }

  // How many rows of the previous frame hold this cell in this column.
  uint32_t count(uint64_t hash, uint32_t band) const {
    const Slot* slot = lookup(key(hash, band));
    return slot ? slot->count : 0;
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

// What a cell of the new frame says about one offset.
enum Kind : uint8_t {
  neutral,  // agrees with both that offset and with staying put, or is flat where it agrees
  moved,    // agrees with the offset only: evidence for it
  still,    // agrees with staying put only: furniture, or content against the offset
  other,    // agrees with neither: changed on its own, or content against the offset
};

// How well one offset accounts for the pair, on the content that moves with it.
struct Judgement {
  uint32_t offset = 0;
  uint32_t top = 0;      // rows of the new frame above the content: still and changing bands
  uint32_t bottom = 0;   // rows at the bottom of the overlap set aside: those facing the
                         // previous frame's still band, and a changing band above them
  uint32_t columns = 0;  // cell columns taken for content
  uint32_t rows = 0;     // rows between the bands where the content agrees
  uint64_t agreeing = 0, against = 0;  // content cells for and against the offset
  double support = 0;      // agreeing cells, each weighed by how rare it is in the previous frame
  bool explained = false;  // what is not content is furniture: still, or changing but small
  uint32_t changing = 0;   // columns and rows of bands that had to be taken as changing
  bool judged_with_noise = false;

  // The content agrees with the offset but for local changes, and what is not content
  // is furniture.
  bool consistent() const {
    return explained && rows >= min_evidence_rows && against * against_share <= agreeing &&
           static_cast<double>(agreeing) >= std::max(3.0, min_evidence_width * columns);
  }
  // And enough of it is rare enough to say so: a list of names that recur, a word here
  // and there, agree in many places.
  bool fits() const {
    return consistent() && support >= std::max(3.0, min_rare_evidence_width * columns);
  }
  // Rare agreeing cells, less every contradiction.
  double score() const { return support - static_cast<double>(against); }
};

class Search {
 public:
  Search(const RgbaBitmap& previous, const RgbaBitmap& next)
      : p_(previous),
        n_(next),
        pr_(previous),
        nr_(next),
        height_(previous.height),
        bands_(pr_.bands),
        index_(pr_),
        still_(pr_.band_hash.size()),
        weight_(pr_.band_hash.size()) {
    for (size_t cell = 0; cell < still_.size(); ++cell) {
      still_[cell] = nr_.band_hash[cell] == pr_.band_hash[cell];
      const uint32_t count =
          pr_.band_flat[cell] ? 0 : index_.count(pr_.band_hash[cell], cell % bands_);
      weight_[cell] = count ? 1.0f / static_cast<float>(count) : 0.0f;
    }
    while (still_top_ < height_ && row_still(still_top_)) ++still_top_;
    while (still_top_ + still_bottom_ < height_ && row_still(height_ - 1 - still_bottom_)) {
      ++still_bottom_;
    }
  }

  // Every cell where it was, within the noise, and not the whole region one flat colour.
  bool unmoved() const { return changed_cells(0) == 0 && !one_colour(); }

  // Every cell where it was but for a few that changed on their own (a caret, a clock,
  // a status line): said of a frame no placement was found for.
  bool unmoved_but_locally() const {
    size_t varied = 0;
    for (size_t cell = 0; cell < still_.size(); ++cell) {
      varied += !nr_.band_flat[cell] || !pr_.band_flat[cell];
    }
    const size_t changed = changed_cells(varied / unmoved_local_share + 1);
    return changed * unmoved_local_share <= varied && !one_colour();
  }

  Result<ScrollPlacement> run() {
    const auto [lo, hi] = scroll_offset_range(height_);
    if (lo > hi) return fail(unreliable_message);
    std::vector<uint32_t> votes(hi - lo + 1);
    cast_votes(lo, hi, votes);
    add_places_of_first_varied_row(lo, hi, votes);

    std::vector<Judgement> judged;
    for (uint32_t offset : most_voted(lo, votes)) judged.push_back(judge(offset, false));
    // Where exact cells left doubt, the best again with the colour noise allowed for; the
    // best few when none fits at all.
    std::vector<Judgement*> order;
    for (Judgement& j : judged) order.push_back(&j);
    std::stable_sort(order.begin(), order.end(), [](const Judgement* a, const Judgement* b) {
      return a->support > b->support;
    });
    const bool any_fits = std::ranges::any_of(judged, [](const Judgement& j) { return j.fits(); });
    const size_t finalists = any_fits ? 1 : max_finalists;
    for (size_t i = 0; i < order.size() && i < finalists; ++i) {
      if (order[i]->against != 0 || !order[i]->fits()) *order[i] = judge(order[i]->offset, true);
    }

    const Judgement* best = nullptr;
    for (const Judgement& j : judged) {
      if (!j.fits()) continue;
      if (!best || j.score() > best->score() ||
          (j.score() == best->score() && j.offset < best->offset)) {
        best = &j;
      }
    }
    if (!best) {
      // Offsets far apart that the content agrees with, none of them clearly.
      for (const Judgement& a : judged) {
        for (const Judgement& b : judged) {
          if (a.consistent() && b.consistent() && a.offset + 4 <= b.offset) {
            return fail(ambiguous_message);
          }
        }
      }
      return fail(unreliable_message);
    }
    std::vector<uint8_t> furniture;
    (void)judge(best->offset, best->judged_with_noise, &furniture);
    for (const Judgement& j : judged) {
      if (&j == best || !j.consistent()) continue;
      const uint32_t apart =
          j.offset > best->offset ? j.offset - best->offset : best->offset - j.offset;
      // A rival contradicted where the best is not, or that must take more of the frames
      // for furniture changing on its own, is no rival: local changes and furniture are the
      // same for every offset.
      if (apart < 4 || j.against > best->against + std::max<uint64_t>(2, j.agreeing / 32) ||
          j.changing > best->changing) {
        continue;
      }
      if (j.score() * rival_share >= best->score() || repeats_every(apart, furniture)) {
        return fail(ambiguous_message);
      }
    }
    return ScrollPlacement{best->offset, best->bottom};
  }

 private:
  // Cells of the new frame that differ from the previous frame's, beyond the noise; the
  // count stops once it passes `enough`, when that is not 0.
  size_t changed_cells(size_t enough) const {
    size_t changed = 0;
    for (size_t cell = 0; cell < still_.size(); ++cell) {
      if (!still_[cell] && !close_cell(static_cast<uint32_t>(cell / bands_), cell / bands_,
                                       static_cast<uint32_t>(cell % bands_))) {
        if (++changed == enough) break;
        if (enough == 0) return 1;
      }
    }
    return changed;
  }

  bool one_colour() const {
    if (nr_.varied_rows(0, height_) != 0) return false;
    for (uint32_t y = 1; y < height_; ++y) {
      if (nr_.row_colour[y] != nr_.row_colour[0]) return false;
    }
    return true;
  }

  // Row y of the new frame against row x of the previous one, within the noise.
  bool close(uint32_t y, uint32_t x) const {
    if (nr_.row_hash[y] == pr_.row_hash[x]) return true;
    return close_pixels(y, x, 0, p_.width);
  }

  // Cell column b of row y of the new frame against row x of the previous one.
  bool close_cell(uint32_t y, uint32_t x, uint32_t b) const {
    if (nr_.band_hash[size_t{y} * bands_ + b] == pr_.band_hash[size_t{x} * bands_ + b]) {
      return true;
    }
    const uint32_t from = b * band_pixels;
    return close_pixels(y, x, from, std::min(p_.width, from + band_pixels));
  }

  bool close_pixels(uint32_t y, uint32_t x, uint32_t from, uint32_t to) const {
    const size_t stride = size_t{p_.width} * 4;
    const uint8_t* a = n_.pixels.data() + y * stride;
    const uint8_t* b = p_.pixels.data() + x * stride;
    for (size_t i = size_t{from} * 4; i < size_t{to} * 4; i += 4) {
      if (std::abs(a[i] - b[i]) > noise_tolerance ||
          std::abs(a[i + 1] - b[i + 1]) > noise_tolerance ||
          std::abs(a[i + 2] - b[i + 2]) > noise_tolerance) {
        return false;
      }
    }
    return true;
  }

  // Each cell of the new frame that is found in few places of the previous one votes
  // for the offsets that would put it there. Furniture votes for offset 0, which is
  // not searched.
  void cast_votes(uint32_t lo, uint32_t hi, std::vector<uint32_t>& votes) const {
    for (uint32_t y = 0; y < height_; ++y) {
      for (uint32_t b = 0; b < bands_; ++b) {
        const size_t cell = size_t{y} * bands_ + b;
        if (nr_.band_flat[cell] || still_[cell]) continue;
        index_.each_row(nr_.band_hash[cell], b, distinctive_limit, [&](uint32_t x) {
          if (x >= y + lo && x <= y + hi) ++votes[x - y - lo];
        });
      }
    }
  }

  // Content that repeats (a list of equal rows) has no distinctive cell, and colours a
  // little off match no cell exactly: the places where the new frame's first varied row
  // that changed fits whole are then offsets to try.
  void add_places_of_first_varied_row(uint32_t lo, uint32_t hi,
                                      std::vector<uint32_t>& votes) const {
    uint32_t y = 0;
    while (y < height_ && (nr_.varied_rows(y, y + 1) == 0 || close(y, y))) ++y;
    if (y == height_) return;
    uint32_t tried = 0;
    for (uint32_t x = y + lo; x < height_ && x <= y + hi && tried < max_repeats_tried; ++x) {
      if (close(y, x)) {
        ++votes[x - y - lo];
        ++tried;
      }
    }
  }

  std::vector<uint32_t> most_voted(uint32_t lo, const std::vector<uint32_t>& votes) const {
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < votes.size(); ++i) {
      if (votes[i] != 0) offsets.push_back(lo + i);
    }
    std::stable_sort(offsets.begin(), offsets.end(),
                     [&](uint32_t a, uint32_t b) { return votes[a - lo] > votes[b - lo]; });
    if (offsets.size() > max_candidates) offsets.resize(max_candidates);
    // An offset with a small part of the best one's votes has as small a part of its
    // evidence, too little to rival it.
    if (!offsets.empty()) {
      const uint32_t least = votes[offsets.front() - lo] / (4 * rival_share);
      std::erase_if(offsets, [&](uint32_t o) { return votes[o - lo] < least; });
    }
    return offsets;
  }

  // A row of the new frame that equals the previous frame's but for a cell or so (a
  // caret in a toolbar): part of a still band when it lies at the top or bottom.
  bool row_still(uint32_t y) const {
    const uint8_t* row = still_.data() + size_t{y} * bands_;
    return static_cast<uint32_t>(std::count(row, row + bands_, uint8_t{0})) <= bands_ / 16;
  }

  // Tallies of the kinds of cells, by column or by row.
  struct Tally {
    uint32_t moved = 0, still = 0, other = 0;
    void add(uint8_t kind) {
      moved += kind == Kind::moved;
      still += kind == Kind::still;
      other += kind == Kind::other;
    }
    uint32_t against() const { return still + other; }
    bool agrees() const { return moved > against(); }
  };

  // `kind` below holds the cells of the rows a judgement looks at, from its first on; rows
  // are counted from there.

  // Columns are furniture where their cells agree with staying put more than with the
  // offset and anything else (a side bar, a scroll bar's track), or agree with neither
  // (a thumb, the edge of a bar): what is left is content, or says nothing. Judged on
  // rows [from, to); answers how many columns change on their own.
  uint32_t furniture_columns(const std::vector<uint8_t>& kind, uint32_t from, uint32_t to,
                             std::vector<uint8_t>& furniture) const {
    std::vector<Tally> tally(bands_);
    for (uint32_t y = from; y < to; ++y) {
      const uint8_t* row = kind.data() + size_t{y} * bands_;
      for (uint32_t b = 0; b < bands_; ++b) tally[b].add(row[b]);
    }
    furniture.resize(bands_);
    uint32_t changing = 0;
    for (uint32_t b = 0; b < bands_; ++b) {
      const Tally& t = tally[b];
      const bool still_column = t.still > t.moved + t.other;
      const bool changing_column = t.other > t.moved + t.still;
      furniture[b] = still_column || changing_column;
      changing += changing_column;
    }
    return changing;
  }

  // The content rows of the `count` looked at, on the columns that are not furniture:
  // from the first to the last whose cells agree with the offset more often than not.
  // Rows outside them with any cell against it are a band that changed on its own (a
  // shadow, a status line) and are counted; rows that say nothing are not.
  struct Rows {
    uint32_t first = 0, end = 0, changing_above = 0, changing_below = 0;
  };
  Rows content_rows(const std::vector<uint8_t>& kind, uint32_t count,
                    const std::vector<uint8_t>& furniture, std::vector<uint8_t>& moving) const {
    moving.assign(count, 0);
    std::vector<uint8_t> against(count, 0);
    Rows rows{count, count, 0, 0};
    for (uint32_t y = 0; y < count; ++y) {
      const uint8_t* row = kind.data() + size_t{y} * bands_;
      Tally tally;
      for (uint32_t b = 0; b < bands_; ++b) {
        if (!furniture[b]) tally.add(row[b]);
      }
      moving[y] = tally.agrees();
      against[y] = tally.against() != 0;
      if (tally.agrees()) {
        if (rows.first == count) rows.first = y;
        rows.end = y + 1;
      }
    }
    if (rows.first == count) rows.first = rows.end = 0;
    for (uint32_t y = 0; y < rows.first; ++y) rows.changing_above += against[y];
    for (uint32_t y = rows.end; y < count; ++y) rows.changing_below += against[y];
    return rows;
  }

  Judgement judge(uint32_t offset, bool with_noise,
                  std::vector<uint8_t>* furniture_out = nullptr) const {
    Judgement j;
    j.offset = offset;
    j.judged_with_noise = with_noise;
    // Evidence comes from the new frame's rows below its still top band whose places in
    // the previous frame lie above that frame's still bottom band.
    const uint32_t from = still_top_;
    const uint32_t to = height_ - offset > still_bottom_ ? height_ - offset - still_bottom_ : 0;
    if (to <= from) return j;
    const uint32_t count = to - from;
    std::vector<uint8_t> kind(size_t{count} * bands_);
    for (uint32_t y = from; y < to; ++y) {
      for (uint32_t b = 0; b < bands_; ++b) {
        const size_t cell = size_t{y} * bands_ + b, there = cell + size_t{offset} * bands_;
        bool agrees = nr_.band_hash[cell] == pr_.band_hash[there];
        if (!agrees && with_noise && !still_[cell]) agrees = close_cell(y, y + offset, b);
        uint8_t& k = kind[cell - size_t{from} * bands_];
        if (agrees) {
          k = still_[cell] || nr_.band_flat[cell] ? neutral : moved;
        } else {
          k = still_[cell] ? still : other;
        }
      }
    }
    // Columns on all those rows, then the rows on the other columns, then both again
    // between the bands found, so that a shadow or status line does not decide a column.
    std::vector<uint8_t> furniture, moving;
    uint32_t changing_columns = furniture_columns(kind, 0, count, furniture);
    Rows rows = content_rows(kind, count, furniture, moving);
    if (rows.first < rows.end) {
      changing_columns = furniture_columns(kind, rows.first, rows.end, furniture);
      rows = content_rows(kind, count, furniture, moving);
    }
    j.top = from + rows.first;
    j.bottom = height_ - offset - (from + rows.end);
    // Bands that change on their own are a few lines high (a status line, a shadow, the
    // ends of a scroll bar) and never outweigh the content that agrees: a line that
    // happens to repeat in a small overlap, amid rows that disagree, is no placement.
    const uint32_t band_limit = std::max(32u, height_ / 24);
    j.explained = changing_columns <= 2 + bands_ / 16 && rows.changing_above <= band_limit &&
                  rows.changing_below <= band_limit &&
                  rows.changing_above + rows.changing_below <= rows.end - rows.first;
    j.changing = changing_columns + rows.changing_above + rows.changing_below;
    std::vector<uint8_t> informative(bands_);
    for (uint32_t y = rows.first; y < rows.end; ++y) {
      j.rows += moving[y];
      const uint8_t* row = kind.data() + size_t{y} * bands_;
      const float* weight = weight_.data() + size_t{from + y + offset} * bands_;
      for (uint32_t b = 0; b < bands_; ++b) {
        if (furniture[b] || row[b] == neutral) continue;
        informative[b] = 1;
        if (row[b] == moved) {
          ++j.agreeing;
          j.support += weight[b] > 0 ? weight[b] : 1.0f;
        } else {
          ++j.against;
        }
      }
    }
    j.columns = static_cast<uint32_t>(std::count(informative.begin(), informative.end(), 1));
    if (furniture_out) *furniture_out = std::move(furniture);
    return j;
  }

  // Whether the previous frame repeats itself every `period` rows, furniture aside.
  bool repeats_every(uint32_t period, const std::vector<uint8_t>& furniture) const {
    if (period == 0 || period >= height_) return false;
    for (uint32_t y = 0; y + period < height_; ++y) {
      for (uint32_t b = 0; b < bands_; ++b) {
        if (!furniture[b] && pr_.band_hash[size_t{y} * bands_ + b] !=
                                 pr_.band_hash[size_t{y + period} * bands_ + b]) {
          return false;
        }
      }
    }
    return true;
  }

  const RgbaBitmap& p_;
  const RgbaBitmap& n_;
  const FrameRows pr_;
  const FrameRows nr_;
  const uint32_t height_;
  const uint32_t bands_;
  const BandIndex index_;
  std::vector<uint8_t> still_;  // each cell of the new frame equals the previous one's
  std::vector<float> weight_;   // each cell of the previous frame: 1 / its occurrences there
  uint32_t still_top_ = 0;      // rows from the top that equal the previous frame's
  uint32_t still_bottom_ = 0;   // the same from the bottom
};

}  // namespace

OffsetRange scroll_offset_range(uint32_t height) {
  return {std::max<uint32_t>(8, height / 100), static_cast<uint32_t>(uint64_t{height} * 9 / 10)};
}

Result<ScrollPlacement> place_scroll_frame(const RgbaBitmap& previous, const RgbaBitmap& next) {
  require_same_frames(previous, next);
  Search search(previous, next);
  if (search.unmoved()) return fail(not_moved_message);
  auto placement = search.run();
  // Frames that differ only where something changed on its own have not moved either.
  if (!placement && search.unmoved_but_locally()) return fail(not_moved_message);
  return placement;
}

Result<uint32_t> find_scroll_offset(const RgbaBitmap& previous, const RgbaBitmap& next) {
  auto placement = place_scroll_frame(previous, next);
  if (!placement) return fail(std::move(placement.error()));
  return placement->offset;
}

Result<uint32_t> stitched_height_after(uint32_t width, uint32_t height, uint32_t offset) {
  uint32_t grown = 0;
  if (__builtin_add_overflow(height, offset, &grown)) return fail(too_tall_message);
  if (grown > max_stitched_height || uint64_t{width} * grown > max_stitched_pixels) {
    return fail(limit_message);
  }
  return grown;
}

Status stitch_scroll_frame(RgbaBitmap& stitched, const RgbaBitmap& next,
                           ScrollPlacement placement) {
  require_pixels(stitched, "stitched image");
  require_pixels(next, "new frame");
  const auto [offset, bottom] = placement;
  if (next.width != stitched.width || next.height > stitched.height ||
      uint64_t{offset} + bottom > next.height) {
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
  // The last frame's bottom band gives way to the same rows of the new frame, which go
  // on with the rows it reveals and end with its own band; nothing above is touched.
  pixels.resize(stride * (stitched.height - bottom));
  const auto from =
      next.pixels.begin() + static_cast<ptrdiff_t>(stride * (next.height - bottom - offset));
  pixels.insert(pixels.end(), from, next.pixels.end());
  stitched.height = *height;
  return {};
}

Result<uint32_t> grow_scroll_capture(RgbaBitmap& stitched, const RgbaBitmap& last_frame,
                                     const RgbaBitmap& next) {
  auto placement = place_scroll_frame(last_frame, next);
  if (!placement) return fail(std::move(placement.error()));
  if (auto grown = stitch_scroll_frame(stitched, next, *placement); !grown) {
    return fail(std::move(grown.error()));
  }
  return placement->offset;
}

}  // namespace bm::scrolling
