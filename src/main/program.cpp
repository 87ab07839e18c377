// brindlemoor-capture: the real program on GTK, WebKitGTK and X11.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/paths.hpp"
#include "assets/assets.hpp"
#include "desktop_update/bundle.hpp"
#ifdef BM_UPDATE_TEST_HOOKS
#include <cstdlib>

#include "desktop_update/config.hpp"
#endif
#include "main/entry.hpp"
#include "main/startup.hpp"
#include "media/png.hpp"
#include "screen/x11/x11_screen.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/single_instance.hpp"

namespace bm {
namespace {

struct AppContext {
  shell::GtkShellOptions shell;
  std::vector<std::string> warnings;
};

// The web-process extension ships beside the executable; without it the
// pages still work, only slower, so its absence is a warning.
void find_web_extension(AppContext& context) {
  const std::filesystem::path folder = shell::web_extension_folder("/proc/self/exe");
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder / shell::kWebExtensionFile, ec)) {
    context.shell.web_extension_dir = folder;
    return;
  }
  context.warnings.push_back(fmt::format(
      "Fast page transfers unavailable: {} is missing. Captures and edits open more slowly.",
      (folder / shell::kWebExtensionFile).string()));
}

// Everything built into the executable: the asset lookup, the policy and the
// application icon.
Result<AppContext> build_app_context() {
  AppContext context;
  context.shell.assets = [](std::string_view path) -> std::optional<shell::Asset> {
    const assets::Entry* entry = assets::find(path);
    if (!entry) return std::nullopt;
    auto bytes = assets::load(path);
    if (!bytes) return std::nullopt;
    return shell::Asset{std::move(*bytes), std::string(entry->media_type)};
  };
  context.shell.content_security_policy = std::string(assets::content_security_policy());
  auto library = data_dir();
  if (!library) return fail(library.error());
  context.shell.library_dir = *library;
  context.shell.product_name = kProductName;
  find_web_extension(context);
  if (auto png = assets::load("/capture-icon.png")) {
    if (auto icon = media::decode_png(
            *png, {.max_width = 1024, .max_height = 1024, .max_alloc_bytes = 16u << 20}))
      context.shell.window_icon = std::move(*icon);
  }
  return context;
}

// The configuration is built on a thread of its own with an 8 MiB stack,
// whatever limit the main thread was started with.
Result<AppContext> build_on_large_stack() {
  struct Job {
    Result<AppContext> result = fail("not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        static_cast<Job*>(arg)->result = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

std::atomic<const App*> running_app{nullptr};
std::atomic<shell::Shell*> running_shell{nullptr};

}  // namespace
}  // namespace bm

int main(int argc, char** argv) {
  using namespace bm;
  // The bundle contract (probe, relauncher) runs before the single-instance
  // check and GTK, so a relaunch never meets the dying instance.
  if (auto code = run_bundle_mode(argc, argv)) return *code;
  const std::vector<std::string> arguments(argv, argv + argc);

  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  auto role = shell::acquire_single_instance(
      kAppIdentifier, arguments, cwd,
      [](std::vector<std::string> forwarded, std::string working_directory) {
        shell::Shell* shell = running_shell.load();
        if (!shell) return;
        shell->post([forwarded = std::move(forwarded), working_directory] {
          if (const App* app = running_app.load())
            on_second_instance(*app, forwarded, working_directory);
        });
      });
  if (!role) {
    const shell::InstanceFailure& failure = role.error();
    if (failure.running)
      std::fprintf(stderr,
                   "Brindlemoor Capture is already running but did not take this start: %s\n",
                   failure.reason.c_str());
    else
      std::fprintf(stderr,
                   "Brindlemoor Capture cannot start: it has no private place to meet its other "
                   "starts: %s\n",
                   failure.reason.c_str());
    return 1;
  }
  if (*role == shell::InstanceRole::Forwarded) return 0;

  auto context = build_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "Brindlemoor Capture could not build its configuration: %s\n",
                 context.error().c_str());
    return 101;
  }
  std::filesystem::path library_root = context->shell.library_dir;
  std::vector<std::string> warnings = std::move(context->warnings);
  auto shell = shell::make_gtk_shell(std::move(context->shell));
  if (!shell) {
    std::fprintf(stderr, "Brindlemoor Capture could not start: %s\n", shell.error().c_str());
    return 101;
  }
  auto screen = screen::open_x11_screen();
  if (!screen) {
    std::fprintf(stderr, "Brindlemoor Capture could not start: %s\n", screen.error().c_str());
    return 101;
  }
  running_shell = shell->get();

  RunOptions options;
  options.on_ready = [](const App& app) { running_app = &app; };
  // The library the shell serves files from is the App's own.
  options.library_root = std::move(library_root);
  options.startup_warnings = std::move(warnings);
#ifdef BM_UPDATE_TEST_HOOKS
  // Only the test variant of the executable reads this; the shipped one has
  // no way to change where updates come from.
  if (const char* given = std::getenv("BM_TEST_UPDATE_CONFIG"))
    if (auto line = parse_json(given)) options.update_config = update_config_from_json(*line);
#endif
  const int code = run_application(**shell, **screen, arguments, options);
  running_app = nullptr;
  running_shell = nullptr;
  shell::release_single_instance();
  return code;
}
