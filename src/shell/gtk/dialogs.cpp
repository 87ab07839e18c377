/*
 * Shows GTK file choosers for saving, opening and picking a folder, and returns the chosen path to
 * a caller that blocks meanwhile. Each public method fills a Request and passes it to run(), which
 * posts the building of the dialog to the UI thread and waits on a future. The dialog's response
 * handler fulfils the promise and destroys the dialog. An empty answer means that the user chose
 * nothing.
 */
#include "shell/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <future>

namespace bm::shell::gtk {

namespace fs = std::filesystem;

namespace {

using Answer = std::optional<fs::path>;

struct Request {
  std::string title;
  GtkFileChooserAction action;
  // Not copied, and read later on the UI thread, so it must outlive the call; the callers below
  // pass string literals.
  const char* accept;
  std::optional<fs::path> directory;
  std::string file_name;
  std::vector<FileFilter> filters;
};

// "png" -> "*.[pP][nN][gG]": GTK 3 patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Characters that are not letters pass through unchanged: "mp4" becomes "*.[mM][pP]4".
  std::string pattern = "*.";
  for (char c : extension) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Where a save dialog opens when the caller names no folder: the user's
// pictures folder (XDG_PICTURES_DIR of user-dirs.dirs), else the home folder.
// Left to GTK it is the working directory, often "/" for a program started
// from a menu or at login.
fs::path default_save_folder() {
  // With an error_code, is_directory() returns false instead of throwing when the folder is
  // missing or unreadable, and the home folder is used.
  std::error_code error;
  if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
      pictures && *pictures && fs::is_directory(pictures, error))
    return pictures;
  return g_get_home_dir();
}

GtkWidget* build(const Request& r) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(r.title.c_str(), nullptr, r.action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, r.accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (r.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // GTK asks about an existing file before it emits the accept response, so an accepted path has
    // already been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!r.file_name.empty()) gtk_file_chooser_set_current_name(chooser, r.file_name.c_str());
  }
  // A folder named by the caller wins for every action. Without one, only a save dialog gets a
  // default; the others keep GTK's own choice.
  if (r.directory)
    gtk_file_chooser_set_current_folder(chooser, r.directory->c_str());
  else if (r.action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_current_folder(chooser, default_save_folder().c_str());
  for (const auto& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  return dialog;
}

Answer chosen(GtkWidget* dialog, int response) {
  // Cancel, Escape and closing the window all arrive as other response codes and count as no
  // choice.
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // GTK gives no name when the selection has no local path.
  if (!name) return std::nullopt;
  fs::path path(name);
  g_free(name);
  return path;
}

Result<Answer> run(UiLoop& ui, Request request) {
  // The UI thread keeps running while the dialog is open; this thread (of the
  // blocking pool) waits. On the UI thread the wait would never end.
  ui.require_other_thread();
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  ui.post([promise, request = std::move(request)] {
    GtkWidget* dialog = build(request);
    // The handler is a plain C function, so it reaches the promise through this heap-held
    // shared_ptr. The closure's destroy function deletes it once the handler is disconnected,
    // which destroying the dialog brings about.
    auto* held = new std::shared_ptr<std::promise<Answer>>(promise);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          auto& p = *static_cast<std::shared_ptr<std::promise<Answer>>*>(data);
          // The path is read from the chooser, so this must come before the destroy. Destroying
          // the dialog in the same handler also keeps a second response from setting the promise
          // again, which would throw.
          p->set_value(chosen(GTK_WIDGET(d), response));
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        held,
        [](gpointer data, GClosure*) {
          delete static_cast<std::shared_ptr<std::promise<Answer>>*>(data);
        },
        GConnectFlags{});
    // Showing the dialog does not wait for the user: the closure returns to the main loop, and the
    // answer comes through the signal.
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("The dialog was closed because the program is stopping");
  }
}

}  // namespace

Result<Answer> GtkDialogs::save_file(const SaveDialog& d) {
  return run(*ui_,
             {d.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", d.directory, d.file_name, d.filters});
}

Result<Answer> GtkDialogs::open_file(const OpenDialog& d) {
  // The empty file name is unused here, since build() sets a name only for the save action.
  return run(*ui_, {d.title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", d.directory, "", d.filters});
}

Result<Answer> GtkDialogs::pick_folder(std::string title, std::optional<fs::path> directory) {
  return run(*ui_, {std::move(title),
                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                    "_Select",
                    std::move(directory),
                    "",
                    {}});
}

}  // namespace bm::shell::gtk
