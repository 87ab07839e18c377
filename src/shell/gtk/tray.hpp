#pragma once
// The tray: an XEmbed status icon (GtkStatusIcon) with a GTK menu.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/gtk/handlers.hpp"
#include "shell/gtk/ui_loop.hpp"
#include "shell/shell.hpp"

namespace bm::shell::gtk {

class GtkTray final : public Tray {
 public:
  GtkTray(std::shared_ptr<UiLoop> ui, const Handlers& handlers);
  ~GtkTray() override;  // UI thread

  Result<TrayItemHandle> create_item(const TrayItemSpec& spec) override;
  Status create_icon(std::string id, const RgbaBitmap& icon, std::string tooltip,
                     std::vector<TrayItemHandle> menu) override;
  Status set_tooltip(std::string tooltip) override;
  void after_icon_shown(std::function<void()> fn) override;

  struct Ui;

 private:
  void icon_shown();  // UI thread

  std::shared_ptr<UiLoop> ui_;
  const Handlers& handlers_;
  std::mutex mutex_;
  bool icon_created_ = false;
  std::string display_name_;
  std::unique_ptr<Ui> widgets_;  // UI thread only
  // UI thread only: whether the icon has shown (or stopped being waited for),
  // what waits for it, and the wait's time limit.
  bool shown_ = false;
  std::vector<std::function<void()>> after_shown_;
  unsigned shown_timeout_ = 0;
};

// Whether a tray host owns _NET_SYSTEM_TRAY_S<screen> on the display named
// `display_name` (a connection of its own, so any thread may ask).
bool tray_host_present(const std::string& display_name);

}  // namespace bm::shell::gtk
