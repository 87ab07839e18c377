#pragma once
// The small windows of a capture (overlay, countdown, previews) share their
// manners: built hidden, borderless, fixed size, on top, outside the taskbar,
// and never taking the focus when shown.
#include <string>

#include "shell/shell.hpp"

namespace bm {

inline shell::WindowOptions floating_capture_window(std::string label, std::string url,
                                                    std::string title) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.visible = false;
  o.focus_on_show = false;
  o.decorations = false;
  o.resizable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  return o;
}

}  // namespace bm
