#pragma once
// The desktop web-view application shell, as the back end sees it: windows by
// label with a thread-safe model of their state, events to the pages, the
// command channel, tray, global shortcuts, dialogs, clipboard and the exit.
//
// Two implementations: shell/gtk (GTK 3, WebKitGTK 4.1, X11) and shell/fake
// (in memory, for tests and the page driver).
//
// Threading: every method may be called from any thread. Queries answer at once
// from the window model; changes made off the UI thread are queued to it in
// call order and never waited for, so a caller holding an AppState lock cannot
// deadlock against the UI thread. Dialog calls are the exception: they block
// until the user answers and must only be made from the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitmap.hpp"
#include "core/geometry.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command.hpp"
#include "shell/shortcut.hpp"

namespace bm::shell {

using bm::Rect;

struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // page of the embedded application, "index.html?view=..."
  std::string title;
  uint32_t width = 800;  // inner size
  uint32_t height = 600;
  std::optional<uint32_t> min_width, min_height;
  std::optional<int32_t> x, y;  // outer position; absent and `center` false: the shell's choice
  bool center = false;
  bool visible = false;
  bool focus_on_show = true;  // previews take no focus
  // Shown without the focus, the window still takes it when clicked (the
  // countdown, whose Escape cancels); otherwise only focus() gives it.
  bool focus_on_click = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  // Covers the whole display it stands on, above panels and docks (the
  // window manager's full-screen state): the frozen-screen overlay.
  bool fullscreen = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool shadow = true;
  bool closable = true;
  bool ignore_cursor_events = false;  // click-through (recording border)
  // Placed by us alone: the window manager neither frames, moves nor focuses
  // it, and negative positions hold (the recording border).
  bool popup = false;
  // Above 0: only a ring this many device pixels wide along the window's edge
  // exists on screen (an X bounding shape, kept through resizes); inside it
  // the screen shows what lies beneath, also to screen grabs.
  uint32_t ring_shape = 0;
  std::string background = "#0c1915";
  // A window whose web process this one's page joins, so opening it starts no
  // process; empty, or no such window: a process of its own.
  std::string share_process_with{};
};

struct WindowState {
  std::string label;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  Rect outer;  // frame included, desktop coordinates
};

// LoadFinished: a load of the window's page has ended, loaded or failed
// (each load, also one made again after its web process ended).
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, LoadFinished };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

// A monitor as recording places its windows: the work area (without panels
// and docks) in physical pixels, and the scale from logical to physical.
struct Monitor {
  Rect work_area;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The answer of a window event handler for CloseRequested.
enum class CloseAction { Close, Prevent };

class Windows {
 public:
  virtual ~Windows() = default;
  // Creates the window and loads its page; fails when the label exists.
  virtual Status create(const WindowOptions& options) = 0;
  virtual bool exists(std::string_view label) const = 0;
  virtual std::optional<WindowState> state(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual Status show(std::string_view label) = 0;  // also unminimises
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status destroy(std::string_view label) = 0;
  virtual Status set_position(std::string_view label, int32_t x, int32_t y) = 0;
  virtual Status set_size(std::string_view label, uint32_t width, uint32_t height) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Moves the window to the middle of the work area of the monitor it stands on.
  virtual Status center(std::string_view label) = 0;
  // The primary monitor; absent when the desktop has none. Waits for the UI
  // thread, so never call it while holding a lock the UI thread may need.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // Flushes queued window changes to the display server before a screen grab
  // (no-op in memory).
  virtual void flush() {}
  // Keeps a hidden window's page rendered at its size from now on, unseen and
  // without the focus, so that its first show costs what later ones do and a
  // show after a long idle does too (no-op in memory).
  virtual Status prepare_to_show(std::string_view /*label*/) { return {}; }
};

// Creates the window unless it exists. Start-up and an early shortcut may
// both make one (on different threads): the one made first stands for both.
inline Status ensure_window(Windows& windows, const WindowOptions& options) {
  if (windows.exists(options.label)) return {};
  auto made = windows.create(options);
  if (!made && windows.exists(options.label)) return {};
  return made;
}

class Events {
 public:
  virtual ~Events() = default;
  // To every window. A null payload means "none".
  virtual Status emit(std::string_view event, const Json& payload = nullptr) = 0;
  // To the window with that label only.
  virtual Status emit_to(std::string_view label, std::string_view event,
                         const Json& payload = nullptr) = 0;
};

// A tray menu item that stays addressable for relabelling and enabling.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_text(std::string text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
};
using TrayItemHandle = std::shared_ptr<TrayItem>;

struct TrayItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class TrayIconEventKind { LeftClick, RightClick, DoubleClick };

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<TrayItemHandle> create_item(const TrayItemSpec& spec) = 0;
  // Shows the icon with the menu of the given items, in order. Fails when no
  // tray host exists on this desktop.
  virtual Status create_icon(std::string id, const RgbaBitmap& icon, std::string tooltip,
                             std::vector<TrayItemHandle> menu) = 0;
  virtual Status set_tooltip(std::string tooltip) = 0;
  // Runs fn on the UI thread once the icon shows in the tray, after the events
  // pending then; soon when there is no icon, or when it has not shown within
  // a second. Work that would hold the icon up (web views) waits for it.
  virtual void after_icon_shown(std::function<void()> fn) = 0;
};

