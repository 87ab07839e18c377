#pragma once
// Editor hand-off, the capture task and window events.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "core/result.hpp"
#include "shell/runtime.hpp"

namespace bm {

shell::Task<Status> open_editor_on_capture(App app, std::optional<std::string> id);
Result<std::optional<std::string>> selected_capture(const App& app);
shell::Task<void> run_capture_task(App app, std::string mode);
// The capture task after the settle that a closed tray menu asks for.
shell::Task<void> run_capture_after_menu(App app, std::string mode);
shell::CloseAction on_window_event(const App& app, const shell::WindowEvent& event);

}  // namespace bm
