#pragma once
// The one window capability: which window labels may use the shell's own page
// operations (events, hiding their window, dragging files out).
#include <string_view>

namespace bm::shell::gtk {

// Whole-label match, case-sensitive; "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// True when the label matches one of the program's eight window patterns.
bool window_may_use_shell(std::string_view label);

}  // namespace bm::shell::gtk
