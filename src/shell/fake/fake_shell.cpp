/*
 * Plays the desktop shell in memory, so code written against the shell interfaces can be driven by
 * scripted input and inspected afterwards. Scripted input is posted to a queue that one UI thread
 * works off in order, and the handlers run there. Calls from the program instead take effect at
 * once on the calling thread: under mutex_ they usually write a log line, look for an injected
 * failure, then change the recorded state. loop_mutex_ guards the queue, its counters and the exit
 * code, and is never held together with mutex_ here. Handlers, sinks and waiting callbacks run
 * with neither lock held, so they may call back in.
 */
#include "shell/fake/fake_shell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "media/png.hpp"

namespace bm::shell {

// A tray entry that keeps its own text and enabled flag and copies each change into the menu
// shown. It shares the shell's mutex_ and refers to the shell by reference, so a handle must not
// be used once the shell is gone.
class FakeShell::Item final : public TrayItem {
 public:
  Item(FakeShell& shell, TrayItemSpec spec) : shell_(shell), spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  Status set_text(std::string text) override {
    std::lock_guard hold(shell_.mutex_);
    spec_.text = std::move(text);
    // Before create_icon the shown menu has no entry to update; the change then waits in spec_,
    // which create_icon reads.
    shell_.sync_menu_locked();
    return {};
  }
  Status set_enabled(bool enabled) override {
    std::lock_guard hold(shell_.mutex_);
    spec_.enabled = enabled;
    shell_.sync_menu_locked();
    return {};
  }
  TrayItemSpec spec_copy() const { return spec_; }

 private:
  friend class FakeShell;
  FakeShell& shell_;
  TrayItemSpec spec_;
};

FakeShell::FakeShell() = default;

// Ends a loop started by start_ui_thread and waits for it, since that thread uses the members
// about to be destroyed. Work still queued runs first, so whatever it refers to must live until
// then. The shell must not be destroyed on that thread, which cannot join itself.
FakeShell::~FakeShell() {
  if (own_thread_.joinable()) {
    exit(0);
    own_thread_.join();
  }
}

// ---- loop ----

void FakeShell::post(std::function<void()> fn) {
  {
    std::lock_guard hold(loop_mutex_);
    queue_.push_back(std::move(fn));
    ++posted_;
  }
  // The loop and callers in drain wait on the same condition variable, so waking just one could
  // wake a drain caller and leave the loop asleep.
  loop_cv_.notify_all();
}

bool FakeShell::on_ui_thread() const {
  return std::this_thread::get_id() == ui_thread_;
}

// Works the queue off on the calling thread, which becomes the UI thread, until an exit code is
// set and the queue is empty.
int FakeShell::run() {
  std::unique_lock lock(loop_mutex_);
  ui_thread_ = std::this_thread::get_id();
  running_ = true;
  while (true) {
    loop_cv_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
    // An exit code alone does not stop the loop: work queued before it, and work which that work
    // posts, still runs.
    if (queue_.empty() && exit_code_) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the work runs, because it may call post, exit or another method that takes
    // loop_mutex_.
    lock.unlock();
    fn();
    lock.lock();
    // Counted after the work has returned, so drain sees finished work and not merely started
    // work.
    ++done_;
    loop_cv_.notify_all();
  }
  running_ = false;
  return *exit_code_;
}

void FakeShell::exit(int code) {
  {
    std::lock_guard hold(loop_mutex_);
    // The first code wins: after exit(3), a later exit(0), such as the destructor's, leaves run to
    // return 3. Both calls still appear in the log.
    if (!exit_code_) exit_code_ = code;
  }
  log(fmt::format("exit {}", code));
  loop_cv_.notify_all();
}

void FakeShell::start_ui_thread() {
  std::promise<void> started;
  auto ready = started.get_future();
  own_thread_ = std::thread([this, &started] {
    {
      std::lock_guard hold(loop_mutex_);
      // Set before the starter is released, so on_ui_thread already answers correctly when
      // start_ui_thread returns, even if run has not begun.
      ui_thread_ = std::this_thread::get_id();
    }
    started.set_value();
    run();
  });
  ready.wait();
}

// Waits for the work posted before this call, not for later posts: with posted_ at 7 and done_ at
// 5 it waits for two more, and an eighth item does not prolong it. It must not be called from
// posted work, which is itself not yet counted as done and would wait for itself.
void FakeShell::drain() {
  std::unique_lock lock(loop_mutex_);
  const uint64_t target = posted_;
  loop_cv_.wait(lock, [&] { return done_ >= target || (!running_ && exit_code_); });
}

// Runs fn on the UI thread and returns when it has finished, so fn may refer to the caller's
// locals. From another thread this needs a loop that still takes work.
void FakeShell::run_on_ui(std::function<void()> fn) {
  // Posting from the UI thread and then waiting would block the one thread able to run the work.
  if (on_ui_thread()) return fn();
  std::promise<void> finished;
  post([&] {
    fn();
    finished.set_value();
  });
  finished.get_future().wait();
}

// ---- handlers and scripted input ----

void FakeShell::set_command_handler(std::function<bool(CommandRequest)> handler) {
  // Stored without a lock and read on the UI thread, as are the four handlers below, so set them
  // before any input that uses them is posted.
  command_handler_ = std::move(handler);
}
void FakeShell::set_window_event_handler(std::function<CloseAction(const WindowEvent&)> handler) {
  window_event_handler_ = std::move(handler);
}
void FakeShell::set_tray_menu_handler(std::function<void(std::string_view)> handler) {
  tray_menu_handler_ = std::move(handler);
}
void FakeShell::set_tray_icon_handler(std::function<void(TrayIconEventKind)> handler) {
  tray_icon_handler_ = std::move(handler);
}
void FakeShell::set_shortcut_handler(std::function<void(const Shortcut&, ShortcutState)> handler) {
  shortcut_handler_ = std::move(handler);
}

void FakeShell::deliver_command(CommandRequest request) {
  post([this, request = std::move(request)]() mutable {
    // The name and a copy of the reply are taken first, because the handler receives the request
    // by move. The copy shares the request's answer slot.
    const std::string name = request.command;
    Reply reply = request.reply;
    const bool known = command_handler_ && command_handler_(std::move(request));
    // A handler returns false for a command it does not know; no handler at all counts the same,
    // so the page still gets an answer.
    if (!known) reply.answer(CommandAnswer::failure(fmt::format("Command {} not found", name)));
  });
}

void FakeShell::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  post([this, shortcut, state] {
    bool registered;
    {
      // Looked up when the press is handled, not when it is scripted: a shortcut unregistered or
      // paused by work queued earlier no longer fires. The lock ends before the handler runs, so
      // the handler may register shortcuts itself.
      std::lock_guard hold(mutex_);
      registered =
          !shortcuts_paused_ && std::ranges::find(shortcuts_, shortcut) != shortcuts_.end();
    }
    if (registered && shortcut_handler_) shortcut_handler_(shortcut, state);
  });
}

