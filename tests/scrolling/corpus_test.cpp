// The overlap search on real documents: manuals, a FAQ, a change log, an index of
// symbols and C headers from this machine, drawn tall by Chromium at test time (light,
// and dark on some), cut into frames at known scroll distances. Every pair whose
// frames show where they overlap must be placed at the distance it was cut at; no pair
// may ever be placed anywhere else, also not with a window's furniture drawn around the
// page (where a placement in doubt may be refused). A whole capture of each page must
// rebuild it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/png.hpp"
#include "scrolling/stitch.hpp"
#include "scrolling/test_frames.hpp"

extern char** environ;

namespace sc = bm::scrolling;
namespace fs = std::filesystem;
using bm::RgbaBitmap;
using sc::testing::Furniture;
using sc::testing::rows_of;
using sc::testing::window_frame;

namespace {

struct Page {
  std::string name;
  RgbaBitmap image;
};

std::vector<Page>& pages() {
  static std::vector<Page> loaded;
  return loaded;
}

RgbaBitmap crop(const RgbaBitmap& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  RgbaBitmap part{width, height, {}};
  part.pixels.reserve(size_t{width} * height * 4);
  for (uint32_t row = y; row < y + height; ++row) {
    const auto begin =
        image.pixels.begin() + static_cast<ptrdiff_t>((size_t{row} * image.width + x) * 4);
    part.pixels.insert(part.pixels.end(), begin, begin + static_cast<ptrdiff_t>(width) * 4);
  }
  return part;
}

void paste_rows(RgbaBitmap& frame, uint32_t at, const RgbaBitmap& rows) {
  std::memcpy(frame.pixels.data() + size_t{at} * frame.width * 4, rows.pixels.data(),
              rows.pixels.size());
}

bool same_row(const RgbaBitmap& a, uint32_t ya, const RgbaBitmap& b, uint32_t yb) {
  const size_t stride = size_t{a.width} * 4;
  return std::memcmp(a.pixels.data() + ya * stride, b.pixels.data() + yb * stride, stride) == 0;
}

bool flat_row(const RgbaBitmap& image, uint32_t y) {
  const uint8_t* row = image.pixels.data() + size_t{y} * image.width * 4;
  for (uint32_t x = 1; x < image.width; ++x) {
    if (std::memcmp(row, row + size_t{x} * 4, 4) != 0) return false;
  }
  return true;
}

// What the frames themselves say, judged exactly: the new frame's rows from `top` to
// `bottom` rows above its end (the part a still header and footer leave) moved by
// `offset`, with some row there not one flat colour.
bool shows_fit(const RgbaBitmap& previous, const RgbaBitmap& next, uint32_t offset, uint32_t top,
               uint32_t bottom) {
  const uint32_t h = next.height;
  if (top + bottom + offset >= h) return false;
  bool varied = false;
  for (uint32_t y = top; y + offset + bottom < h; ++y) {
    if (!same_row(next, y, previous, y + offset)) return false;
    varied = varied || !flat_row(next, y);
  }
  return varied;
}

struct Tally {
  uint32_t pairs = 0, decidable = 0, right = 0, refused_rightly = 0, undecided_placed = 0;
  uint32_t wrong = 0, missed = 0;
  double search_ms = 0, slowest_ms = 0;
  std::string slowest;
};

// Whether the content shows the distance it moved and no other in the searched range.
bool decidable_pair(const RgbaBitmap& previous, const RgbaBitmap& next, uint32_t moved,
                    uint32_t header, uint32_t footer, uint32_t region_height) {
  const auto [lo, hi] = sc::scroll_offset_range(region_height);
  bool decidable = shows_fit(previous, next, moved, header, footer);
  for (uint32_t d = lo; decidable && d <= hi; ++d) {
    if (d != moved && shows_fit(previous, next, d, header, footer)) decidable = false;
  }
  return decidable;
}

// One pair of frames cut `moved` rows apart; `header` and `footer` rows kept still.
void check_pair(Tally& tally, const RgbaBitmap& previous, const RgbaBitmap& next, uint32_t moved,
                uint32_t header, uint32_t footer, const std::string& what,
                const bool* known_decidable = nullptr, bool may_refuse = false) {
  const bool decidable =
      known_decidable ? *known_decidable
                      : decidable_pair(previous, next, moved, header, footer, previous.height);
  const auto start = std::chrono::steady_clock::now();
  const auto got = sc::find_scroll_offset(previous, next);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  tally.search_ms += ms;
  if (ms > tally.slowest_ms) {
    tally.slowest_ms = ms;
    tally.slowest = what + " moved " + std::to_string(moved);
  }
  ++tally.pairs;
  tally.decidable += decidable;
  if (got.has_value() && *got != moved) {
    ++tally.wrong;
    ADD_FAILURE() << what << ": placed at " << *got << ", moved " << moved;
  } else if (got.has_value()) {
    (decidable ? tally.right : tally.undecided_placed) += 1;
  } else if (decidable) {
    ++tally.missed;
    if (!may_refuse)
      ADD_FAILURE() << what << ": refused with \"" << got.error() << "\", moved " << moved;
  } else {
    ++tally.refused_rightly;
  }
}

void print(const char* title, const Tally& t) {
  std::printf(
      "%s: %u pairs, %u whose frames show the distance: %u placed right, %u refused; "
      "%u without evidence: %u refused, %u placed right; %u placed wrong. Search %.1f ms "
      "in all, %.2f ms a pair, slowest %.1f ms (%s)\n",
      title, t.pairs, t.decidable, t.right, t.missed, t.pairs - t.decidable, t.refused_rightly,
      t.undecided_placed, t.wrong, t.search_ms, t.search_ms / std::max(1u, t.pairs), t.slowest_ms,
      t.slowest.c_str());
}

// Scroll distances from the smallest the search tries to 90 % of the region.
std::vector<uint32_t> steps_for(uint32_t height) {
  const auto [lo, hi] = sc::scroll_offset_range(height);
  std::vector<uint32_t> steps = {lo, lo + 1, 37, 97, 211, hi - 1, hi};
  for (uint32_t tenth = 1; tenth <= 8; ++tenth) steps.push_back(height * tenth / 10 + tenth);
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  std::erase_if(steps, [&](uint32_t s) { return s < lo || s > hi; });
  return steps;
}

struct Region {
  uint32_t x, width, height;
};

std::vector<Region> regions_for(const RgbaBitmap& page) {
  std::vector<Region> regions;
  for (uint32_t height : {300u, 700u, 1000u, 2000u}) {
    if (height * 2 > page.height) continue;
    regions.push_back({0, page.width, height});
    if (page.width >= 480) regions.push_back({40, 400, height});
  }
  return regions;
}

void render_into(const fs::path& dir) {
  const std::string script = BM_SOURCE_DIR "/tests/scrolling/render_documents.mjs";
  const std::string web = BM_SOURCE_DIR "/web";
  ASSERT_TRUE(fs::exists(web + "/node_modules/playwright-core"))
      << "run npm ci in " << web << " first";
  std::vector<std::string> args = {"node", script, web, dir.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "node", nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "rendering the documents failed";
}

class CorpusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!pages().empty()) return;
    // $BM_SCROLL_CORPUS names pages drawn before, to look at them or rerun quickly.
    const char* kept = std::getenv("BM_SCROLL_CORPUS");
    fs::path dir;
    if (kept && *kept) {
      dir = kept;
    } else {
      char dir_template[] = "/tmp/bm-scroll-corpus-XXXXXX";
      ASSERT_NE(mkdtemp(dir_template), nullptr);
      dir = dir_template;
      render_into(dir);
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      auto image = bm::media::decode_png(bytes, {8192, 8192, uint64_t{1} << 30});
      ASSERT_TRUE(image.has_value()) << file << ": " << image.error();
      pages().push_back({file.stem().string(), std::move(*image)});
    }
    if (!kept || !*kept) fs::remove_all(dir);
    // The documents come with the packages the build installs; a machine that lost
    // most of them would test too little.
    ASSERT_GE(pages().size(), 12u) << "too few documents found";
  }
};

