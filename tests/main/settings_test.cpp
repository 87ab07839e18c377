// Changing preferences: the outside effects, the file, the stored record and
// how each failing step puts back what the steps before it did.
#include <gtest/gtest.h>

#include "main/editor.hpp"
#include "main/settings.hpp"
#include "main/startup.hpp"
#include "preferences/autostart.hpp"
#include "preferences/preferences.hpp"
#include "shell_world.hpp"

namespace bm {
namespace {

using testing::ShellWorld;
namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so the text must be a valid shortcut.
shell::Shortcut keys(std::string_view text) {
  return *shell::parse_shortcut(text);
}

struct Settings : ::testing::Test {
  ShellWorld w;
  // The program path is set before the app starts, so that an autostart entry has a known text.
  // Setup also registers the shortcuts and builds the tray menu which the tests compare against.
  void SetUp() override {
    set_executable_for_test("/opt/Brindle Moor/capture");
    ASSERT_TRUE(setup_app(w.app, {"prog"}));
  }
  // The override is set through a free function and not on the world, so it would outlive this
  // test if it were not taken back.
  void TearDown() override { set_executable_for_test(std::nullopt); }

  Result<Preferences> update(const Preferences& next) { return update_preferences(w.app, next); }
  // Relies on the region entry being first in the tray menu.
  std::string region_item() const { return w.shell.tray_state().menu.front().text; }