void FakeShell::click_tray_icon(TrayIconEventKind kind) {
  post([this, kind] {
    if (tray_icon_handler_) tray_icon_handler_(kind);
  });
}

// Goes by the menu as shown: an unknown id or a disabled entry is ignored, and an item created but
// not placed in the menu cannot be chosen.
void FakeShell::choose_tray_item(std::string item_id) {
  post([this, item_id = std::move(item_id)] {
    bool enabled = false;
    {
      std::lock_guard hold(mutex_);
      for (const auto& item : tray_.menu)
        if (item.id == item_id) enabled = item.enabled;
    }
    if (enabled && tray_menu_handler_) tray_menu_handler_(item_id);
  });
}

// Plays the user closing a window and tells whether it went away; false means an unknown label or
// a handler that kept it. Without a handler the window closes.
bool FakeShell::request_close(std::string label) {
  bool closed = false;
  run_on_ui([&] {
    if (!exists(label)) return;
    CloseAction action = CloseAction::Close;
    if (window_event_handler_)
      action = window_event_handler_({label, WindowEventKind::CloseRequested});
    if (action == CloseAction::Close) {
      windows_.remove(label);
      closed = true;
      // Sent after the removal, so a handler that asks exists for this label gets false. destroy
      // removes a window without sending this event.
      if (window_event_handler_) window_event_handler_({label, WindowEventKind::Destroyed});
    }
  });
  return closed;
}

// The failure stays in force for each matching call until clear_failures; it is not used up by the
// first one.
void FakeShell::inject_failure(std::string operation, std::string message, std::string label) {
  std::lock_guard hold(mutex_);
  failures_.push_back({std::move(operation), std::move(message), std::move(label)});
}

void FakeShell::clear_failures() {
  std::lock_guard hold(mutex_);
  failures_.clear();
}

