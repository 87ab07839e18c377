#pragma once
// The {"driver": ...} lines that script the in-memory platform.
#include <functional>

#include "app/app.hpp"
#include "core/json.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"

namespace bm::driver {

// Runs one driver line; the reply line, or null for none. `settle` waits for
// every pending answer and the UI queue.
Json run_script(const App& app, shell::FakeShell& shell, screen::FakeScreen& screen,
                const Json& line, const std::function<void()>& settle);

}  // namespace bm::driver
