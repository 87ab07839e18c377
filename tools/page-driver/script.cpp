/*
 * Carries out the driver lines that script the in-memory shell and screen and reach into the
 * running program's state. run_script looks the line's name up in a table and calls the matching
 * verb with a Line, which bundles references to everything a verb may touch. Verbs that report
 * shell state call settle first, so the report includes the effects of the commands sent before
 * it. Verbs that set something up act at once and reply ok, while simulated user input replies
 * with null, which means no output line. The caller runs lines one after another on its reader
 * thread, so a slow verb holds back the lines behind it.
 */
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

// Position and size are read before the work area, because the work area falls back on them.
screen::Display display_from(const Json& j) {
  screen::Display d;
  // The type of the default decides the type that value returns, hence the u on ids and sizes.
  d.id = j.value("id", 1u);
  d.name = j.value("name", "Fake Display");
  d.x = j.value("x", 0);
  d.y = j.value("y", 0);
  d.width = j.value("width", 1920u);
  d.height = j.value("height", 1080u);
  // No display is primary unless its entry says so, even when the list has just one.
  d.primary = j.value("primary", false);
  if (j.contains("workArea")) {
    const Json& w = j["workArea"];
    // Each missing field takes the display's own value: on a 1920 by 1080 display at 0,0, a
    // workArea of {"height": 1040} gives 0, 0, 1920, 1040.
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

// An unknown or empty name gives nullopt, which screen_fail turns into an error reply. An
// operation needs a row in this table before a script can name it.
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

Json error(std::string_view driver, std::string message) {
  return {{"driver", driver}, {"ok", false}, {"error", std::move(message)}};
}

// What a verb works on: the line's own name is `what`.
struct Line {
  // The references are borrowed from run_script's caller and hold for one verb call, so a verb
  // must not keep them.
  const App& app;
  shell::FakeShell& shell;
  screen::FakeScreen& screen;
  // Waits for pending answers and the UI queue, so it blocks until earlier commands have replied.
  const std::function<void()>& settle;
  const Json& line;
  // Views the string local to run_script, which outlives the verb call.
  std::string_view what;

  Json ok() const { return {{"driver", what}, {"ok", true}}; }
  Json failed(std::string message) const { return error(what, std::move(message)); }
};

using Verb = Json (*)(const Line&);

// Sleeps on the thread that reads the input, so later lines wait too, while commands already
// delivered can go on. It does not settle.
Json pause(const Line& l) {
  std::this_thread::sleep_for(std::chrono::milliseconds(l.line.value("ms", 0)));
  return l.ok();
}

Json windows(const Line& l) {
  l.settle();
  Json list = Json::array();
  // Labels and states are fetched separately; a label that yields no state is left out of the
  // reply.
  for (const auto& label : l.shell.labels())
    if (auto st = l.shell.state(label)) list.push_back(window_json(*st));
  return {{"driver", l.what}, {"windows", list}};
}

Json tray(const Line& l) {
  l.settle();
  auto tray = l.shell.tray_state();
  Json items = Json::array();
  for (const auto& i : tray.menu)
    items.push_back({{"id", i.id}, {"text", i.text}, {"enabled", i.enabled}});
  return {{"driver", l.what},
          {"created", tray.icon_created},
          {"tooltip", tray.tooltip},
          {"menu", items}};
}

// Any button other than "left" counts as a right click. The null reply prints nothing, so a script
// that needs the effect must follow with a line that settles.
Json tray_click(const Line& l) {
  l.shell.click_tray_icon(l.line.value("button", "left") == "left"
                              ? shell::TrayIconEventKind::LeftClick
                              : shell::TrayIconEventKind::RightClick);
  return nullptr;
}

Json tray_item(const Line& l) {
  l.shell.choose_tray_item(l.line.value("id", ""));
  return nullptr;
}

// Silent on success, but a shortcut that does not parse gets an error line. Any state other than
// "released" counts as pressed.
Json press(const Line& l) {
  auto shortcut = shell::parse_shortcut(l.line.value("shortcut", ""));
  if (!shortcut) return l.failed(shortcut.error());
  l.shell.press_shortcut(*shortcut, l.line.value("state", "pressed") == "released"
                                        ? shell::ShortcutState::Released
                                        : shell::ShortcutState::Pressed);
  return nullptr;
}

Json shortcuts(const Line& l) {
  l.settle();
  Json list = Json::array();
  for (const auto& s : l.shell.registered_shortcuts()) list.push_back(s.to_string());
  return {{"driver", l.what}, {"registered", list}};
}

Json hold_shortcut(const Line& l) {
  auto shortcut = shell::parse_shortcut(l.line.value("shortcut", ""));
  if (!shortcut) return l.failed(shortcut.error());
  l.shell.hold_shortcut_elsewhere(*shortcut);
  return l.ok();
}

// A missing window is passed on as an empty label; there is no fallback to "main" as there is for
// commands. The reply carries what request_close returned.
Json close_window(const Line& l) {
  const bool closed = l.shell.request_close(l.line.value("window", ""));
  return {{"driver", l.what}, {"closed", closed}};
}

Json dialog(const Line& l) {
  // One branch is a temporary, so the conditional yields a new value, and binding it to the const
  // reference keeps it alive to the end of the function.
  const Json& answer = l.line.contains("answer") ? l.line["answer"] : Json();
  // A string becomes the chosen path; a missing, null or other answer queues nullopt.
  l.shell.queue_dialog_answer(answer.is_string()
                                  ? std::optional<std::filesystem::path>(answer.get<std::string>())
                                  : std::nullopt);
  return l.ok();
}

Json inject_failure(const Line& l) {
  l.shell.inject_failure(l.line.value("operation", ""), l.line.value("message", "failed"),
                         l.line.value("label", ""));
  return l.ok();
}

Json clear_failures(const Line& l) {
  l.shell.clear_failures();
  return l.ok();
}

// Replies with the image's dimensions and the PNG's byte count rather than the pixels, which keeps
// the line short.
Json clipboard(const Line& l) {
  l.settle();
  auto c = l.shell.clipboard_content();
  Json files = Json::array();
  for (const auto& f : c.files) files.push_back(f.string());
  Json image = c.image ? Json{{"width", c.image->width}, {"height", c.image->height}} : Json();
  return {{"driver", l.what},
          {"image", image},
          {"pngBytes", c.png.size()},
          {"files", files},
          {"text", c.text ? Json(*c.text) : Json()}};
}

Json clipboard_image(const Line& l) {
  // A missing or zero width empties the clipboard image; a missing height below means one row.
  if (l.line.value("width", 0u) == 0) {
    l.shell.set_clipboard_image(std::nullopt);
    return l.ok();
  }
  RgbaBitmap image{l.line.value("width", 1u), l.line.value("height", 1u), {}};
  image.pixels.assign(image.pixel_count() * 4, 0);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    // The first channel counts pixels and wraps at 256, so pixel 257 gets 1. Neighbouring pixels
    // therefore differ, and a test can tell a moved or cropped image from the original.
    image.pixels[i] = uint8_t(i / 4);
    // Alpha is filled in because assign left it at 0, fully transparent.
    image.pixels[i + 3] = 255;
  }
  l.shell.set_clipboard_image(std::move(image));
  return l.ok();
}

Json call_log(const Line& l) {
  l.settle();
  return {{"driver", l.what}, {"calls", l.shell.call_log()}};
}

// Poisons one lock of the state by name, as a task failing inside it would.
Json poison(const Line& l) {
  const std::string name = l.line.value("lock", "");
  for (const auto& lock : state_locks(l.app.state))
    if (lock.name == name) {
      lock.poison_for_test();
      return l.ok();
    }
  return l.failed("no such lock");
}

// The update client's endpoint, key, CA, running version, limits and install
// root for this run; the shipped executable has no such line.
Json update_config(const Line& l) {
  // The config is replaced whole while with gives access to it, so a key left out does not keep
  // its value from an earlier line.
  auto set = l.app.resources.update_config.with(
      [&](std::optional<UpdateConfig>& config) { config = update_config_from_json(l.line); });
  if (!set) return l.failed(set.error());
  return l.ok();
}

// Reads (and with "set", sets) a flag of the state, for tests that check a
// claim or a message.
Json flag(const Line& l) {
  const std::string name = l.line.value("name", "");
  for (const auto& [flag_name, flag] : state_flags(l.app.state)) {
    if (flag_name != name) continue;
    // The store comes before the load in the reply, so a line with "set" reports the new value,
    // not the old one.
    if (l.line.contains("set")) flag->store(l.line["set"].get<bool>());
    return {{"driver", l.what}, {"name", name}, {"value", flag->load()}};
  }
  return l.failed("no such flag");
}

Json recording_clock(const Line& l) {
  // The cast gives null for another kind of clock or for none; the line then changes nothing and
  // still replies ok. Leaving out "fast" returns to system time.
  if (auto* clock = dynamic_cast<DriverClock*>(l.app.resources.recording_clock))
    clock->set_fast(l.line.value("fast", false));
  return l.ok();
}

// Writes past the limit fail with EFBIG (a full disk, as the writers see it).
Json file_size_limit(const Line& l) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The 64-bit default keeps large limits from being narrowed to int. A missing value counts as 0,
  // which lifts the limit.
  const uint64_t bytes = l.line.value("bytes", uint64_t{0});
  // setrlimit writes both limits, so the current pair is read first to carry the hard one over
  // unchanged.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Lowering just the soft limit lets a later line raise it again without privileges: 4096 caps
  // files at 4096 bytes, then 0 restores the hard maximum. The cap covers the whole process.
  limit.rlim_cur = bytes == 0 ? limit.rlim_max : rlim_t(bytes);
  // Fails, for one, when the bytes asked for exceed the hard limit.
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return l.failed("setrlimit failed");
  return l.ok();
}

