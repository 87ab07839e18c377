// Window calls from any thread: each changes the model at once and queues the
// real change to the UI thread; then that UI-thread work.
#include <gdk/gdkx.h>
// After Xlib, which it needs.
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#undef Status  // Xlib's macro; Status below is bm::Status

#include <algorithm>
#include <optional>
#include <vector>

#include "core/frame_pool.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gtk_shell_internal.hpp"

namespace bm::shell::gtk {

// ---- model queries -----------------------------------------------------------

bool GtkShell::exists(std::string_view label) const {
  return model_.contains(label);
}

std::optional<WindowState> GtkShell::state(std::string_view label) const {
  return model_.state(label);
}

std::vector<std::string> GtkShell::labels() const {
  return model_.labels();
}

// ---- window operations (any thread) ----------------------------------------

UiWindow* GtkShell::find(std::string_view label) {
  ui_->require_ui_thread();
  auto it = ui_windows_.find(label);
  return it == ui_windows_.end() ? nullptr : it->second.get();
}

Status GtkShell::create(const WindowOptions& options) {
  if (options.label.empty()) return fail("A window needs a label");
  if (auto added = model_.add(options); !added) return added;
  ui_->run_or_post([this, options] { ui_create(options); });
  return {};
}

Status GtkShell::show(std::string_view label) {
  auto status = change(label, [](ModelWindow& e) {
    e.state.visible = true;
    e.state.minimized = false;
  });
  if (status) on_window(std::string(label), [this](UiWindow& w) { ui_show(w); });
  return status;
}

Status GtkShell::hide(std::string_view label) {
  auto status = change(label, [](ModelWindow& e) {
    e.state.visible = false;
    e.state.focused = false;
  });
  if (status)
    on_window(std::string(label), [this](UiWindow& w) {
      if (w.kept_mapped)
        ui_conceal(w);
      else
        gtk_widget_hide(w.window);
    });
  return status;
}

Status GtkShell::prepare_to_show(std::string_view label) {
  if (!model_.contains(label)) return missing(label);
  on_window(std::string(label), [this](UiWindow& w) { ui_keep_mapped(w); });
  return {};
}

Status GtkShell::focus(std::string_view label) {
  auto status = change(label, [](ModelWindow& e) {
    e.state.visible = true;
    e.state.focused = true;
  });
  if (status) {
    on_window(std::string(label), [this](UiWindow& w) {
      if (w.kept_mapped) {
        ui_focus_kept(w);
        return;
      }
      gtk_window_set_accept_focus(GTK_WINDOW(w.window), TRUE);
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      // A server timestamp, so the window manager sees a current request.
      guint32 time =
          gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(GTK_WINDOW(w.window), time);
      // The keys go to the page, also in a window shown without the focus.
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  return status;
}

Status GtkShell::destroy(std::string_view label) {
  if (!model_.remove(label)) return missing(label);
  ui_->run_or_post([this, label = std::string(label)] { ui_destroy(label); });
  return {};
}

Status GtkShell::set_position(std::string_view label, int32_t x, int32_t y) {
  auto status = change(label, [&](ModelWindow& e) {
    e.state.outer.x = x;
    e.state.outer.y = y;
  });
  if (status)
    on_window(std::string(label), [x, y](UiWindow& w) {
      // Positions arrive in physical pixels; GTK moves in logical ones.
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  return status;
}

Status GtkShell::set_size(std::string_view label, uint32_t width, uint32_t height) {
  auto status = change(label, [&](ModelWindow& e) {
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
      ui_apply_ring_shape(w);
    });
  }
  return status;
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  auto status = change(label, [](ModelWindow&) {});
  if (status)
    on_window(std::string(label), [on_top](UiWindow& w) {
      w.options.always_on_top = on_top;
      gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    });
  return status;
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  auto status = change(label, [](ModelWindow&) {});
  if (status)
    on_window(std::string(label), [this, ignore](UiWindow& w) { ui_apply_input_shape(w, ignore); });
  return status;
}

Status GtkShell::center(std::string_view label) {
  auto status = change(label, [](ModelWindow&) {});
  if (status) on_window(std::string(label), [this](UiWindow& w) { ui_center(w); });
  return status;
}

namespace {

// An X desktop need not mark a monitor primary (Xvfb does not); the first
// monitor then serves, as desktops do for their panels.
GdkMonitor* primary_or_first(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// The root's _NET_WORKAREA for the current desktop, in device pixels.
std::optional<GdkRectangle> published_work_area(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const auto longs = [&](const char* name) {
    std::vector<long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int got =
        XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, 1024, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (got == Success && data && type == XA_CARDINAL && format == 32) {
      const long* items = reinterpret_cast<const long*>(data);
      values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
  };
  const std::vector<long> desktop = longs("_NET_CURRENT_DESKTOP");
  const std::vector<long> areas = longs("_NET_WORKAREA");
  const size_t at = desktop.empty() || desktop[0] < 0 ? 0 : size_t(desktop[0]) * 4;
  if (areas.size() < at + 4) return std::nullopt;
  return GdkRectangle{int(areas[at]), int(areas[at + 1]), int(areas[at + 2]), int(areas[at + 3])};
}

// The monitor's work area, in GDK's (logical) pixels. GDK's own answer was at
// times the whole monitor while the window manager published a smaller area
// (seen a second after start under icewm: it keys its answer to what it last
// learnt of the manager); the area the manager publishes now is taken out of
// it as well.
GdkRectangle work_area_of(GdkDisplay* display, GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  if (auto published = published_work_area(display)) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle logical{published->x / scale, published->y / scale, published->width / scale,
                         published->height / scale};
    GdkRectangle inside;
    if (gdk_rectangle_intersect(&area, &logical, &inside)) area = inside;
  }
  return area;
}

}  // namespace

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
  using Answer = std::optional<std::optional<Monitor>>;
  auto answer = ui_->call<Answer>(
      []() -> Answer {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkMonitor* monitor = primary_or_first(display);
        if (!monitor) return std::optional<Monitor>{};
        const GdkRectangle area = work_area_of(display, monitor);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        return std::optional<Monitor>(
            Monitor{Rect{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                         static_cast<uint32_t>(area.height * scale)},
                    double(scale)});
      },
      std::chrono::milliseconds(2000));
  if (!answer) return fail("The monitor query did not complete");
  if (!*answer) return fail("No display is open");
  return std::move(**answer);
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
  ui_->require_ui_thread();
  w.options.ignore_cursor_events = ignore;
  if (ignore || (w.kept_mapped && !w.revealed)) {  // nothing to click between shows
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w.window, nullptr);
  }
}

void GtkShell::ui_center(UiWindow& w) {
  ui_->require_ui_thread();
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkMonitor* monitor = gdk && gtk_widget_get_visible(w.window)
                            ? gdk_display_get_monitor_at_window(display, gdk)
                            : primary_or_first(display);
  if (!monitor) return;
  const GdkRectangle area = work_area_of(display, monitor);
  const int x = area.x + (area.width - static_cast<int>(w.options.width)) / 2;
  const int y = area.y + (area.height - static_cast<int>(w.options.height)) / 2;
  gtk_window_move(GTK_WINDOW(w.window), x, y);
  const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
  correct(w, [&](ModelWindow& e) {
    e.state.outer.x = x * scale;
    e.state.outer.y = y * scale;
  });
}

void ui_apply_ring_shape(GtkWidget* window, int width, int height, int ring) {
  if (width <= 0 || height <= 0) return;  // not sized yet: applied once it is
  const int scale = std::max(1, gtk_widget_get_scale_factor(window));
  const int r = std::max(1, ring / scale);
  cairo_rectangle_int_t outer{0, 0, width, height};
  cairo_region_t* shape = cairo_region_create_rectangle(&outer);
  if (width > 2 * r && height > 2 * r) {
    cairo_rectangle_int_t inner{r, r, width - 2 * r, height - 2 * r};
    cairo_region_subtract_rectangle(shape, &inner);
  }
  // Kept for the next realize, and put on the X window now when there is one.
  gtk_widget_shape_combine_region(window, shape);
  if (GdkWindow* gdk = gtk_widget_get_window(window))
    gdk_window_shape_combine_region(gdk, shape, 0, 0);
  cairo_region_destroy(shape);
}

void ui_apply_ring_shape(const UiWindow& w) {
  if (w.options.ring_shape > 0)
    ui_apply_ring_shape(w.window, static_cast<int>(w.options.width),
                        static_cast<int>(w.options.height), static_cast<int>(w.options.ring_shape));
}

void GtkShell::ui_create(WindowOptions o) {
  ui_->require_ui_thread();
  auto owned = std::make_unique<UiWindow>();
  UiWindow& w = *owned;
  w.shell = this;
  w.label = o.label;
  w.options = o;
  w.window = gtk_window_new(o.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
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
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(o.label, bytes_->file_base()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  g_signal_connect(w.content,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&GtkShell::on_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kMessageHandler,
                                                                         nullptr);
  auto host =
      o.share_process_with.empty() ? ui_windows_.end() : ui_windows_.find(o.share_process_with);
  WebKitWebView* related = host != ui_windows_.end() ? host->second->view : nullptr;
  // A related view takes its context from the view it joins; naming the
  // context as well is refused with a critical warning.
  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                   related ? static_cast<gpointer>(related) : context_, "user-content-manager",
                   w.content, "settings", settings_, nullptr));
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
    ui_center(w);
  }
  if (o.ignore_cursor_events) ui_apply_input_shape(w, true);
  ui_apply_ring_shape(w);
  connect_window_signals(w);

  std::string path = o.url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  w.page_uri = fmt::format("{}/{}", kAppOrigin, path);
  webkit_web_view_load_uri(w.view, w.page_uri.c_str());
  ui_windows_[o.label] = std::move(owned);
  if (o.visible) ui_show(w);
}

void GtkShell::ui_show(UiWindow& w) {
  ui_->require_ui_thread();
  if (w.kept_mapped) {
    ui_reveal(w);
    return;
  }
  GtkWindow* win = GTK_WINDOW(w.window);
  if (!w.options.focus_on_show && !gtk_widget_get_visible(w.window)) {
    // Neither the map nor a click takes focus (a window that asks for it
    // takes it on its press); focus() gives it back.
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_set_accept_focus(win, FALSE);
  }
  gtk_window_deiconify(win);
  ui_apply_ring_shape(w);
  gtk_widget_show(w.window);
  ui_apply_ring_shape(w);  // on the X window made by the show
}

namespace {

// The X window's own bounding shape, which GDK's shape does not follow.
void set_x_bounding_shape(GdkWindow* gdk, bool empty) {
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  if (empty)
    XShapeCombineRectangles(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                            YXBanded);
  else
    XShapeCombineMask(x, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
}

// Empty, or none. Set on the X window itself as well: GDK does not always
// pass an empty shape on to a mapped window.
void set_bounding_shape(GtkWidget* window, bool empty) {
  cairo_region_t* shape = empty ? cairo_region_create() : nullptr;
  gtk_widget_shape_combine_region(window, shape);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk) gdk_window_shape_combine_region(gdk, shape, 0, 0);
  if (shape) cairo_region_destroy(shape);
  set_x_bounding_shape(gdk, empty);
}

// True when the X focus is on the window or inside it.
bool holds_x_focus(::Display* x, ::Window window) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

}  // namespace

// The first show of a window pays for its X window, the page's layout at the
// window's size, and both processes' frame buffers: for a full-screen view
// hundreds of milliseconds, and WebKit drops the frame buffers of a hidden
// view, or one in an inactive window, ten seconds after it last drew. So the
// window stays mapped from here on, and active for GTK and WebKit (not for X),
// out of the window manager's hands (no frame, no focus, no stacking): between
// shows its bounding and input shapes are empty, so it shows nothing and takes
// no pointer or keys, while its page keeps rendering at that size.
void GtkShell::ui_keep_mapped(UiWindow& w) {
  ui_->require_ui_thread();
  if (w.kept_mapped || gtk_widget_get_visible(w.window)) return;
  gtk_widget_realize(w.window);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  w.kept_mapped = true;
  // Until the first show the window is empty for X alone. An empty shape in
  // GDK empties its clip as well, and GDK then paints nothing: the first show
  // would pay for its first full paint (a window-sized pixmap in the X server
  // and a shared-memory segment for the upload, about 100 ms at 4K). Whole
  // for GDK, the page's paints run now and the server clips them to nothing;
  // the first hide empties GDK's shape too (see ui_conceal).
  set_x_bounding_shape(gdk, true);
  ui_apply_input_shape(w, w.options.ignore_cursor_events);
  gdk_window_set_override_redirect(gdk, TRUE);
  gtk_widget_show(w.window);
  // Active for GTK and WebKit (see the window's event handler), not for X.
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(gdk));
  focus->focus_change.send_event = TRUE;
  focus->focus_change.in = TRUE;
  gtk_widget_send_focus_change(w.window, focus);
  gdk_event_free(focus);
}

void GtkShell::ui_reveal(UiWindow& w) {
  ui_->require_ui_thread();
  if (w.revealed) return;
  w.revealed = true;
  // Above every managed window, as the window manager never restacks it.
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_raise(gdk);
  if (w.options.ring_shape > 0)
    ui_apply_ring_shape(w);
  else
    set_bounding_shape(w.window, false);
  ui_apply_input_shape(w, w.options.ignore_cursor_events);
}

void GtkShell::ui_conceal(UiWindow& w) {
  ui_->require_ui_thread();
  if (!w.revealed) return;
  w.revealed = false;
  set_bounding_shape(w.window, true);
  ui_apply_input_shape(w, w.options.ignore_cursor_events);
  // Still mapped, the window would keep the keys it took: they go back to
  // where they were.
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  const unsigned long before = std::exchange(w.focus_before, 0);
  if (!before || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  if (holds_x_focus(x, GDK_WINDOW_XID(gdk))) {
    XSetInputFocus(x, before, RevertToPointerRoot, CurrentTime);
    // That window may have gone meanwhile.
    if (gdk_x11_display_error_trap_pop(display) == 0) return;
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

// The window manager does not focus a window it does not manage: the window
// takes the X focus itself and gives it back when it is hidden.
void GtkShell::ui_focus_kept(UiWindow& w) {
  ui_->require_ui_thread();
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!w.revealed || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window own = GDK_WINDOW_XID(gdk);
  gdk_x11_display_error_trap_push(display);
  if (!holds_x_focus(x, own)) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    w.focus_before = focus ? focus : PointerRoot;
    XSetInputFocus(x, own, RevertToPointerRoot, CurrentTime);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void GtkShell::ui_destroy(const std::string& label) {
  ui_->require_ui_thread();
  auto it = ui_windows_.find(label);
  if (it == ui_windows_.end()) return;
  std::unique_ptr<UiWindow> w = std::move(it->second);
  ui_windows_.erase(it);
  reloads_.forget(label);
  g_signal_handlers_disconnect_by_data(w->window, w.get());
  g_signal_handlers_disconnect_by_data(w->view, w.get());
  g_signal_handlers_disconnect_by_data(w->content, w.get());
  webkit_user_content_manager_unregister_script_message_handler(w->content, kMessageHandler);
  // GTK destroys a container's children but not its internal ones, and the
  // view keeps one (the text view it reads key bindings with) that it only
  // forgets when it goes: left parented, it and all it holds outlived every
  // window. Destroyed first, it is taken out of the view and freed.
  gtk_container_forall(
      GTK_CONTAINER(w->view), +[](GtkWidget* child, gpointer) { gtk_widget_destroy(child); },
      nullptr);
  gtk_widget_destroy(w->window);
  window_event(label, WindowEventKind::Destroyed);
  // What the window and its view held is freed into the allocator's heap, where
  // it would stay resident: given back to the system a moment later, once
  // WebKit has finished with the page, with one trim pending at most.
  if (trim_timer_ == 0)
    trim_timer_ = g_timeout_add_seconds(
        1,
        +[](gpointer data) -> gboolean {
          static_cast<GtkShell*>(data)->trim_timer_ = 0;
          return_freed_memory();
          return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::window_event(const std::string& label, WindowEventKind kind) {
  ui_->require_ui_thread();
  if (handlers_.window_event) handlers_.window_event(WindowEvent{label, kind});
}

}  // namespace bm::shell::gtk
