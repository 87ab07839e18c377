#include "shell/gtk/gtk_shell.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; Status below is bm::Status
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/json.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/byte_server.hpp"
#include "shell/gtk/capability.hpp"
#include "shell/gtk/clipboard.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/handlers.hpp"
#include "shell/gtk/launcher.hpp"
#include "shell/gtk/local_files.hpp"
#include "shell/gtk/schemes.hpp"
#include "shell/gtk/shortcuts.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/ui_loop.hpp"

namespace bm::shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr auto kByteAnswerExpiry = std::chrono::seconds(10);
constexpr const char* kDispatchBody =
    "const dispatch = window.__BRINDLEMOOR_DISPATCH__;\n"
    "if (dispatch) dispatch(event, payload);\n";

// What queries answer: updated at each call, corrected by GTK's signals.
struct ModelEntry {
  WindowState state;
  uint32_t inner_width = 0;
  uint32_t inner_height = 0;
};

// The answer channel of one page message. The WebKit objects are touched on
// the UI thread only, whichever thread answers or drops the last copy.
struct PendingReply {
  PendingReply(std::shared_ptr<UiLoop> loop, WebKitScriptMessageReply* r, JSCContext* c,
               WebKitWebView* v, bool page_takes_memfd)
      : ui(std::move(loop)),
        reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        view(WEBKIT_WEB_VIEW(g_object_ref(v))),
        memfd_pages(page_takes_memfd) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  std::shared_ptr<UiLoop> ui;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  WebKitWebView* view;
  bool memfd_pages;  // the page's web process runs our extension

  ~PendingReply() {
    ui->run_or_post([reply = reply, context = context, view = view] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      g_object_unref(view);
    });
  }
};

// A raw answer in a memory file, ready to pass to the page's web process.
struct MemoryFile {
  int fd = -1;
  uint64_t size = 0;
  std::string token;
};

std::optional<MemoryFile> memory_file(const Bytes& bytes) {
  int fd = ::memfd_create("bm-answer", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  return MemoryFile{fd, bytes.size(), random_token()};
}

std::string envelope(CommandAnswer& answer, ByteServer& bytes) {
  try {
    switch (answer.kind) {
      case CommandAnswer::Kind::Json:
        return R"({"ok":true,"value":)" + write_json(answer.value) + "}";
      case CommandAnswer::Kind::Bytes:
        return R"({"ok":true,"bytes":)" + write_json(bytes.offer(std::move(answer.bytes))) + "}";
      case CommandAnswer::Kind::Failure:
        return R"({"ok":false,"error":)" + write_json(answer.value) + "}";
    }
  } catch (const std::exception& e) {
    return R"({"ok":false,"error":)" +
           write_json(fmt::format("The answer could not be encoded: {}", e.what())) + "}";
  }
  return R"({"ok":false,"error":"The answer could not be encoded"})";
}

}  // namespace

class GtkShell;

// A window and its view; UI thread only.
struct UiWindow {
  GtkShell* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::map<std::string, std::set<int64_t>, std::less<>> listeners;  // event -> ids
  bool memfd_pages = false;        // the view's web process takes raw answers in memory files
  GdkEvent* last_press = nullptr;  // starts a drag out of the window
  std::vector<std::string> drag_uris;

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
  void flush() override;

  // Events
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;

 private:
  // Model
  template <class F>
  Status change(std::string_view label, F&& update);
  template <class F>
  void correct(const UiWindow& w, F&& update);
  Status missing(std::string_view label) const {
    return fail(fmt::format("Window {} not found", label));
  }

  // UI thread
  UiWindow* find(std::string_view label);
  template <class F>
  void on_window(std::string label, F&& fn);
  void ui_create(WindowOptions options);
  void ui_show(UiWindow& w);
  void ui_destroy(const std::string& label);
  void ui_apply_input_shape(UiWindow& w, bool ignore);
  void deliver(std::optional<std::string> target, std::string event, std::string payload);
  void window_event(const std::string& label, WindowEventKind kind);
  void connect_window_signals(UiWindow& w);
  struct Signals;

  // Page messages
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_message(UiWindow& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void shell_operation(UiWindow& w, const std::string& name, const Json& args, Reply reply);
  Status start_drag(UiWindow& w, const Json& args);

  GtkShellOptions options_;
  std::shared_ptr<UiLoop> ui_ = std::make_shared<UiLoop>();
  Handlers handlers_;
  std::shared_ptr<ByteServer> bytes_;
  SchemeConfig schemes_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};

