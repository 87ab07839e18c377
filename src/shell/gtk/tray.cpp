#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; Status below is bm::Status

#include <gtk/gtk.h>

#include "shell/gtk/tray.hpp"

#include <fmt/format.h>

#include <utility>

namespace bm::shell::gtk {

namespace {

// A menu item: its text and state live here under a lock so any thread can
// change them; the widget follows on the UI thread.
class GtkTrayItem final : public TrayItem, public std::enable_shared_from_this<GtkTrayItem> {
 public:
  GtkTrayItem(std::shared_ptr<UiLoop> ui, const Handlers& handlers, TrayItemSpec spec)
      : ui_(std::move(ui)), handlers_(handlers), spec_(std::move(spec)) {}

  ~GtkTrayItem() override {
    // The menu may keep the widget; its signal only holds a weak reference.
    if (GtkWidget* widget = widget_) ui_->run_or_post([widget] { g_object_unref(widget); });
  }

  const std::string& id() const override { return spec_.id; }

  Status set_text(std::string text) override {
    {
      std::lock_guard lock(mutex_);
      spec_.text = std::move(text);
    }
    refresh();
    return {};
  }

  Status set_enabled(bool enabled) override {
    {
      std::lock_guard lock(mutex_);
      spec_.enabled = enabled;
    }
    refresh();
    return {};
  }

  // UI thread.
  GtkWidget* widget() {
    ui_->require_ui_thread();
    if (!widget_) {
      widget_ = gtk_menu_item_new_with_label("");
      g_object_ref_sink(widget_);
      using Weak = std::weak_ptr<GtkTrayItem>;
      g_signal_connect_data(
          widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto item = static_cast<Weak*>(data)->lock();
            if (item && item->handlers_.tray_menu) item->handlers_.tray_menu(item->spec_.id);
          }),
          new Weak(weak_from_this()),
          [](gpointer data, GClosure*) { delete static_cast<Weak*>(data); }, GConnectFlags{});
      apply();
      gtk_widget_show(widget_);
    }
    return widget_;
  }

 private:
  void refresh() {
    ui_->run_or_post([self = shared_from_this()] { self->apply(); });
  }
  void apply() {
    ui_->require_ui_thread();
    if (!widget_) return;
    std::lock_guard lock(mutex_);
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), spec_.text.c_str());
    gtk_widget_set_sensitive(widget_, spec_.enabled);
  }

  std::shared_ptr<UiLoop> ui_;
  const Handlers& handlers_;
  std::mutex mutex_;
  TrayItemSpec spec_;
  GtkWidget* widget_ = nullptr;
};

}  // namespace

struct GtkTray::Ui {
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<TrayItemHandle> items;

  ~Ui() {
    if (icon) g_object_unref(icon);
    if (menu) gtk_widget_destroy(menu);
  }
};

bool tray_host_present(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return false;
  std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(display));
  Atom selection = XInternAtom(display, name.c_str(), False);
  bool present = XGetSelectionOwner(display, selection) != None;
  XCloseDisplay(display);
  return present;
}

GtkTray::GtkTray(std::shared_ptr<UiLoop> ui, const Handlers& handlers)
    : ui_(std::move(ui)), handlers_(handlers) {
  if (GdkDisplay* display = gdk_display_get_default())
    display_name_ = gdk_display_get_name(display);
}

GtkTray::~GtkTray() {
  if (widgets_ && widgets_->icon) g_signal_handlers_disconnect_by_data(widgets_->icon, this);
  if (shown_timeout_ != 0) g_source_remove(shown_timeout_);
}

