// Start-up: the settings file, the setup steps and their warnings, launch
// switches, quit and the clean-up of the recordings folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

#include "core/ids.hpp"
#include "main/editor.hpp"
#include "main/startup.hpp"
#include "main/tray.hpp"
#include "preferences/preferences.hpp"
#include "recording/library.hpp"
#include "shell_world.hpp"

namespace bm {
namespace {

using testing::ShellWorld;
namespace fs = std::filesystem;

// Drives the real start-up code against an in-memory shell and screen. A typical test builds a
// ShellWorld, puts files or injected failures in place, calls one entry point such as setup_app,
// handle_launch_arguments or clean_recordings_folder, and then reads the outcome back from the
// shell, the app state and the disk. The arranging has to come before that call, because setup
// reads the settings, grabs the shortcuts and makes the tray icon while it runs. Work that ends on
// another thread is awaited with eventually or event_arrives, whereas state set during the call is
// checked directly.
const std::vector<std::string> kProgram = {"/usr/bin/brindlemoor-capture"};

// A failed read is reported by EXPECT_TRUE and then returned as nullopt, so a test that expects no
// warning still fails when the lookup itself broke. ASSERT_TRUE cannot be used here, since it
// returns without a value. Tests that expect the lookup to fail go through
// w.call("startup_warning") instead.
std::optional<std::string> warning(const App& app) {
  auto text = startup_warning(app);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::nullopt;
}

// The parse result is dereferenced without a check, so the text has to be a valid shortcut such as
// "Ctrl+Alt+S".
shell::Shortcut keys(std::string_view text) {
  return *shell::parse_shortcut(text);
}

TEST(SetupPreferences, NoFileMeansDefaultsWithoutAWarning) {
  ShellWorld w;
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_EQ(warning(w.app), std::nullopt);
  EXPECT_EQ(w.state.preferences.current().value(), default_preferences());
  EXPECT_FALSE(fs::exists(w.preferences_file())) << "start-up never writes the file";
}

// The file names three of the six settings, so comparing the whole Preferences object also shows
// that the other three keep their defaults.
TEST(SetupPreferences, AValidFileIsTakenAndItsShortcutRegistered) {
  ShellWorld w;
  w.write(w.preferences_file(),
          R"({"regionShortcut":"Ctrl+Shift+F12","captureDelaySeconds":5,"showPreviews":false})");
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_EQ(warning(w.app), std::nullopt);
  Preferences expected;
  expected.region_shortcut = "Ctrl+Shift+F12";
  expected.capture_delay_seconds = 5;
  expected.show_previews = false;
  EXPECT_EQ(w.state.preferences.current().value(), expected);
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Shift+F12")));
  // The shortcut from the file replaces the default one; holding both would keep Ctrl+Alt+S from
  // other programs for nothing.
  EXPECT_FALSE(w.shell.is_registered(keys("Ctrl+Alt+S")));
  // The menu label is built from the loaded settings too, with spaces put around each plus sign:
  // Ctrl+Shift+F12 is shown as Ctrl + Shift + F12.
  EXPECT_EQ(w.shell.tray_state().menu.front().text, "Capture region   Ctrl + Shift + F12");
}

// Two kinds of rejection are covered. Text that does not parse gets "Cannot read preferences:" and
// a position, while a well-formed file with a value that is not allowed, such as a delay of 7,
// gets the rule's own message without a position.
TEST(SetupPreferences, ARejectedFileGivesDefaultsAndOneWarningAndStaysAsItWas) {
  const std::string prefix = "Preferences reset to defaults: ";
  const std::string all_keys =
      "expected one of `regionShortcut`, `saveDirectory`, `launchAtLogin`, `showPreviews`, "
      "`retentionDays`, `captureDelaySeconds`";
  struct Case {
    std::string content;
    std::string inner;
  } cases[] = {
      {" \n\t ", "Cannot read preferences: EOF while parsing a value at line 2 column 2"},
      {"", "Cannot read preferences: EOF while parsing a value at line 1 column 0"},
      {R"({"captureDelaySeconds": 7})", "Delay must be 0, 3, 5, or 10 seconds"},
      {R"({"theme": "dark"})",
       "Cannot read preferences: unknown field `theme`, " + all_keys + " at line 1 column 8"},
      {R"({"showPreviews": true, "showPreviews": false})",
       "Cannot read preferences: duplicate field `showPreviews` at line 1 column 37"},
      {R"({"regionShortcut": "Ctrl+S"})", std::string(kShortcutRuleMessage)},
      {"{} {}", "Cannot read preferences: trailing characters at line 1 column 4"},
      {"null",
       "Cannot read preferences: invalid type: null, expected struct Preferences at line "
       "1 column 4"},
  };
  // A new world for each content keeps the warnings, settings and shortcuts of one case out of the
  // next.
  for (const auto& c : cases) {
    ShellWorld w;
    w.write(w.preferences_file(), c.content);
    ASSERT_TRUE(setup_app(w.app, kProgram)) << c.content;
    EXPECT_EQ(warning(w.app), prefix + c.inner) << c.content;
    EXPECT_EQ(w.state.preferences.current().value(), default_preferences()) << c.content;
    // The rejected text has to survive byte for byte, so that the user can still mend it by hand;
    // writing the defaults back would lose it.
    EXPECT_EQ(w.read_if_file(w.preferences_file()), c.content) << "left untouched";
    EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+S"))) << c.content;
  }
}

// The warning carries the system's own error text. Error 21 is Linux's EISDIR, which reading a
// directory as a file gives.
TEST(SetupPreferences, AnUnreadableFileWarnsWithTheSystemsText) {
  ShellWorld w;
  fs::create_directories(w.preferences_file());  // exists, but cannot be read as a file
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_EQ(warning(w.app), "Preferences reset to defaults: Is a directory (os error 21)");
}

TEST(SetupPreferences, ASpecialFileInPlaceOfTheSettingsNeverHoldsUpTheStart) {
  // A FIFO would block the open, /dev/zero would read until memory runs out,
  // an oversized file would take that long to parse.
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  // The link itself is ordinary, but what it names is a character device, so the refusal has to
  // rest on the type of the target.
  const auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const auto huge = [](const fs::path& p) {
    // The padding alone is as long as the limit, and the two brackets take the file two bytes past
    // it. The content is still well-formed JSON, an empty array, so the size is what gets it
    // refused.
    std::ofstream(p) << "[" << std::string(kMaxSettingsFileBytes, ' ') << "]";
  };
  // The three lambdas have different types, and std::function gives them a common one so that they
  // fit in one array.
  const std::pair<std::function<void(const fs::path&)>, std::string> cases[] = {
      {fifo, "Not a regular file"},
      {zero, "Not a regular file"},
      {huge, "File is larger than 1048576 bytes"},
  };
  for (const auto& [make, reason] : cases) {
    ShellWorld w;
    // Neither mkfifo, create_symlink nor ofstream makes missing parent folders, so the settings
    // folder has to be there before make runs.
    fs::create_directories(w.preferences_file().parent_path());
    make(w.preferences_file());
    ASSERT_TRUE(setup_app(w.app, kProgram));
    EXPECT_EQ(warning(w.app), "Preferences reset to defaults: " + reason);
    EXPECT_EQ(w.state.preferences.current().value(), default_preferences());
  }
}

TEST(Setup, RemovesOnlyOurTemporariesOfInterruptedWrites) {
  ShellWorld w;
  const fs::path settings = w.preferences_file().parent_path();
  const fs::path library = w.library();
  const std::string id = new_id(), other = new_id();
  // The names that may be deleted follow two patterns: preferences-<id>.tmp in the settings
  // folder, and <id>.<id>.tmp in the three library folders.
  const std::vector<fs::path> ours = {
      settings / ("preferences-" + id + ".tmp"),
      library / "captures" / (id + "." + other + ".tmp"),
      library / "projects" / (id + "." + other + ".tmp"),
      library / "assets" / (id + "." + other + ".tmp"),
  };
  // Each of these misses a pattern by one part: no id after "preferences-", no prefix at all,
  // another extension, one id where two are needed, or a first part that is not an id. A looser
  // match would delete a user's file.
  const std::vector<fs::path> kept = {
      settings / "preferences-notes.tmp",
      settings / "notes.tmp",
      library / "captures" / (id + ".png"),
      library / "captures" / (id + ".tmp"),
      library / "projects" / ("draft." + other + ".tmp"),
  };
  for (const auto& p : ours) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // This loop has to follow the one above, which made the folders; an ofstream into a missing
  // folder would write nothing, and the check that these files are kept would then fail.
  for (const auto& p : kept) std::ofstream(p) << "x";
  // A folder that is a link is never cleaned through.
  const fs::path elsewhere = w.library().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The name fits the library pattern exactly, so nothing but the link in the path keeps this file
  // from being removed.
  const fs::path theirs = elsewhere / (id + "." + other + ".tmp");
  std::ofstream(theirs) << "x";
  // The real assets folder has to go before a link can take its name. Its temporary file goes with
  // it, which is why the loop after setup passes over that entry of ours.
  fs::remove_all(library / "assets");
  fs::create_directory_symlink(elsewhere, library / "assets");

  ASSERT_TRUE(setup_app(w.app, kProgram));
  for (const auto& p : ours)
    if (p.parent_path() != library / "assets") {
      EXPECT_FALSE(fs::exists(p)) << p;
    }
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(theirs));
}

// A poisoned lock is a fatal error, returned by setup_app and not turned into a warning. The two
// worlds reach the lock at different steps: with a settings file it stops setup when the settings
// are taken over, and without one only at the region shortcut.
TEST(SetupPreferences, ABrokenPreferencesLockStopsSetup) {
  ShellWorld with_file;
  with_file.write(with_file.preferences_file(), "{}");
  state_lock(with_file.state, "preferences").poison_for_test();
  auto stopped = setup_app(with_file.app, kProgram);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kPoisonedLock);

