#pragma once
#include "app/app.hpp"

namespace bm {

// Shows, unminimises and focuses "main" when it exists; each step is tried
// even when the one before failed.
void show_main_window(const App& app);

}  // namespace bm
