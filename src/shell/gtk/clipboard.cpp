/*
 * Puts a PNG, a file list or text on the desktop clipboard and reads an image back as RGBA. PNG
 * and file writes build an Offer that GTK holds and asks for bytes on demand; text is left to
 * GTK's own text support. GTK is touched only on the UI thread, so the methods hand it closures,
 * and a write's Status says just that the work was handed over. Reading takes one of two paths,
 * depending on the calling thread.
 */
#include "shell/gtk/clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <future>

#include "shell/gtk/local_files.hpp"

namespace bm::shell::gtk {

namespace {

// One offer: every target answers with the bytes stored for it.
struct Offer {
  std::vector<std::pair<std::string, std::string>> forms;  // target -> bytes
};

void offer(std::unique_ptr<Offer> data) {
  std::vector<GtkTargetEntry> targets;
  // Each entry carries its position in forms as the info number, which GTK hands back as index
  // when that target is requested.
  for (size_t i = 0; i < data->forms.size(); ++i)
    targets.push_back({data->forms[i].first.data(), 0, static_cast<guint>(i)});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  Offer* raw = data.get();
  // GTK may ask for the bytes long after this function has returned, so the Offer must stay on the
  // heap until the clear function runs. If GTK refuses the offer, data still owns the block and
  // frees it on return.
  bool owned = gtk_clipboard_set_with_data(
      clipboard, targets.data(), static_cast<guint>(targets.size()),
      [](GtkClipboard*, GtkSelectionData* selection, guint index, gpointer p) {
        auto& form = static_cast<Offer*>(p)->forms.at(index);
        gtk_selection_data_set(selection, gdk_atom_intern(form.first.c_str(), FALSE), 8,
                               reinterpret_cast<const guchar*>(form.second.data()),
                               static_cast<gint>(form.second.size()));
      },
      [](GtkClipboard*, gpointer p) { delete static_cast<Offer*>(p); }, raw);
  if (owned) data.release();  // the clear function frees it
}

RgbaBitmap to_rgba(GdkPixbuf* pixbuf) {
  RgbaBitmap image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  image.pixels.resize(image.pixel_count() * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    // Source rows may end in padding, while the output is packed. With 5 RGB pixels and a stride
    // of 16, row 1 starts at source byte 16 but at output byte 20.
    const guchar* row = src + static_cast<size_t>(y) * stride;
    uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * image.width * 4;
    for (uint32_t x = 0; x < image.width; ++x) {
      std::memcpy(out + x * 4, row + x * channels, 3);
      // A pixbuf without an alpha channel becomes fully opaque.
      out[x * 4 + 3] = channels == 4 ? row[x * channels + 3] : 255;
    }
  }
  return image;
}

}  // namespace

std::string uri_list(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) out += file_uri(p) + "\r\n";
  return out;
}

std::string gnome_copied_files(const std::vector<std::filesystem::path>& paths) {
  // The newline goes before each URI, so the text has no trailing one; an empty list gives just
  // "copy".
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + file_uri(p);
  return out;
}

Status GtkClipboardService::set_png(std::vector<uint8_t> png) {
  auto data = std::make_shared<Offer>();
  data->forms.emplace_back("image/png", std::string(png.begin(), png.end()));
  // The closure moves the forms out of the shared block, so it must run no more than once.
  ui_->run_or_post([data] { offer(std::make_unique<Offer>(std::move(*data))); });
  return {};
}

Status GtkClipboardService::set_files(const std::vector<std::filesystem::path>& paths) {
  auto data = std::make_shared<Offer>();
  data->forms.emplace_back("text/uri-list", uri_list(paths));
  data->forms.emplace_back("x-special/gnome-copied-files", gnome_copied_files(paths));
  ui_->run_or_post([data] { offer(std::make_unique<Offer>(std::move(*data))); });
  return {};
}

Status GtkClipboardService::set_text(std::string text) {
  // GTK offers UTF8_STRING, text/plain;charset=utf-8 and the legacy targets,
  // converting where they need another encoding.
  ui_->run_or_post([text = std::move(text)] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
  });
  return {};
}

Result<std::optional<RgbaBitmap>> GtkClipboardService::read_image() {
  using Answer = std::optional<RgbaBitmap>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  if (ui_->on_ui_thread()) {
    // Waiting on the future here would block the very thread that has to fulfil it. This call runs
    // the main loop until the image arrives, so other events may be handled meanwhile.
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!pixbuf) return Answer();
    RgbaBitmap image = to_rgba(pixbuf);
    g_object_unref(pixbuf);
    return Answer(std::move(image));
  }
  ui_->post([promise] {
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          // A C callback cannot capture, so the promise travels as a heap-held shared_ptr. Taking
          // it over first frees it on both paths below. The pixbuf belongs to GTK here and is not
          // unreferenced, unlike the one above.
          std::unique_ptr<std::shared_ptr<std::promise<Answer>>> held(
              static_cast<std::shared_ptr<std::promise<Answer>>*>(data));
          // A clipboard without an image is a successful, empty answer, not an error.
          if (!pixbuf) {
            (*held)->set_value(std::nullopt);
            return;
          }
          (*held)->set_value(to_rgba(pixbuf));
        },
        new std::shared_ptr<std::promise<Answer>>(promise));
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("The clipboard could not be read because the program is stopping");
  }
}

}  // namespace bm::shell::gtk