void FakeShell::hold_shortcut_elsewhere(const Shortcut& shortcut) {
  std::lock_guard hold(mutex_);
  held_elsewhere_.push_back(shortcut);
}

void FakeShell::queue_dialog_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard hold(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

void FakeShell::set_clipboard_image(std::optional<RgbaBitmap> image) {
  std::lock_guard hold(mutex_);
  clipboard_source_image_ = std::move(image);
}

void FakeShell::set_event_sink(std::function<void(const SentEvent&)> sink) {
  std::lock_guard hold(mutex_);
  event_sink_ = std::move(sink);
}

// ---- inspection ----

FakeShell::ClipboardContent FakeShell::clipboard_content() const {
  std::lock_guard hold(mutex_);
  return clipboard_;
}
FakeShell::TrayState FakeShell::tray_state() const {
  std::lock_guard hold(mutex_);
  return tray_;
}
std::vector<SentEvent> FakeShell::sent_events() const {
  std::lock_guard hold(mutex_);
  return events_;
}
std::vector<std::string> FakeShell::call_log() const {
  std::lock_guard hold(mutex_);
  return log_;
}
std::optional<FakeWindow> FakeShell::window(std::string_view label) const {
  return windows_.window(label);
}
std::vector<Shortcut> FakeShell::registered_shortcuts() const {
  std::lock_guard hold(mutex_);
  return shortcuts_;
}
std::optional<int> FakeShell::exit_code() const {
  std::lock_guard hold(const_cast<std::mutex&>(loop_mutex_));
  return exit_code_;
}

// ---- helpers ----

Status FakeShell::check(std::string_view operation, std::string_view label) const {
  for (const auto& f : failures_)
    if (f.operation == operation && (f.label.empty() || f.label == label)) return fail(f.message);
  return {};
}

// Takes mutex_ itself, so methods that already hold it append to log_ directly; calling this from
// them would deadlock.
void FakeShell::log(std::string entry) const {
  std::lock_guard hold(const_cast<std::mutex&>(mutex_));
  log_.push_back(std::move(entry));
}

// Copies text and enabled state from the items to the shown entries, matched by id, so ids must be
// unique. The caller holds mutex_.
void FakeShell::sync_menu_locked() {
  for (auto& shown : tray_.menu)
    for (const auto& item : items_)
      if (item->spec_.id == shown.id) {
        shown.text = item->spec_.text;
        shown.enabled = item->spec_.enabled;
      }
}

// ---- windows ----

namespace {
std::string no_window(std::string_view label) {
  return fmt::format("window not found: {}", label);
}
}  // namespace

// The common path of the window calls: log, injected failure, lookup, update. The failure comes
// before the lookup, so it is reported even for a window that does not exist. update also gets the
// whole map, for changes that reach other windows or erase this one.
template <class F>
Status FakeShell::window_op(std::string_view op, std::string_view label, F&& update,
                            std::string detail) {
  std::lock_guard hold(mutex_);
  log_.push_back(fmt::format("{} {}", op, label));
  if (auto s = check(op, label); !s) return s;
  const bool found = windows_.with_all([&](WindowModel::Map& all) {
    auto it = all.find(label);
    if (it == all.end()) return false;
    update(it->second, all);
    return true;
  });
  if (!found) return fail(no_window(label));
  // The last log entry is still this call's, because mutex_ has been held since it was added. Only
  // a success gets the detail: "set_size main 800x600", but "set_size main" when refused.
  log_.back() += detail;
  return {};
}

Status FakeShell::create(const WindowOptions& options) {
  std::lock_guard hold(mutex_);
  log_.push_back("create " + options.label +
                 (options.ring_shape ? fmt::format(" ring {}", options.ring_shape) : ""));
  if (auto s = check("create", options.label); !s) return s;
  // A new window starts focused only if it is visible at once and its options ask for focus on
  // show.
  return windows_.add(options, options.visible && options.focus_on_show);
}

bool FakeShell::exists(std::string_view label) const {
  return windows_.contains(label);
}

std::optional<WindowState> FakeShell::state(std::string_view label) const {
  return windows_.state(label);
}

std::vector<std::string> FakeShell::labels() const {
  return windows_.labels();
}

Status FakeShell::show(std::string_view label) {
  return window_op("show", label, [](FakeWindow& w, auto&) {
    w.state.visible = true;
    w.state.minimized = false;
    if (w.options.focus_on_show) w.state.focused = true;
  });
}

Status FakeShell::hide(std::string_view label) {
  return window_op("hide", label, [](FakeWindow& w, auto&) {
    w.state.visible = false;
    w.state.focused = false;
  });
}

Status FakeShell::focus(std::string_view label) {
  return window_op("focus", label, [](FakeWindow& w, WindowModel::Map& all) {
    // Focus is cleared everywhere first, so the target ends up as the only focused window.
    for (auto& [other, ow] : all) ow.state.focused = false;
    w.state.focused = true;
  });
}

Status FakeShell::destroy(std::string_view label) {
  std::string owned(label);
  return window_op("destroy", owned,
                   [&](FakeWindow&, WindowModel::Map& all) { all.erase(all.find(owned)); });
}

Status FakeShell::set_position(std::string_view label, int32_t x, int32_t y) {
  return window_op(
      "set_position", label,
      [&](FakeWindow& w, auto&) {
        w.state.outer.x = x;
        w.state.outer.y = y;
      },
      fmt::format(" {},{}", x, y));
}

Status FakeShell::set_size(std::string_view label, uint32_t width, uint32_t height) {
  return window_op(
      "set_size", label,
      [&](FakeWindow& w, auto&) {
        w.state.outer.width = width;
        w.state.outer.height = height;
      },
      fmt::format(" {}x{}", width, height));
}

Status FakeShell::set_always_on_top(std::string_view label, bool on_top) {
  return window_op("set_always_on_top", label,
                   [&](FakeWindow& w, auto&) { w.options.always_on_top = on_top; });
}

Status FakeShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return window_op("set_ignore_cursor_events", label,
                   [&](FakeWindow& w, auto&) { w.ignore_cursor_events = ignore; });
}