  // Without a file the lock is first needed for the region shortcut, which
  // is grabbed before the tray icon is made: no icon offers a broken program.
  ShellWorld without;
  state_lock(without.state, "preferences").poison_for_test();
  auto late = setup_app(without.app, kProgram);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kPoisonedLock);
  // The stop shortcut is grabbed before the region shortcut, so it is already held when setup
  // fails. This and the missing icon pin down the step at which it stopped.
  EXPECT_TRUE(without.shell.is_registered(keys("Ctrl+Alt+Shift+R")));
  EXPECT_FALSE(without.shell.tray_state().icon_created);
}

TEST(Setup, AHealthyStartRegistersEverythingAndShowsNothing) {
  ShellWorld w;
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_TRUE(w.state.tray.available);
  EXPECT_TRUE(w.state.shortcuts.stop_registered);
  // The vectors are compared element by element, so the order counts as well: the stop shortcut
  // comes first, then the region shortcut, then the other two.
  EXPECT_EQ(w.registered(), (std::vector<std::string>{"Ctrl+Alt+Shift+R", "Ctrl+Alt+S",
                                                      "Ctrl+Alt+F", "Ctrl+Alt+W"}));
  const auto tray = w.shell.tray_state();
  EXPECT_EQ(tray.id, "brindlemoor-capture");
  EXPECT_EQ(tray.tooltip, "Brindlemoor Capture");
  EXPECT_EQ(tray.menu.size(), 8u);
  auto selection = w.shell.window("selection");
  ASSERT_TRUE(selection) << "the overlay is made ahead";
  EXPECT_FALSE(selection->state.visible);
  // ShellWorld's constructor has already created the main window, so this shows that a healthy
  // start leaves it hidden, not that it is missing.
  EXPECT_FALSE(w.visible("main"));
  EXPECT_TRUE(fs::is_directory(w.recordings()));
}