  // Everything a refused change must leave as it was.
  struct Snapshot {
    std::optional<std::string> file, entry;
    // Tells a folder standing at the settings path from a missing file; two of the failure cases
    // put one there.
    bool file_is_folder;
    std::vector<std::string> shortcuts;
    Preferences stored;
    std::string tray;
    // The defaulted comparison takes in each field, so a field added to the snapshot is checked
    // without further work.
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() {
    // When the lock is broken, a default record stands in, so that a snapshot can still be taken
    // and compared.
    auto stored = w.state.preferences.current();
    return {w.read_if_file(w.preferences_file()),   w.read_if_file(w.autostart_entry()),
            fs::is_directory(w.preferences_file()), w.registered(),
            stored ? *stored : Preferences{},       region_item()};
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(w.config_dir()))
      out.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order.
    std::ranges::sort(out);
    return out;
  }
};

// The other fields keep their defaults, so a comparison with this record also shows that nothing
// else changed.
Preferences with_shortcut(std::string text, bool login = false) {
  Preferences p;
  p.region_shortcut = std::move(text);
  p.launch_at_login = login;
  return p;
}

TEST_F(Settings, SendingBackTheSameRecordOnlyRewritesAndAnnounces) {
  // Marks the end of the log, so that the registrations made during setup are not counted against
  // the update.
  const size_t calls_before = w.shell.call_log().size();
  auto stored = update(default_preferences());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(w.read_if_file(w.preferences_file()), write_preferences_file(default_preferences()));
  EXPECT_FALSE(w.read_if_file(w.autostart_entry()));
  const auto log = w.shell.call_log();
  for (size_t i = calls_before; i < log.size(); ++i)
    EXPECT_FALSE(log[i].starts_with("shortcuts.")) << log[i];
  const auto changed = w.events_named("preferences-changed");
  ASSERT_EQ(changed.size(), 1u);
  // Compared as text, which fixes the order of the keys and shows that unset fields are sent as
  // null and not left out.
  EXPECT_EQ(write_json(changed[0].payload),
            R"({"regionShortcut":"Ctrl+Alt+S","saveDirectory":null,"launchAtLogin":false,)"
            R"("showPreviews":true,"retentionDays":null,"captureDelaySeconds":0})");
  EXPECT_FALSE(changed[0].target);
}

// Shortcuts are compared by their keys and not by their text. The new spelling is stored and
// shown, but the grab is left alone, with no moment in which the shortcut is free.
TEST_F(Settings, TheSameKeysInAnotherOrderKeepTheShortcutWorking) {
  const size_t calls_before = w.shell.call_log().size();
  auto stored = update(with_shortcut("Alt+Ctrl+S"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->region_shortcut, "Alt+Ctrl+S");
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+S")));
  const auto log = w.shell.call_log();
  for (size_t i = calls_before; i < log.size(); ++i)
    EXPECT_FALSE(log[i].starts_with("shortcuts.")) << "grabbed or released: " << log[i];
  EXPECT_EQ(region_item(), "Capture region   Alt + Ctrl + S");

  // The text written differently still names the grab that a later change releases.
  ASSERT_TRUE(update(with_shortcut("Ctrl+Alt+D")));
  EXPECT_FALSE(w.shell.is_registered(keys("Ctrl+Alt+S")));
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+D")));
}

TEST_F(Settings, ANewShortcutReplacesTheOldOneEverywhere) {
  auto stored = update(with_shortcut("Ctrl+Shift+F12"));
  ASSERT_TRUE(stored) << stored.error();
  // The three other shortcuts stay in place, and the new one stands last because it was registered
  // after them.
  EXPECT_EQ(w.registered(), (std::vector<std::string>{"Ctrl+Alt+Shift+R", "Ctrl+Alt+F",
                                                      "Ctrl+Alt+W", "Ctrl+Shift+F12"}));
  EXPECT_EQ(region_item(), "Capture region   Ctrl + Shift + F12");
  EXPECT_EQ(w.call("region_shortcut").value, Json("Ctrl + Shift + F12"));
  EXPECT_EQ(w.state.preferences.current().value(), with_shortcut("Ctrl+Shift+F12"));
  EXPECT_EQ(w.read_if_file(w.preferences_file()),
            write_preferences_file(with_shortcut("Ctrl+Shift+F12")));
}

TEST_F(Settings, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  ASSERT_TRUE(update(with_shortcut("Ctrl+Alt+S", true)));
  EXPECT_EQ(w.read_if_file(w.autostart_entry()), autostart_entry_text("/opt/Brindle Moor/capture"));
  ASSERT_TRUE(update(with_shortcut("Ctrl+Alt+S", false)));
  EXPECT_FALSE(fs::exists(w.autostart_entry()));

  ASSERT_TRUE(update(with_shortcut("Ctrl+Alt+S", true)));
  // Turning the setting off must succeed when there is no entry left to remove.
  fs::remove(w.autostart_entry());  // someone else removed it already
  auto off = update(with_shortcut("Ctrl+Alt+S", false));
  EXPECT_TRUE(off) << off.error();
}

// The cases stop the update at different steps: validation, the shortcut, the autostart entry and
// the settings file. The later the failure, the more has to be put back.
TEST_F(Settings, AFailingStepLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    // The login setting stored beforehand. With false to true a failed save must remove the new
    // entry again; with true to false it must bring the old one back.
    bool old_login;
    Preferences next;
    // Puts the obstacle in place. It runs after the earlier change has been stored, since that
    // change would run into it too.
    std::function<void(ShellWorld&)> arrange;
    std::string error;  // the exact answer, or the start of it before " (os error"
  } cases[] = {
      {"validation", false,
       [] {
         Preferences p;
         p.capture_delay_seconds = 7;
         return p;
       }(),
       [](ShellWorld&) {}, "Delay must be 0, 3, 5, or 10 seconds"},
      {"shortcut held", false, with_shortcut("Ctrl+Alt+H", true),
       [](ShellWorld& w) { w.shell.hold_shortcut_elsewhere(keys("Ctrl+Alt+H")); },
       "Could not register Ctrl+Alt+H: Shortcut Ctrl+Alt+H is already in use by another program"},
      {"autostart folder blocked", false, with_shortcut("Ctrl+Alt+D", true),
       [](ShellWorld& w) { w.write(w.autostart_entry().parent_path(), "in the way"); },
       "Not a directory"},
      {"settings file blocked, login on", false, with_shortcut("Ctrl+Alt+D", true),
       [](ShellWorld& w) {
         // Removing the file and writing another below the same path turns the path into a folder,
         // which cannot be replaced by a settings file.
         fs::remove(w.preferences_file());
         w.write(w.preferences_file() / "keep", "x");
       },
       "Could not save preferences: Is a directory"},
      {"settings file blocked, login off", true, with_shortcut("Ctrl+Alt+D", false),
       [](ShellWorld& w) {
         fs::remove(w.preferences_file());
         w.write(w.preferences_file() / "keep", "x");
       },
       "Could not save preferences: Is a directory"},
  };
  for (const auto& c : cases) {
    // A stored record and file from an earlier change, then the obstacle.
    Preferences old;
    // Differs from the defaults, so putting back default values instead of the old record would
    // show up in the snapshot.
    old.show_previews = false;
    old.launch_at_login = c.old_login;
    ASSERT_TRUE(update(old)) << c.name;
    c.arrange(w);
    // Taken with the obstacle already there, so that the obstacle itself does not count as a
    // difference.
    const Snapshot before = snapshot();
    const size_t calls_before = w.shell.call_log().size();

    auto refused = update(c.next);
    ASSERT_FALSE(refused) << c.name;
    // Errors from the system end in " (os error" and a number, so those are compared only up to
    // there.
    EXPECT_TRUE(refused.error() == c.error || refused.error().starts_with(c.error + " (os error"))
        << c.name << ": " << refused.error();
    EXPECT_EQ(snapshot(), before) << c.name;
    EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+S"))) << c.name;
    // The validation case keeps the old shortcut, which must stay registered, so it is left out
    // here.
    if (c.next.region_shortcut != "Ctrl+Alt+S") {
      EXPECT_FALSE(w.shell.is_registered(keys(c.next.region_shortcut))) << c.name;
    }
    // A failed save may not leave its temporary file behind in the settings folder.
    for (const auto& name : folder_names()) EXPECT_FALSE(name.ends_with(".tmp")) << c.name;
    // The new grab comes first and is given back.
    const auto log = w.shell.call_log();
    const std::vector<std::string> tail(log.begin() + calls_before, log.end());
    // Picks the three cases that fail after the grab. The validation case never reaches the grab,
    // and in the held case the grab itself is refused, so there is nothing to give back.
    if (c.error.starts_with("Not a") || c.error.starts_with("Could not save")) {
      EXPECT_EQ(tail, (std::vector<std::string>{"shortcuts.register Ctrl+Alt+D",
                                                "shortcuts.unregister Ctrl+Alt+D"}))
          << c.name;
    }

    // Clear the obstacle for the next case.
    w.shell.clear_failures();
    // The error_code form does not throw when a path cannot be removed; the update below has to
    // succeed in any case.
    std::error_code ignored;
    fs::remove_all(w.preferences_file(), ignored);
    fs::remove_all(w.autostart_entry().parent_path(), ignored);
    // Also takes back the stored record, so that each case starts from the defaults.
    ASSERT_TRUE(update(default_preferences())) << c.name;
  }
}

TEST_F(Settings, ABrokenPreferencesLockRefusesBeforeAnyEffect) {
  state_lock(w.state, "preferences").poison_for_test();
  const Snapshot before = snapshot();
  auto refused = update(with_shortcut("Ctrl+Alt+D", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPoisonedLock);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Settings, PreviewsOffClosesTheOpenOnesAndOnOpensNone) {
  const std::vector<std::string> ids = {new_id(), new_id()};
  // Creates windows as well as list entries, since switching previews off has to clear both.
  for (const auto& id : ids) {
    shell::WindowOptions o;
    o.label = "capture-" + id;
    o.visible = true;
    ASSERT_TRUE(w.shell.create(o));
  }
  (void)w.state.previews.with_open([&](auto& open) { open = ids; });

  Preferences off;
  off.show_previews = false;
  ASSERT_TRUE(update(off));
  for (const auto& id : ids) EXPECT_FALSE(w.shell.exists("capture-" + id));
  EXPECT_TRUE((w.state.previews.open().value()).empty());

  // The set of windows must be the same after previews are switched on again: the closed ones do
  // not come back.
  const auto labels = w.shell.labels();
  ASSERT_TRUE(update(default_preferences()));
  EXPECT_EQ(w.shell.labels(), labels);
}

TEST_F(Settings, ANewRetentionPeriodStartsAPass) {
  // A capture far older than a week, with its three files.
  const std::string id = w.put_capture();
  w.write(w.captures() / (id + ".png"), "png");
  w.write(w.captures() / (id + "-preview.png"), "png");
  Preferences week;
  week.retention_days = 7;
  ASSERT_TRUE(update(week));
  // Waits for the event, since the pass may still be running when update() returns. Only after it
  // can the files be checked.
  ASSERT_TRUE(w.event_arrives("captures-changed"));
  EXPECT_EQ(w.events_named("captures-changed")[0].payload, Json("retention"));
  EXPECT_FALSE(fs::exists(w.captures() / (id + ".json")));
}

TEST_F(Settings, TheCommandReadsItsRecordStrictly) {
  auto unknown = w.call("update_preferences", Json{{"preferences", {{"theme", "dark"}}}});
  EXPECT_EQ(unknown.value,
            Json("invalid args `preferences` for command `update_preferences`: unknown field "
                 "`theme`, expected one of `regionShortcut`, `saveDirectory`, `launchAtLogin`, "
                 "`showPreviews`, `retentionDays`, `captureDelaySeconds`"));
  // A record may also come as an array, read by position: the first two fields are given and the
  // other four take their defaults. The extra key beside `preferences` is ignored, unlike an
  // unknown field inside it.
  auto shortened = w.call("update_preferences",
                          Json{{"preferences", Json::array({"Ctrl+Alt+D", nullptr})}, {"x", 1}});
  ASSERT_EQ(shortened.kind, shell::CommandAnswer::Kind::Json) << shortened.value;
  EXPECT_EQ(write_json(shortened.value),
            R"({"regionShortcut":"Ctrl+Alt+D","saveDirectory":null,"launchAtLogin":false,)"
            R"("showPreviews":true,"retentionDays":null,"captureDelaySeconds":0})");
}

TEST_F(Settings, TheFolderPickerAnswersThePathOrNull) {
  // The answer is queued before the call that uses it. An empty one stands for a dialog closed
  // without a choice, and the page gets null.
  w.shell.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(w.call("choose_save_directory").value, Json());
  w.shell.queue_dialog_answer("/home/me/Shots");
  EXPECT_EQ(w.call("choose_save_directory").value, Json("/home/me/Shots"));
  const auto log = w.shell.call_log();
  EXPECT_NE(std::ranges::find(log, "dialog.folder Choose screenshot save folder | -"), log.end());
  EXPECT_EQ(w.state.preferences.current().value(), default_preferences())
      << "picking stores nothing";
}

// While the page records a shortcut the grabs let the keys through; each way
// the recording can end takes them back, with every shortcut registered once.
TEST_F(Settings, ShortcutsPausedForTheRecorderComeBackInEveryWay) {
  using Kind = shell::WindowEventKind;
  struct Case {
    const char* name;
    std::function<void(ShellWorld&)> end;
  };
  const std::vector<Case> cases = {
      {"the page resumes",
       [](ShellWorld& w) {
         w.call("set_shortcuts_paused", Json{{"paused", false}});
       }},
      {"the window loses the focus",
       [](ShellWorld& w) {
         on_window_event(w.app, {"main", Kind::Unfocused});
       }},
      {"the window goes",
       [](ShellWorld& w) {
         on_window_event(w.app, {"main", Kind::Destroyed});
       }},
  };
  // Keeps only the pause and resume lines, in order, so that other calls in the log do not disturb
  // the comparison.
  auto pauses = [&] {
    std::vector<std::string> out;
    for (const auto& line : w.shell.call_log())
      if (line == "shortcuts.pause" || line == "shortcuts.resume") out.push_back(line);
    return out;
  };
  const auto before = w.registered();
  for (const auto& c : cases) {
    // The log keeps growing over the cases, so only the lines after this count belong to the
    // current one.
    const size_t seen = pauses().size();
    EXPECT_EQ(w.call("set_shortcuts_paused", Json{{"paused", true}}).value, Json()) << c.name;
    // Twice is once; another window's focus going is none of its business.
    w.call("set_shortcuts_paused", Json{{"paused", true}});
    on_window_event(w.app, {"preview-1", Kind::Unfocused});
    c.end(w);
    // The pause has already ended here, so this loss of focus must not add a second resume.
    on_window_event(w.app, {"main", Kind::Unfocused});
    const auto now = pauses();
    EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<ptrdiff_t>(seen), now.end()),
              (std::vector<std::string>{"shortcuts.pause", "shortcuts.resume"}))
        << c.name;
    EXPECT_EQ(w.registered(), before) << c.name;
  }
  // A shortcut recorded during the pause replaces the old one, once.
  w.call("set_shortcuts_paused", Json{{"paused", true}});
  // The change is made while the grabs are paused; resuming must then bring back the new shortcut
  // and not the old one.
  ASSERT_TRUE(update(with_shortcut("Ctrl+Alt+D")));
  w.call("set_shortcuts_paused", Json{{"paused", false}});
  auto after = w.registered();
  // adjacent_find sees only equal neighbours, so the list is sorted first to bring duplicates
  // together.
  std::ranges::sort(after);
  EXPECT_EQ(std::ranges::adjacent_find(after), after.end()) << "a shortcut registered twice";
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+D")));
  EXPECT_FALSE(w.shell.is_registered(keys("Ctrl+Alt+S")));
}

}  // namespace
}  // namespace bm
