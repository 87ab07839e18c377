#pragma once
// The rows of the command table, grouped by the subsystem whose work they do.
#include <vector>

#include "main/command_table.hpp"

namespace bm {

std::vector<CommandSpec> shell_commands();      // editor hand-off, preferences, warnings
std::vector<CommandSpec> library_commands();    // captures, storage, projects
std::vector<CommandSpec> capture_commands();    // capture, selection, previews
std::vector<CommandSpec> scrolling_commands();  // scrolling capture
std::vector<CommandSpec> recording_commands();  // screen recording
std::vector<CommandSpec> update_commands();     // self-update

}  // namespace bm
