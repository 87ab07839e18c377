// The Preferences record: validation, the reading rules, the two written
// forms, the settings path and the autostart entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "main/temp_home.hpp"
#include "preferences/autostart.hpp"
#include "preferences/preferences.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, as an ofstream cannot create them and would fail
// silently. The stream is a temporary, so the bytes are flushed and the file closed before the
// function returns; a test can read it straight away. An existing file is truncated.
void write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Folds the result into one string so the tables below can hold acceptance and refusal in one
// column: an empty message means the record was accepted.
std::string validation_of(const Preferences& p) {
  auto valid = validate_preferences(p);
  return valid ? "" : valid.error();
}

// The other fields keep their defaults, which pass validation, so a refusal of this record can
// only come from the shortcut.
Preferences shortcut(std::string text) {
  Preferences p;
  p.region_shortcut = std::move(text);
  return p;
}

// Modifier names are case-sensitive and may come in any order, but not twice. A letter key may be
// lower case, while the F of a function key may not. The function number is compared by value, so
// F01 and F007 pass while F0 and F13 fail. The fixed shortcuts are matched by their exact text:
// Ctrl+Alt+W is refused, Alt+Ctrl+W is accepted.
TEST(ValidatePreferences, RegionShortcutRules) {
  const std::string rule = kShortcutRuleMessage;
  const std::string fixed = "That shortcut is already used for screen or window capture";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"Ctrl+Alt+S", ""},
      {"Ctrl+Shift+F12", ""},
      {"Alt+Ctrl+Shift+Super+9", ""},
      {"Super+Shift+q", ""},
      {"Ctrl+Alt+F01", ""},
      {"Ctrl+Alt+F1", ""},
      {"Ctrl+Alt+F007", ""},
      {"Alt+Ctrl+W", ""},  // the same keys as a fixed one, written otherwise
      {"Ctrl+S", rule},
      {"Ctrl+Alt+Shift+Super+Ctrl+S", rule},
      {"Ctrl+Ctrl+S", rule},
      {"ctrl+Alt+S", rule},
      {"Ctrl + Alt + S", rule},
      {"Ctrl++S", rule},
      {"Ctrl+Alt+", rule},
      {"Ctrl+Alt+Enter", rule},
      {"Ctrl+Alt+F13", rule},
      {"Ctrl+Alt+F0", rule},
      {"Ctrl+Alt+f5", rule},
      {"Ctrl+Alt+F1 ", rule},
      {"Ctrl+Alt+\xC3\xA9", rule},
      {"Ctrl+Alt+F", fixed},
      {"Ctrl+Alt+W", fixed},
      {"Ctrl+Alt+Shift+R", fixed},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_of(shortcut(c.text)), c.message) << c.text;
  // The table compares against the constant itself and would pass with any wording, so the text is
  // pinned here. The dash is written as UTF-8 bytes, and the literal is split after \x93 because a
  // hex escape would otherwise swallow the F of F12.
  EXPECT_EQ(rule,
            "Use two or more modifiers and a letter, digit, or F1\xE2\x80\x93"
            "F12 key");
}

// Rules are checked in the order shortcut, delay, retention, and only the first failure is
// reported. The last row breaks both number rules and expects the delay message.
TEST(ValidatePreferences, NumbersAndTheFirstFailingRule) {
  const std::string delay = "Delay must be 0, 3, 5, or 10 seconds";
  const std::string period = "Choose a supported retention period";
  struct Case {
    uint32_t delay;
    // An absent value is accepted, but a present 0 is not: the two are different settings.
    std::optional<uint32_t> days;
    std::string message;
  } cases[] = {
      {0, {}, ""},    {3, 1, ""},     {5, 7, ""},      {10, 30, ""},     {0, 90, ""},
      {0, 365, ""},   {1, {}, delay}, {4, {}, delay},  {7, {}, delay},   {4294967295u, {}, delay},
      {0, 0, period}, {0, 2, period}, {0, 14, period}, {0, 366, period}, {4, 0, delay},
  };
  for (const auto& c : cases) {
    Preferences p;
    p.capture_delay_seconds = c.delay;
    p.retention_days = c.days;
    EXPECT_EQ(validation_of(p), c.message) << c.delay << " " << c.days.value_or(0);
  }
  // Breaks the shortcut and delay rules at once; the shortcut message has to win.
  Preferences both = shortcut("Ctrl+S");
  both.capture_delay_seconds = 4;
  EXPECT_EQ(validation_of(both), kShortcutRuleMessage);
}

