#pragma once
// The built-in configuration that is not web content: the "main" window.
#include "shell/shell.hpp"

namespace bm {

shell::WindowOptions main_window_options();

}  // namespace bm
