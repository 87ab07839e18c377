/*
 * Puts a changed set of preferences into force and pauses the global shortcuts while a page
 * records a new one. The steps that can be refused run first, while the file and the stored record
 * still hold the old values, so a refusal can be answered by putting the outside effects back. The
 * tray text, previews, page event and retention follow once the record is stored. The pause is
 * shared through app.state.shortcuts, which names the window it belongs to, so that window's own
 * events can end it.
 */
#include "main/settings.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <filesystem>

#include "capture/capture.hpp"
#include "core/file.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "main/startup.hpp"
#include "main/tray.hpp"
#include "preferences/autostart.hpp"
#include "preferences/preferences.hpp"
#include "storage/retention.hpp"

namespace bm {

namespace fs = std::filesystem;

namespace {

// Writes the file form through "preferences-{uuid}.tmp" (the name the clean-up
// of the settings folder knows), flushed to disk before it replaces
// preferences.json, so a crash never leaves an empty file.
Status write_settings_file(const Preferences& next) {
  auto path = preferences_path();
  if (!path) return fail(path.error());
  const fs::path folder = path->parent_path();
  if (folder.empty()) return fail("Invalid preferences path");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder makes create_directories return false without an error, so the error code
  // is tested and not the result.
  if (ec) return fail(os_error_text(ec.value()));

  const std::string text = write_preferences_file(next);
  // The folder is opened only as a place to resolve names from; the temporary and the final name
  // are both given relative to it.
  auto dir = File::open(folder, O_PATH | O_DIRECTORY);
  if (!dir) return fail(dir.error());
  if (auto written = write_file_replacing_at(
          *dir, path->filename(), [&text](File& file) { return file.write_all(text); },
          {.temp = fmt::format("preferences-{}.tmp", new_id()), .mode = 0600});
      !written)
    return fail(fmt::format("Could not save preferences: {}", written.error()));
  return {};
}

// When either text does not parse, only identical text counts as the same keys.
bool same_keys(std::string_view a, std::string_view b) {
  auto pa = shell::parse_shortcut(a);
  auto pb = shell::parse_shortcut(b);
  if (pa && pb) return *pa == *pb;
  return a == b;
}

}  // namespace

Result<Preferences> update_preferences(const App& app, Preferences next) {
  if (auto valid = validate_preferences(next); !valid) return fail(valid.error());
  // The old values serve twice: to find what changed and to undo the autostart entry.
  auto old = current_preferences(app.state);
  if (!old) return fail(old.error());

  // Keys, not text, decide: "Alt+Ctrl+S" replacing "Ctrl+Alt+S" is the same
  // grab, and registering then releasing it would leave no shortcut at all.
  const bool text_changed = next.region_shortcut != old->region_shortcut;
  const bool keys_changed = text_changed && !same_keys(next.region_shortcut, old->region_shortcut);
  // With unchanged keys the grab still belongs to the old shortcut, so an undo must leave it
  // alone.
  auto release_new = [&] {
    if (!keys_changed) return;
    if (auto s = shell::parse_shortcut(next.region_shortcut))
      (void)app.shell.shortcuts().unregister_shortcut(*s);
  };

  // The old shortcut stays registered until the record is stored, so a refused new one leaves the
  // user with a working combination.
  if (keys_changed) {
    if (auto registered = register_region_shortcut(app, next.region_shortcut); !registered)
      return fail(registered.error());
  }
  const bool login_changed = next.launch_at_login != old->launch_at_login;
  if (login_changed) {
    if (auto set = set_launch_at_login(next.launch_at_login); !set) {
      release_new();
      return fail(set.error());
    }
  }
  // Undo results are ignored so that the caller gets the write error that caused them.
  if (auto written = write_settings_file(next); !written) {
    release_new();
    if (login_changed) (void)set_launch_at_login(old->launch_at_login);
    return fail(written.error());
  }

  if (auto stored = app.state.preferences.replace(next); !stored) return fail(stored.error());

  // The label follows the text even when the grab stays: "Ctrl+Alt+S" rewritten as "Alt+Ctrl+S"
  // only turns the item's label into "Alt + Ctrl + S".
  if (text_changed) {
    if (keys_changed) {
      if (auto s = shell::parse_shortcut(old->region_shortcut))
        (void)app.shell.shortcuts().unregister_shortcut(*s);
    }
    auto item = app.state.tray.with_item(TrayMenuItem::Region, [&](shell::TrayItemHandle& kept) {
      (void)kept->set_text(region_item_text(shortcut_label(next.region_shortcut)));
    });
    if (!item) return fail(item.error());
  }

  // Only the switch from on to off closes previews; the ids are moved out first, and closing
  // starts after that result is gone.
  if (old->show_previews && !next.show_previews) {
    std::vector<std::string> open;
    {
      auto previews = app.state.previews.open();
      if (!previews) return fail(previews.error());
      open = std::move(*previews);
    }
    for (const auto& id : open) (void)close_capture_preview(app, id);
  }

  (void)app.shell.events().emit("preferences-changed", preferences_to_json(next));

  // Going from 30 to 7 days starts a pass; switching retention off or leaving it at 30 does not.
  // The task runs on after this call returns, so its failure becomes a warning.
  if (next.retention_days && next.retention_days != old->retention_days) {
    app.runtime.spawn([app]() -> shell::Task<void> {
      auto removed = co_await run_retention(app);
      if (!removed)
        push_startup_warning(app,
                             fmt::format("Capture retention unavailable: {}", removed.error()));
    });
  }
  return next;
}

Result<std::optional<std::string>> pick_save_directory(const App& app) {
  auto chosen = app.shell.dialogs().pick_folder("Choose screenshot save folder", std::nullopt);
  if (!chosen) return fail(chosen.error());
  // The outer result tells a failed dialog, the inner one a dialog closed without a choice. The
  // path is only returned, not saved.
  if (!*chosen) return std::optional<std::string>{};
  return std::optional<std::string>((*chosen)->string());
}

// The lock is never held across the shell's call: that waits for the UI
// thread, whose window events take the lock too.
Status set_shortcuts_paused(const App& app, const std::string& window, bool paused) {
  // There is one owner at a time: a second window's pause replaces the first, whose later events
  // then no longer end it.
  auto owner = app.state.shortcuts.set_paused_for(paused ? std::optional(window) : std::nullopt);
  if (!owner) return owner;
  auto changed = app.shell.shortcuts().set_paused(paused);
  // A refused pause must not leave an owner behind, or that window's next loss of focus would
  // resume shortcuts that were not paused.
  if (!changed && paused) (void)app.state.shortcuts.set_paused_for(std::nullopt);
  return changed;
}

void resume_shortcuts_on_window_event(const App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (event.kind != Kind::Unfocused && event.kind != Kind::Destroyed) return;
  {
    // Comparing and clearing are one step under the lock, so a window that loses the focus and is
    // then destroyed resumes the shortcuts once: the second event finds no owner.
    auto ended = app.state.shortcuts.end_pause_of(event.label);
    if (!ended || !*ended) return;
  }
  (void)app.shell.shortcuts().set_paused(false);
}

}  // namespace bm