// The row of 4097 slashes would name the root folder, which exists, so it is refused for its
// length alone. The row with a NUL passes an explicit length of 11, since a string built from a
// plain literal would end at the NUL and test the valid folder again.
TEST(ValidatePreferences, SaveDirectoryMustBeAnExistingAbsoluteFolder) {
  testing::TempHome home;
  const fs::path folder = home.root() / "Shots";
  fs::create_directories(folder);
  write(home.root() / "file.png", "x");
  fs::create_directory_symlink(folder, home.root() / "link");
  const std::string message = "Choose an existing folder for saved screenshots";
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {folder.string(), true},
      {(home.root() / "link").string(), true},  // links are followed
      {"/", true},
      {"Shots", false},
      {"./Shots", false},
      {"C:Users", false},
      {"", false},
      {(home.root() / "file.png").string(), false},
      {(home.root() / "missing").string(), false},
      {std::string(4097, '/'), false},
      // The system would read only the part before the NUL: an existing folder.
      {folder.string() + std::string("\0/elsewhere", 11), false},
  };
  for (const auto& c : cases) {
    Preferences p;
    // Even the empty row sets a directory here, which is why it is refused while a record with no
    // directory at all is accepted.
    p.save_directory = c.path;
    // The path is cut to 40 characters to keep a failure of the 4097-character row readable.
    EXPECT_EQ(validation_of(p), c.ok ? "" : message) << c.path.substr(0, 40);
  }
}

