#pragma once
// The CLIPBOARD selection through GtkClipboard. Writes are queued to the UI
// thread; a read waits for it.
#include <memory>

#include "shell/gtk/ui_loop.hpp"
#include "shell/shell.hpp"

namespace bm::shell::gtk {

class GtkClipboardService final : public Clipboard {
 public:
  explicit GtkClipboardService(std::shared_ptr<UiLoop> ui) : ui_(std::move(ui)) {}
  Status set_png(std::vector<uint8_t> png) override;
  Status set_files(const std::vector<std::filesystem::path>& paths) override;
  Status set_text(std::string text) override;
  Result<std::optional<RgbaBitmap>> read_image() override;

 private:
  std::shared_ptr<UiLoop> ui_;
};

// The offered forms of a file list: text/uri-list (CRLF after each URI) and
// x-special/gnome-copied-files ("copy", then one URI a line).
std::string uri_list(const std::vector<std::filesystem::path>& paths);
std::string gnome_copied_files(const std::vector<std::filesystem::path>& paths);

}  // namespace bm::shell::gtk
