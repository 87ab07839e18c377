#include "script.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "core/base64.hpp"
#include "desktop_update/config.hpp"

namespace bm::driver {

namespace {

Json window_json(const shell::WindowState& w) {
  return {{"label", w.label},         {"visible", w.visible},    {"focused", w.focused},
          {"minimized", w.minimized}, {"x", w.outer.x},          {"y", w.outer.y},
          {"width", w.outer.width},   {"height", w.outer.height}};
}

screen::Display display_from(const Json& j) {
  screen::Display d;
  d.id = j.value("id", 1u);
  d.name = j.value("name", "Fake Display");
  d.x = j.value("x", 0);
  d.y = j.value("y", 0);
  d.width = j.value("width", 1920u);
  d.height = j.value("height", 1080u);
  d.primary = j.value("primary", false);
  if (j.contains("workArea")) {
    const Json& w = j["workArea"];
    d.work_area = {w.value("x", d.x), w.value("y", d.y), w.value("width", d.width),
                   w.value("height", d.height)};
  } else {
    d.work_area = d.bounds();
  }
  return d;
}

screen::WindowInfo window_from(const Json& j) {
  screen::WindowInfo w;
  w.id = j.value("id", 0u);
  w.title = j.value("title", "");
  w.x = j.value("x", 0);
  w.y = j.value("y", 0);
  w.width = j.value("width", 640u);
  w.height = j.value("height", 480u);
  w.minimized = j.value("minimized", false);
  w.own_process = j.value("ownProcess", false);
  return w;
}

std::optional<screen::FakeOp> fake_op(std::string_view name) {
  using screen::FakeOp;
  static const std::pair<std::string_view, FakeOp> ops[] = {
      {"displays", FakeOp::displays},
      {"display_bounds", FakeOp::display_bounds},
      {"windows", FakeOp::windows},
      {"active_window", FakeOp::active_window},
      {"window_bounds", FakeOp::window_bounds},
      {"pointer", FakeOp::pointer},
      {"cursor_image", FakeOp::cursor_image},
      {"grab", FakeOp::grab}};
  for (auto [n, op] : ops)
    if (n == name) return op;
  return std::nullopt;
}

// Poisons one AppState lock by name, as a task failing inside it would.
bool poison(AppState& s, std::string_view lock) {
#define BM_LOCK(name)         \
  if (lock == #name) {        \
    s.name.poison_for_test(); \
    return true;              \
  }
  BM_LOCK(preview_windows)
  BM_LOCK(selected_capture_id)
  BM_LOCK(startup_warnings)
  BM_LOCK(pending_selection)
  BM_LOCK(region_menu_item)
  BM_LOCK(pending_recording)
  BM_LOCK(last_recording)
  BM_LOCK(stop_menu_item)
  BM_LOCK(cancel_menu_item)
  BM_LOCK(preferences)
  BM_LOCK(delayed_capture)
  BM_LOCK(recording_session)
  BM_LOCK(last_region)
  BM_LOCK(library_lock)
#undef BM_LOCK
  return false;
}

Json error(std::string_view driver, std::string message) {
  return {{"driver", driver}, {"ok", false}, {"error", std::move(message)}};
}

}  // namespace

Json run_script(const App& app, shell::FakeShell& shell, screen::FakeScreen& screen,
                const Json& line, const std::function<void()>& settle) {
  const std::string what = line.value("driver", "");
  const Json ok = {{"driver", what}, {"ok", true}};

  if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(line.value("ms", 0)));
    return ok;
  }
  if (what == "windows") {
    settle();
    Json list = Json::array();
    for (const auto& label : shell.labels())
      if (auto st = shell.state(label)) list.push_back(window_json(*st));
    return {{"driver", what}, {"windows", list}};
  }
  if (what == "tray") {
    settle();
    auto tray = shell.tray_state();
    Json items = Json::array();
    for (const auto& i : tray.menu)
      items.push_back({{"id", i.id}, {"text", i.text}, {"enabled", i.enabled}});
    return {{"driver", what},
            {"created", tray.icon_created},
            {"tooltip", tray.tooltip},
            {"menu", items}};
  }
  if (what == "tray-click") {
    shell.click_tray_icon(line.value("button", "left") == "left"
                              ? shell::TrayIconEventKind::LeftClick
                              : shell::TrayIconEventKind::RightClick);
    return nullptr;
  }
  if (what == "tray-item") {
    shell.choose_tray_item(line.value("id", ""));
    return nullptr;
  }
  if (what == "press") {
    auto shortcut = shell::parse_shortcut(line.value("shortcut", ""));
    if (!shortcut) return error(what, shortcut.error());
    shell.press_shortcut(*shortcut, line.value("state", "pressed") == "released"
                                        ? shell::ShortcutState::Released
                                        : shell::ShortcutState::Pressed);
    return nullptr;
  }
  if (what == "shortcuts") {
    settle();
    Json list = Json::array();
    for (const auto& s : shell.registered_shortcuts()) list.push_back(s.to_string());
    return {{"driver", what}, {"registered", list}};
  }
  if (what == "hold-shortcut") {
    auto shortcut = shell::parse_shortcut(line.value("shortcut", ""));
    if (!shortcut) return error(what, shortcut.error());
    shell.hold_shortcut_elsewhere(*shortcut);
    return ok;
  }
  if (what == "close") {
    const bool closed = shell.request_close(line.value("window", ""));
    return {{"driver", what}, {"closed", closed}};
  }
  if (what == "dialog") {
    const Json& answer = line.contains("answer") ? line["answer"] : Json();
    shell.queue_dialog_answer(answer.is_string()
                                  ? std::optional<std::filesystem::path>(answer.get<std::string>())
                                  : std::nullopt);
    return ok;
  }
  if (what == "fail") {
    shell.inject_failure(line.value("operation", ""), line.value("message", "failed"),
                         line.value("label", ""));
    return ok;
  }
  if (what == "clear-failures") {
    shell.clear_failures();
    return ok;
  }
  if (what == "clipboard") {
    settle();
    auto c = shell.clipboard_content();
    Json files = Json::array();
    for (const auto& f : c.files) files.push_back(f.string());
    Json image = c.image ? Json{{"width", c.image->width}, {"height", c.image->height}} : Json();
    return {{"driver", what},
            {"image", image},
            {"pngBytes", c.png.size()},
            {"files", files},
            {"text", c.text ? Json(*c.text) : Json()}};
  }
  if (what == "clipboard-image") {
    if (line.value("width", 0u) == 0) {
      shell.set_clipboard_image(std::nullopt);
      return ok;
    }
    RgbaBitmap image{line.value("width", 1u), line.value("height", 1u), {}};
    image.pixels.assign(image.pixel_count() * 4, 0);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
      image.pixels[i] = uint8_t(i / 4);
      image.pixels[i + 3] = 255;
    }
    shell.set_clipboard_image(std::move(image));
    return ok;
  }
  if (what == "log") {
    settle();
    return {{"driver", what}, {"calls", shell.call_log()}};
  }
  if (what == "poison") {
    if (!poison(app.state, line.value("lock", ""))) return error(what, "no such lock");
    return ok;
  }
  if (what == "update-config") {
    // The update client's endpoint, key, CA, running version, limits and
    // install root for this run; the shipped executable has no such line.
    auto held = app.resources.update_config.lock();
    if (!held) return error(what, held.error());
    **held = update_config_from_json(line);
    return {{"driver", what}, {"ok", true}};
  }
  if (what == "flag") {
    // Reads an AppState flag, for tests that check a claim or a message.
    const std::string name = line.value("name", "");
    std::atomic<bool>* flag = nullptr;
    if (name == "capture_busy") flag = &app.state.capture_busy;
    if (name == "tray_available") flag = &app.state.tray_available;
    if (name == "stop_shortcut_registered") flag = &app.state.stop_shortcut_registered;
    if (name == "pending_settings") flag = &app.state.pending_settings;
    if (name == "quit_requested") flag = &app.state.quit_requested;
    if (!flag) return error(what, "no such flag");
    if (line.contains("set")) flag->store(line["set"].get<bool>());
    return {{"driver", what}, {"name", name}, {"value", flag->load()}};
  }
  if (what == "recording-clock") {
    if (auto* clock = dynamic_cast<DriverClock*>(app.resources.recording_clock))
      clock->set_fast(line.value("fast", false));
    return ok;
  }
  if (what == "file-size-limit") {
    // Writes past the limit fail with EFBIG (a full disk, as the writers see it).
    ::signal(SIGXFSZ, SIG_IGN);
    const uint64_t bytes = line.value("bytes", uint64_t{0});
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes == 0 ? limit.rlim_max : rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return error(what, "setrlimit failed");
    return ok;
  }
  if (what == "monitor") {
    const Json& m = line.contains("monitor") ? line["monitor"] : Json();
    if (m.is_null()) {
      shell.set_primary_monitor(std::nullopt);
      return ok;
    }
    const Json& area = m.value("workArea", Json::object());
    shell.set_primary_monitor(
        shell::Monitor{Rect{area.value("x", 0), area.value("y", 0), area.value("width", 0u),
                            area.value("height", 0u)},
                       m.value("scale", 1.0)});
    return ok;
  }
  // The fake screen.
  if (what == "displays") {
    std::vector<screen::Display> displays;
    for (const auto& d : line.value("displays", Json::array())) displays.push_back(display_from(d));
    screen.set_displays(std::move(displays));
    return ok;
  }
  if (what == "screen-windows") {
    std::vector<screen::WindowInfo> windows;
    for (const auto& w : line.value("windows", Json::array())) windows.push_back(window_from(w));
    screen.set_windows(std::move(windows));
    return ok;
  }
  if (what == "active-window") {
    const Json& id = line.contains("id") ? line["id"] : Json();
    screen.set_active_window(id.is_number() ? std::optional<uint32_t>(id.get<uint32_t>())
                                            : std::nullopt);
    return ok;
  }
  if (what == "pointer") {
    screen.set_pointer({line.value("x", 0), line.value("y", 0)});
    return ok;
  }
  if (what == "screen-fail") {
    auto op = fake_op(line.value("op", ""));
    if (!op) return error(what, "no such screen operation");
    if (line.contains("message"))
      screen.fail(*op, line["message"].get<std::string>(), line.value("after", 0u));
    else
      screen.clear_failure(*op);
    return ok;
  }
  return error(what, "unknown driver line");
}

}  // namespace bm::driver