// An object may give its keys in any order and leave some out. An array is read by position, in
// the order shortcut, directory, launch, previews, retention, delay, and a short one leaves the
// remaining fields at their defaults.
TEST(PreferencesReader, ObjectsAndArraysWithDefaults) {
  // Applies one change to a fresh default record, so each row states only what differs. The
  // parameter is auto because every lambda has its own type.
  auto with = [](auto change) {
    Preferences p;
    change(p);
    return p;
  };
  struct Case {
    const char* text;
    Preferences expected;
  } cases[] = {
      {"{}", Preferences{}},
      {" \r\n\t{}\n", Preferences{}},
      {"[]", Preferences{}},
      {R"({"showPreviews": false})", with([](Preferences& p) { p.show_previews = false; })},
      {R"(["Ctrl+Alt+D", null])", with([](Preferences& p) { p.region_shortcut = "Ctrl+Alt+D"; })},
      {R"({"captureDelaySeconds": 4294967295, "retentionDays": null, "saveDirectory": null})",
       with([](Preferences& p) { p.capture_delay_seconds = 4294967295u; })},
      {R"({"saveDirectory": "/tmp", "retentionDays": 7, "launchAtLogin": true})",
       with([](Preferences& p) {
         p.save_directory = "/tmp";
         p.retention_days = 7;
         p.launch_at_login = true;
       })},
      {R"(["Ctrl+Alt+S", "/x", true, false, 30, 3])", with([](Preferences& p) {
         p.save_directory = "/x";
         p.launch_at_login = true;
         p.show_previews = false;
         p.retention_days = 30;
         p.capture_delay_seconds = 3;
       })},
      // Reading applies no value rules: a delay of 7 reads, validation refuses it later.
      {R"({"captureDelaySeconds": 7})", with([](Preferences& p) { p.capture_delay_seconds = 7; })},
  };
  for (const auto& c : cases) {
    auto read = read_preferences(c.text);
    // Stops the test on a refusal, before the result is dereferenced below.
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// Columns count from 1 and point at the last character consumed. An unknown or duplicate key is
// reported at its closing quote, before its value is read: the second retentionDays ends at column
// 36. Null is refused for the number and boolean fields shown here, though retentionDays and
// saveDirectory accept it. 4294967296 is one past the largest u32.
TEST(PreferencesReader, Refusals) {
  const std::string keys =
      "expected one of `regionShortcut`, `saveDirectory`, `launchAtLogin`, `showPreviews`, "
      "`retentionDays`, `captureDelaySeconds`";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct Preferences at line 1 column 4"},
      {"\"Ctrl+Alt+S\"",
       "invalid type: string \"Ctrl+Alt+S\", expected struct Preferences at line 1 column 12"},
      {R"({"x": 1})", "unknown field `x`, " + keys + " at line 1 column 4"},
      {R"({"retentionDays": 7, "retentionDays": 7})",
       "duplicate field `retentionDays` at line 1 column 36"},
      {R"(["a", null, false, true, null, 0, 1])", "trailing characters at line 1 column 35"},
      {R"({"regionShortcut": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"showPreviews": "true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 23"},
      {R"({"captureDelaySeconds": -1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"captureDelaySeconds": 1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 27"},
      {R"({"captureDelaySeconds": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {R"({"captureDelaySeconds": null})", "invalid type: null, expected u32 at line 1 column 28"},
      {R"({"launchAtLogin": null})", "invalid type: null, expected a boolean at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto read = read_preferences(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(PreferencesWriter, TheFileFormHasEightLinesAndNoFinalLineFeed) {
  EXPECT_EQ(write_preferences_file(default_preferences()),
            "{\n"
            "  \"regionShortcut\": \"Ctrl+Alt+S\",\n"
            "  \"saveDirectory\": null,\n"
            "  \"launchAtLogin\": false,\n"
            "  \"showPreviews\": true,\n"
            "  \"retentionDays\": null,\n"
            "  \"captureDelaySeconds\": 0\n"
            "}");
  Preferences p;
  p.save_directory = "/home/a \"b\"\\c\x01\n\xC3\xA9\xE2\x80\xA6";
  p.retention_days = 365;
  p.capture_delay_seconds = 10;
  EXPECT_EQ(write_preferences_compact(p),
            R"({"regionShortcut":"Ctrl+Alt+S","saveDirectory":"/home/a \"b\"\\c\u0001\n)"
            "\xC3\xA9\xE2\x80\xA6"
            R"(","launchAtLogin":false,"showPreviews":true,"retentionDays":365,)"
            R"("captureDelaySeconds":10})");
  // What is written reads back the same.
  EXPECT_EQ(read_preferences(write_preferences_file(p)), p);
}

TEST(PreferencesFile, PathAndStartUpRead) {
  testing::TempHome home;
  const fs::path file = home.root() / "config" / "com.brindlemoor.capture" / "preferences.json";
  EXPECT_EQ(preferences_path(), file);
  // Has to run before the first write below, which creates this folder itself.
  EXPECT_FALSE(fs::exists(file.parent_path())) << "computing the path creates nothing";

  // The three failures differ in form: a missing file gives the bare system message, malformed
  // content gets the "Cannot read preferences: " prefix, and a value that breaks a rule gives the
  // validation message alone.
  auto missing = read_preferences_file(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  write(file, "[1]");
  EXPECT_EQ(read_preferences_file(file).error(),
            "Cannot read preferences: invalid type: integer `1`, expected a string at line 1 "
            "column 2");
  // This text parses, so the refusal shows that reading a file also validates, unlike
  // read_preferences.
  write(file, R"({"retentionDays": 0})");
  EXPECT_EQ(read_preferences_file(file).error(), "Choose a supported retention period");

  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: the default under HOME
  EXPECT_EQ(preferences_path(),
            home.root() / "home" / ".config" / "com.brindlemoor.capture" / "preferences.json");
}

// Two layers of escaping apply. Quoting puts a backslash before a quote, backtick, dollar or
// backslash, then the desktop file's string rules double each backslash: a"b becomes a\\"b, and a
// single backslash becomes four. A line feed meets only the second layer and becomes \n, and a
// percent sign is doubled because Exec gives it a meaning of its own.
TEST(Autostart, TheExecLineQuotesTheProgram) {
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/brindlemoor-capture", R"("/usr/bin/brindlemoor-capture")"},
      {"/opt/Brindle Moor/capture", R"("/opt/Brindle Moor/capture")"},
      {R"(/opt/a"b)", R"("/opt/a\\"b")"},
      {"/opt/a`b$c", R"("/opt/a\\`b\\$c")"},
      {R"(/opt/a\b)", R"("/opt/a\\\\b")"},
      {"/opt/100%/x", R"("/opt/100%%/x")"},
      {"/opt/a\nb", R"("/opt/a\nb")"},
      {"/opt/caf\xC3\xA9", "\"/opt/caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.program), c.exec) << c.program;
  EXPECT_EQ(autostart_entry_text("/a b"),
            "[Desktop Entry]\nType=Application\nName=Brindlemoor Capture\nExec=\"/a b\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(Autostart, EnablingWritesTheEntryAndDisablingRemovesIt) {
  testing::TempHome home;
  set_executable_for_test("/opt/Brindle Moor/capture");
  const fs::path entry = home.root() / "config" / "autostart" / "BrindlemoorCapture.desktop";
  EXPECT_EQ(autostart_entry_path_or_empty(), entry);
  ASSERT_TRUE(set_launch_at_login(true));
  std::ifstream in(entry, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            autostart_entry_text("/opt/Brindle Moor/capture"));
  ASSERT_TRUE(set_launch_at_login(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_launch_at_login(false)) << "already gone counts as done";

  // A non-empty directory at the entry's path makes removal fail for a reason other than absence,
  // which must be reported rather than counted as done.
  fs::create_directories(entry / "occupied");  // something that cannot be removed
  auto blocked = set_launch_at_login(false);
  ASSERT_FALSE(blocked);
  // Only the system-error suffix is checked, not the error number.
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  // Clears the override so that later tests do not inherit this program path.
  set_executable_for_test(std::nullopt);
}

TEST(Autostart, InsideTheBundleTheEntryNamesCurrent) {
  testing::TempHome home;
  const fs::path root = home.root() / "data" / "brindlemoor-capture";
  fs::create_directories(root / "versions/0.1.0");
  std::ofstream(root / "versions/0.1.0/brindlemoor-capture") << "x";
  // The link target is relative, so it resolves against the folder holding the link, giving
  // root/versions/0.1.0.
  fs::create_directory_symlink("versions/0.1.0", root / "current");
  const fs::path entry = home.root() / "config" / "autostart" / "BrindlemoorCapture.desktop";
  // Opens the file afresh on each call, because the second enabling below replaces the entry.
  const auto written = [&] {
    std::ifstream in(entry, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // The running program, resolved: an update must not leave login on it.
  set_executable_for_test(root / "versions/0.1.0/brindlemoor-capture");
  ASSERT_TRUE(set_launch_at_login(true));
  // The path given names versions/0.1.0, which current points to, so the entry is written through
  // current and follows the link when it moves.
  EXPECT_EQ(written(), autostart_entry_text((root / "current/brindlemoor-capture").string()));

  // A version that current does not name (or a program outside a bundle) is written as it is.
  fs::create_directories(root / "versions/0.0.9");
  set_executable_for_test(root / "versions/0.0.9/brindlemoor-capture");
  // Enabling again without disabling first must overwrite the existing entry.
  ASSERT_TRUE(set_launch_at_login(true));
  EXPECT_EQ(written(),
            autostart_entry_text((root / "versions/0.0.9/brindlemoor-capture").string()));
  set_executable_for_test(std::nullopt);
}

}  // namespace
}  // namespace bm
