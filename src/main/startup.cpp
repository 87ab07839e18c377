#include "main/startup.hpp"

#include "desktop_update/bundle.hpp"
#include "desktop_update/config.hpp"

#include <fmt/format.h>
#include <asio/post.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "capture/capture.hpp"
#include "capture/countdown.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "main/editor.hpp"
#include "main/tray.hpp"
#include "preferences/preferences.hpp"
#include "recording/library.hpp"
#include "recording/session.hpp"
#include "recording/windows.hpp"
#include "storage/checked_folder.hpp"
#include "storage/clear_all.hpp"
#include "storage/fs_util.hpp"
#include "storage/retention.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

// Problems with the file become a warning and leave the defaults; only a
// broken lock is an error (it stops setup).
Status load_preferences(const App& app) {
  auto path = preferences_path();
  if (!path) {
    push_startup_warning(app, fmt::format("Preferences reset to defaults: {}", path.error()));
    return {};
  }
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  if (ec || !fs::exists(status)) return {};  // absent or not examinable: defaults, no warning
  // Running out of memory on a damaged file is one more way it cannot be read.
  Result<Preferences> loaded = fail(kOutOfMemory);
  try {
    loaded = read_preferences_file(*path);
  } catch (const std::bad_alloc&) {
  }
  if (!loaded) {
    push_startup_warning(app, fmt::format("Preferences reset to defaults: {}", loaded.error()));
    return {};
  }
  return app.state.preferences.replace(std::move(*loaded));
}

void register_fixed_shortcut(const App& app, const char* text) {
  auto shortcut = shell::parse_shortcut(text);
  Status registered = shortcut ? app.shell.shortcuts().register_shortcut(*shortcut)
                               : Status(std::unexpected(shortcut.error()));
  if (!registered)
    push_startup_warning(app, fmt::format("Shortcut {} unavailable: {}. Use the tray menu or "
                                          "capture buttons.",
                                          text, registered.error()));
}

void open_web_views(const App& app) {
  // The overlay first: its page is what a user's first press waits for, and
  // each view's process and page start in the order the views are made.
  if (auto selection = ensure_selection_window(app); !selection)
    std::fprintf(stderr, "Selection prewarm unavailable: %s\n", selection.error().c_str());
  if (auto main_window = ensure_main_window(app); !main_window) {
    std::fprintf(stderr, "Brindlemoor Capture could not start: %s\n", main_window.error().c_str());
    app.shell.exit(101);
    return;
  }
  // The capture's own memory is touched meanwhile, off this thread.
  app.runtime.spawn([app]() -> shell::Task<void> {
    (void)co_await app.runtime.run_blocking([app] { return prepare_capture_memory(app); });
  });
}

}  // namespace

Status setup_app(const App& app, const std::vector<std::string>& arguments) {
  // 1. Preferences.
  if (auto loaded = load_preferences(app); !loaded) return loaded;

  // Temporaries of writes a crash cut short; nothing else is touched.
  if (auto path = preferences_path())
    if (auto removed = remove_leftover_temporaries(app, path->parent_path()); !removed)
      std::fprintf(stderr, "Leftover cleanup unavailable: %s\n", removed.error().c_str());

  // 2. Recordings left over from an unfinished run.
  if (auto cleaned = clean_recordings_folder(app); !cleaned)
    push_startup_warning(app, fmt::format("Recording cleanup unavailable: {}", cleaned.error()));

  // 3. Tray menu: without it the program cannot be reached, so it is fatal.
  auto menu = build_tray_menu(app);
  if (!menu) return fail(menu.error());

  // 4-7. Global shortcuts, grabbed before the tray icon is asked for: a
  // shortcut pressed once the icon shows must work, and a key pressed before
  // its grab goes to another program.
  if (auto service = app.shell.shortcuts().start(); !service) {
    push_startup_warning(app, fmt::format("Global shortcuts unavailable: {}. Use the tray menu or "
                                          "capture buttons.",
                                          service.error()));
  } else {
    auto stop = shell::parse_shortcut(kStopShortcut);
    Status stop_registered = stop ? app.shell.shortcuts().register_shortcut(*stop)
                                  : Status(std::unexpected(stop.error()));
    if (stop_registered)
      app.state.shortcuts.stop_registered = true;
    else
      push_startup_warning(app, fmt::format("Recording stop shortcut unavailable: {}. Use the tray "
                                            "menu to stop.",
                                            stop_registered.error()));

    auto prefs = app.state.preferences.current();
    if (!prefs) return fail(prefs.error());
    const std::string region = prefs->region_shortcut;
    if (auto registered = register_region_shortcut(app, region); !registered)
      push_startup_warning(app, fmt::format("Shortcut {} unavailable: {}. Use the tray menu or "
                                            "capture buttons.",
                                            region, registered.error()));

    register_fixed_shortcut(app, kScreenShortcut);
    register_fixed_shortcut(app, kWindowShortcut);
  }

  // 8. Tray icon.
  const RgbaBitmap* icon = app.shell.default_window_icon();
  if (!icon || icon->pixels.empty()) return fail("Missing app icon");
  if (auto tray = app.shell.tray().create_icon("brindlemoor-capture", *icon, kTrayTooltip, *menu);
      tray) {
    app.state.tray.available = true;
  } else {
    push_startup_warning(app, fmt::format("Tray unavailable: {}. You can reopen the editor using "
                                          "brindlemoor-capture --editor.",
                                          tray.error()));
    show_main_window(app);
  }

  // 9. The web views, once the tray icon shows: made in this turn they would
  // hold the icon up. The overlay is made ahead so a region capture shows at
  // once; a shortcut pressed before then makes what it needs itself.
  app.shell.tray().after_icon_shown([app] { open_web_views(app); });

  // 10. Switches of this start.
  handle_launch_arguments(app, arguments);

  // 11. One retention pass in the background.
  app.runtime.spawn([app]() -> shell::Task<void> {
    auto removed = co_await run_retention(app);
    if (!removed)
      push_startup_warning(app, fmt::format("Capture retention unavailable: {}", removed.error()));
  });

  // 12. Leftovers of earlier updates, only when running from the bundle.
  app.runtime.spawn([app]() -> shell::Task<void> {
    auto clean = [app] {
      const UpdateConfig config = update_config(app);
      if (check_running_bundle(config)) clean_install_root(config.install_root);
    };
    (void)co_await app.runtime.run_blocking(std::move(clean));
  });
  return {};
}