Json monitor(const Line& l) {
  const Json& m = l.line.contains("monitor") ? l.line["monitor"] : Json();
  // A missing or null monitor means the shell has no primary monitor. One given without a workArea
  // gets an empty rectangle at 0,0, not a default size.
  if (m.is_null()) {
    l.shell.set_primary_monitor(std::nullopt);
    return l.ok();
  }
  const Json& area = m.value("workArea", Json::object());
  l.shell.set_primary_monitor(
      shell::Monitor{Rect{area.value("x", 0), area.value("y", 0), area.value("width", 0u),
                          area.value("height", 0u)},
                     m.value("scale", 1.0)});
  return l.ok();
}

// Replaces the whole list, so a line without "displays" leaves the screen with none.
Json displays(const Line& l) {
  std::vector<screen::Display> displays;
  for (const auto& d : l.line.value("displays", Json::array())) displays.push_back(display_from(d));
  l.screen.set_displays(std::move(displays));
  return l.ok();
}

// Replaces the whole list too, in the order given. An entry without an id gets 0.
Json screen_windows(const Line& l) {
  std::vector<screen::WindowInfo> windows;
  for (const auto& w : l.line.value("windows", Json::array())) windows.push_back(window_from(w));
  l.screen.set_windows(std::move(windows));
  return l.ok();
}

