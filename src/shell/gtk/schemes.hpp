#pragma once
// The two custom URI schemes of the shared web context:
//   brindlemoor://app/<path>           files of the embedded application
//   brindlemoor-file://localhost/<path> recordings (see local_files.hpp)
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// What pages write for the byte server's origin in their policy.
inline constexpr std::string_view kLoopbackOriginSource = "{loopback-origin}";
// `policy` with every kLoopbackOriginSource replaced by
// http://127.0.0.1:<port>, the byte server of this run.
std::string policy_for_port(std::string_view policy, uint16_t port);

// Registers both schemes (secure, CORS-enabled) on the context before its
// first load. `config` must outlive the context.
void register_schemes(WebKitWebContext* context, const SchemeConfig* config);

}  // namespace bm::shell::gtk