  mutable std::mutex model_mutex_;
  std::map<std::string, ModelEntry, std::less<>> model_;
  std::map<std::string, std::unique_ptr<UiWindow>, std::less<>> ui_windows_;

  GtkTray tray_{ui_, handlers_};
  X11Shortcuts shortcuts_{ui_, handlers_};
  GtkDialogs dialogs_{ui_};
  GtkClipboardService clipboard_{ui_};
  SpawnLauncher launcher_;
};

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

Status GtkShell::init() {
  auto server = ByteServer::start(kAppOrigin, kByteAnswerExpiry);
  if (!server) return fail(server.error());
  bytes_ = std::move(*server);
  schemes_ = {options_.assets, options_.content_security_policy,
              options_.library_dir / "recordings"};
  // Ephemeral: the pages keep nothing on disk between runs.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  fs::path extensions = options_.web_extension_dir.empty() ? fs::path(BM_WEB_EXTENSION_DIR)
                                                           : options_.web_extension_dir;
  webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());
  register_schemes(context_, &schemes_);
  settings_ = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      nullptr);
  if (const RgbaBitmap* icon = default_window_icon();
      icon && icon->width > 0 && icon->pixels.size() == icon->pixel_count() * 4) {
    icon_ = gdk_pixbuf_new_from_data(icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                     static_cast<int>(icon->width), static_cast<int>(icon->height),
                                     static_cast<int>(icon->width * 4), nullptr, nullptr);
  }
  return {};
}

