// The order in which a new capture reaches the disk, seen through the
// process's own fsync and renameat: this binary's definitions stand in front
// of the C library's and pass every call on to it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "storage/library_fixture.hpp"

namespace {

std::mutex noted_mutex;
std::vector<std::string>* noted = nullptr;  // listening while set

void note(std::string event) {
  std::lock_guard lock(noted_mutex);
  if (noted) noted->push_back(std::move(event));
}

// Notes the calls into `seen` while it lives.
struct Listening {
  explicit Listening(std::vector<std::string>& seen) { set(&seen); }
  ~Listening() { set(nullptr); }
  static void set(std::vector<std::string>* to) {
    std::lock_guard lock(noted_mutex);
    noted = to;
  }
};

std::string name_of(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  const std::string name =
      n < 0 ? "?" : std::filesystem::path(std::string(buffer, size_t(n))).filename().string();
  return folder ? name + "/" : name;
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  note("sync " + name_of(fd));
  return real(fd);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  note(std::string("rename ") + std::filesystem::path(to).filename().string());
  return real(from_dir, from, to_dir, to);
}

namespace bm::testing {
namespace {

using CaptureDurabilityTest = LibraryTest;

TEST_F(CaptureDurabilityTest, ImagesAndTheirEntriesAreOnDiskBeforeTheRecordCommitsAtomically) {
  const RgbaBitmap image{3, 2, std::vector<uint8_t>(24, 200)};
  std::vector<std::string> seen;
  auto record = [&] {
    Listening listening(seen);
    return write_new_capture(app, image);
  }();
  ASSERT_TRUE(record) << record.error();
  const std::string& id = record->id;
  ASSERT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen);
  // The two images in either order (they are written at once), then the
  // folder holding their entries.
  std::vector<std::string> images(seen.begin(), seen.begin() + 2);
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images,
            (std::vector<std::string>{"sync " + id + "-preview.png", "sync " + id + ".png"}));
  EXPECT_EQ(seen[2], "sync captures/");
  // The record last: a flushed temporary file of its own, renamed into
  // place, and the folder flushed again.
  EXPECT_TRUE(seen[3].starts_with("sync " + id + ".") && seen[3].ends_with(".tmp")) << seen[3];
  EXPECT_EQ(seen[4], "rename " + id + ".json");
  EXPECT_EQ(seen[5], "sync captures/");
}

}  // namespace
}  // namespace bm::testing
