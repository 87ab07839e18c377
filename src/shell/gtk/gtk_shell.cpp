// The GTK shell's set-up, main loop and exit.
#include "shell/gtk/gtk_shell.hpp"

#include <cstdlib>
#include <filesystem>

#include "shell/gtk/gtk_shell_internal.hpp"

namespace bm::shell::gtk {

namespace fs = std::filesystem;

namespace {
constexpr auto kByteAnswerExpiry = std::chrono::seconds(10);
}  // namespace

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

Status GtkShell::init() {
  ui_->require_ui_thread();
  auto server =
      ByteServer::start(kAppOrigin, kByteAnswerExpiry, options_.library_dir / "recordings");
  if (!server) return fail(server.error());
  bytes_ = std::move(*server);
  // The pages may reach this run's byte server and no other local port.
  schemes_ = {options_.assets, policy_for_port(options_.content_security_policy, bytes_->port()),
              options_.library_dir / "recordings"};
  // Ephemeral: the pages keep nothing on disk between runs.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!options_.web_extension_dir.empty())
    webkit_web_context_set_web_extensions_directory(context_, options_.web_extension_dir.c_str());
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
  ui_->require_ui_thread();
  ui_->stop();
  handlers_ = {};  // the back end hears nothing from a shell going away
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  while (!ui_windows_.empty()) {
    std::string label = ui_windows_.begin()->first;
    ui_destroy(label);
  }
  if (trim_timer_ != 0) g_source_remove(trim_timer_);
  if (icon_) g_object_unref(icon_);
  if (settings_) g_object_unref(settings_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

int GtkShell::run() {
  ui_->require_ui_thread();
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

}  // namespace bm::shell::gtk

namespace bm::shell {

std::filesystem::path web_extension_folder(const std::filesystem::path& executable) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(executable, ec);
  return (ec ? executable : resolved).parent_path() / kWebExtensionFolder;
}

Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellOptions options) {
  gdk_set_allowed_backends("x11");
  // GDK opens GLX at start-up to choose its visuals, which loads the GL
  // driver (software GL and its compiler here) before the tray icon can show,
  // a few hundred milliseconds on a busy machine. No window of ours draws with
  // GL: the views render without hardware acceleration. GDK reads the switch
  // only while it starts, and nothing started from here inherits it.
  const bool gl_chosen = std::getenv("GDK_GL") != nullptr;
  if (!gl_chosen) ::setenv("GDK_GL", "disable", 1);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!gl_chosen) ::unsetenv("GDK_GL");
  if (!opened) return fail("Could not open the X display");
  auto shell = std::make_unique<gtk::GtkShell>(std::move(options));
  if (auto status = shell->init(); !status) return fail(status.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace bm::shell