Json active_window(const Line& l) {
  const Json& id = l.line.contains("id") ? l.line["id"] : Json();
  // Anything but a number, null included, means no window is active.
  l.screen.set_active_window(id.is_number() ? std::optional<uint32_t>(id.get<uint32_t>())
                                            : std::nullopt);
  return l.ok();
}

Json pointer(const Line& l) {
  l.screen.set_pointer({l.line.value("x", 0), l.line.value("y", 0)});
  return l.ok();
}

Json screen_fail(const Line& l) {
  auto op = fake_op(l.line.value("op", ""));
  if (!op) return l.failed("no such screen operation");
  // The presence of "message" picks the action: with it the operation is set to fail, without it
  // an earlier failure is cleared.
  if (l.line.contains("message"))
    l.screen.fail(*op, l.line["message"].get<std::string>(), l.line.value("after", 0u));
  else
    l.screen.clear_failure(*op);
  return l.ok();
}

// Each verb once, by the name its lines carry.
constexpr std::pair<std::string_view, Verb> kVerbs[] = {
    // The platform shell.
    {"sleep", pause},
    {"windows", windows},
    {"tray", tray},
    {"tray-click", tray_click},
    {"tray-item", tray_item},
    {"press", press},
    {"shortcuts", shortcuts},
    {"hold-shortcut", hold_shortcut},
    {"close", close_window},
    {"dialog", dialog},
    {"fail", inject_failure},
    {"clear-failures", clear_failures},
    {"clipboard", clipboard},
    {"clipboard-image", clipboard_image},
    {"log", call_log},
    {"monitor", monitor},
    // The program's state and resources.
    {"poison", poison},
    {"update-config", update_config},
    {"flag", flag},
    {"recording-clock", recording_clock},
    {"file-size-limit", file_size_limit},
    // The fake screen.
    {"displays", displays},
    {"screen-windows", screen_windows},
    {"active-window", active_window},
    {"pointer", pointer},
    {"screen-fail", screen_fail},
};

}  // namespace

// "wait" lines are answered by the reader loop and do not get here, so the table has no row for
// them.
Json run_script(const App& app, shell::FakeShell& shell, screen::FakeScreen& screen,
                const Json& line, const std::function<void()>& settle) {
  const std::string what = line.value("driver", "");
  for (const auto& [name, verb] : kVerbs)
    if (name == what) return verb({app, shell, screen, settle, line, what});
  return error(what, "unknown driver line");
}

}  // namespace bm::driver