TEST(Setup, TheWebViewsWaitForTheTrayIconAndTheShortcutsDoNot) {
  ShellWorld w;
  ASSERT_TRUE(w.shell.destroy("main"));  // as at start-up: no window yet
  // With the icon held back, setup_app returns while the tray is still pending, which lets the
  // test look at the state between the grabbing of the shortcuts and the making of the web views.
  w.shell.hold_tray_icon();
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+F")));
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+S")));
  // Grabbed before the icon is asked for: a key pressed once it shows works.
  const auto calls = w.shell.call_log();
  const auto icon = std::ranges::find(calls, "tray.create_icon brindlemoor-capture");
  ASSERT_NE(icon, calls.end());
  // Positions in the call log are compared as iterators. A shortcut that was never registered
  // yields end(), which is not before the icon, so a missing call fails here as well as a late
  // one.
  for (const char* shortcut : {"Ctrl+Alt+Shift+R", "Ctrl+Alt+S", "Ctrl+Alt+F", "Ctrl+Alt+W"})
    EXPECT_LT(std::ranges::find(calls, std::string("shortcuts.register ") + shortcut), icon)
        << shortcut;
  EXPECT_FALSE(w.shell.exists("main"));
  EXPECT_FALSE(w.shell.exists("selection"));
  EXPECT_EQ(w.state.capture.frames.frames(), 0u);
  // Letting the icon appear runs the waiting step within this call, so both windows can be checked
  // straight afterwards without waiting.
  w.shell.show_tray_icon();
  EXPECT_TRUE(w.shell.exists("main"));
  EXPECT_FALSE(w.visible("main"));
  EXPECT_TRUE(w.shell.exists("selection"));
  // The overlay first, as the first press waits for its page.
  const auto made = w.shell.call_log();
  const auto shown = std::ranges::find(made, "tray.create_icon brindlemoor-capture");
  // The search starts at the icon's entry, so windows created earlier in the log do not count.
  // ShellWorld's constructor made a "main" window before this test destroyed it.
  const auto created = [&](const std::string& label) {
    return std::find(shown, made.end(), "create " + label);
  };
  // This check has to come before the comparison: if "main" had not been created, its end() would
  // lie after any entry and the order check would pass without proving anything.
  ASSERT_NE(created("main"), made.end());
  EXPECT_LT(created("selection"), created("main"));
  // The capture's memory is readied with no page asking: a touched grab
  // buffer and the answer's buffer (a 12-byte header and the pixels) of the
  // primary display's size.
  constexpr uint64_t kScreen = 1920u * 1080 * 4;
  // One screen is 1920 x 1080 x 4 = 8294400 bytes, so the expected total is 2 x 8294400 + 12 =
  // 16588812. The buffers are readied in the background, hence the wait.
  EXPECT_TRUE(w.eventually([&] { return w.state.capture.frames.bytes() == 2 * kScreen + 12; }))
      << w.state.capture.frames.bytes();
  EXPECT_EQ(w.state.capture.frames.frames(), 2u);
}

