#pragma once
// Launch at login: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/BrindlemoorCapture.desktop, whose Exec line
// names the running executable.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace bm {

Status set_launch_at_login(bool enable);
std::filesystem::path autostart_entry_path_or_empty();

// The Exec value for one program path: quoted and escaped by the Desktop
// Entry rules (quoting, then the string escapes, and %% for a literal %).
std::string desktop_exec_value(const std::string& program);
std::string autostart_entry_text(const std::string& program);

// Tests point the entry at another program than /proc/self/exe.
void set_executable_for_test(std::optional<std::filesystem::path> path);

}  // namespace bm
