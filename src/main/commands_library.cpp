#include "main/command_rows.hpp"

namespace bm {

std::vector<CommandSpec> library_commands() { return {}; }

}  // namespace bm
