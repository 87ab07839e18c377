#pragma once
// File chooser dialogs, run on the UI thread while the calling pool thread
// waits for the answer.
#include <memory>

#include "shell/gtk/ui_loop.hpp"
#include "shell/shell.hpp"

namespace bm::shell::gtk {

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::shared_ptr<UiLoop> ui) : ui_(std::move(ui)) {}
  Result<std::optional<std::filesystem::path>> save_file(const SaveDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> open_file(const OpenDialog& dialog) override;
  Result<std::optional<std::filesystem::path>> pick_folder(
      std::string title, std::optional<std::filesystem::path> directory) override;

 private:
  std::shared_ptr<UiLoop> ui_;
};

}  // namespace bm::shell::gtk
