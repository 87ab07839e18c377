#pragma once
// Global shortcuts: passive key grabs (XGrabKey) on the root window of GDK's
// X display, one per Lock/NumLock variant, seen through a GDK event filter.
// The root window never selects KeyPressMask, so no other keystroke arrives.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/handlers.hpp"
#include "shell/gtk/ui_loop.hpp"
#include "shell/shell.hpp"

namespace bm::shell::gtk {

// The keysym of a shortcut key ("S" -> XK_s, "7" -> XK_7, "F12" -> XK_F12).
std::optional<unsigned long> shortcut_keysym(std::string_view key);  // an X KeySym

class X11Shortcuts final : public Shortcuts {
 public:
  X11Shortcuts(std::shared_ptr<UiLoop> ui, const Handlers& handlers);
  ~X11Shortcuts() override;  // UI thread

  // These run on the UI thread; from another thread they wait for it.
  Status start() override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;
  Status set_paused(bool paused) override;

  // The root window's event filter (a GdkFilterReturn).
  static int handle_event(void* xevent, void* self);

 private:
  struct Grab {
    Shortcut shortcut;
    uint8_t keycode = 0;
    unsigned modifiers = 0;
    bool pressed = false;
  };
  Status start_on_ui();
  Status register_on_ui(const Shortcut& shortcut);
  Status unregister_on_ui(const Shortcut& shortcut);
  Status set_paused_on_ui(bool paused);
  // Takes the grab of every Lock/NumLock variant, or none: the error's
  // text when another program holds the keys.
  Status grab_all(const Shortcut& shortcut, uint8_t keycode, unsigned modifiers);
  void ungrab_all(uint8_t keycode, unsigned modifiers);
  std::vector<unsigned> lock_variants() const;

  std::shared_ptr<UiLoop> ui_;
  const Handlers& handlers_;
  void* display_ = nullptr;  // GDK's X connection; UI thread only
  unsigned long root_ = 0;
  unsigned numlock_mask_ = 0;
  mutable std::mutex mutex_;
  std::vector<Grab> grabs_;
  bool paused_ = false;  // UI thread
};

}  // namespace bm::shell::gtk
