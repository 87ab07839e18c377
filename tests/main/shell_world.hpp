#pragma once
// The back end on the in-memory shell and screen, with settings and library
// folders of its own, for the start-up, tray, settings and editor tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/config.hpp"
#include "core/ids.hpp"
#include "main/test_app.hpp"

namespace bm::testing {

namespace fs = std::filesystem;

struct ShellWorld : AppWorld {
  ShellWorld() { EXPECT_TRUE(shell.create(main_window_options())); }

  fs::path preferences_file() const { return config_dir() / "preferences.json"; }
  fs::path autostart_entry() const {
    return home.root() / "config" / "autostart" / "BrindlemoorCapture.desktop";
  }

  // A capture record the library reads back (no image is needed for that).
  std::string put_capture() {
    const std::string id = new_id();
    write(captures() / (id + ".json"), write_json(Json{{"id", id},
                                                       {"path", "p"},
                                                       {"thumbnailPath", "t"},
                                                       {"width", 4},
                                                       {"height", 3},
                                                       {"createdAt", 1}}));
    return id;
  }

  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (const auto& s : shell.registered_shortcuts()) out.push_back(s.to_string());
    return out;
  }
  // A recording in progress, as screen recording leaves it in AppState.
  std::shared_ptr<std::atomic<uint8_t>> start_fake_recording() {
    RecordingSession session;
    session.id = new_id();
    auto stop = session.stop_state;
    (void)state.recording.with_session([&](auto& now) { now = session; });
    return stop;
  }
};

}  // namespace bm::testing
