/*
 * Builds the tray menu and turns menu choices, icon clicks and shortcut presses into captures,
 * recording requests and window changes. The ids given to the items in build_tray_menu come back
 * as plain strings in on_tray_menu_event, so both places must agree on them. Handles of items that
 * may change later are kept in app.state.tray, where update_preferences finds the region item to
 * relabel it. Captures from the menu and from shortcuts take different starting calls, because
 * only the former wait for the closed menu to clear.
 */
#include "main/tray.hpp"

#include <fmt/format.h>

#include "capture/countdown.hpp"
#include "main/startup.hpp"
#include "preferences/preferences.hpp"
#include "recording/session.hpp"

namespace bm {

// For display only: "Ctrl+Alt+S" becomes "Ctrl + Alt + S". Registration and comparison use the
// unspaced text from the preferences.
std::string shortcut_label(std::string_view shortcut) {
  std::string out;
  for (char c : shortcut) {
    if (c == '+')
      out += " + ";
    else
      out += c;
  }
  return out;
}

// Shared by the first build and by later relabelling, so the item keeps one format.
std::string region_item_text(std::string_view label) {
  return fmt::format("Capture region   {}", label);
}

Result<std::string> region_shortcut_label(const App& app) {
  auto prefs = current_preferences(app.state);
  if (!prefs) return fail(prefs.error());
  return shortcut_label(prefs->region_shortcut);
}

// The returned order is the order of creation. One item that cannot be made or kept fails the
// whole build, and setup_app then stops.
Result<std::vector<shell::TrayItemHandle>> build_tray_menu(const App& app) {
  auto& tray = app.shell.tray();
  std::vector<shell::TrayItemHandle> items;
  auto add = [&](std::string id, std::string text, bool enabled) -> Result<shell::TrayItemHandle> {
    auto item = tray.create_item({std::move(id), std::move(text), enabled});
    if (item) items.push_back(*item);
    return item;
  };

  auto label = region_shortcut_label(app);
  // Unreadable preferences cost the item its shortcut label, not the menu.
  auto region = add("region", region_item_text(label ? *label : ""), true);
  if (!region) return fail(region.error());
  if (auto kept = app.state.tray.keep(TrayMenuItem::Region, *region); !kept)
    return fail(kept.error());

  for (auto [id, text] :
       {std::pair{"screen", fmt::format("Capture screen   {}", kScreenShortcut)},
        std::pair{"window", fmt::format("Capture active window   {}", kWindowShortcut)},
        std::pair{"editor", std::string("Open Brindlemoor Capture")},
        std::pair{"settings", std::string("Settings\u2026")}}) {
    if (auto item = add(id, text, true); !item) return fail(item.error());
  }
  // No recording runs while the menu is built, so both items start disabled; the kept handles give
  // access to them afterwards.
  auto stop = add("stop-recording", fmt::format("Stop recording   {}", kStopShortcut), false);
  if (!stop) return fail(stop.error());
  auto cancel = add("cancel-recording", "Cancel recording", false);
  if (!cancel) return fail(cancel.error());
  if (auto kept = app.state.tray.keep(TrayMenuItem::StopRecording, *stop); !kept)
    return fail(kept.error());
  if (auto kept = app.state.tray.keep(TrayMenuItem::CancelRecording, *cancel); !kept)
    return fail(kept.error());
  if (auto quit = add("quit", "Quit", true); !quit) return fail(quit.error());
  return items;
}

void on_tray_menu_event(const App& app, std::string_view id) {
  if (id == "quit") return request_quit(app);
  // These three ids double as the capture modes, so renaming one here or in the menu also changes
  // the mode passed on.
  if (id == "region" || id == "screen" || id == "window")
    return start_capture_from_menu(app, std::string(id));
  if (id == "editor") return show_main_window(app);
  if (id == "settings") {
    // Set first: a page that loads in between still finds the request.
    app.state.tray.pending_settings = true;
    // The event serves a page that is already loaded, the flag above one that is not.
    show_main_window(app);
    (void)emit_to_main(app, "open-settings");
    return;
  }
  if (id == "stop-recording") {
    (void)request_recording_stop(app);
    return;
  }
  if (id == "cancel-recording") (void)request_recording_cancel(app);
}

void on_tray_icon_event(const App& app, shell::TrayIconEventKind kind) {
  if (kind == shell::TrayIconEventKind::LeftClick) show_main_window(app);
}

namespace {

// Escape, held only while a countdown runs, cancels that countdown.
void countdown_escape_pressed(const App& app) {
  // A recording's countdown is asked about first; a delayed capture's is looked up only when there
  // is none.
  if (app.state.recording.countdown.load()) {
    (void)request_recording_cancel(app);
    return;
  }
  // The generation is copied out so that the cancelling happens after the visit has ended, and
  // names the countdown that was seen. With no countdown, Escape does nothing.
  std::optional<uint32_t> generation;
  (void)app.state.capture.with_countdown([&](const std::optional<DelayedCapture>& countdown) {
    if (countdown) generation = countdown->generation;
  });
  if (generation) (void)cancel_capture_countdown(app, *generation);
}

}  // namespace

void on_shortcut_event(const App& app, const shell::Shortcut& shortcut,
                       shell::ShortcutState state) {
  // Releases are dropped, so a press and its release start one capture, not two.
  if (state != shell::ShortcutState::Pressed) return;
  // Escape has to be handled before the comparisons below, whose last branch would take it for the
  // region shortcut.
  if (shortcut == kCountdownEscape) return countdown_escape_pressed(app);
  // The three fixed combinations are known; any other registered one is the
  // region shortcut.
  auto is = [&](const char* text) {
    // Parsed forms are compared, so the spelling of the constants does not matter; one that fails
    // to parse matches nothing.
    auto fixed = shell::parse_shortcut(text);
    return fixed && *fixed == shortcut;
  };
  if (is(kStopShortcut)) {
    (void)request_recording_stop(app);
  } else if (is(kScreenShortcut)) {
    start_capture_by_mode(app, "screen");
  } else if (is(kWindowShortcut)) {
    start_capture_by_mode(app, "window");
  } else {
    start_capture_by_mode(app, "region");
  }
}

// Only adds a grab. Releasing the previous region shortcut is left to the caller, which does so
// once the new one is in force.
Status register_region_shortcut(const App& app, std::string_view text) {
  auto shortcut = shell::parse_shortcut(text);
  if (!shortcut) return fail(fmt::format("Could not register {}: {}", text, shortcut.error()));
  if (auto registered = app.shell.shortcuts().register_shortcut(*shortcut); !registered)
    return fail(fmt::format("Could not register {}: {}", text, registered.error()));
  return {};
}

// The payload is null: the event's name is the whole message.
Status emit_to_main(const App& app, std::string_view event) {
  return app.shell.events().emit_to("main", event, nullptr);
}

}  // namespace bm