GtkShell::~GtkShell() {
  ui_->stop();
  handlers_ = {};  // the back end hears nothing from a shell going away
  while (!ui_windows_.empty()) {
    std::string label = ui_windows_.begin()->first;
    ui_destroy(label);
  }
  if (icon_) g_object_unref(icon_);
  if (settings_) g_object_unref(settings_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

int GtkShell::run() {
  if (!exit_requested_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
  }
  return exit_code_;
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  ui_->run_or_post([this] {
    if (loop_) g_main_loop_quit(loop_);
  });
}

// ---- window model ----------------------------------------------------------

template <class F>
Status GtkShell::change(std::string_view label, F&& update) {
  std::lock_guard lock(model_mutex_);
  auto it = model_.find(label);
  if (it == model_.end()) return missing(label);
  update(it->second);
  return {};
}

template <class F>
void GtkShell::correct(const UiWindow& w, F&& update) {
  std::lock_guard lock(model_mutex_);
  auto it = model_.find(w.label);
  if (it != model_.end()) update(it->second);
}

bool GtkShell::exists(std::string_view label) const {
  std::lock_guard lock(model_mutex_);
  return model_.contains(label);
}

std::optional<WindowState> GtkShell::state(std::string_view label) const {
  std::lock_guard lock(model_mutex_);
  auto it = model_.find(label);
  if (it == model_.end()) return std::nullopt;
  return it->second.state;
}

std::vector<std::string> GtkShell::labels() const {
  std::lock_guard lock(model_mutex_);
  std::vector<std::string> out;
  for (const auto& [label, entry] : model_) out.push_back(label);
  return out;
}

// ---- window operations -----------------------------------------------------

UiWindow* GtkShell::find(std::string_view label) {
  auto it = ui_windows_.find(label);
  return it == ui_windows_.end() ? nullptr : it->second.get();
}

template <class F>
void GtkShell::on_window(std::string label, F&& fn) {
  ui_->run_or_post([this, label = std::move(label), fn = std::forward<F>(fn)]() mutable {
    if (UiWindow* w = find(label)) fn(*w);
  });
}

Status GtkShell::create(const WindowOptions& options) {
  if (options.label.empty()) return fail("A window needs a label");
  {
    std::lock_guard lock(model_mutex_);
    if (model_.contains(options.label))
      return fail(fmt::format("a window with label `{}` already exists", options.label));
    ModelEntry entry;
    entry.state.label = options.label;
    entry.state.visible = options.visible;
    entry.state.outer = {options.x.value_or(0), options.y.value_or(0), options.width,
                         options.height};
    entry.inner_width = options.width;
    entry.inner_height = options.height;
    model_.emplace(options.label, entry);
  }
  ui_->run_or_post([this, options] { ui_create(options); });
  return {};
}

Status GtkShell::show(std::string_view label) {
  auto status = change(label, [](ModelEntry& e) {
    e.state.visible = true;
    e.state.minimized = false;
  });
  if (status) on_window(std::string(label), [this](UiWindow& w) { ui_show(w); });
  return status;
}

Status GtkShell::hide(std::string_view label) {
  auto status = change(label, [](ModelEntry& e) {
    e.state.visible = false;
    e.state.focused = false;
  });
  if (status) on_window(std::string(label), [](UiWindow& w) { gtk_widget_hide(w.window); });
  return status;
}

Status GtkShell::focus(std::string_view label) {
  auto status = change(label, [](ModelEntry& e) {
    e.state.visible = true;
    e.state.focused = true;
  });
  if (status) {
    on_window(std::string(label), [](UiWindow& w) {
      gtk_window_set_accept_focus(GTK_WINDOW(w.window), TRUE);
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      // A server timestamp, so the window manager sees a current request.
      guint32 time =
          gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(w.window), time);
    });
  }
  return status;
}

Status GtkShell::destroy(std::string_view label) {
  {
    std::lock_guard lock(model_mutex_);
    auto it = model_.find(label);
    if (it == model_.end()) return missing(label);
    model_.erase(it);
  }
  ui_->run_or_post([this, label = std::string(label)] { ui_destroy(label); });
  return {};
}

Status GtkShell::set_position(std::string_view label, int32_t x, int32_t y) {
  auto status = change(label, [&](ModelEntry& e) {
    e.state.outer.x = x;
    e.state.outer.y = y;
  });
  if (status)
    on_window(std::string(label),
              [x, y](UiWindow& w) { gtk_window_move(GTK_WINDOW(w.window), x, y); });
  return status;
}

Status GtkShell::set_size(std::string_view label, uint32_t width, uint32_t height) {
  auto status = change(label, [&](ModelEntry& e) {
    e.state.outer.width += width - e.inner_width;
    e.state.outer.height += height - e.inner_height;
    e.inner_width = width;
    e.inner_height = height;
  });
  if (status) {
    on_window(std::string(label), [width, height](UiWindow& w) {
      w.options.width = width;
      w.options.height = height;
      if (!w.options.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(width),
                                    static_cast<int>(height));
      gtk_window_resize(GTK_WINDOW(w.window), static_cast<int>(width), static_cast<int>(height));
    });
  }
  return status;
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  auto status = change(label, [](ModelEntry&) {});
  if (status)
    on_window(std::string(label), [on_top](UiWindow& w) {
      w.options.always_on_top = on_top;
      gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    });
  return status;
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  auto status = change(label, [](ModelEntry&) {});
  if (status)
    on_window(std::string(label), [this, ignore](UiWindow& w) { ui_apply_input_shape(w, ignore); });
  return status;
}

void GtkShell::flush() {
  // Everything queued before this call reaches the X server before it returns.
  ui_->call<int>(
      [] {
        gdk_display_sync(gdk_display_get_default());
        return 0;
      },
      std::chrono::milliseconds(1000));
}

// ---- UI-thread window work -------------------------------------------------

void GtkShell::ui_apply_input_shape(UiWindow& w, bool ignore) {
  w.options.ignore_cursor_events = ignore;
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
}

void GtkShell::ui_create(WindowOptions o) {
  auto owned = std::make_unique<UiWindow>();
  UiWindow& w = *owned;
  w.shell = this;
  w.label = o.label;
  w.options = o;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, o.title.c_str());
  if (icon_) gtk_window_set_icon(win, icon_);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_deletable(win, o.closable);
  gtk_window_set_keep_above(win, o.always_on_top);
  // Keep-above windows stay under docks and panels; the full-screen state
  // puts the window above them, on the monitor it is moved to.
  if (o.fullscreen) gtk_window_fullscreen(win);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_default_size(win, static_cast<int>(o.width), static_cast<int>(o.height));
  if (o.min_width || o.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(o.min_width.value_or(0));
    geometry.min_height = static_cast<int>(o.min_height.value_or(0));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  GdkRGBA background{};
  bool has_background = gdk_rgba_parse(&background, o.background.c_str());
  if (o.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window)))
      gtk_widget_set_visual(w.window, visual);
    gtk_widget_set_app_paintable(w.window, TRUE);
    background = {0, 0, 0, 0};
    has_background = true;
  }
  if (has_background) {
    // The window's colour shows before the page paints and behind it.
    GtkCssProvider* css = gtk_css_provider_new();
    char* color = gdk_rgba_to_string(&background);
    std::string rule = fmt::format("window {{ background-color: {}; }}", color);
    g_free(color);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  w.content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(o.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  g_signal_connect(w.content,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&GtkShell::on_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kMessageHandler,
                                                                         nullptr);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                        "user-content-manager", w.content, "settings", settings_,
                                        nullptr));
  g_object_unref(w.content);  // the view keeps it
  if (has_background) webkit_web_view_set_background_color(w.view, &background);
  if (!o.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(o.width),
                                static_cast<int>(o.height));
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));

  if (o.x && o.y) {
    gtk_window_move(win, *o.x, *o.y);
  } else if (o.center) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int x = area.x + (area.width - static_cast<int>(o.width)) / 2;
      int y = area.y + (area.height - static_cast<int>(o.height)) / 2;
      gtk_window_move(win, x, y);
      correct(w, [&](ModelEntry& e) {
        e.state.outer.x = x;
        e.state.outer.y = y;
      });
    }
  }
  if (o.ignore_cursor_events) ui_apply_input_shape(w, true);
  connect_window_signals(w);

  std::string path = o.url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  webkit_web_view_load_uri(w.view, fmt::format("{}/{}", kAppOrigin, path).c_str());
  ui_windows_[o.label] = std::move(owned);
  if (o.visible) ui_show(w);
}

