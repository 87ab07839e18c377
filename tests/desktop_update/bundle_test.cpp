// The bundle on disk: format, the entry policy, bundle.json and the program,
// the probe, the switch of current, and the start-up clean-up.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop_update/bundle.hpp"
#include "main/temp_home.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// The unpacking and format checks take a folder as a descriptor plus a name inside it. The caller
// owns the descriptor and closes it.
int open_folder(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
}

// The tables fill this by position, so the order of the fields is part of how every row reads;
// trailing fields fall back to the defaults, a regular 0644 file without data.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string data;
  std::string link;    // symlink target, or hardlink source when type is 0
  uint64_t zeros = 0;  // data of that many zero bytes instead
};

// The stream is a temporary, so it is flushed and closed at the end of the statement. The probe
// test relies on that: Linux refuses to execute a file that is still open for writing.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An xz tar of the entries, written with libarchive.
void make_bundle(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_xz(a);
  // Restricted pax writes plain ustar headers and adds an extended header only where a field does
  // not fit one, such as the 256-byte name in the policy table.
  archive_write_set_format_pax_restricted(a);
  // A fatal assertion leaves only this helper; the calling test carries on with whatever is on
  // disk.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // Type 0 stands for a hardlink, which tar marks by its link target instead of a file type. It
    // gets no size and no data below.
    if (e.type == 0) {
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    }
    archive_entry_set_perm(entry, e.perm);
    const uint64_t size = e.zeros ? e.zeros : e.data.size();
    // Tar stores the size ahead of the data, so it has to be known before the header is written.
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) {
      if (e.zeros) {
        // Zeros go out in 64 KiB blocks, so the 3 MiB row takes 48 writes and never needs a buffer
        // of its full size.
        const std::string block(1 << 16, '\0');
        for (uint64_t left = e.zeros; left > 0;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
          archive_write_data(a, block.data(), n);
          left -= n;
        }
      } else {
        archive_write_data(a, e.data.data(), e.data.size());
      }
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Each row is packed into a real archive and unpacked again, so the policy is tested on what
// libarchive reads back and not on the Entry values themselves.
TEST(BundleUnpack, EntryPolicyTable) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool passes;
    UnpackLimits limits{};
  };
  // The limits in the last two rows are a byte cap, then an entry cap, and each row breaks just
  // one of them. The zeros row unpacks to 3 MiB against 2 MiB with a single entry; the other has
  // 30 entries against 20, with only 30 bytes of data against 1 MiB. Rows without limits use the
  // defaults of UnpackLimits.
  const std::vector<Case> table = {
      {"plain tree",
       {{"a", AE_IFDIR, 0755}, {"a/b.txt", AE_IFREG, 0644, "hi"}, {"./ok", AE_IFREG, 0644, "x"}},
       true},
      {"parents made on the way", {{"share/icons/x.png", AE_IFREG, 0644, "p"}}, true},
      // What tar writes for the folder it packs: the tree itself, once.
      {"root entry ./ first",
       {{"./", AE_IFDIR, 0755}, {"./a", AE_IFDIR, 0755}, {"./a/b", AE_IFREG, 0644, "x"}},
       true},
      {"root entry .", {{".", AE_IFDIR, 0755}, {"b", AE_IFREG, 0644, "x"}}, true},
      {"root entry twice", {{"./", AE_IFDIR, 0755}, {".", AE_IFDIR, 0755}}, false},
      {"root entry as a file", {{"./", AE_IFREG, 0644, "x"}}, false},
      {"root entry as a symlink", {{".", AE_IFLNK, 0777, "", "/tmp"}}, false},
      {"empty path", {{"", AE_IFDIR, 0755}}, false},
      {".//", {{".//", AE_IFDIR, 0755}}, false},
      {"././x", {{"././x", AE_IFREG, 0644, "x"}}, false},
      {"..", {{"..", AE_IFDIR, 0755}}, false},
      {"../x", {{"../x", AE_IFREG, 0644, "x"}}, false},
      {"a/../../x", {{"a/../../x", AE_IFREG, 0644, "x"}}, false},
      {"/abs/x", {{"/abs/x", AE_IFREG, 0644, "x"}}, false},
      {"a/./b", {{"a/./b", AE_IFREG, 0644, "x"}}, false},
      {"backslash", {{"a\\b", AE_IFREG, 0644, "x"}}, false},
      {"invalid UTF-8", {{"a\xff", AE_IFREG, 0644, "x"}}, false},
      {"component over 255 bytes", {{std::string(256, 'a'), AE_IFREG, 0644, "x"}}, false},
      {"symlink then through it",
       {{"lib", AE_IFLNK, 0777, "", "/tmp"}, {"lib/x", AE_IFREG, 0644, "x"}},
       false},
      {"hardlink", {{"a", AE_IFREG, 0644, "x"}, {"b", 0, 0644, "", "a"}}, false},
      {"device", {{"dev", AE_IFCHR, 0644}}, false},
      {"fifo", {{"fifo", AE_IFIFO, 0644}}, false},
      {"duplicate name", {{"a", AE_IFREG, 0644, "x"}, {"a", AE_IFREG, 0644, "y"}}, false},
      {"file then folder of its name",
       {{"a", AE_IFREG, 0644, "x"}, {"a/b", AE_IFREG, 0644, "y"}},
       false},
      {"xz bomb over the byte cap",
       {{"zeros", AE_IFREG, 0644, "", "", 3u << 20}},
       false,
       {2u << 20, 100}},
      {"entries over the cap",
       [] {
         std::vector<Entry> many;
         for (int i = 0; i < 30; ++i)
           many.push_back({"f" + std::to_string(i), AE_IFREG, 0644, "x", "", 0});
         return many;
       }(),
       false,
       {1u << 20, 20}},
  };
  for (const auto& c : table) {
    // A fresh folder for each row, so that what one archive leaves behind can't count for or
    // against the next.
    TempDir dir{"bundle"};
    make_bundle(dir / "package", c.entries);
    const int fd = open_folder(dir);
    const auto result = unpack_bundle(fd, "package", "tree", c.limits);
    ::close(fd);
    // The error text is read only when there is no value, so a row that fails unexpectedly shows
    // the reason.
    EXPECT_EQ(result.has_value(), c.passes) << c.name << (result ? "" : ": " + result.error());
    // Nothing lands outside the tree, whatever the archive says.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      // Had ../x been written from inside tree, it would sit beside package and show up here as
      // "x". The tree itself may exist even after a refused archive.
      const auto rel = fs::relative(entry.path(), dir.path()).string();
      EXPECT_TRUE(rel == "package" || rel == "tree" || rel.starts_with("tree/"))
          << c.name << ": " << rel;
    }
  }
}