enum class ShortcutState { Pressed, Released };

class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  // Starts the service (X grabs need a display); failure is its error text.
  virtual Status start() = 0;
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
  // Paused, no registered shortcut holds its keys, so they reach the focused
  // window; the registrations stay, and a shortcut registered meanwhile takes
  // its keys with the others on resuming. Pausing twice, or resuming when not
  // paused, changes nothing.
  virtual Status set_paused(bool paused) = 0;
};

struct FileFilter {
  std::string name;                     // "PNG image"
  std::vector<std::string> extensions;  // {"png"}
};

struct SaveDialog {
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::string file_name;
  std::vector<FileFilter> filters;
};

struct OpenDialog {
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::vector<FileFilter> filters;
};

// Blocking; call from the blocking pool only. Absent means cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveDialog& dialog) = 0;
  virtual Result<std::optional<std::filesystem::path>> open_file(const OpenDialog& dialog) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_folder(
      std::string title, std::optional<std::filesystem::path> directory) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // A PNG file's bytes, offered unchanged as image/png.
  virtual Status set_png(std::vector<uint8_t> png) = 0;
  // text/uri-list plus x-special/gnome-copied-files.
  virtual Status set_files(const std::vector<std::filesystem::path>& paths) = 0;
  virtual Status set_text(std::string text) = 0;
  // The image on the clipboard, absent when there is none.
  virtual Result<std::optional<RgbaBitmap>> read_image() = 0;
};

// Opening folders and starting programs: argument vectors only, never a shell.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
  virtual Status spawn(const std::vector<std::string>& argv) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual Windows& windows() = 0;
  virtual Events& events() = 0;
  virtual Tray& tray() = 0;
  virtual Shortcuts& shortcuts() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Launcher& launcher() = 0;

  // Handlers, set once before run(). All are called on the UI thread.
  // The command handler returns false for a name it does not know; the shell
  // then answers "Command {name} not found".
  virtual void set_command_handler(std::function<bool(CommandRequest)> handler) = 0;
  virtual void set_window_event_handler(std::function<CloseAction(const WindowEvent&)> handler) = 0;
  virtual void set_tray_menu_handler(std::function<void(std::string_view item_id)> handler) = 0;
  virtual void set_tray_icon_handler(std::function<void(TrayIconEventKind)> handler) = 0;
  virtual void set_shortcut_handler(
      std::function<void(const Shortcut&, ShortcutState)> handler) = 0;
  // Takes the buffer of a raw answer once its bytes are on their way, on the
  // thread that answered, so the next answer of its size can reuse its pages.
  virtual void set_spent_bytes_handler(std::function<void(Bytes&&)> /*handler*/) {}
  // Readies the memory a raw answer of `size` bytes goes through to a page
  // (as the first of that size would), so that the first costs no more than
  // the later ones. Any thread.
  virtual void prepare_bytes_answer(uint64_t /*size*/) {}

  // The application icon of the built-in configuration (windows and tray),
  // null when the build carries none.
  virtual const RgbaBitmap* default_window_icon() const = 0;

  // Queues fn to the UI thread, in call order.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_ui_thread() const = 0;
  // Runs the event loop until exit() and returns the exit code.
  virtual int run() = 0;
  virtual void exit(int code) = 0;
};

}  // namespace bm::shell