Status FakeShell::prepare_to_show(std::string_view label) {
  // Changes nothing, but still logs the call and fails for an unknown window or an injected
  // failure.
  return window_op("prepare_to_show", label, [](FakeWindow&, auto&) {});
}

Status FakeShell::center(std::string_view label) {
  Rect area{0, 0, 0, 0};
  {
    // Locked just for this read, since window_op below takes the same non-recursive mutex.
    std::lock_guard hold(mutex_);
    if (primary_monitor_) area = primary_monitor_->work_area;
  }
  const auto now = windows_.state(label);
  const uint32_t width = now ? now->outer.width : 0, height = now ? now->outer.height : 0;
  // Signed arithmetic, so a window larger than the work area gets a negative shift instead of
  // wrapping. In a 1920x1040 area at 0,0 an 800x600 window goes to 560,220; with no monitor set
  // the area is empty and it goes to -400,-300.
  const int32_t x = area.x + (int32_t(area.width) - int32_t(width)) / 2;
  const int32_t y = area.y + (int32_t(area.height) - int32_t(height)) / 2;
  return window_op(
      "center", label,
      [&](FakeWindow& w, auto&) {
        w.state.outer.x = x;
        w.state.outer.y = y;
      },
      fmt::format(" {},{}", x, y));
}

Result<std::optional<Monitor>> FakeShell::primary_monitor() {
  std::lock_guard hold(mutex_);
  log_.push_back("primary_monitor");
  if (auto s = check("primary_monitor"); !s) return fail(s.error());
  return primary_monitor_;
}

void FakeShell::set_primary_monitor(std::optional<Monitor> monitor) {
  std::lock_guard hold(mutex_);
  primary_monitor_ = monitor;
}

// ---- events ----

Status FakeShell::emit(std::string_view event, const Json& payload) {
  std::function<void(const SentEvent&)> sink;
  SentEvent sent{std::string(event), payload, std::nullopt};
  {
    std::lock_guard hold(mutex_);
    if (auto s = check("emit"); !s) return s;
    events_.push_back(sent);
    // The sink is copied under the lock and called after it, so it may use the shell, and
    // replacing it meanwhile does not disturb this call.
    sink = event_sink_;
  }
  if (sink) sink(sent);
  return {};
}

Status FakeShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::function<void(const SentEvent&)> sink;
  SentEvent sent{std::string(event), payload, std::string(label)};
  {
    std::lock_guard hold(mutex_);
    if (auto s = check("emit", label); !s) return s;
    events_.push_back(sent);
    sink = event_sink_;
  }
  if (sink) sink(sent);
  return {};
}

// ---- tray ----