TEST_F(CorpusTest, EveryPairPlacedRightAndNoneWrong) {
  Tally plain, still_bars, window;
  for (const auto& page : pages()) {
    const RgbaBitmap& image = page.image;
    for (const Region& region : regions_for(image)) {
      for (uint32_t moved : steps_for(region.height)) {
        // Two places on the page, the second where the last frame ends the page.
        const uint32_t last_top = image.height - region.height - moved;
        for (uint32_t top : {last_top / 3, last_top}) {
          const RgbaBitmap previous = crop(image, region.x, top, region.width, region.height);
          const RgbaBitmap next = crop(image, region.x, top + moved, region.width, region.height);
          const std::string what = page.name + " " + std::to_string(region.width) + "x" +
                                   std::to_string(region.height) + "+" + std::to_string(region.x) +
                                   " at " + std::to_string(top);
          check_pair(plain, previous, next, moved, 0, 0, what);
        }
      }
      // The page's top rows as a still header and its bottom rows as a still footer
      // over both frames, as a page's own bars show inside the region.
      if (region.height != 700) continue;
      const uint32_t header = 64, footer = 40;
      const RgbaBitmap head = crop(image, region.x, 0, region.width, header);
      const RgbaBitmap foot = crop(image, region.x, image.height - footer, region.width, footer);
      for (uint32_t moved : steps_for(region.height)) {
        const uint32_t top = (image.height - region.height - moved) / 2;
        RgbaBitmap previous = crop(image, region.x, top, region.width, region.height);
        RgbaBitmap next = crop(image, region.x, top + moved, region.width, region.height);
        for (RgbaBitmap* frame : {&previous, &next}) {
          paste_rows(*frame, 0, head);
          paste_rows(*frame, region.height - footer, foot);
        }
        check_pair(still_bars, previous, next, moved, header, footer,
                   page.name + " with header and footer, at " + std::to_string(top));
      }
      // The page in a window: a toolbar with a shadow under it, a fixed side bar, a
      // scroll bar whose thumb moves, and a status line that changes as the page moves.
      // What the content shows decides; the furniture must never spoil a placement.
      const Furniture f{56, 18, 160, 15, 6};
      const uint32_t view = region.height - f.header - f.footer;
      const uint32_t content_width = region.width - f.side_bar - f.scroll_bar;
      for (uint32_t moved : steps_for(region.height)) {
        if (moved + view > image.height) continue;
        const uint32_t top = (image.height - view - moved) / 3;
        const RgbaBitmap previous =
            window_frame(image, region.x, top, region.width, region.height, f, moved % 2);
        const RgbaBitmap next = window_frame(image, region.x, top + moved, region.width,
                                             region.height, f, moved % 2 + 1);
        const bool decidable =
            decidable_pair(crop(image, region.x, top, content_width, view),
                           crop(image, region.x, top + moved, content_width, view), moved, f.shadow,
                           0, region.height);
        check_pair(window, previous, next, moved, 0, 0,
                   page.name + " in a window, at " + std::to_string(top), &decidable, true);
      }
    }
  }
  std::printf("%zu pages: ", pages().size());
  for (const auto& page : pages()) {
    std::printf("%s %ux%u; ", page.name.c_str(), page.image.width, page.image.height);
  }
  std::printf("\n");
  print("plain frames", plain);
  print("with a still header and footer", still_bars);
  print("in a window with its furniture", window);
  EXPECT_GT(plain.right, plain.pairs * 9 / 10) << "the corpus should mostly show its distances";
  // Furniture takes evidence away, and a placement in doubt is refused: most are placed.
  EXPECT_GE(window.right, window.decidable * 85 / 100) << "too many refused in a window";
}