// Joined to the main page's web process while its first load was under way,
// they left that page on about:blank at times: made only once it has loaded.
TEST(Setup, TheCountdownWindowsAreMadeOnceTheMainPageHasLoaded) {
  ShellWorld w;
  ASSERT_TRUE(w.shell.destroy("main"));  // as at start-up: no window yet
  ASSERT_TRUE(setup_app(w.app, kProgram));
  ASSERT_TRUE(w.shell.exists("main"));
  EXPECT_FALSE(w.shell.exists("countdown"));
  EXPECT_FALSE(w.shell.exists("record-countdown"));
  // As the shell tells it, on its UI thread.
  EXPECT_EQ(on_window_event(w.app, {"main", shell::WindowEventKind::LoadFinished}),
            shell::CloseAction::Close);
  // The windows may appear after the handler has returned, so the test waits until both exist
  // before it looks at their options.
  EXPECT_TRUE(w.eventually(
      [&] { return w.shell.exists("countdown") && w.shell.exists("record-countdown"); }));
  for (const char* label : {"countdown", "record-countdown"}) {
    const auto window = w.shell.window(label);
    ASSERT_TRUE(window) << label;
    EXPECT_FALSE(window->state.visible) << label;
    EXPECT_EQ(window->options.share_process_with, "main") << label;
  }
  EXPECT_FALSE(w.visible("main"));
}

// A test of its own: a second world's home would rewrite the environment
// while the first world's start-up tasks still read it.
TEST(Setup, WithoutATrayTheEditorIsMadeAndShownAtOnce) {
  ShellWorld no_tray;
  ASSERT_TRUE(no_tray.shell.destroy("main"));
  // The failure has to be set before setup_app asks for the icon. With no icon to wait for, the
  // web views are made during setup, and the editor is shown because the tray cannot open it.
  no_tray.shell.inject_failure("tray.create_icon", "no tray host");
  ASSERT_TRUE(setup_app(no_tray.app, kProgram));
  EXPECT_TRUE(no_tray.visible("main"));
  EXPECT_TRUE(no_tray.shell.exists("selection"));
}