void GtkShell::ui_show(UiWindow& w) {
  GtkWindow* win = GTK_WINDOW(w.window);
  if (!w.options.focus_on_show && !gtk_widget_get_visible(w.window)) {
    // Neither the map nor a click takes focus; focus() gives it back.
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_accept_focus(win, FALSE);
  }
  gtk_window_deiconify(win);
  gtk_widget_show(w.window);
}

void GtkShell::ui_destroy(const std::string& label) {
  auto it = ui_windows_.find(label);
  if (it == ui_windows_.end()) return;
  std::unique_ptr<UiWindow> w = std::move(it->second);
  ui_windows_.erase(it);
  g_signal_handlers_disconnect_by_data(w->window, w.get());
  g_signal_handlers_disconnect_by_data(w->view, w.get());
  g_signal_handlers_disconnect_by_data(w->content, w.get());
  webkit_user_content_manager_unregister_script_message_handler(w->content, kMessageHandler);
  gtk_widget_destroy(w->window);
  window_event(label, WindowEventKind::Destroyed);
}

void GtkShell::window_event(const std::string& label, WindowEventKind kind) {
  if (handlers_.window_event) handlers_.window_event(WindowEvent{label, kind});
}

// Signal handlers get the UiWindow; they are disconnected before it goes.
struct GtkShell::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    GtkShell* shell = w->shell;
    CloseAction action = CloseAction::Close;
    if (shell->handlers_.window_event)
      action =
          shell->handlers_.window_event(WindowEvent{w->label, WindowEventKind::CloseRequested});
    if (action == CloseAction::Close) {
      std::string label = w->label;
      {
        std::lock_guard lock(shell->model_mutex_);
        shell->model_.erase(label);
      }
      shell->ui_destroy(label);  // w is gone after this
    }
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    GdkRectangle frame;
    frame.x = event->x;
    frame.y = event->y;
    frame.width = event->width;
    frame.height = event->height;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
    w->shell->correct(*w, [&](ModelEntry& e) {
      e.state.outer = Rect{frame.x, frame.y, static_cast<uint32_t>(frame.width),
                           static_cast<uint32_t>(frame.height)};
      e.inner_width = static_cast<uint32_t>(event->width);
      e.inner_height = static_cast<uint32_t>(event->height);
    });
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->shell->correct(*w, [&](ModelEntry& e) { e.state.minimized = iconified; });
    return FALSE;
  }

  static void focus_changed(UiWindow* w, bool focused) {
    w->shell->correct(*w, [&](ModelEntry& e) { e.state.focused = focused; });
    w->shell->window_event(w->label,
                           focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<UiWindow*>(data), true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<UiWindow*>(data), false);
    return FALSE;
  }

  static void on_show(GtkWidget*, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    w->shell->correct(*w, [](ModelEntry& e) { e.state.visible = true; });
  }
  static void on_hide(GtkWidget*, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    w->shell->correct(*w, [](ModelEntry& e) {
      e.state.visible = false;
      e.state.focused = false;
    });
  }

  static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint,
                               guint, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    std::vector<char*> uris;
    for (auto& uri : w->drag_uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
  }

  // A drag out of the window needs the press that began it.
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    if (event->button != 1) return FALSE;
    if (w->last_press) gdk_event_free(w->last_press);
    w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  }

  static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::string_view(webkit_user_message_get_name(message)) != "bm-bytes-ready") return FALSE;
    static_cast<UiWindow*>(data)->memfd_pages = true;
    return TRUE;
  }

  // A new document starts without listeners.
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<UiWindow*>(data)->listeners.clear();
  }
};