TEST(BundleUnpack, ModesAreNormalisedAndSetuidDropped) {
  TempDir dir{"bundle"};
  // Unpacking knows two results: 0755 when the archive gives any execute bit, even the group's
  // alone as in 0610, and 0644 otherwise. 04755 loses its setuid bit and becomes 0755.
  make_bundle(dir / "package", {{"run", AE_IFREG, 04755, "#!"},
                                {"exec-group", AE_IFREG, 0610, "x"},
                                {"data", AE_IFREG, 0600, "x"}});
  const int fd = open_folder(dir);
  ASSERT_TRUE(unpack_bundle(fd, "package", "tree", {}));
  ::close(fd);
  const auto mode = [&](const char* name) {
    struct stat st {};
    ::stat((dir / "tree" / name).c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits, so one that survived would make the
    // comparison fail.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("run"), 0755u);
  EXPECT_EQ(mode("exec-group"), 0755u);
  EXPECT_EQ(mode("data"), 0644u);
}

TEST(BundleFormat, OnlyXzIsABundle) {
  // The first row gives its length because the bytes contain a zero, at which a plain literal
  // would end; it is split after \xFD since the 7 would be taken as a hex digit. Rows without a
  // length stop at their first zero byte, so the MZ row writes three bytes.
  const std::pair<std::string, bool> table[] = {
      {std::string("\xFD"
                   "7zXZ\0rest",
                   10),
       true},
      {"PK\x03\x04rest", false},
      {"MZ\x90\0rest", false},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", false},
      {"\x7F"
       "ELF\2\1\1",
       false},
      {"\x1F\x8B\x08\0rest", false},
      {"", false},
  };
  for (const auto& [bytes, ok] : table) {
    TempDir dir{"bundle"};
    write_file(dir / "package", bytes);
    const int fd = open_folder(dir);
    // The bytes may not be printable, so a failure is identified by their count.
    EXPECT_EQ(check_package_format(fd, "package").has_value(), ok) << bytes.size();
    ::close(fd);
  }
}

// A tree holding this test's own executable (an ELF file for this machine).
void make_tree(const fs::path& tree, const std::string& bundle_json, mode_t mode = 0755,
               bool patch_machine = false) {
  fs::create_directories(tree);
  write_file(tree / "bundle.json", bundle_json);
  // The link is followed, so the tree gets a full copy of the running program with a genuine ELF
  // header.
  fs::copy_file("/proc/self/exe", tree / "brindlemoor-capture");
  if (patch_machine) {
    // Opening for both reading and writing keeps the contents; writing alone would truncate the
    // file.
    std::fstream f(tree / "brindlemoor-capture", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 18 is the low byte of the 16-bit machine field in a little-endian ELF header. On
    // x86-64 the field goes from 0x003E to 0x0028, and the rest of the program is untouched.
    f.seekp(18);
    f.put('\x28');  // ARM
  }
  ::chmod((tree / "brindlemoor-capture").c_str(), mode);
}

TEST(BundleTree, BundleJsonAndProgramChecks) {
  const std::string good =
      R"({"name":"brindlemoor-capture","version":"0.2.0","arch":"x86_64","executable":"brindlemoor-capture"})";
  struct Case {
    const char* name;
    std::string json;
    mode_t mode = 0755;
    bool patch_machine = false;
    bool passes;
  };
  // Each failing row differs from the good one in a single respect, so a row that passes by
  // mistake points at the rule that was lost. The extra member shows that unknown keys are refused
  // here, unlike in the release manifest.
  const std::vector<Case> table = {
      {"good", good, 0755, false, true},
      {"version 0.1.9",
       R"({"name":"brindlemoor-capture","version":"0.1.9","arch":"x86_64","executable":"brindlemoor-capture"})",
       0755, false, false},
      {"other name",
       R"({"name":"other","version":"0.2.0","arch":"x86_64","executable":"brindlemoor-capture"})",
       0755, false, false},
      {"other arch",
       R"({"name":"brindlemoor-capture","version":"0.2.0","arch":"aarch64","executable":"brindlemoor-capture"})",
       0755, false, false},
      {"extra member",
       R"({"name":"brindlemoor-capture","version":"0.2.0","arch":"x86_64","executable":"brindlemoor-capture","x":"y"})",
       0755, false, false},
      {"not JSON", "nope", 0755, false, false},
      {"program 0644", good, 0644, false, false},
      {"program for another machine", good, 0755, true, false},
  };
  for (const auto& c : table) {
    TempDir dir{"bundle"};
    make_tree(dir / "tree", c.json, c.mode, c.patch_machine);
    const int fd = ::open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY);
    // The expected version comes from the caller, which is why a well-formed bundle.json with
    // 0.1.9 fails. The descriptor is that of the tree itself, not of the folder around it.
    EXPECT_EQ(check_bundle_tree(fd, "0.2.0").has_value(), c.passes) << c.name;
    ::close(fd);
  }
}

TEST(BundleProbe, TheNewProgramMustNameTheOfferedVersion) {
  constexpr auto kAnswers = std::chrono::seconds(60);  // never reached by a probe that answers
  // Rows with this limit wait it out in full, so it is kept short.
  constexpr auto kHangs = std::chrono::milliseconds(500);
  const std::string right = R"(echo '{"name":"brindlemoor-capture","version":"0.2.0"}')";
  struct Case {
    std::string script;
    std::chrono::milliseconds timeout;
    bool ok;
  };
  // A right answer does not make up for exit status 1, and exit status 0 does not make up for 8000
  // bytes that are no JSON. The row testing $1 and $# answers only when --update-probe is the sole
  // argument. The last three start a background sleep that inherits the output and write its
  // process id to a file beside the script, where the loop below finds it.
  const Case table[] = {
      {right, kAnswers, true},
      {R"(echo '{"name":"brindlemoor-capture","version":"0.1.9"}')", kAnswers, false},
      {right + "; exit 1", kAnswers, false},
      {"exec sleep 30", kHangs, false},
      {R"(head -c 8000 /dev/zero)", kAnswers, false},
      {R"([ "$1" = --update-probe ] && [ $# = 1 ] && )" + right, kAnswers, true},
      // A child left holding the output neither holds the probe up nor outlives it.
      {"sleep 300 &\necho $! >\"$(dirname \"$0\")/child\"\n" + right, kAnswers, true},
      {"sleep 300 &\necho $! >\"$(dirname \"$0\")/child\"\nexit 1", kAnswers, false},
      {"sleep 300 &\necho $! >\"$(dirname \"$0\")/child\"\nexec sleep 300", kHangs, false},
  };
  for (const auto& c : table) {
    TempDir dir{"bundle"};
    write_file(dir / "probe", "#!/bin/sh\n" + c.script + "\n");
    ::chmod((dir / "probe").c_str(), 0755);
    // In the row with a child and a right answer, waiting for the output to close would last 300
    // seconds and run into the 60-second limit, so passing shows that the probe stops waiting once
    // the program has exited.
    EXPECT_EQ(probe_program(dir / "probe", "0.2.0", c.timeout).has_value(), c.ok) << c.script;
    // The file exists only for rows that started a background child; for the others the stream
    // fails to open and the block is skipped.
    if (std::ifstream child{dir / "child"}) {
      pid_t pid = 0;
      child >> pid;
      ASSERT_GT(pid, 0) << c.script;
      // Killed with its group; gone once its parent (init) has reaped it.
      std::string state = "R";
      // Signals and reaping take effect with a delay, so the state is polled every 5 ms for up to
      // about 10 seconds. A zombie (Z) counts as dead.
      for (int i = 0; i < 2000 && !state.empty() && state != "Z"; ++i) {
        std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat_file, line);
        // The line reads like "1234 (sleep) S 1", and the name in brackets may itself hold spaces
        // or brackets. Searching for the last one and stepping two characters on gives the state.
        // Once the process is gone the file can't be read, the line stays empty and so does the
        // state.
        const auto close_paren = line.rfind(')');
        state = close_paren == std::string::npos ? "" : line.substr(close_paren + 2, 1);
        if (!state.empty() && state != "Z") ::usleep(5000);
      }
      EXPECT_TRUE(state.empty() || state == "Z") << c.script << ": the child still runs";
    }
  }
  EXPECT_FALSE(probe_program("/nonexistent/program", "0.2.0", kHangs));
}

// R with versions/0.1.0 running and current pointing at it.
struct InstallRoot {
  TempDir dir{"bundle"};
  fs::path root() const { return dir / "R"; }
  // The mode is set explicitly after creation, because the umask would otherwise decide it and
  // check_running_bundle turns down a root that the group can write to.
  InstallRoot() {
    fs::create_directories(root() / "versions/0.1.0");
    ::chmod(root().c_str(), 0700);
    write_file(root() / "versions/0.1.0/brindlemoor-capture", "old");
    // The target is relative to the root, the same form the switch test expects to read back from
    // current and previous.
    fs::create_directory_symlink("versions/0.1.0", root() / "current");
  }
  UpdateConfig config() const {
    UpdateConfig c;
    c.install_root = root();
    c.running_executable = root() / "versions/0.1.0/brindlemoor-capture";
    c.running_version = "0.1.0";
    return c;
  }
};

// One accepted setup, then three that each break one condition: the program lies outside the root,
// current names another version, or the root is open to the group.
TEST(BundleRoot, OnlyTheCurrentPrivateBundleMayUpdate) {
  InstallRoot r;
  EXPECT_TRUE(check_running_bundle(r.config()));
  UpdateConfig build_tree = r.config();
  build_tree.running_executable = "/proc/self/exe";
  EXPECT_FALSE(check_running_bundle(build_tree));
  {
    // A second root, so that r still has its valid link and its mode is the only thing wrong in
    // the last check.
    InstallRoot elsewhere;
    fs::remove(elsewhere.root() / "current");
    fs::create_directories(elsewhere.root() / "versions/0.0.9");
    fs::create_directory_symlink("versions/0.0.9", elsewhere.root() / "current");
    EXPECT_FALSE(check_running_bundle(elsewhere.config()));
  }
  ::chmod(r.root().c_str(), 0770);
  EXPECT_FALSE(check_running_bundle(r.config()));
}

TEST(BundleRoot, SwitchKeepsPreviousAndRollsBack) {
  InstallRoot r;
  {
    // The inner block ends the life of staging, and with it the lock and the folder, before the
    // root is listed below.
    auto staging = Staging::open(r.root());
    ASSERT_TRUE(staging) << staging.error();
    // Only one install holds the lock.
    EXPECT_FALSE(Staging::open(r.root()));
    // switch_current takes the new version from the folder named tree inside staging. It does not
    // look into bundle.json, so an empty object will do.
    make_tree(staging->path() / "tree", "{}");
    // A stale copy of the version from an earlier attempt is replaced.
    fs::create_directories(r.root() / "versions/0.2.0/leftover");
    // The new version comes first, then the one to keep as previous. The folder tree becomes
    // versions/0.2.0, current moves from 0.1.0 to 0.2.0, and previous names 0.1.0.
    ASSERT_TRUE(switch_current(*staging, "0.2.0", "0.1.0"));
    EXPECT_EQ(fs::read_symlink(r.root() / "current"), "versions/0.2.0");
    EXPECT_EQ(fs::read_symlink(r.root() / "previous"), "versions/0.1.0");
    EXPECT_TRUE(fs::exists(r.root() / "versions/0.2.0/brindlemoor-capture"));
    // The old folder is replaced as a whole; merging into it would have left this behind.
    EXPECT_FALSE(fs::exists(r.root() / "versions/0.2.0/leftover"));
    // Rolling back only points the link at a version folder that is still there, so nothing is
    // copied again.
    ASSERT_TRUE(point_current(staging->root_fd(), "0.1.0"));
    EXPECT_EQ(fs::read_symlink(r.root() / "current"), "versions/0.1.0");
  }
  // The staging folder goes with its owner.
  for (const auto& e : fs::directory_iterator(r.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".staging-")) << e.path();
}

TEST(BundleRoot, StartUpCleanUpKeepsCurrentAndPrevious) {
  InstallRoot r;
  // Of the three older names, 0.0.8 is the one that is a version and that neither link refers to,
  // so it alone is removed.
  fs::create_directories(r.root() / "versions/0.0.8");
  fs::create_directories(r.root() / "versions/0.0.9");
  fs::create_directories(r.root() / "versions/notes");  // not a version: left alone
  fs::create_directory_symlink("versions/0.0.9", r.root() / "previous");
  fs::create_directories(r.root() / ".staging-abc123/tree");
  // A lock file that nobody holds doesn't stop the clean-up.
  write_file(r.root() / ".update.lock", "");
  clean_install_root(r.root());
  EXPECT_TRUE(fs::exists(r.root() / "versions/0.1.0"));
  EXPECT_TRUE(fs::exists(r.root() / "versions/0.0.9"));
  EXPECT_TRUE(fs::exists(r.root() / "versions/notes"));
  EXPECT_FALSE(fs::exists(r.root() / "versions/0.0.8"));
  EXPECT_FALSE(fs::exists(r.root() / ".staging-abc123"));
}

}  // namespace
}  // namespace bm