Result<TrayItemHandle> FakeShell::create_item(const TrayItemSpec& spec) {
  std::lock_guard hold(mutex_);
  if (auto s = check("tray.create_item", spec.id); !s) return fail(s.error());
  auto item = std::make_shared<Item>(*this, spec);
  items_.push_back(item);
  return item;
}

Status FakeShell::create_icon(std::string id, const RgbaBitmap& icon, std::string tooltip,
                              std::vector<TrayItemHandle> menu) {
  std::lock_guard hold(mutex_);
  log_.push_back("tray.create_icon " + id);
  if (auto s = check("tray.create_icon"); !s) return s;
  if (icon.pixels.empty()) return fail("the icon has no pixels");
  tray_.icon_created = true;
  tray_.id = std::move(id);
  tray_.tooltip = std::move(tooltip);
  tray_.menu.clear();
  for (const auto& handle : menu) {
    // The cast is unchecked: the handles must come from create_item.
    auto* item = static_cast<Item*>(handle.get());
    tray_.menu.push_back({item->spec_.id, item->spec_.text, item->spec_.enabled});
  }
  return {};
}

// Runs fn at once on the calling thread unless an icon exists and is being held; then fn waits for
// show_tray_icon.
void FakeShell::after_icon_shown(std::function<void()> fn) {
  {
    std::lock_guard hold(mutex_);
    if (tray_.icon_created && tray_icon_held_) {
      after_icon_shown_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void FakeShell::hold_tray_icon() {
  std::lock_guard hold(mutex_);
  tray_icon_held_ = true;
}

void FakeShell::show_tray_icon() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard hold(mutex_);
    tray_icon_held_ = false;
    // Taken out under the lock and run after it, so a callback may call after_icon_shown again;
    // the hold is already lifted, so that one runs directly.
    waiting.swap(after_icon_shown_);
  }
  for (auto& fn : waiting) fn();
}

Status FakeShell::set_tooltip(std::string tooltip) {
  std::lock_guard hold(mutex_);
  if (auto s = check("tray.set_tooltip"); !s) return s;
  tray_.tooltip = std::move(tooltip);
  return {};
}

// ---- shortcuts ----

Status FakeShell::start() {
  std::lock_guard hold(mutex_);
  if (auto s = check("shortcuts.start"); !s) return s;
  shortcuts_started_ = true;
  return {};
}

// Refusals come in a fixed order: injected failure, service not started, held by another program,
// already registered. The shortcut's text serves as the label for check, so a failure can be aimed
// at one shortcut.
Status FakeShell::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard hold(mutex_);
  const std::string text = shortcut.to_string();
  log_.push_back("shortcuts.register " + text);
  if (auto s = check("shortcuts.register", text); !s) return s;
  if (!shortcuts_started_) return fail("the global shortcut service is not running");
  if (std::ranges::find(held_elsewhere_, shortcut) != held_elsewhere_.end())
    return fail(fmt::format("Shortcut {} is already in use by another program", text));
  if (std::ranges::find(shortcuts_, shortcut) != shortcuts_.end())
    return fail(fmt::format("Shortcut {} is already registered", text));
  shortcuts_.push_back(shortcut);
  return {};
}

Status FakeShell::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard hold(mutex_);
  const std::string text = shortcut.to_string();
  log_.push_back("shortcuts.unregister " + text);
  if (auto s = check("shortcuts.unregister", text); !s) return s;
  // Removing a shortcut that is not registered is a success too.
  std::erase(shortcuts_, shortcut);
  return {};
}

bool FakeShell::is_registered(const Shortcut& shortcut) const {
  std::lock_guard hold(mutex_);
  return std::ranges::find(shortcuts_, shortcut) != shortcuts_.end();
}

Status FakeShell::set_paused(bool paused) {
  std::lock_guard hold(mutex_);
  if (!shortcuts_started_) return fail("the global shortcut service is not running");
  // A repeated pause or resume succeeds without a log line, so the log shows real changes only.
  // The registered list is kept while paused; press_shortcut is what ignores the presses.
  if (paused == shortcuts_paused_) return {};
  log_.push_back(paused ? "shortcuts.pause" : "shortcuts.resume");
  shortcuts_paused_ = paused;
  return {};
}

// ---- dialogs ----

namespace {
template <class Queue>
Result<std::optional<std::filesystem::path>> next_answer(Queue& answers) {
  // With no answer queued the dialog succeeds without a path, just as with a queued empty answer.
  if (answers.empty()) return std::optional<std::filesystem::path>{};
  auto answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}
}  // namespace