void GtkShell::connect_window_signals(UiWindow& w) {
  g_signal_connect(w.window, "delete-event", G_CALLBACK(&Signals::on_delete), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(&Signals::on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(&Signals::on_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&Signals::on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&Signals::on_focus_out), &w);
  g_signal_connect(w.window, "show", G_CALLBACK(&Signals::on_show), &w);
  g_signal_connect(w.window, "hide", G_CALLBACK(&Signals::on_hide), &w);
  g_signal_connect(w.window, "drag-data-get", G_CALLBACK(&Signals::on_drag_data_get), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(&Signals::on_press), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&Signals::on_load), &w);
  g_signal_connect(w.view, "user-message-received", G_CALLBACK(&Signals::on_page_message), &w);
}

// ---- events ----------------------------------------------------------------

Status GtkShell::emit(std::string_view event, const Json& payload) {
  std::string text;
  try {
    text = write_json(payload);
  } catch (const std::exception& e) {
    return fail(fmt::format("The payload of {} could not be encoded: {}", event, e.what()));
  }
  ui_->run_or_post([this, event = std::string(event), text = std::move(text)]() mutable {
    deliver(std::nullopt, std::move(event), std::move(text));
  });
  return {};
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::string text;
  try {
    text = write_json(payload);
  } catch (const std::exception& e) {
    return fail(fmt::format("The payload of {} could not be encoded: {}", event, e.what()));
  }
  ui_->run_or_post([this, label = std::string(label), event = std::string(event),
                    text = std::move(text)]() mutable {
    deliver(std::move(label), std::move(event), std::move(text));
  });
  return {};
}

void GtkShell::deliver(std::optional<std::string> target, std::string event, std::string payload) {
  for (auto& [label, w] : ui_windows_) {
    if (target && label != *target) continue;
    auto it = w->listeners.find(event);
    if (it == w->listeners.end() || it->second.empty()) continue;
    // Event and payload travel as arguments, never as script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(w->view, kDispatchBody, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

// ---- page messages -----------------------------------------------------------

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  w->shell->handle_message(*w, value, reply);
  return TRUE;
}

void GtkShell::handle_message(UiWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(ui_, reply, jsc_value_get_context(value), w.view,
                                                w.memfd_pages);
  Reply answer([pending, bytes = bytes_](CommandAnswer a) {
    // Raw bytes go to the page's web process in a memory file ahead of the
    // reply that names them; without our extension there, over loopback.
    std::optional<MemoryFile> file;
    if (a.kind == CommandAnswer::Kind::Bytes && pending->memfd_pages) file = memory_file(a.bytes);
    std::string text =
        file ? R"({"ok":true,"bytesToken":")" + file->token + "\"}" : envelope(a, *bytes);
    pending->ui->run_or_post([pending = pending, text = std::move(text), file] {
      if (file) {
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&file->fd, 1);  // owns the fd
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
            "bm-bytes", g_variant_new("(st)", file->token.c_str(), file->size), fds);
        g_object_unref(fds);
        webkit_web_view_send_message_to_page(pending->view, message, nullptr, nullptr, nullptr);
      }
      JSCValue* result = jsc_value_new_from_json(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
  });

  // The caller is the window whose view the message came from; the message
  // itself names only the operation and its arguments.
  std::string name;
  Json args;
  {
    char* json = jsc_value_to_json(value, 0);
    auto parsed = json ? parse_json(json) : Result<Json>(fail("not JSON"));
    g_free(json);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") ||
        !(*parsed)["cmd"].is_string()) {
      answer.answer(CommandAnswer::failure("Invalid message from the page"));
      return;
    }
    name = (*parsed)["cmd"].get<std::string>();
    args = parsed->contains("args") ? std::move((*parsed)["args"]) : Json(nullptr);
  }

  if (name.starts_with(kShellPrefix)) {
    shell_operation(w, name, args, answer);
    return;
  }
  bool known = false;
  try {
    known = handlers_.command &&
            handlers_.command(CommandRequest{name, std::move(args), w.label, answer});
  } catch (const std::exception& e) {
    answer.answer(CommandAnswer::failure(e.what()));
    return;
  }
  if (!known) answer.answer(CommandAnswer::failure(fmt::format("Command {} not found", name)));
}

