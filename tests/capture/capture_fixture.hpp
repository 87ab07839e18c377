#pragma once
// The capture back end on the fake shell and screen, with a library folder of
// its own, short timings and helpers to call the command rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "capture/capture.hpp"
#include "capture/grab.hpp"
#include "main/test_app.hpp"

namespace bm::testing {

// A file where the library folder should be: every store fails from now on.
inline void block_library(const std::filesystem::path& home) {
  std::filesystem::remove_all(home / "data");
  std::FILE* f = std::fopen((home / "data").c_str(), "w");
  std::fclose(f);
}

struct CaptureWorld : AppWorld {
  CaptureWorld() {
    resources.timings.hide_settle = std::chrono::milliseconds(0);
    resources.timings.countdown_tick = std::chrono::milliseconds(20);
    // Two small displays side by side; the second is primary.
    screen.set_displays({display(1, 0, 64, 48, false), display(2, 64, 32, 24, true)});
    shell::WindowOptions main;
    main.label = "main";
    EXPECT_TRUE(shell.create(main));
  }
  static screen::Display display(uint32_t id, int32_t x, uint32_t width, uint32_t height,
                                 bool primary) {
    screen::Display d{id, "Display " + std::to_string(id), x, 0, width, height, primary, {}};
    d.work_area = {x, 0, width, height};
    return d;
  }

  void show_window(std::string label) {
    if (!shell.exists(label)) {
      shell::WindowOptions o;
      o.label = label;
      ASSERT_TRUE(shell.create(o));
    }
    ASSERT_TRUE(shell.show(label));
  }

  std::string last_grab() {
    std::string last;
    for (const auto& c : screen.calls())
      if (c.starts_with("grab ")) last = c;
    return last;
  }
  size_t grabs() {
    size_t n = 0;
    for (const auto& c : screen.calls()) n += c.starts_with("grab ");
    return n;
  }

  // The pending selection's fields, copied out; its claim stays in the slot.
  struct PendingView {
    uint32_t display_id = 0;
    uint32_t generation = 0;
    CapturePurpose purpose = CapturePurpose::Normal;
  };
  std::optional<PendingView> pending() {
    auto view = state.capture.with_selection([](const std::optional<PendingSelection>& slot) {
      return slot ? std::optional(PendingView{slot->display_id, slot->generation, slot->purpose})
                  : std::nullopt;
    });
    return view ? *view : std::nullopt;
  }
  std::optional<LastRegion> last_region() {
    auto region = state.capture.last_region();
    return region ? *region : std::nullopt;
  }
  std::vector<std::string> previews() {
    auto ids = state.previews.open();
    return ids ? *ids : std::vector<std::string>{};
  }

  // Fails the test unless `done` holds within two seconds (the countdown and
  // spawned requests run on their own threads).
  void wait_until(const std::function<bool()>& done) {
    ASSERT_TRUE(eventually(done, std::chrono::seconds(2)));
  }
};

struct CaptureFixture : ::testing::Test, CaptureWorld {};

}  // namespace bm::testing
