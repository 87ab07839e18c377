/*
 * Joins the rows of the command groups into one table and hands each page call to the row bearing
 * its name. invoke_handler passes the shared table to dispatch, which looks up the row and moves
 * the request into its run function.
 */
#include "main/command_table.hpp"

#include <algorithm>

#include "main/command_rows.hpp"

namespace bm {

namespace detail {
std::string panic_text(std::exception_ptr error) {
  return shell::detail::panic_text(shell::detail::next_task_id(), error);
}
}  // namespace detail

std::span<const CommandSpec> command_table() {
  // Built once, on the first call, and not changed afterwards, so spans of it and pointers from
  // find_command stay valid.
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> all;
    for (auto rows : {shell_commands, library_commands, capture_commands, scrolling_commands,
                      recording_commands, update_commands}) {
      auto part = rows();
      all.insert(all.end(), std::make_move_iterator(part.begin()),
                 std::make_move_iterator(part.end()));
    }
    return all;
  }();
  return table;
}

// A linear scan in which the first match wins, so a second row with the same name would never be
// reached.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  // Byte for byte, whole length: "list_Captures" and "list_captures " are unknown.
  auto it = std::ranges::find(table, name, &CommandSpec::name);
  return it == table.end() ? nullptr : &*it;
}

const CommandSpec* find_command(std::string_view name) {
  return find_command(command_table(), name);
}

bool dispatch(std::span<const CommandSpec> table, const App& app, shell::CommandRequest request) {
  const CommandSpec* spec = find_command(table, request.command);
  if (!spec) return false;
  spec->run(app, std::move(request));
  return true;
}

bool invoke_handler(const App& app, shell::CommandRequest request) {
  return dispatch(command_table(), app, std::move(request));
}

}  // namespace bm