TEST(Setup, AShortcutPressedBeforeTheWebViewsStillCaptures) {
  struct Case {
    const char* keys;
    bool previews;
    const char* event;  // what the capture ends with
  };
  for (const auto& c :
       {Case{"Ctrl+Alt+F", false, "captures-changed"}, Case{"Ctrl+Alt+F", true, "captures-changed"},
        Case{"Ctrl+Alt+S", true, "selection-capture"}}) {
    // The trace names the running case in every failure message below, including those from ASSERT
    // lines that end the test.
    SCOPED_TRACE(std::string(c.keys) + (c.previews ? ", previews on" : ", previews off"));
    ShellWorld w;
    w.write(w.preferences_file(), c.previews ? "{}" : R"({"showPreviews":false})");
    ASSERT_TRUE(w.shell.destroy("main"));
    w.shell.hold_tray_icon();
    ASSERT_TRUE(setup_app(w.app, kProgram));
    // The icon is still held, so neither the editor nor the overlay exists when the key arrives;
    // the capture has to work without them.
    on_shortcut_event(w.app, keys(c.keys), shell::ShortcutState::Pressed);
    ASSERT_TRUE(w.event_arrives(c.event));
    // The streamed text is evaluated only when the check fails, and then the list has at least one
    // entry, so taking element 0 is in range.
    EXPECT_TRUE(w.events_named("capture-error").empty())
        << w.events_named("capture-error")[0].payload;
    EXPECT_FALSE(w.visible("main")) << "the editor showed";
    bool preview = false;
    for (const auto& label : w.shell.labels()) preview = preview || label.starts_with("capture-");
    // A preview window is expected when previews are on and the capture finishes at once, which is
    // true of the second case alone; the region case ends in a selection that is still open. The
    // std::string makes this a comparison of text, not of two pointers.
    EXPECT_EQ(preview, c.previews && c.event == std::string("captures-changed"));
    // A preview joins the editor's web process, so the editor is made for it.
    EXPECT_EQ(w.shell.exists("main"), preview);

    // The web views made afterwards stand beside what the capture made.
    w.shell.show_tray_icon();
    EXPECT_TRUE(w.shell.exists("main"));
    EXPECT_TRUE(w.shell.exists("selection"));
    EXPECT_FALSE(w.visible("main"));
    EXPECT_EQ(w.shell.exit_code(), std::nullopt);
  }
}

// A step that fails here costs its own feature and one warning, while setup_app still succeeds.
// When the shortcut service itself fails there is one warning in all, not one for each shortcut,
// and nothing is registered.
TEST(Setup, EachFailingStepWarnsAndTheRestGoesOn) {
  const std::vector<std::string> all = {"Ctrl+Alt+Shift+R", "Ctrl+Alt+S", "Ctrl+Alt+F",
                                        "Ctrl+Alt+W"};
  // The tray member defaults to true, so cases in which the icon works leave it out.
  struct Case {
    const char* name;
    std::function<void(ShellWorld&)> arrange;
    std::string warning;
    std::vector<std::string> registered;
    bool tray = true;
  } cases[] = {
      {"tray icon",
       [](ShellWorld& w) { w.shell.inject_failure("tray.create_icon", "no tray host"); },
       "Tray unavailable: no tray host. You can reopen the editor using brindlemoor-capture "
       "--editor.",
       all, false},
      {"shortcut service",
       [](ShellWorld& w) { w.shell.inject_failure("shortcuts.start", "no display"); },
       "Global shortcuts unavailable: no display. Use the tray menu or capture buttons.",
       {}},
      {"stop shortcut",
       [](ShellWorld& w) { w.shell.hold_shortcut_elsewhere(keys("Ctrl+Alt+Shift+R")); },
       "Recording stop shortcut unavailable: Shortcut Ctrl+Alt+Shift+R is already in use by "
       "another program. Use the tray menu to stop.",
       {"Ctrl+Alt+S", "Ctrl+Alt+F", "Ctrl+Alt+W"}},
      {"region shortcut",
       [](ShellWorld& w) { w.shell.hold_shortcut_elsewhere(keys("Ctrl+Alt+S")); },
       "Shortcut Ctrl+Alt+S unavailable: Could not register Ctrl+Alt+S: Shortcut Ctrl+Alt+S is "
       "already in use by another program. Use the tray menu or capture buttons.",
       {"Ctrl+Alt+Shift+R", "Ctrl+Alt+F", "Ctrl+Alt+W"}},
      {"screen shortcut",
       [](ShellWorld& w) { w.shell.hold_shortcut_elsewhere(keys("Ctrl+Alt+F")); },
       "Shortcut Ctrl+Alt+F unavailable: Shortcut Ctrl+Alt+F is already in use by another "
       "program. Use the tray menu or capture buttons.",
       {"Ctrl+Alt+Shift+R", "Ctrl+Alt+S", "Ctrl+Alt+W"}},
  };
  for (const auto& c : cases) {
    ShellWorld w;
    c.arrange(w);
    ASSERT_TRUE(setup_app(w.app, kProgram)) << c.name;
    EXPECT_EQ(warning(w.app), c.warning) << c.name;
    EXPECT_EQ(w.registered(), c.registered) << c.name;
    // The expected flag is worked out from the case's list: it is true when Ctrl+Alt+Shift+R is
    // among the registered shortcuts, and false both when another program holds that key and when
    // the service is down.
    EXPECT_EQ(w.state.shortcuts.stop_registered.load(),
              std::ranges::count(c.registered, "Ctrl+Alt+Shift+R") == 1)
        << c.name;
    EXPECT_EQ(w.state.tray.available.load(), c.tray) << c.name;
    EXPECT_EQ(w.visible("main"), !c.tray) << "only a missing tray shows the editor: " << c.name;
  }
}

