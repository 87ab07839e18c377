#pragma once
// The two custom URI schemes of the shared web context:
//   brindlemoor://app/<path>           files of the embedded application
//   brindlemoor-file://localhost/<path> recordings (see local_files.hpp)
#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_shell.hpp"

namespace bm::shell::gtk {

inline constexpr const char* kAppScheme = "brindlemoor";
inline constexpr const char* kAppOrigin = "brindlemoor://app";

struct SchemeConfig {
  AssetLookup assets;
  std::string content_security_policy;
  std::filesystem::path recordings;
};

// Registers both schemes (secure, CORS-enabled) on the context before its
// first load. `config` must outlive the context.
void register_schemes(WebKitWebContext* context, const SchemeConfig* config);

}  // namespace bm::shell::gtk