void on_main_page_loaded(const App& app) {
  // Off the UI thread: the views are then made after WebKit's load signal,
  // not inside it. A countdown asked meanwhile makes its window itself.
  asio::post(app.runtime.blocking_executor(), [app] {
    for (const auto& countdown : {capture_countdown_window_options(), countdown_window_options()})
      if (auto built = shell::ensure_window(app.shell.windows(), countdown); !built)
        std::fprintf(stderr, "Countdown window unavailable: %s\n", built.error().c_str());
  });
}

void push_startup_warning(const App& app, std::string text) {
  (void)app.state.startup.add_warning(std::move(text));  // a broken lock drops the warning
}

Result<std::optional<std::string>> startup_warning(const App& app) {
  return app.state.startup.warnings();
}

void handle_launch_arguments(const App& app, const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--quit") return request_quit(app);
    if (a == "--editor") return show_main_window(app);
    if (a == "--region") return start_capture_by_mode(app, "region");
    if (a == "--screen") return start_capture_by_mode(app, "screen");
    if (a == "--window") return start_capture_by_mode(app, "window");
  }
}

void on_second_instance(const App& app, const std::vector<std::string>& arguments,
                        std::string_view /*working_directory*/) {
  handle_launch_arguments(app, arguments);
}

void start_capture_by_mode(const App& app, std::string mode) {
  app.runtime.spawn([app, mode = std::move(mode)]() { return run_capture_task(app, mode); });
}

void start_capture_from_menu(const App& app, std::string mode) {
  app.runtime.spawn([app, mode = std::move(mode)]() { return run_capture_after_menu(app, mode); });
}

void request_quit(const App& app) {
  // Marked under the session's lock, so the recording's end cannot miss it.
  auto recording = app.state.recording.with_session([&](const std::optional<RecordingSession>& s) {
    if (s) app.state.startup.quit_requested = true;
    return s.has_value();
  });
  if (recording && *recording) {
    (void)request_recording_stop(app);
    return;
  }
  app.shell.exit(0);
}

Status clean_recordings_folder(const App& app) {
  if (auto made = recordings_dir(app); !made) return fail(made.error());
  // Only a real folder inside the library root is cleaned, through the same
  // checked opening as clear-all; a redirected one is left alone.
  auto opened = open_checked_library_folder(app, "recordings");
  if (!opened) return fail(opened.error());
  if (!*opened) return {};
  const File& folder = *opened;
  auto is_uuid = [](std::string_view text) { return parse_uuid_lenient(text).has_value(); };
  auto remove = [&](std::string_view name) {
    (void)::unlinkat(folder.get(), std::string(name).c_str(), 0);
  };

  // Links are visited too: a link is removed, never followed (unlinkat takes
  // the name itself), and a record that is a link fails to load.
  auto first = for_each_file_in(
      folder,
      [&](std::string_view name, const struct stat&) -> Status {
        constexpr std::string_view kTmp = ".json.tmp";
        if (name.ends_with(kTmp) && is_uuid(name.substr(0, name.size() - kTmp.size()))) {
          remove(name);
        } else if (name.ends_with(".json")) {
          const std::string_view stem = name.substr(0, name.size() - 5);
          if (is_uuid(stem) && record_is_broken(folder, stem)) remove(name);
        } else if (is_replace_temp(name)) {
          remove(name);  // a thumbnail's write that a crash cut short
        }
        return Status{};
      },
      Links::kVisit);
  if (!first) return first;

  return for_each_file_in(
      folder,
      [&](std::string_view name, const struct stat&) -> Status {
        const auto parts = storage_fs::split_name(name);
        if (parts.extension != "mp4" && parts.extension != "gif" && parts.extension != "png")
          return Status{};
        if (!is_uuid(parts.stem)) return Status{};
        struct stat st {};
        const std::string record = std::string(parts.stem) + ".json";
        if (::fstatat(folder.get(), record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
          remove(name);
        return Status{};
      },
      Links::kVisit);
}

}  // namespace bm