// Warnings are joined with a newline in the order of the steps, so the settings come before the
// tray.
TEST(Setup, WarningsCollectInOrderAndReadingKeepsThem) {
  ShellWorld w;
  w.write(w.preferences_file(), R"({"retentionDays": 2})");
  w.shell.inject_failure("tray.create_icon", "no tray host");
  ASSERT_TRUE(setup_app(w.app, kProgram));
  const std::string expected =
      "Preferences reset to defaults: Choose a supported retention period\n"
      "Tray unavailable: no tray host. You can reopen the editor using brindlemoor-capture "
      "--editor.";
  EXPECT_EQ(warning(w.app), expected);
  EXPECT_EQ(w.call("startup_warning").value, Json(expected));
  // The second, identical call shows that answering does not empty the list, so a page that loads
  // again still gets the text.
  EXPECT_EQ(w.call("startup_warning").value, Json(expected));
}

TEST(Setup, RecordingCleanupFailureIsAWarning) {
  ShellWorld w;
  fs::remove_all(w.library());
  // A plain file at the library's path makes the folder operations below it fail, also when the
  // tests run as root, which a folder without permissions would not.
  w.write(w.library(), "a file where the library folder belongs");
  // The library is opened again after the swap, so that the app works on what is at the path now
  // and not on the folder just removed.
  w.resources.library = open_library(w.library());
  ASSERT_TRUE(setup_app(w.app, kProgram));
  auto text = warning(w.app);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Recording cleanup unavailable: ")) << *text;
  // The prefix and the presence of a system error are checked, but not its number.
  EXPECT_NE(text->find("(os error "), std::string::npos) << *text;
}

// A refused menu item or a missing app icon ends setup with the bare message as its error. That
// differs from a failed tray.create_icon, which leaves the app usable and gives only a warning.
TEST(Setup, FatalFailuresStopIt) {
  ShellWorld no_item;
  no_item.shell.inject_failure("tray.create_item", "menu refused", "settings");
  auto menu = setup_app(no_item.app, kProgram);
  ASSERT_FALSE(menu);
  EXPECT_EQ(menu.error(), "menu refused");

  ShellWorld no_icon;
  no_icon.shell.set_default_window_icon(std::nullopt);
  auto icon = setup_app(no_icon.app, kProgram);
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error(), "Missing app icon");
}

TEST(StartupWarnings, ABrokenLockDropsWarningsAndFailsTheCommand) {
  ShellWorld w;
  push_startup_warning(w.app, "one");
  push_startup_warning(w.app, "two");
  EXPECT_EQ(warning(w.app), "one\ntwo");
  state_lock(w.state, "startup_warnings").poison_for_test();
  push_startup_warning(w.app, "three");  // dropped, no throw
  // The command is called directly because the warning() helper would count the expected failure
  // as a failed check. The two earlier warnings are not returned either: a broken lock fails the
  // whole answer.
  auto answer = w.call("startup_warning");
  EXPECT_EQ(answer.kind, shell::CommandAnswer::Kind::Failure);
  EXPECT_EQ(answer.value, Json(kPoisonedLock));
}

// The scan begins after the first argument, skips what it does not know and stops at the first
// exact match. In {"prog", "--unknown", "--editor", "--quit"} the editor opens and the later
// --quit has no effect, so the exit code stays unset. Case, a single dash and a trailing space
// each prevent a match.
TEST(LaunchArguments, OnlyTheFirstWholeSwitchActs) {
  struct Case {
    std::vector<std::string> arguments;
    bool editor_shown;
  } cases[] = {
      {{"prog"}, false},
      {{"--editor"}, false},  // the first argument is the executable
      {{"prog", "--editor"}, true},
      {{"prog", "-editor", "--Editor", "--editor "}, false},
      {{"prog", "-screen", "--Screen", "--SCREEN", "--editor"}, true},
      {{"prog", "--unknown", "--editor", "--quit"}, true},
  };
  for (const auto& c : cases) {
    ShellWorld w;
    handle_launch_arguments(w.app, c.arguments);
    EXPECT_EQ(w.visible("main"), c.editor_shown) << c.arguments.back();
    EXPECT_EQ(w.focused("main"), c.editor_shown) << c.arguments.back();
    EXPECT_EQ(w.shell.exit_code(), std::nullopt) << c.arguments.back();
  }
}