void GtkShell::shell_operation(UiWindow& w, const std::string& name, const Json& args,
                               Reply reply) {
  auto refuse = [&](std::string text) { reply.answer(CommandAnswer::failure(std::move(text))); };
  const char* uri = webkit_web_view_get_uri(w.view);
  bool our_page = uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
  if (!our_page || !window_may_use_shell(w.label)) {
    refuse(fmt::format("{} is not allowed in the window {}", name, w.label));
    return;
  }
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto invalid = [&] { refuse(fmt::format("Invalid arguments for {}", name)); };
  const std::string op = name.substr(kShellPrefix.size());

  if (op == "listen" || op == "unlisten") {
    auto event = text_arg("event");
    if (!event || event->empty() || !args.contains("id") || !args["id"].is_number_integer())
      return invalid();
    int64_t id = args["id"].get<int64_t>();
    if (op == "listen") {
      w.listeners[*event].insert(id);
    } else if (auto it = w.listeners.find(*event); it != w.listeners.end()) {
      it->second.erase(id);
    }
    reply.answer(CommandAnswer::json(nullptr));
  } else if (op == "emit" || op == "emit_to") {
    auto event = text_arg("event");
    auto target = text_arg("target");
    if (!event || (op == "emit_to" && !target)) return invalid();
    // The one event a page sends: the selection page's "capture-error".
    if (*event != "capture-error")
      return refuse(fmt::format("Pages may not emit the event {}", *event));
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    Status sent = op == "emit" ? emit(*event, payload) : emit_to(*target, *event, payload);
    reply.answer(sent ? CommandAnswer::json(nullptr) : CommandAnswer::failure(sent.error()));
  } else if (op == "start_drag") {
    Status started = start_drag(w, args);
    reply.answer(started ? CommandAnswer::json(nullptr) : CommandAnswer::failure(started.error()));
  } else if (op == "hide") {
    Status hidden = hide(w.label);
    reply.answer(hidden ? CommandAnswer::json(nullptr) : CommandAnswer::failure(hidden.error()));
  } else {
    reply.answer(CommandAnswer::failure(fmt::format("Command {} not found", name)));
  }
}

Status GtkShell::start_drag(UiWindow& w, const Json& args) {
  if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array() ||
      args["paths"].empty())
    return fail("A drag needs at least one file");
  // The page names the files: only regular files of the library may leave.
  std::vector<std::string> uris;
  for (const auto& item : args["paths"]) {
    if (!item.is_string()) return fail("A drag needs file paths");
    auto file = regular_file_inside(item.get<std::string>(), options_.library_dir);
    if (!file) return fail(file.error());
    uris.push_back(file_uri(*file));
  }
  std::optional<fs::path> icon;
  if (args.contains("icon") && !args["icon"].is_null()) {
    if (!args["icon"].is_string()) return fail("The drag image must be a file path");
    auto file = regular_file_inside(args["icon"].get<std::string>(), options_.library_dir);
    if (!file) return fail(file.error());
    icon = *file;
  }
  if (!gtk_widget_get_realized(w.window)) return fail("The window is not shown");

  w.drag_uris = std::move(uris);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(w.window, targets, GDK_ACTION_COPY, 1, w.last_press, -1, -1);
  gtk_target_list_unref(targets);
  if (!context) return fail("The drag could not start");
  GdkPixbuf* pixbuf =
      icon ? gdk_pixbuf_new_from_file_at_scale(icon->c_str(), 128, 128, TRUE, nullptr) : nullptr;
  if (pixbuf) {
    gtk_drag_set_icon_pixbuf(context, pixbuf, 0, 0);
    g_object_unref(pixbuf);
  } else {
    gtk_drag_set_icon_default(context);
  }
  return {};
}

}  // namespace bm::shell::gtk

namespace bm::shell {

Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellOptions options) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("Could not open the X display");
  auto shell = std::make_unique<gtk::GtkShell>(std::move(options));
  if (auto status = shell->init(); !status) return fail(status.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace bm::shell
