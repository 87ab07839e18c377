/*
 * Holds global shortcuts as passive X11 key grabs and reports their key events as Pressed and
 * Released. Public calls that change something cross to the UI thread through wait_ui, where the
 * matching on_ui method talks to X and updates grabs_. start() has to succeed before a shortcut
 * can be registered or paused. Key events come back through root_filter to handle_event, which
 * looks them up in grabs_. That list is guarded by mutex_ because is_registered reads it on the
 * caller's own thread.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; Status below is bm::Status
#include <gtk/gtk.h>

#include "shell/gtk/shortcuts.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace bm::shell::gtk {

namespace {

// Alt is taken to be Mod1 and Super Mod4, the usual X assignment; only NumLock's bit is looked up
// at run time.
unsigned x_modifiers(uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kCtrl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// The state bits that must equal a grab's modifiers. Lock and NumLock are left out: Ctrl+S with
// NumLock on Mod2 arrives as 0x14, and masking leaves the stored 0x04.
constexpr unsigned kModifierMask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

unsigned find_numlock_mask(Display* display) {
  unsigned mask = 0;
  KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return Mod2Mask;
  // Unused slots of the map hold keycode 0, so a keyboard without Num Lock must skip the search or
  // it would match one of them.
  for (int mod = 0; mod < 8 && numlock != 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // Row number is bit number: with 4 keys per modifier, index 17 lies in row 4, giving 1 << 4,
      // which is Mod2Mask.
      if (map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

Display* xd(void* display) {
  return static_cast<Display*>(display);
}

// Flattens the two ways to fail: an absent result means the loop stopped, otherwise fn's own
// status is passed on. There is no time limit, so a caller on another thread must not hold mutex_,
// which the UI-thread work takes.
template <class T>
T wait_ui(UiLoop& ui, std::function<T()> fn) {
  auto result = ui.call<T>(std::move(fn));
  if (!result) return fail("The shell has stopped");
  return *result;
}

}  // namespace

static GdkFilterReturn root_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  return static_cast<GdkFilterReturn>(X11Shortcuts::handle_event(xevent, self));
}

// Accepts Escape, one letter, one digit, or a capital F followed by digits. Letters are lowered to
// the unshifted keysym, as Shift travels in the modifiers. "F99" passes the pattern but names no
// keysym, so it also ends as nullopt.
std::optional<unsigned long> shortcut_keysym(std::string_view key) {
  if (key == "Escape") return XK_Escape;  // held alone only while a countdown runs
  std::string name(key);
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  } else if (!(name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) &&
             !(name.size() >= 2 && name[0] == 'F' &&
               std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); }))) {
    return std::nullopt;
  }
  KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) return std::nullopt;
  return sym;
}

// The handlers are kept by reference and must outlive this object. Nothing touches X until
// start().
X11Shortcuts::X11Shortcuts(std::shared_ptr<UiLoop> ui, const Handlers& handlers)
    : ui_(std::move(ui)), handlers_(handlers) {}

// Without a display no filter was added and no key grabbed. When paused, the keys are already
// released.
X11Shortcuts::~X11Shortcuts() {
  if (!display_) return;
  gdk_window_remove_filter(gdk_get_default_root_window(), &root_filter, this);
  std::lock_guard lock(mutex_);
  if (!paused_)
    for (auto& grab : grabs_) ungrab_all(grab.keycode, grab.modifiers);
}

Status X11Shortcuts::start() {
  return wait_ui<Status>(*ui_, [this] { return start_on_ui(); });
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  return wait_ui<Status>(*ui_, [this, shortcut] { return register_on_ui(shortcut); });
}

Status X11Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
  return wait_ui<Status>(*ui_, [this, shortcut] { return unregister_on_ui(shortcut); });
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& g) { return g.shortcut == shortcut; });
}

// X matches a passive grab's modifiers exactly, so each lock state needs its own grab. With
// NumLock on Mod2 the variants are 0, 2, 16 and 18; sorting puts equal masks side by side for
// unique to drop.
std::vector<unsigned> X11Shortcuts::lock_variants() const {
  std::vector<unsigned> variants = {0, LockMask, numlock_mask_, LockMask | numlock_mask_};
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

Status X11Shortcuts::start_on_ui() {
  ui_->require_ui_thread();
  if (xd(display_)) return {};
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return fail("Global shortcuts need an X11 display");
  display_ = gdk_x11_display_get_xdisplay(gdk);
  root_ = DefaultRootWindow(xd(display_));
  numlock_mask_ = find_numlock_mask(xd(display_));
  // Key repeat then gives presses without releases in between, which the
  // filter folds into one press.
  XkbSetDetectableAutoRepeat(xd(display_), True, nullptr);
  gdk_window_add_filter(gdk_get_default_root_window(), &root_filter, this);
  return {};
}

Status X11Shortcuts::set_paused(bool paused) {
  return wait_ui<Status>(*ui_, [this, paused] { return set_paused_on_ui(paused); });
}

Status X11Shortcuts::grab_all(const Shortcut& shortcut, uint8_t keycode, unsigned modifiers) {
  // Each grab is checked on its own: BadAccess arrives after the round trip
  // that the trap's pop makes, and the variants that did succeed are released.
  GdkDisplay* gdk = gdk_display_get_default();
  std::vector<unsigned> done;
  // Ctrl+S (4) is grabbed as 4, 6, 20 and 22; if 20 is refused, 4 and 6 are released again.
  for (unsigned variant : lock_variants()) {
    // Untrapped, an X error would reach GDK's handler and end the program.
    gdk_x11_display_error_trap_push(gdk);
    XGrabKey(xd(display_), keycode, modifiers | variant, root_, False, GrabModeAsync,
             GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
      gdk_x11_display_error_trap_push(gdk);
      for (unsigned held : done) XUngrabKey(xd(display_), keycode, modifiers | held, root_);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      return fail(
          fmt::format("Shortcut {} is already in use by another program", shortcut.to_string()));
    }
    done.push_back(variant);
  }
  return {};
}

void X11Shortcuts::ungrab_all(uint8_t keycode, unsigned modifiers) {
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned variant : lock_variants())
    XUngrabKey(xd(display_), keycode, modifiers | variant, root_);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

Status X11Shortcuts::register_on_ui(const Shortcut& shortcut) {
  ui_->require_ui_thread();
  std::string text = shortcut.to_string();
  if (!display_) return fail("The global shortcut service is not started");
  // is_registered locks mutex_, which is not recursive, so it has to run before this method takes
  // the lock.
  if (is_registered(shortcut)) return fail(fmt::format("Shortcut {} is already registered", text));
  auto sym = shortcut_keysym(shortcut.key);
  KeyCode keycode = sym ? XKeysymToKeycode(xd(display_), *sym) : 0;
  // Keycode 0 must not reach XGrabKey, where it means AnyKey and would ask for the whole keyboard.
  if (keycode == 0) return fail(fmt::format("Shortcut {} has no key on this keyboard", text));
  unsigned modifiers = x_modifiers(shortcut.modifiers);
  if (auto grabbed = grab_all(shortcut, keycode, modifiers); !grabbed) return grabbed;
  // Paused, the keys were taken only to learn that they are free.
  if (paused_) ungrab_all(keycode, modifiers);
  std::lock_guard lock(mutex_);
  grabs_.push_back({shortcut, keycode, modifiers, false});
  return {};
}

// If the key is still down, its release finds no entry afterwards and no Released is reported.
Status X11Shortcuts::unregister_on_ui(const Shortcut& shortcut) {
  ui_->require_ui_thread();
  std::lock_guard lock(mutex_);
  auto it = std::find_if(grabs_.begin(), grabs_.end(),
                         [&](const Grab& g) { return g.shortcut == shortcut; });
  if (it == grabs_.end())
    return fail(fmt::format("Shortcut {} is not registered", shortcut.to_string()));
  if (!paused_) ungrab_all(it->keycode, it->modifiers);
  grabs_.erase(it);
  return {};
}

// Resuming goes through all entries even after a failure and returns the first error. An entry
// whose keys were lost stays in grabs_ and is tried again after the next pause.
Status X11Shortcuts::set_paused_on_ui(bool paused) {
  ui_->require_ui_thread();
  if (!display_) return fail("The global shortcut service is not started");
  if (paused == paused_) return {};
  paused_ = paused;
  std::lock_guard lock(mutex_);
  std::vector<std::string> lost;
  for (auto& grab : grabs_) {
    // A key held down as the grab goes never brings its release here.
    grab.pressed = false;
    if (paused) {
      ungrab_all(grab.keycode, grab.modifiers);
    } else if (auto grabbed = grab_all(grab.shortcut, grab.keycode, grab.modifiers); !grabbed) {
      lost.push_back(grabbed.error());
    }
  }
  // Another program may have taken keys while they were free; the others
  // are held again all the same.
  if (!lost.empty()) return fail(lost.front());
  return {};
}

int X11Shortcuts::handle_event(void* xevent, void* data) {
  auto* self = static_cast<X11Shortcuts*>(data);
  self->ui_->require_ui_thread();
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  std::optional<Shortcut> hit;
  ShortcutState state = event->type == KeyPress ? ShortcutState::Pressed : ShortcutState::Released;
  {
    std::lock_guard lock(self->mutex_);
    for (auto& grab : self->grabs_) {
      // Several shortcuts can share a keycode, such as Ctrl+S and Ctrl+Shift+S, so a mismatch
      // moves on to the next entry.
      if (grab.keycode != key.keycode) continue;
      if (state == ShortcutState::Pressed) {
        if ((key.state & kModifierMask) != grab.modifiers) continue;
        if (!grab.pressed) hit = grab.shortcut;  // a held key repeats its press
        grab.pressed = true;
      } else {
        // The grab holds the keyboard until the key goes up, whatever
        // modifiers were let go first.
        if (!grab.pressed) continue;
        grab.pressed = false;
        hit = grab.shortcut;
      }
      break;
    }
  }
  if (!hit) return GDK_FILTER_CONTINUE;
  // Called after the lock is released, so the handler may register or query shortcuts without
  // deadlocking.
  if (self->handlers_.shortcut) self->handlers_.shortcut(*hit, state);
  return GDK_FILTER_REMOVE;
}

}  // namespace bm::shell::gtk