TEST(LaunchArguments, ScreenBeforeQuitCapturesAndKeepsRunning) {
  ShellWorld w;
  handle_launch_arguments(w.app, {"prog", "--bogus", "--screen", "--quit"});
  EXPECT_EQ(w.shell.exit_code(), std::nullopt);
  // The capture finishes after handle_launch_arguments has returned, so the event has to arrive
  // before the screen's call log is read.
  ASSERT_TRUE(w.event_arrives("captures-changed"));
  const auto calls = w.screen.calls();
  EXPECT_NE(std::ranges::find(calls, "grab 0 0 1920 1080"), calls.end()) << "the whole display";

  ShellWorld quits;
  handle_launch_arguments(quits.app, {"prog", "--quit", "--screen"});
  EXPECT_EQ(quits.shell.exit_code(), 0);
}

TEST(LaunchArguments, RegionAndWindowStartTheirCaptures) {
  ShellWorld region;
  // Arguments handed over by a second instance start a capture just as those of the first launch
  // do.
  on_second_instance(region.app, {"prog", "--region"}, "/ignored");
  EXPECT_TRUE(region.event_arrives("selection-capture"));

  ShellWorld window;
  window.screen.set_windows({screen::WindowInfo{7, "Notes", 10, 10, 300, 200, false, false}});
  // The active id has to be that of the listed window, since the log is searched for
  // "window_bounds 7" below.
  window.screen.set_active_window(7u);
  handle_launch_arguments(window.app, {"prog", "--window"});
  ASSERT_TRUE(window.event_arrives("captures-changed"));
  const auto calls = window.screen.calls();
  EXPECT_NE(std::ranges::find(calls, "window_bounds 7"), calls.end());
}

// While a recording runs, a quit request is only noted: the recording is asked to stop and the
// loop goes on, so that the file can be finished first.
TEST(Quit, EndsTheLoopUnlessARecordingRuns) {
  ShellWorld idle;
  request_quit(idle.app);
  EXPECT_EQ(idle.shell.exit_code(), 0);

  ShellWorld recording;
  auto stop = recording.start_fake_recording();
  request_quit(recording.app);
  EXPECT_EQ(recording.shell.exit_code(), std::nullopt);
  EXPECT_TRUE(recording.state.startup.quit_requested);
  // The session in the state is a copy, but its stop_state is a shared pointer, so the pointer
  // returned by start_fake_recording sees the change made through that copy.
  EXPECT_EQ(stop->load(), uint8_t(RecordingStopState::StopRequested));

  ShellWorld broken;
  state_lock(broken.state, "recording_session").poison_for_test();
  request_quit(broken.app);
  EXPECT_EQ(broken.shell.exit_code(), 0) << "a broken lock counts as no recording";
}

// A recording's record as the recorder writes it.
std::string record(const std::string& id, const char* format) {
  // Both paths are empty, yet records made here are kept by the clean-up, so the media has to be
  // found by the record's id and format in the folder itself.
  return write_json(Json{{"id", id},
                         {"path", ""},
                         {"thumbnailPath", ""},
                         {"format", format},
                         {"durationSeconds", 1.5},
                         {"width", 8},
                         {"height", 6},
                         {"createdAt", 5}});
}

TEST(RecordingCleanup, RemovesLeftoversAndKeepsEverythingElse) {
  ShellWorld w;
  const std::string good = new_id(), no_media = new_id(), tmp = new_id(), orphan = new_id(),
                    broken = new_id(), upper_ext = new_id(), gif_kept = new_id();
  std::string upper = new_id();
  // Digits and hyphens pass through toupper unchanged, so only the letters a to f differ from the
  // id as new_id wrote it.
  std::ranges::transform(upper, upper.begin(), ::toupper);
  std::string hex = new_id();
  std::erase(hex, '-');
  const fs::path r = w.recordings();
  w.write(r / (good + ".json"), record(good, "mp4"));
  w.write(r / (good + ".mp4"), "media");
  w.write(r / (good + ".png"), "thumb");
  w.write(r / (gif_kept + ".json"), record(gif_kept, "gif"));
  w.write(r / (gif_kept + ".gif"), "media");  // its png is missing: still valid
  w.write(r / (no_media + ".json"), record(no_media, "mp4"));
  w.write(r / (no_media + ".png"), "thumb");  // goes with its record
  w.write(r / (tmp + ".json.tmp"), "{");
  w.write(r / (orphan + ".mp4"), "media");
  w.write(r / (broken + ".json"), "{not json");
  w.write(r / (broken + ".gif"), "media");  // record removed, then this
  // The record and its media agree with each other, but an id in upper case is not accepted as a
  // record's name, so both files are expected to go.
  w.write(r / (upper + ".json"), record(upper, "mp4"));
  w.write(r / (upper + ".mp4"), "media");
  w.write(r / (hex + ".gif"), "media");            // 32 digits are a UUID too
  w.write(r / ("{" + orphan + "}.png"), "thumb");  // so are braces
  w.write(r / ("urn:uuid:" + orphan + ".png"), "thumb");
  w.write(r / (upper_ext + ".MP4"), "media");  // not a media extension
  w.write(r / "notes.txt", "mine");
  w.write(r / "holiday.mp4", "mine");
  w.write(r / ".json.tmp", "too short to hold a UUID");

  ASSERT_TRUE(clean_recordings_folder(w.app));

  // Directory iteration has no fixed order, so the names are collected in a set. Comparing the
  // whole set catches a file wrongly kept as well as one wrongly removed.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(r)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{good + ".json", good + ".mp4", good + ".png",
                                         gif_kept + ".json", gif_kept + ".gif", upper_ext + ".MP4",
                                         "notes.txt", "holiday.mp4", ".json.tmp"}));
}

