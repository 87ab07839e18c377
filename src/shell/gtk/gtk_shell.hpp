#pragma once
// The shell on GTK 3, WebKitGTK 4.1 and X11.
//
// Every window is a GtkWindow holding one WebKitWebView; all views share one
// ephemeral web context. Pages load brindlemoor://app/<url>, served from the
// asset lookup with the content security policy as a response header.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitmap.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

namespace bm::shell {

// One file of the embedded application.
struct Asset {
  std::vector<uint8_t> bytes;
  std::string media_type;  // "text/html; charset=utf-8"
};

// "/index.html" -> the file; absent when there is none.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

struct GtkShellOptions {
  AssetLookup assets;
  // "{loopback-origin}" in it stands for the byte server's origin of the run.
  std::string content_security_policy;
  // The library folder (data_dir()): files dragged out of a window must lie in
  // it, and its "recordings" folder is what the local-file protocol serves.
  std::filesystem::path library_dir;
  // The application icon: every window's icon, and default_window_icon().
  std::optional<RgbaBitmap> window_icon;
  // The folder holding the web-process extension that passes raw answers to
  // the pages (web_extension_folder()); empty: none. Without it they go over
  // loopback HTTP.
  std::filesystem::path web_extension_dir;
  // The title of the messages a page asks for (alert, confirm).
  std::string product_name;
};

// The program keeps its web-process extension here, relative to the folder
// of its own executable: the same in the build tree and in a bundle.
inline constexpr const char* kWebExtensionFolder = "lib/web-extensions";
inline constexpr const char* kWebExtensionFile = "brindlemoor-page-bytes.so";

// kWebExtensionFolder beside `executable` (its links resolved).
std::filesystem::path web_extension_folder(const std::filesystem::path& executable);

// Initialises GTK on the calling thread, which becomes the UI thread; run()
// must be called on it. Fails when no X display can be opened.
Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellOptions options);

}  // namespace bm::shell
