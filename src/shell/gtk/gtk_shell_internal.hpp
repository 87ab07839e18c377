#pragma once
// The GTK shell's own declarations, shared by its files: the shell class and
// the window it keeps for each label. Not for use outside shell/gtk.
//
//   gtk_shell.cpp          set-up, the main loop, exit
//   window_operations.cpp  window calls from any thread, and their UI-thread work
//   window_signals.cpp     GTK signals correcting the model and reporting events
//   page_events.cpp        events to the pages' listeners
//   page_channel.cpp       page messages: commands, shell operations, answers
//   drag_out.cpp           dragging library files out of a window
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command.hpp"
#include "shell/gtk/answer_files.hpp"
#include "shell/gtk/byte_server.hpp"
#include "shell/gtk/clipboard.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/handlers.hpp"
#include "shell/gtk/launcher.hpp"
#include "shell/gtk/schemes.hpp"
#include "shell/gtk/shortcuts.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/ui_loop.hpp"
#include "shell/page_reloads.hpp"
#include "shell/window_model.hpp"

namespace bm::shell::gtk {

class GtkShell;

// A window and its view; UI thread only.
// A page message waiting for its turn: ready once its arguments are read.
struct InboundMessage {
  bool ready = false;
  std::string name;
  Result<Json> args = Json(nullptr);
  std::shared_ptr<Bytes> data;  // raw bytes beside the arguments, if any
  Reply reply;
};

struct UiWindow {
  GtkShell* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string page_uri;  // the page the window was opened with
  std::map<std::string, std::set<int64_t>, std::less<>> listeners;  // event -> ids
  bool memfd_pages = false;  // the view's web process takes raw answers in memory files
  // Large arguments the page put into memory files, by token, oldest first;
  // each is taken by the message that names it.
  std::deque<std::pair<std::string, File>> argument_files;
  // Messages in the order they came, held while an earlier one's large
  // arguments are still read off the UI thread.
  std::deque<std::shared_ptr<InboundMessage>> inbound;
  GdkEvent* last_press = nullptr;  // starts a drag out of the window
  std::vector<std::string> drag_uris;
  // Kept mapped by prepare_to_show, outside the window manager: a hide
  // empties its shape and a show fills it, so it is never mapped again.
  bool kept_mapped = false;
  bool revealed = false;           // kept mapped and shown
  unsigned long focus_before = 0;  // the X focus a focused reveal took over

  ~UiWindow() {
    if (last_press) gdk_event_free(last_press);
  }
};

class GtkShell final : public Shell, public Windows, public Events {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  Status init();

  Windows& windows() override { return *this; }
  Events& events() override { return *this; }
  Tray& tray() override { return tray_; }
  Shortcuts& shortcuts() override { return shortcuts_; }
  Dialogs& dialogs() override { return dialogs_; }
  Clipboard& clipboard() override { return clipboard_; }
  Launcher& launcher() override { return launcher_; }

  void set_command_handler(std::function<bool(CommandRequest)> h) override {
    handlers_.command = std::move(h);
  }
  void set_window_event_handler(std::function<CloseAction(const WindowEvent&)> h) override {
    handlers_.window_event = std::move(h);
  }
  void set_tray_menu_handler(std::function<void(std::string_view)> h) override {
    handlers_.tray_menu = std::move(h);
  }
  void set_tray_icon_handler(std::function<void(TrayIconEventKind)> h) override {
    handlers_.tray_icon = std::move(h);
  }
  void set_shortcut_handler(std::function<void(const Shortcut&, ShortcutState)> h) override {
    handlers_.shortcut = std::move(h);
  }
  void set_spent_bytes_handler(std::function<void(Bytes&&)> h) override {
    handlers_.spent_bytes = std::move(h);
  }
  void prepare_bytes_answer(uint64_t size) override { answer_files_->prepare(size); }

