// Rows for the editor hand-off, preferences and start-up warnings.
#include "main/command_rows.hpp"
#include "main/editor.hpp"
#include "main/settings.hpp"
#include "main/startup.hpp"
#include "main/tray.hpp"
#include "preferences/preferences.hpp"

namespace bm {

namespace {

// Binds the editor, preference, shortcut and start-up warning commands to their functions. Bodies
// that may have no text to give share one helper, which answers null for absence, so a page can
// tell it from an error or an empty string. Errors are returned before any result is unwrapped.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

}  // namespace

std::vector<CommandSpec> shell_commands() {
  using namespace args;
  std::vector<CommandSpec> rows;
  rows.push_back(async_command(
      "open_editor",
      [](const App& app, const CallContext&, std::optional<std::string> id) {
        return open_editor_on_capture(app, std::move(id));
      },
      arg<OptString>("id")));
  rows.push_back(
      sync_command("selected_capture", [](const App& app, const CallContext&) -> Result<Json> {
        auto id = selected_capture(app);
        if (!id) return fail(id.error());
        return optional_text(*id);
      }));
  rows.push_back(
      sync_command("get_preferences", [](const App& app, const CallContext&) -> Result<Json> {
        auto prefs = current_preferences(app.state);
        if (!prefs) return fail(prefs.error());
        return preferences_to_json(*prefs);
      }));
  rows.push_back(sync_command(
      "update_preferences",
      [](const App& app, const CallContext&, Preferences next) -> Result<Json> {
        // The answer is built from what update_preferences returns, not from the `next` value sent
        // in, so the page should take the reply as the current state.
        auto stored = update_preferences(app, std::move(next));
        if (!stored) return fail(stored.error());
        return preferences_to_json(*stored);
      },
      arg<Object<Preferences, read_preferences_value>>("preferences")));
  rows.push_back(async_command("choose_save_directory",
                               [](const App& app, const CallContext&) -> shell::Task<Result<Json>> {
                                 // Picking a directory runs on a blocking thread, so the body can
                                 // wait for the choice without holding up the thread that started
                                 // it. The closure keeps its own copy of the app handle.
                                 auto job = [app] { return pick_save_directory(app); };
                                 auto chosen = co_await app.runtime.run_blocking(std::move(job));
                                 if (!chosen) co_return fail(chosen.error());
                                 co_return optional_text(*chosen);
                               }));
  rows.push_back(sync_command("region_shortcut",
                              [](const App& app, const CallContext&) -> Result<std::string> {
                                return region_shortcut_label(app);
                              }));
  rows.push_back(
      sync_command("startup_warning", [](const App& app, const CallContext&) -> Result<Json> {
        auto text = startup_warning(app);
        if (!text) return fail(text.error());
        return optional_text(*text);
      }));
  rows.push_back(sync_command(
      "set_shortcuts_paused",
      [](const App& app, const CallContext& context, bool paused) -> Result<Json> {
        // The pause is set together with the calling window's label, taken from the call context.
        // Success carries no value, so null is returned.
        if (auto set = set_shortcuts_paused(app, context.window_label, paused); !set)
          return fail(set.error());
        return Json();
      },
      arg<Bool>("paused")));
  rows.push_back(
      sync_command("take_pending_settings", [](const App& app, const CallContext&) -> Result<bool> {
        // Reads and clears the flag in one step, so a pending request is handed out once: if it
        // was set, the first call gets true and the next false until it is set again.
        return app.state.tray.pending_settings.exchange(false);
      }));
  return rows;
}

}  // namespace bm
