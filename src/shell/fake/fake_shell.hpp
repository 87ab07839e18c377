#pragma once
// The in-memory shell: windows, events, tray, shortcuts, dialogs, clipboard
// and launcher kept in plain data, every call recorded, failures injectable.
// It runs its own UI loop (run() on whichever thread calls it, or a thread of
// its own through start_ui_thread()), so the back end sees the same threading
// as with the real desktop.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "shell/window_model.hpp"

namespace bm::shell {

using FakeWindow = ModelWindow;

struct SentEvent {
  std::string event;
  Json payload;
  std::optional<std::string> target;  // absent: broadcast
};

class FakeShell final : public Shell,
                        Windows,
                        Events,
                        Tray,
                        Shortcuts,
                        Dialogs,
                        Clipboard,
                        Launcher {
 public:
  FakeShell();
  ~FakeShell() override;

  // Shell
  Windows& windows() override { return *this; }
  Events& events() override { return *this; }
  Tray& tray() override { return *this; }
  Shortcuts& shortcuts() override { return *this; }
  Dialogs& dialogs() override { return *this; }
  Clipboard& clipboard() override { return *this; }
  Launcher& launcher() override { return *this; }
  void set_command_handler(std::function<bool(CommandRequest)> handler) override;
  void set_window_event_handler(std::function<CloseAction(const WindowEvent&)> handler) override;
  void set_tray_menu_handler(std::function<void(std::string_view)> handler) override;
  void set_tray_icon_handler(std::function<void(TrayIconEventKind)> handler) override;
  void set_shortcut_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override;
  const RgbaBitmap* default_window_icon() const override { return icon_ ? &*icon_ : nullptr; }
  void set_default_window_icon(std::optional<RgbaBitmap> icon) { icon_ = std::move(icon); }
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override;
  int run() override;
  void exit(int code) override;

  // Windows
  Status create(const WindowOptions& options) override;
  bool exists(std::string_view label) const override;
  std::optional<WindowState> state(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status destroy(std::string_view label) override;
  Status set_position(std::string_view label, int32_t x, int32_t y) override;
  Status set_size(std::string_view label, uint32_t width, uint32_t height) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status center(std::string_view label) override;
  Status prepare_to_show(std::string_view label) override;  // logged only
  Result<std::optional<Monitor>> primary_monitor() override;

  // Events
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  // Tray
  Result<TrayItemHandle> create_item(const TrayItemSpec& spec) override;
  Status create_icon(std::string id, const RgbaBitmap& icon, std::string tooltip,
                     std::vector<TrayItemHandle> menu) override;
  Status set_tooltip(std::string tooltip) override;
  // At once, unless hold_tray_icon() keeps the icon from showing.
  void after_icon_shown(std::function<void()> fn) override;

  // Shortcuts
  Status start() override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;
  Status set_paused(bool paused) override;

  // Dialogs
  Result<std::optional<std::filesystem::path>> save_file(const SaveDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> open_file(const OpenDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> pick_folder(
      std::string title, std::optional<std::filesystem::path> directory) override;

  // Clipboard
  Status set_png(std::vector<uint8_t> png) override;
  Status set_files(const std::vector<std::filesystem::path>& paths) override;
  Status set_text(std::string text) override;
  Result<std::optional<RgbaBitmap>> read_image() override;

  // Launcher
  Status open_folder(const std::filesystem::path& folder) override;
  Status spawn(const std::vector<std::string>& argv) override;

  // ---- scripting and inspection (any thread) ----

  // Runs the UI loop on a thread of its own until exit() or the destructor.
  void start_ui_thread();
  // Waits until every posted function so far has run.
  void drain();
  // Runs fn on the UI thread and waits for it (tests only).
  void run_on_ui(std::function<void()> fn);

  // Delivers a page call as the real shell would: on the UI thread, with the
  // caller's label; unknown names are answered "Command {name} not found".
  void deliver_command(CommandRequest request);
  void press_shortcut(const Shortcut& shortcut, ShortcutState state = ShortcutState::Pressed);
  void click_tray_icon(TrayIconEventKind kind = TrayIconEventKind::LeftClick);
  // The icon, once created, does not show until show_tray_icon(), which runs
  // what waited for it.
  void hold_tray_icon();
  void show_tray_icon();
  void choose_tray_item(std::string item_id);
  // The window manager's close button; answers whether the window closed.
  bool request_close(std::string label);

  // Operation names that fail with the message from now on, e.g. "create",
  // "show", "hide", "destroy", "emit", "tray.create_icon", "tray.create_item",
  // "shortcuts.start", "shortcuts.register", "clipboard", "open_folder".
  // A label narrows a window operation to that window.
  void inject_failure(std::string operation, std::string message, std::string label = {});
  void clear_failures();
  // A shortcut that another program already holds.
  void hold_shortcut_elsewhere(const Shortcut& shortcut);

  // The primary monitor from now on (absent: none); "primary_monitor" fails
  // through inject_failure. Centring uses its work area.
  void set_primary_monitor(std::optional<Monitor> monitor);

  // Answers for the next dialogs, in order; absent answers mean "cancelled".
  void queue_dialog_answer(std::optional<std::filesystem::path> answer);
  void set_clipboard_image(std::optional<RgbaBitmap> image);

  struct ClipboardContent {
    std::optional<RgbaBitmap> image;
    std::vector<uint8_t> png;
    std::vector<std::filesystem::path> files;
    std::optional<std::string> text;
  };
  ClipboardContent clipboard_content() const;

  struct TrayState {
    bool icon_created = false;
    std::string id;
    std::string tooltip;
    struct Item {
      std::string id;
      std::string text;
      bool enabled;
    };
    std::vector<Item> menu;
  };
  TrayState tray_state() const;

  std::vector<SentEvent> sent_events() const;
  std::vector<std::string> call_log() const;
  std::optional<FakeWindow> window(std::string_view label) const;
  std::vector<Shortcut> registered_shortcuts() const;
  std::optional<int> exit_code() const;
  // Called for every event sent, on the sending thread (the page driver prints them).
  void set_event_sink(std::function<void(const SentEvent&)> sink);

 private:
  class Item;
  Status check(std::string_view operation, std::string_view label = {}) const;
  // Logs and checks a window operation, then runs update(window, all windows)
  // in the model; `detail` is logged after the label when it succeeds.
  template <class F>
  Status window_op(std::string_view op, std::string_view label, F&& update,
                   std::string detail = {});
  void log(std::string entry) const;
  void require_off_ui_thread(const char* operation) const;
  void sync_menu_locked();

  mutable std::mutex mutex_;
  WindowModel windows_;
  std::vector<SentEvent> events_;
  std::function<void(const SentEvent&)> event_sink_;
  struct Failure {
    std::string operation, message, label;
  };
  std::vector<Failure> failures_;
  mutable std::vector<std::string> log_;
  std::vector<std::shared_ptr<Item>> items_;
  TrayState tray_;
  bool tray_icon_held_ = false;
  std::vector<std::function<void()>> after_icon_shown_;
  bool shortcuts_started_ = false;
  std::vector<Shortcut> shortcuts_;
  bool shortcuts_paused_ = false;
  std::vector<Shortcut> held_elsewhere_;
  std::deque<std::optional<std::filesystem::path>> dialog_answers_;
  ClipboardContent clipboard_;
  std::optional<RgbaBitmap> clipboard_source_image_;
  std::optional<Monitor> primary_monitor_ = Monitor{{0, 0, 1920, 1040}, 1.0};
  std::optional<RgbaBitmap> icon_ = RgbaBitmap{1, 1, {0x2e, 0x8b, 0x6f, 0xff}};

  std::function<bool(CommandRequest)> command_handler_;
  std::function<CloseAction(const WindowEvent&)> window_event_handler_;
  std::function<void(std::string_view)> tray_menu_handler_;
  std::function<void(TrayIconEventKind)> tray_icon_handler_;
  std::function<void(const Shortcut&, ShortcutState)> shortcut_handler_;

  // UI loop
  std::mutex loop_mutex_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> queue_;
  uint64_t posted_ = 0, done_ = 0;
  bool running_ = false;
  std::optional<int> exit_code_;
  // Read from any thread by on_ui_thread, set when the loop starts.
  std::atomic<std::thread::id> ui_thread_;
  std::thread own_thread_;
};

}  // namespace bm::shell
