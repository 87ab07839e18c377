// The tray menu and icon, the global shortcuts and the Settings hand-over.
#include <gtest/gtest.h>

#include "main/startup.hpp"
#include "main/tray.hpp"
#include "shell_world.hpp"

namespace bm {
namespace {

using testing::ShellWorld;

// A bare program name with no further arguments, for the tests that go through setup_app.
const std::vector<std::string> kProgram = {"prog"};

// The text must be a valid shortcut, since the parse result is dereferenced without a check.
shell::Shortcut keys(std::string_view text) {
  return *shell::parse_shortcut(text);
}

// The defaulted equality compares id, text and enabled together, so one EXPECT_EQ can check a
// whole menu.
struct Item {
  std::string id, text;
  bool enabled;
  bool operator==(const Item&) const = default;
};
// gtest finds this operator and prints readable items when two menus differ.
std::ostream& operator<<(std::ostream& out, const Item& i) {
  return out << i.id << " \"" << i.text << "\" " << i.enabled;
}

// Keeps the menu's order, so a comparison with the result also fails when items are merely
// swapped.
std::vector<Item> menu(const ShellWorld& w) {
  std::vector<Item> out;
  for (const auto& i : w.shell.tray_state().menu) out.push_back({i.id, i.text, i.enabled});
  return out;
}

TEST(TrayMenu, HasTheEightItemsWithTheirExactTexts) {
  ShellWorld w;
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_EQ(menu(w), (std::vector<Item>{
                         {"region", "Capture region   Ctrl + Alt + S", true},
                         {"screen", "Capture screen   Ctrl+Alt+F", true},
                         {"window", "Capture active window   Ctrl+Alt+W", true},
                         {"editor", "Open Brindlemoor Capture", true},
                         {"settings", "Settings\xE2\x80\xA6", true},
                         {"stop-recording", "Stop recording   Ctrl+Alt+Shift+R", false},
                         {"cancel-recording", "Cancel recording", false},
                         {"quit", "Quit", true},
                     }));
  // The three items that change later stay addressable.
  const auto kept_id = [&](TrayMenuItem which) {
    // Stays empty if with_item does not run the callback, so a lost item shows as a mismatch with
    // its expected id.
    std::string id;
    (void)w.state.tray.with_item(which, [&](shell::TrayItemHandle& item) { id = item->id(); });
    return id;
  };
  EXPECT_EQ(kept_id(TrayMenuItem::Region), "region");
  EXPECT_EQ(kept_id(TrayMenuItem::StopRecording), "stop-recording");
  EXPECT_EQ(kept_id(TrayMenuItem::CancelRecording), "cancel-recording");
}

TEST(TrayMenu, TheRegionLabelSpacesTheStoredShortcut) {
  ShellWorld w;
  // Has to be written before setup_app, because the menu is inspected straight after it. The
  // stored list holds one shortcut, and its lower-case q must come through unchanged.
  w.write(w.preferences_file(), R"(["Super+Shift+q"])");
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_EQ(menu(w).front().text, "Capture region   Super + Shift + q");
  // The command gives the same spaced text as the menu, without the words in front.
  EXPECT_EQ(w.call("region_shortcut").value, Json("Super + Shift + q"));
}

// The last three ids differ from a real one by a capital, a trailing space or being empty. They
// must have no effect, so ids are neither trimmed nor matched without regard to case.
TEST(TrayMenu, ItemsActByExactId) {
  struct Case {
    const char* id;
    bool main_shown;
    bool quits;
    bool settings;
  } cases[] = {
      {"editor", true, false, false},     {"settings", true, false, true},
      {"quit", false, true, false},       {"Quit", false, false, false},
      {"settings ", false, false, false}, {"", false, false, false},
  };
  // A new world for each id, because a shown window, an exit code or a pending flag from one case
  // would falsify the next.
  for (const auto& c : cases) {
    ShellWorld w;
    on_tray_menu_event(w.app, c.id);
    EXPECT_EQ(w.visible("main"), c.main_shown) << c.id;
    EXPECT_EQ(w.focused("main"), c.main_shown) << c.id;
    EXPECT_EQ(w.shell.exit_code(), c.quits ? std::optional<int>(0) : std::nullopt) << c.id;
    // Choosing Settings both sets this flag and sends the event; the flag still serves a page that
    // does not get the event.
    EXPECT_EQ(w.state.tray.pending_settings.load(), c.settings) << c.id;
    const auto sent = w.events_named("open-settings");
    // Fatal on a mismatch, as sent[0] is read below.
    ASSERT_EQ(sent.size(), c.settings ? 1u : 0u) << c.id;
    if (c.settings) {
      EXPECT_EQ(sent[0].target, "main");
      EXPECT_EQ(sent[0].payload, Json());
    }
  }
}

TEST(TrayMenu, SettingsIsTakenOnceEvenWhenThePageMissedTheEvent) {
  ShellWorld w;
  EXPECT_EQ(w.call("take_pending_settings").value, Json(false));
  // Makes the emit to the main window fail, so only the pending flag can carry the request.
  w.shell.inject_failure("emit", "page not loaded", "main");
  on_tray_menu_event(w.app, "settings");
  EXPECT_TRUE(w.visible("main"));
  EXPECT_EQ(w.call("take_pending_settings").value, Json(true));
  // The first take cleared the flag, so this one finds nothing. It also passes raw bytes instead
  // of JSON, which must make no difference.
  EXPECT_EQ(w.call("take_pending_settings", shell::Bytes{1}).value, Json(false));
}

TEST(TrayMenu, RecordingItemsSignalTheRecording) {
  // The first entry names std::pair so that the list's element type can be deduced; the later ones
  // can then be bare braces.
  for (auto [id, expected] : {std::pair{"stop-recording", RecordingStopState::StopRequested},
                              {"cancel-recording", RecordingStopState::CancelRequested}}) {
    ShellWorld w;
    auto stop = w.start_fake_recording();
    on_tray_menu_event(w.app, id);
    // The shared stop state holds a plain number, hence the cast of the enum value.
    EXPECT_EQ(stop->load(), uint8_t(expected)) << id;
  }
  ShellWorld idle;
  on_tray_menu_event(idle.app, "stop-recording");  // nothing to stop: nothing happens
  EXPECT_EQ(idle.shell.exit_code(), std::nullopt);
}

TEST(TrayMenu, CaptureItemsStartTheirMode) {
  ShellWorld w;
  on_tray_menu_event(w.app, "region");
  // The event may come after the handler has returned, so the test waits for it instead of looking
  // once.
  EXPECT_TRUE(w.event_arrives("selection-capture"));

  ShellWorld screen;
  on_tray_menu_event(screen.app, "screen");
  EXPECT_TRUE(screen.event_arrives("captures-changed"));
  // Checked only after captures-changed has arrived; before that, an empty list would prove
  // nothing.
  EXPECT_TRUE(screen.events_named("capture-error").empty());
}

TEST(TrayIcon, OnlyALeftClickShowsTheEditor) {
  for (auto [kind, shown] : {std::pair{shell::TrayIconEventKind::RightClick, false},
                             {shell::TrayIconEventKind::DoubleClick, false},
                             {shell::TrayIconEventKind::LeftClick, true}}) {
    ShellWorld w;
    on_tray_icon_event(w.app, kind);
    EXPECT_EQ(w.visible("main"), shown) << int(kind);
  }
}

TEST(Shortcuts, OnlyThePressActs) {
  ShellWorld w;
  auto stop = w.start_fake_recording();
  // The release comes first on purpose: after the press the state would already be StopRequested,
  // and a release that wrongly acted could not be told apart.
  on_shortcut_event(w.app, keys("Ctrl+Alt+Shift+R"), shell::ShortcutState::Released);
  EXPECT_EQ(stop->load(), uint8_t(RecordingStopState::Running));
  on_shortcut_event(w.app, keys("Ctrl+Alt+Shift+R"), shell::ShortcutState::Pressed);
  EXPECT_EQ(stop->load(), uint8_t(RecordingStopState::StopRequested));
}

TEST(Shortcuts, EachCombinationStartsItsCapture) {
  ShellWorld region;
  // The region shortcut as stored may be written in another order.
  on_shortcut_event(region.app, keys("Alt+Ctrl+S"), shell::ShortcutState::Pressed);
  EXPECT_TRUE(region.event_arrives("selection-capture"));

  ShellWorld screen;
  on_shortcut_event(screen.app, keys("Ctrl+Alt+F"), shell::ShortcutState::Pressed);
  EXPECT_TRUE(screen.event_arrives("captures-changed"));
  // The screen shortcut must not start a region selection as well.
  EXPECT_TRUE(screen.events_named("selection-capture").empty());
}

TEST(Shortcuts, AScreenShortcutHeldElsewhereLeavesTheWindowShortcutAndTheTray) {
  ShellWorld w;
  // Must precede setup_app, which tries to register the shortcuts. Setup still has to succeed with
  // this one refused.
  w.shell.hold_shortcut_elsewhere(keys("Ctrl+Alt+F"));
  ASSERT_TRUE(setup_app(w.app, kProgram));
  EXPECT_TRUE(w.shell.is_registered(keys("Ctrl+Alt+W")));
  EXPECT_FALSE(w.shell.is_registered(keys("Ctrl+Alt+F")));
  // The menu item reaches the capture without the shortcut, so it works although Ctrl+Alt+F is not
  // registered.
  on_tray_menu_event(w.app, "screen");
  EXPECT_TRUE(w.event_arrives("captures-changed"));
}

}  // namespace
}  // namespace bm
