// Dragging files out of a window: only regular files of the library leave,
// as file URIs, with the press that began the drag.
#include <filesystem>

#include "shell/gtk/gtk_shell_internal.hpp"
#include "shell/gtk/local_files.hpp"

namespace bm::shell::gtk {

namespace fs = std::filesystem;

Status GtkShell::start_drag(UiWindow& w, const Json& args) {
  ui_->require_ui_thread();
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
