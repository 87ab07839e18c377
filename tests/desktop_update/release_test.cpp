// A release made the documented way: scripts/make-bundle signs the built
// program with a key made here, and its output passes every check of the
// updater and installs with install-bundle. install-bundle names the library
// a program cannot start without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "desktop_update/bundle.hpp"
#include "desktop_update/minisign.hpp"
#include "main/temp_home.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

struct Ran {
  int status = -1;
  std::string out;  // standard output and error together
};

// `command` through /bin/sh, its output read to the end.
Ran run(const std::string& command) {
  Ran r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) r.out.append(chunk, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string probe_version() {
  auto said = parse_json(run(quoted(BM_RELEASE_PROGRAM) + " --update-probe").out);
  return said && said->is_object() ? said->value("version", "") : "";
}

// The key pair, the release and the folder it was made in.
struct Release {
  TempDir dir{"release"};
  fs::path package;
  std::string public_key;  // Base64 of the .pub file, as the program holds it
  Json entry;              // manifest-entry.json
  std::string version = probe_version();

  Release() {
    const Ran keys = run("minisign -G -W -p " + quoted(dir / "release.pub") + " -s " +
                         quoted(dir / "release.key"));
    EXPECT_EQ(keys.status, 0) << keys.out;
    const std::string pub = read_text(dir / "release.pub");
    public_key = base64_encode(std::vector<uint8_t>(pub.begin(), pub.end()));
    const Ran made = run("BM_BUNDLE_PROGRAM=" + quoted(BM_RELEASE_PROGRAM) +
                         " BM_BUNDLE_URL=https://127.0.0.1/p/bundle " +
                         quoted(fs::path(BM_SOURCE_DIR) / "scripts/make-bundle") + " " +
                         quoted(dir / "release.key") + " " + quoted(dir / "out"));
    EXPECT_EQ(made.status, 0) << made.out;
    std::string last = made.out;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    package = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    auto parsed = parse_json(read_text(dir / "out/manifest-entry.json"));
    if (parsed) entry = *parsed;
  }
};

TEST(Release, MakeBundleOutputPassesTheUpdatersChecksAndInstalls) {
  Release r;
  ASSERT_FALSE(r.version.empty());
  ASSERT_TRUE(fs::is_regular_file(r.package)) << r.package;
  ASSERT_TRUE(r.entry.is_object() && r.entry.contains("linux-x86_64")) << r.entry.dump();
  const Json& platform = r.entry["linux-x86_64"];
  EXPECT_EQ(platform.value("url", ""), "https://127.0.0.1/p/bundle");
  const std::string signature = platform.value("signature", "");
  const std::string minisig = read_text(r.package.string() + ".minisig");
  EXPECT_EQ(signature, base64_encode(std::vector<uint8_t>(minisig.begin(), minisig.end())));

  // The install's steps in its order, on a copy of the package as downloaded.
  TempDir staging{"release-staging"};
  fs::copy_file(r.package, staging / "package");
  PackageDigest digest;
  const std::string bytes = read_text(r.package);
  for (size_t at = 0; at < bytes.size(); at += 65'536)
    digest.update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                            std::min<size_t>(65'536, bytes.size() - at)));
  ASSERT_TRUE(
      verify_package(staging / "package", digest, r.public_key, signature, r.version, 256u << 20))
      << "the signature";
  const int fd = ::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(check_package_format(fd, "package"));
  const auto unpacked = unpack_bundle(fd, "package", "tree", {});
  ::close(fd);
  ASSERT_TRUE(unpacked) << unpacked.error();
  const int tree = ::open((staging / "tree").c_str(), O_RDONLY | O_DIRECTORY);
  const auto described = check_bundle_tree(tree, r.version);
  ::close(tree);
  EXPECT_TRUE(described) << described.error();
  const auto probed =
      probe_program(staging / "tree/brindlemoor-capture", r.version, std::chrono::seconds(60));
  EXPECT_TRUE(probed) << probed.error();
  // What the installed program loads of its own is in the bundle, and
  // nothing in it names the folders it was built from.
  for (const char* file : {"lib/web-extensions/brindlemoor-page-bytes.so", "share/install-bundle",
                           "share/icons/icon-256.png"})
    EXPECT_TRUE(fs::is_regular_file(staging / "tree" / file)) << file;
  for (const char* file : {"brindlemoor-capture", "lib/web-extensions/brindlemoor-page-bytes.so"}) {
    const std::string program = read_text(staging / "tree" / file);
    for (const char* folder : {BM_SOURCE_DIR, BM_BINARY_DIR})
      EXPECT_EQ(program.find(std::string(folder) + "/"), std::string::npos)
          << file << " names " << folder;
  }

  // A first install from the unpacked bundle, as the README has it.
  TempDir home{"release-home"};
  const Ran installed =
      run("HOME=" + quoted(home) + " XDG_DATA_HOME=" + quoted(home / "data") + " " +
          quoted(staging / "tree/share/install-bundle") + " " + quoted(r.package));
  ASSERT_EQ(installed.status, 0) << installed.out;
  const fs::path root = home / "data/brindlemoor-capture";
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/" + r.version);
  EXPECT_EQ(run(quoted(root / "current/brindlemoor-capture") + " --update-probe").out,
            "{\"name\":\"brindlemoor-capture\",\"version\":\"" + r.version + "\"}\n");
  EXPECT_TRUE(fs::is_regular_file(root / "current/lib/web-extensions/brindlemoor-page-bytes.so"));
  EXPECT_EQ(fs::read_symlink(home / ".local/bin/brindlemoor-capture"),
            root / "current/brindlemoor-capture");
  EXPECT_NE(read_text(home / "data/applications/brindlemoor-capture.desktop")
                .find("Exec=\"" + (root / "current/brindlemoor-capture").string() + "\""),
            std::string::npos);
  // The program runs from the bundle the way the updater requires.
  UpdateConfig config;
  config.install_root = root;
  config.running_executable = root / "current/brindlemoor-capture";
  config.running_version = r.version;
  const auto running = check_running_bundle(config);
  EXPECT_TRUE(running) << running.error();
}

// A program whose library is not on this machine: install-bundle names it
// and switches nothing.
TEST(Release, InstallBundleNamesAMissingLibrary) {
  TempDir dir{"release-missing"};
  std::ofstream(dir / "gone.c") << "int gone(void) { return 0; }\n";
  std::ofstream(dir / "main.c") << "int gone(void);\nint main(void) { return gone(); }\n";
  fs::create_directories(dir / "stage");
  const Ran built = run("cd " + quoted(dir) +
                        " && cc -shared -fPIC -o libbm-gone.so gone.c && cc -o "
                        "stage/brindlemoor-capture main.c -L. -lbm-gone");
  ASSERT_EQ(built.status, 0) << built.out;
  std::ofstream(dir / "stage/bundle.json")
      << R"({"name":"brindlemoor-capture","version":"0.2.0","arch":"x86_64","executable":"brindlemoor-capture"})";
  const Ran packed =
      run("tar -C " + quoted(dir / "stage") + " -cJf " + quoted(dir / "bundle.tar.xz") + " .");
  ASSERT_EQ(packed.status, 0) << packed.out;

  TempDir home{"release-home"};
  const Ran installed = run("HOME=" + quoted(home) + " XDG_DATA_HOME=" + quoted(home / "data") +
                            " " + quoted(fs::path(BM_SOURCE_DIR) / "scripts/install-bundle") + " " +
                            quoted(dir / "bundle.tar.xz"));
  EXPECT_NE(installed.status, 0);
  EXPECT_NE(installed.out.find("libraries are missing"), std::string::npos) << installed.out;
  EXPECT_NE(installed.out.find("libbm-gone.so"), std::string::npos) << installed.out;
  EXPECT_FALSE(fs::exists(home / "data/brindlemoor-capture/current"));
  EXPECT_FALSE(fs::exists(home / "data/brindlemoor-capture/versions/0.2.0"));
}

}  // namespace
}  // namespace bm