// The clean-up keeps exactly the records load_recording loads, and whatever it
// removes that is a link goes as a link: what it names stays.
TEST(RecordingCleanup, JudgesRecordsAsTheyLoadAndNeverFollowsALink) {
  ShellWorld w;
  const fs::path r = w.recordings();
  const fs::path elsewhere = w.library().parent_path() / "elsewhere";
  // The link's target is a complete record, though it carries an id of its own.
  w.write(elsewhere / "record.json", record(new_id(), "mp4"));
  w.write(elsewhere / "media.mp4", "media");
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> make;
    bool kept;
  };
  const Case cases[] = {
      {"a record that is a link",
       [&](const std::string& id) {
         fs::create_symlink(elsewhere / "record.json", r / (id + ".json"));
         w.write(r / (id + ".mp4"), "media");
       },
       false},
      {"media that is a link out of the folder",
       [&](const std::string& id) {
         w.write(r / (id + ".json"), record(id, "mp4"));
         fs::create_symlink(elsewhere / "media.mp4", r / (id + ".mp4"));
       },
       false},
      {"plain media",
       [&](const std::string& id) {
         w.write(r / (id + ".json"), record(id, "mp4"));
         w.write(r / (id + ".mp4"), "media");
       },
       true},
      {"media that is a link to nothing",
       [&](const std::string& id) {
         w.write(r / (id + ".json"), record(id, "mp4"));
         fs::create_symlink(elsewhere / "gone.mp4", r / (id + ".mp4"));
       },
       false},
  };
  // The ids run parallel to cases, so ids[i] names the files that cases[i] made when the results
  // are checked after the clean-up.
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    ids.push_back(new_id());
    c.make(ids.back());
    // The loader is asked before anything is removed, and its answer is held against the same flag
    // as the clean-up's result below, so the two cannot drift apart unnoticed.
    EXPECT_EQ(load_recording(w.app, ids.back()).has_value(), c.kept) << c.what;
  }
  // Media without a record that is a link, and a thumbnail's temporary file.
  const std::string orphan = new_id(), thumbnail = new_id();
  fs::create_symlink(elsewhere / "media.mp4", r / (orphan + ".mp4"));
  const std::string temporary = thumbnail + "." + new_id() + ".tmp";
  w.write(r / temporary, "half a png");
  // The first part is not an id, so this file does not count as a thumbnail's temporary and has to
  // stay.
  w.write(r / ("notes." + new_id() + ".tmp"), "mine");

  ASSERT_TRUE(clean_recordings_folder(w.app));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // symlink_status looks at the link itself. A plain exists() follows it, and would report the
    // link to gone.mp4 as absent even if the clean-up had left it in place.
    EXPECT_EQ(fs::exists(fs::symlink_status(r / (ids[i] + ".json"))), cases[i].kept)
        << cases[i].what;
    EXPECT_EQ(fs::exists(fs::symlink_status(r / (ids[i] + ".mp4"))), cases[i].kept)
        << cases[i].what;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(r / (orphan + ".mp4"))));
  EXPECT_FALSE(fs::exists(r / temporary));
  EXPECT_EQ(w.read_if_file(elsewhere / "media.mp4"), std::optional<std::string>("media"));
  EXPECT_TRUE(fs::exists(elsewhere / "record.json"));
  // Three entries remain: the record and the media of the "plain media" case, and the notes file.
  // The count catches leftovers that the checks by name do not look for.
  EXPECT_EQ(std::distance(fs::directory_iterator(r), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace bm
