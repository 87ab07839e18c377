#pragma once
// Tray icon, tray menu and the global shortcuts.
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/main_window.hpp"
#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "shell/shortcut.hpp"

namespace bm {

inline constexpr const char* kStopShortcut = "Ctrl+Alt+Shift+R";
inline constexpr const char* kScreenShortcut = "Ctrl+Alt+F";
inline constexpr const char* kWindowShortcut = "Ctrl+Alt+W";

// Builds the eight items and keeps the three that change in AppState.
Result<std::vector<shell::TrayItemHandle>> build_tray_menu(const App& app);

void on_tray_menu_event(const App& app, std::string_view item_id);
void on_tray_icon_event(const App& app, shell::TrayIconEventKind kind);
// Dispatches a shortcut event to the handler registered for those keys.
void on_shortcut_event(const App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

// "Could not register {text}: {error}" on any failure.
Status register_region_shortcut(const App& app, std::string_view text);
// The region shortcut with " + " between its pieces; empty when the
// preferences cannot be read.
Result<std::string> region_shortcut_label(const App& app);
std::string region_item_text(std::string_view label);
// "Ctrl+Alt+S" -> "Ctrl + Alt + S"
std::string shortcut_label(std::string_view shortcut);

Status emit_to_main(const App& app, std::string_view event);

}  // namespace bm
