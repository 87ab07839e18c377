#include "main/command_rows.hpp"

namespace bm {

std::vector<CommandSpec> update_commands() { return {}; }

}  // namespace bm