namespace {

// After every event and piece of work pending now: the tray host's replies
// and the icon's first paint go first.
void run_when_idle(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A tray host that has not taken the icon in by then is not waited for.
constexpr guint kShownWaitMs = 1000;

}  // namespace

void GtkTray::after_icon_shown(std::function<void()> fn) {
  ui_->run_or_post([this, fn = std::move(fn)]() mutable {
    // Calls reach the UI thread in order, so an icon asked for earlier exists here.
    if (shown_ || !widgets_)
      run_when_idle(std::move(fn));
    else
      after_shown_.push_back(std::move(fn));
  });
}

void GtkTray::icon_shown() {
  ui_->require_ui_thread();
  if (shown_) return;
  shown_ = true;
  if (shown_timeout_ != 0) g_source_remove(shown_timeout_);
  shown_timeout_ = 0;
  for (auto& fn : std::exchange(after_shown_, {})) run_when_idle(std::move(fn));
}

Result<TrayItemHandle> GtkTray::create_item(const TrayItemSpec& spec) {
  auto item = std::make_shared<GtkTrayItem>(ui_, handlers_, spec);
  ui_->run_or_post([item] { item->widget(); });
  return item;
}

Status GtkTray::create_icon(std::string id, const RgbaBitmap& icon, std::string tooltip,
                            std::vector<TrayItemHandle> menu) {
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != icon.pixel_count() * 4)
    return fail("The tray icon image is empty");
  {
    std::lock_guard lock(mutex_);
    if (icon_created_) return fail("The tray icon exists already");
    if (!tray_host_present(display_name_))
      return fail("No system tray is running on this desktop (no owner of _NET_SYSTEM_TRAY_S0)");
    icon_created_ = true;
  }
  auto pixels = std::make_shared<RgbaBitmap>(icon);
  ui_->run_or_post([this, id = std::move(id), pixels, tooltip = std::move(tooltip),
                    menu = std::move(menu)]() mutable {
    auto ui = std::make_unique<Ui>();
    auto* copy = new RgbaBitmap(std::move(*pixels));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        copy->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(copy->width),
        static_cast<int>(copy->height), static_cast<int>(copy->width * 4),
        [](guchar*, gpointer data) { delete static_cast<RgbaBitmap*>(data); }, copy);
    ui->icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    // Named on its X window, the tray reads it there: gtk_status_icon_set_name
    // unrealizes the icon's window, made as the icon was, and realizes it
    // again, and the answer to a resize asked of the first window then thawed
    // the second's updates once too often (a GDK critical at many starts).
    if (const guint32 xid = gtk_status_icon_get_x11_window_id(ui->icon)) {
      XClassHint hint{const_cast<char*>(id.c_str()), const_cast<char*>(id.c_str())};
      XSetClassHint(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), xid, &hint);
    }
    gtk_status_icon_set_title(ui->icon, tooltip.c_str());
    gtk_status_icon_set_tooltip_text(ui->icon, tooltip.c_str());
    ui->menu = gtk_menu_new();
    g_object_ref_sink(ui->menu);
    for (auto& handle : menu) {
      if (auto* item = dynamic_cast<GtkTrayItem*>(handle.get()))
        gtk_menu_shell_append(GTK_MENU_SHELL(ui->menu), item->widget());
    }
    ui->items = std::move(menu);
    // A left click acts on its release; the press of a double click reports
    // DoubleClick; the right button opens the menu the usual way.
    g_signal_connect(
        ui->icon, "button-press-event",
        G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) {
          auto* tray = static_cast<GtkTray*>(self);
          if (event->button == 1 && event->type == GDK_2BUTTON_PRESS && tray->handlers_.tray_icon)
            tray->handlers_.tray_icon(TrayIconEventKind::DoubleClick);
          return FALSE;
        }),
        this);
    g_signal_connect(ui->icon, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) {
                       auto* tray = static_cast<GtkTray*>(self);
                       if (event->button == 1 && tray->handlers_.tray_icon)
                         tray->handlers_.tray_icon(TrayIconEventKind::LeftClick);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(
        ui->icon, "popup-menu",
        G_CALLBACK(+[](GtkStatusIcon* status, guint button, guint time, gpointer self) {
          auto* tray = static_cast<GtkTray*>(self);
          gtk_menu_popup(GTK_MENU(tray->widgets_->menu), nullptr, nullptr,
                         gtk_status_icon_position_menu, status, button, time);
          if (tray->handlers_.tray_icon) tray->handlers_.tray_icon(TrayIconEventKind::RightClick);
        }),
        this);
    g_signal_connect(ui->icon, "notify::embedded",
                     G_CALLBACK(+[](GtkStatusIcon* status, GParamSpec*, gpointer self) {
                       if (gtk_status_icon_is_embedded(status))
                         static_cast<GtkTray*>(self)->icon_shown();
                     }),
                     this);
    shown_timeout_ = g_timeout_add(
        kShownWaitMs,
        +[](gpointer self) {
          auto* tray = static_cast<GtkTray*>(self);
          tray->shown_timeout_ = 0;  // this source ends with the call
          tray->icon_shown();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_status_icon_set_visible(ui->icon, TRUE);
    widgets_ = std::move(ui);
  });
  return {};
}

Status GtkTray::set_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(mutex_);
    if (!icon_created_) return fail("There is no tray icon");
  }
  ui_->run_or_post([this, tooltip = std::move(tooltip)] {
    if (!widgets_) return;
    gtk_status_icon_set_tooltip_text(widgets_->icon, tooltip.c_str());
    gtk_status_icon_set_title(widgets_->icon, tooltip.c_str());
  });
  return {};
}

}  // namespace bm::shell::gtk
