#pragma once
// The back end's handlers, set once before run() and called on the UI thread.
#include <functional>
#include <string_view>

#include "shell/shell.hpp"

namespace bm::shell::gtk {

struct Handlers {
  std::function<bool(CommandRequest)> command;
  std::function<CloseAction(const WindowEvent&)> window_event;
  std::function<void(std::string_view item_id)> tray_menu;
  std::function<void(TrayIconEventKind)> tray_icon;
  std::function<void(const Shortcut&, ShortcutState)> shortcut;
  std::function<void(Bytes&&)> spent_bytes;  // on the answering thread
};

}  // namespace bm::shell::gtk