// A dialog waits for the user; on the real UI thread that wait never ends,
// so the fake stops a caller there as loudly as the real shell does.
void FakeShell::require_off_ui_thread(const char* operation) const {
  if (!on_ui_thread()) return;
  std::fprintf(stderr, "%s waits for the UI thread and must not run on it\n", operation);
  std::abort();
}

Result<std::optional<std::filesystem::path>> FakeShell::save_file(const SaveDialog& dialog) {
  // Checked before mutex_ is taken and before an answer is used up. An injected failure below also
  // leaves the queued answer for the next dialog.
  require_off_ui_thread("save_file");
  std::lock_guard hold(mutex_);
  log_.push_back(fmt::format("dialog.save {} | {} | {}", dialog.title,
                             dialog.directory ? dialog.directory->string() : "-",
                             dialog.file_name));
  if (auto s = check("dialog"); !s) return fail(s.error());
  return next_answer(dialog_answers_);
}

Result<std::optional<std::filesystem::path>> FakeShell::open_file(const OpenDialog& dialog) {
  require_off_ui_thread("open_file");
  std::lock_guard hold(mutex_);
  log_.push_back(fmt::format("dialog.open {} | {}", dialog.title,
                             dialog.directory ? dialog.directory->string() : "-"));
  if (auto s = check("dialog"); !s) return fail(s.error());
  return next_answer(dialog_answers_);
}

Result<std::optional<std::filesystem::path>> FakeShell::pick_folder(
    std::string title, std::optional<std::filesystem::path> directory) {
  require_off_ui_thread("pick_folder");
  std::lock_guard hold(mutex_);
  log_.push_back(
      fmt::format("dialog.folder {} | {}", title, directory ? directory->string() : "-"));
  if (auto s = check("dialog"); !s) return fail(s.error());
  return next_answer(dialog_answers_);
}

// ---- clipboard ----

Status FakeShell::set_png(std::vector<uint8_t> png) {
  std::lock_guard hold(mutex_);
  log_.push_back("clipboard.image");
  if (auto s = check("clipboard"); !s) return s;
  // New content replaces all of the old, so an earlier text or file list does not linger beside
  // the picture. A refused call above leaves the clipboard as it was.
  clipboard_ = {};
  // What a peer asking for pixels would read.
  if (auto image = media::decode_png(png, {1 << 15, 1 << 15, UINT64_MAX}); image)
    clipboard_.image = std::move(*image);
  // Moved only after the decoding above has read it. Bytes that do not decode are kept and the
  // call succeeds, but then there is no image for read_image.
  clipboard_.png = std::move(png);
  return {};
}

Status FakeShell::set_files(const std::vector<std::filesystem::path>& paths) {
  std::lock_guard hold(mutex_);
  log_.push_back("clipboard.files");
  if (auto s = check("clipboard"); !s) return s;
  clipboard_ = {};
  clipboard_.files = paths;
  return {};
}

Status FakeShell::set_text(std::string text) {
  std::lock_guard hold(mutex_);
  log_.push_back("clipboard.text");
  if (auto s = check("clipboard"); !s) return s;
  clipboard_ = {};
  clipboard_.text = std::move(text);
  return {};
}

Result<std::optional<RgbaBitmap>> FakeShell::read_image() {
  std::lock_guard hold(mutex_);
  if (auto s = check("clipboard.read"); !s) return fail(s.error());
  // An image given to set_clipboard_image takes precedence over what the program itself copied,
  // until it is set to none.
  if (clipboard_source_image_) return clipboard_source_image_;
  return clipboard_.image;
}

// ---- launcher ----

Status FakeShell::open_folder(const std::filesystem::path& folder) {
  std::lock_guard hold(mutex_);
  log_.push_back("open_folder " + folder.string());
  if (auto s = check("open_folder"); !s) return s;
  return {};
}

Status FakeShell::spawn(const std::vector<std::string>& argv) {
  std::lock_guard hold(mutex_);
  std::string line = "spawn";
  // Nothing is started; the arguments are only joined with spaces, so {"a", "b c"} and {"a", "b",
  // "c"} both log "spawn a b c".
  for (const auto& a : argv) line += " " + a;
  log_.push_back(line);
  if (auto s = check("spawn"); !s) return s;
  return {};
}

}  // namespace bm::shell
