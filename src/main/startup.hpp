#pragma once
// Start-up, launch switches, start-up warnings and quit.
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/main_window.hpp"
#include "core/result.hpp"

namespace bm {

// Runs once on the UI thread when the event loop is ready. An error stops the
// program ("Failed to setup app: {}").
Status setup_app(const App& app, const std::vector<std::string>& arguments);

// Each time the main window's page has finished loading: makes both countdown
// windows (hidden) unless they are there, so that their pages are loaded
// before a countdown shows them. They join the main page's web process, and
// only once its first load is over: views joined to it before then left it
// on about:blank at times.
void on_main_page_loaded(const App& app);

void push_startup_warning(const App& app, std::string text);
// The warning lines joined with "\n", or absent; reading does not clear them.
Result<std::optional<std::string>> startup_warning(const App& app);

// Acts on the first recognised switch after the executable: --quit, --editor,
// --region, --screen, --window (compared whole and case-sensitively).
void handle_launch_arguments(const App& app, const std::vector<std::string>& arguments);
void on_second_instance(const App& app, const std::vector<std::string>& arguments,
                        std::string_view working_directory);

// "region", "screen" or "window": a detached capture task.
void start_capture_by_mode(const App& app, std::string mode);
// The same from an item of the tray menu, once what the closed menu covered
// has had the time to be drawn again that hidden windows of ours get.
void start_capture_from_menu(const App& app, std::string mode);
void request_quit(const App& app);

// Removes the leftovers of unfinished or damaged recordings.
Status clean_recordings_folder(const App& app);

}  // namespace bm