TEST_F(CorpusTest, AWholeCapturePerPageRebuildsThePage) {
  // Scrolls of varied lengths down each page, a 700-row region as wide as the page; a
  // refused frame is scrolled back and retried with half the distance, as the message
  // asks.
  const uint32_t height = 700;
  const uint32_t lengths[] = {97, 300, 53, 630, 211, 8, 450, 128};
  for (const auto& page : pages()) {
    const RgbaBitmap& image = page.image;
    if (image.height < height * 2) continue;
    RgbaBitmap stitched = crop(image, 0, 0, image.width, height), last = stitched;
    uint32_t top = 0, frames = 1;
    // Down to the page's end, or as near as the smallest distance tried allows.
    for (size_t i = 0; image.height - height - top >= 8; ++i) {
      uint32_t step = std::min(lengths[i % std::size(lengths)], image.height - height - top);
      bm::Result<uint32_t> added = bm::fail("");
      while (true) {
        RgbaBitmap next = crop(image, 0, top + step, image.width, height);
        added = sc::grow_scroll_capture(stitched, last, next);
        if (added.has_value() || step <= 8) {
          if (added.has_value()) last = std::move(next);
          break;
        }
        step = std::max(8u, step / 2);
      }
      ASSERT_TRUE(added.has_value()) << page.name << " at " << top << ": " << added.error();
      ASSERT_EQ(*added, step) << page.name << " at " << top;
      top += step;
      ++frames;
    }
    EXPECT_EQ(stitched, crop(image, 0, 0, image.width, top + height)) << page.name;
    std::printf("%s: %u frames\n", page.name.c_str(), frames);
  }
}

}  // namespace