  const RgbaBitmap* default_window_icon() const override {
    return options_.window_icon ? &*options_.window_icon : nullptr;
  }
  void post(std::function<void()> fn) override { ui_->post(std::move(fn)); }
  bool on_ui_thread() const override { return ui_->on_ui_thread(); }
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
  Result<std::optional<Monitor>> primary_monitor() override;
  void flush() override;
  Status prepare_to_show(std::string_view label) override;

  // Events
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;

 private:
  // Model: a change to a window the model does not know fails with this text.
  template <class F>
  Status change(std::string_view label, F&& update) {
    if (!model_.change(label, std::forward<F>(update))) return missing(label);
    return {};
  }
  // What GTK reports wins over the model; a window gone meanwhile is skipped.
  template <class F>
  void correct(const UiWindow& w, F&& update) {
    (void)model_.change(w.label, std::forward<F>(update));
  }
  Status missing(std::string_view label) const {
    return fail(fmt::format("Window {} not found", label));
  }

  // UI thread
  UiWindow* find(std::string_view label);
  template <class F>
  void on_window(std::string label, F&& fn) {
    ui_->run_or_post([this, label = std::move(label), fn = std::forward<F>(fn)]() mutable {
      if (UiWindow* w = find(label)) fn(*w);
    });
  }
  void ui_create(WindowOptions options);
  void ui_show(UiWindow& w);
  void ui_keep_mapped(UiWindow& w);
  void ui_reveal(UiWindow& w);
  void ui_conceal(UiWindow& w);
  void ui_focus_kept(UiWindow& w);
  void ui_destroy(const std::string& label);
  void ui_apply_input_shape(UiWindow& w, bool ignore);
  void ui_center(UiWindow& w);
  void deliver(std::optional<std::string> target, std::string event, std::string payload);
  void window_event(const std::string& label, WindowEventKind kind);
  void connect_window_signals(UiWindow& w);
  struct Signals;
  // Views whose web process ended load their pages again once the crashes pause.
  void page_ended(const std::string& label);
  void page_started(const std::string& label);
  void set_reload_timer(PageReloads::Duration delay);
  void reload_ended_pages();

  // Page messages
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_message(UiWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  // The web process has read the answer file named `token`.
  void answer_file_read(std::string_view token) { answer_files_->read(token); }
  void shell_operation(UiWindow& w, const std::string& name, const Json& args, Reply reply);
  void dispatch_message(UiWindow& w, std::string name, Json args, std::shared_ptr<Bytes> data,
                        Reply answer);
  // By value: a command may close the window whose label it is.
  void run_ready_messages(std::string label);
  Status start_drag(UiWindow& w, const Json& args);

  GtkShellOptions options_;
  std::shared_ptr<UiLoop> ui_ = std::make_shared<UiLoop>();
  Handlers handlers_;
  std::shared_ptr<ByteServer> bytes_;
  std::shared_ptr<AnswerFiles> answer_files_ = std::make_shared<AnswerFiles>();
  SchemeConfig schemes_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};

  WindowModel model_;
  std::map<std::string, std::unique_ptr<UiWindow>, std::less<>> ui_windows_;
  PageReloads reloads_;
  guint reload_timer_ = 0;  // GLib source, 0 when none
  guint trim_timer_ = 0;    // the same, for the heap's trim after a window went

  GtkTray tray_{ui_, handlers_};
  X11Shortcuts shortcuts_{ui_, handlers_};
  GtkDialogs dialogs_{ui_};
  GtkClipboardService clipboard_{ui_};
  SpawnLauncher launcher_;
  uint64_t messages_ = 0;  // page messages handed on so far
  // Reads and parses large page arguments, one at a time in arrival order, so
  // a multi-megabyte project never stalls the UI thread. Declared last: it
  // stops, and its thread joins, before anything else goes.
  asio::thread_pool argument_reader_{1};
};

// Leaves only a ring `ring` device pixels wide along the window's edge on
// screen (an X bounding shape); inside it, the screen shows what lies beneath.
void ui_apply_ring_shape(GtkWidget* window, int width, int height, int ring);
// The same for a window created with a ring shape, at its last set size.
void ui_apply_ring_shape(const UiWindow& w);

}  // namespace bm::shell::gtk
