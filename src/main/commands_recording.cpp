#include "main/command_rows.hpp"

namespace bm {

std::vector<CommandSpec> recording_commands() { return {}; }

}  // namespace bm
