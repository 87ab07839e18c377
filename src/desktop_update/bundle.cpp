/*
 * Installs another version of the program beside the running one and hands over to it. Staging
 * takes the install lock and makes a private folder; unpack_bundle writes the archive there,
 * check_bundle_tree and probe_program judge the result, and switch_current moves the folder named
 * "tree" under versions and repoints the links. spawn_relauncher then starts this program again in
 * a mode that run_bundle_mode recognizes, which waits for the old process and executes the new
 * program. clean_install_root removes leftovers under the same lock.
 */
#include "desktop_update/bundle.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/paths.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "desktop_update/manifest.hpp"
#include "desktop_update/semver.hpp"
#include "storage/fs_util.hpp"

// Handed to posix_spawn, so the children get this process's environment.
extern char** environ;

namespace bm {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it at the end of its life; -1 means none. Declaring the moves
// rules out copies, so no two owners close the same number.
struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // The old descriptor passes to the source and is closed when that dies: at the end of the
    // statement for `write_end = Fd()`, at the end of the loop round in open_folders.
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
};

// Resolves every symlink on the way, and gives nothing when the path does not exist.
std::optional<fs::path> real_path(const fs::path& p) {
  char buffer[PATH_MAX];
  if (!::realpath(p.c_str(), buffer)) return std::nullopt;
  return fs::path(buffer);
}

Status sync_fd(int fd) {
  if (::fsync(fd) != 0) return fail(last_os_error());
  return {};
}

#if defined(__x86_64__)
// The machine this build runs on, which a new program's ELF header has to match.
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#endif

// The components of an entry path, or empty for a path the policy refuses.
std::vector<std::string> entry_components(std::string_view path) {
  // "./a/b/" is cut to "a/b" and gives the parts "a" and "b".
  if (path.starts_with("./")) path.remove_prefix(2);
  if (path.ends_with('/')) path.remove_suffix(1);  // folders may end in "/"
  if (path.empty() || path.size() > 1024 || path.front() == '/' ||
      path.find('\\') != std::string_view::npos || !is_utf8(path))
    return {};
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // One bad part refuses the whole path: "a//b" has an empty part, and "a/../b" would climb out
    // of its folder.
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return {};
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Opens (creating when missing) each folder of `parts` below `root_fd`.
Result<Fd> open_folders(int root_fd, std::span<const std::string> parts,
                        std::map<std::string, bool>& seen, uint32_t& entries,
                        uint32_t max_entries) {
  // Works on a duplicate, so that closing each folder on the way down leaves the caller's
  // descriptor open. With no parts, the duplicate itself is returned.
  Fd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  std::string so_far;
  for (const auto& part : parts) {
    so_far += (so_far.empty() ? "" : "/") + part;
    auto known = seen.find(so_far);
    if (known == seen.end()) {
      // A folder the archive only implies counts towards the limit like a listed one, so deep
      // paths cannot get round it.
      if (++entries > max_entries) return fail("too many entries");
      if (::mkdirat(dir.fd, part.c_str(), 0755) != 0) return fail(last_os_error());
      seen.emplace(so_far, true);
    } else if (!known->second) {
      return fail("a folder reuses a file's name");
    }
    // O_NOFOLLOW makes the open fail if a symlink stands where the folder should be.
    Fd next(::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(last_os_error());
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

// Removes a file or a whole folder as far as it can and reports nothing; a name that does not
// exist is simply left.
void remove_tree_at(int dirfd, const char* name) {
  struct stat st {};
  // A symlink is looked at itself, not its target, so it is unlinked and what it points to stays.
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (DIR* d = ::fdopendir(fd)) {
        // The names are gathered before anything is deleted, since removing entries during readdir
        // can upset the walk.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
          const std::string_view n = e->d_name;
          if (n != "." && n != "..") names.emplace_back(n);
        }
        // The descriptor belongs to the stream after fdopendir, so the recursion has to finish
        // before closedir.
        for (const auto& n : names) remove_tree_at(::dirfd(d), n.c_str());
        ::closedir(d);
      } else {
        ::close(fd);
      }
    }
    ::unlinkat(dirfd, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(dirfd, name, 0);
  }
}

// Accepts only a program started from the version folder that current names. For root /r and
// version 1.2.0, current must resolve to /r/versions/1.2.0 and the executable to the kBundleName
// file inside it.
Status check_running_bundle(const UpdateConfig& config) {
  const auto root = real_path(config.install_root);
  const auto self = real_path(config.running_executable);
  const auto current = real_path(config.install_root / "current");
  if (!root || !self || !current) return fail("not running from an installed bundle");
  const fs::path version_dir = *root / "versions" / config.running_version;
  if (*self != version_dir / kBundleName || *current != version_dir)
    return fail("not running from the current bundle");
  struct stat st {};
  // 022 is the write bit of group and others: mode 0755 passes, 0775 is refused, and so is a
  // folder of another user.
  if (::stat(root->c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return fail("the install folder is not private to this user");
  return {};
}

// Each step stores its result in `s` at once, so an early return lets the destructor undo what was
// made so far. The lock comes before the folder, because clean_install_root takes any staging
// folder it finds under the lock for a stale one.
Result<Staging> Staging::open(const fs::path& root) {
  Staging s;
  s.root_ = root;
  s.root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (s.root_fd_ < 0) return fail(last_os_error());
  s.lock_fd_ =
      ::openat(s.root_fd_, ".update.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (s.lock_fd_ < 0) return fail(last_os_error());
  // LOCK_NB fails at once instead of waiting for the other install to finish.
  if (::flock(s.lock_fd_, LOCK_EX | LOCK_NB) != 0) return fail("another install holds the lock");
  // mkdtemp writes the chosen name over the X's, so it needs a string of its own to change.
  std::string templ = (root / ".staging-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return fail(last_os_error());  // 0700
  s.name_ = fs::path(templ).filename().string();
  s.fd_ = ::openat(s.root_fd_, s.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (s.fd_ < 0) return fail(last_os_error());
  return s;
}

// The source's descriptors become -1, so its destructor closes nothing and does not remove the
// folder that now belongs to this object.
Staging::Staging(Staging&& o) noexcept
    : root_(std::move(o.root_)),
      root_fd_(std::exchange(o.root_fd_, -1)),
      lock_fd_(std::exchange(o.lock_fd_, -1)),
      fd_(std::exchange(o.fd_, -1)),
      name_(std::move(o.name_)) {}

Staging::~Staging() {
  if (fd_ >= 0) ::close(fd_);
  // The folder goes while the lock is still held, so no other install or cleanup meets it half
  // removed. After switch_current has moved the tree out, only the rest is left to delete.
  if (root_fd_ >= 0 && !name_.empty()) remove_tree_at(root_fd_, name_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the flock
  if (root_fd_ >= 0) ::close(root_fd_);
}

Status check_package_format(int dirfd, const char* name) {
  Fd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  uint8_t magic[6] = {};
  // The literal is split because "\xFD7" would be read as one longer hex escape. A file shorter
  // than six bytes fails the read length.
  if (::read(fd.fd, magic, sizeof magic) != static_cast<ssize_t>(sizeof magic) ||
      std::memcmp(magic,
                  "\xFD"
                  "7zXZ\0",
                  6) != 0)
    return fail("invalid package format");
  return {};
}

// Unpacks a tar archive compressed with xz into a new folder `tree`, which must not exist yet. A
// failure leaves what was written so far in place for the owner of the staging folder to remove.
Status unpack_bundle(int dirfd, const char* package, const char* tree, UnpackLimits limits) {
  Fd input(::openat(dirfd, package, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!input) return fail(last_os_error());
  if (::mkdirat(dirfd, tree, 0755) != 0) return fail(last_os_error());
  Fd root(::openat(dirfd, tree, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail(last_os_error());

  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  // Only xz and tar are enabled, so the library recognizes no other format.
  archive_read_support_filter_xz(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), input.fd, 64 * 1024) != ARCHIVE_OK)
    return fail("invalid package format");

  std::map<std::string, bool> seen;  // path → is a folder
  uint32_t entries = 0;
  uint64_t written = 0;
  bool root_seen = false;
  std::vector<char> buffer(64 * 1024);
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail("the archive is damaged");
    // Headers and implied folders share this counter: a lone entry "a/b/c.txt" counts as three,
    // its header and the two folders that open_folders makes.
    if (++entries > limits.entries) return fail("too many entries");
    const mode_t type = archive_entry_filetype(entry);
    // The link fields are tested besides the type, since a hard link can carry the type of a
    // regular file.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR))
      return fail("only regular files and folders may be unpacked");
    if (archive_entry_sparse_count(entry) > 0) return fail("sparse entries are refused");
    const char* name = archive_entry_pathname_utf8(entry);
    // When the name has no UTF-8 form, the raw bytes are taken and entry_components judges them.
    if (!name) name = archive_entry_pathname(entry);
    // tar writes the folder it packs as a first entry "./" (or "."): that is
    // the tree itself, made above, and may appear once, as a folder.
    if (name && (std::string_view(name) == "./" || std::string_view(name) == ".")) {
      if (type != AE_IFDIR || root_seen) return fail("an entry path is not a strict relative path");
      root_seen = true;
      continue;
    }
    auto parts = entry_components(name ? name : "");
    if (parts.empty()) return fail("an entry path is not a strict relative path");
    std::string key;
    // Joined again from its parts, so "./a/b" and "a/b/" give the same key and count as one name.
    for (const auto& p : parts) key += (key.empty() ? "" : "/") + p;
    // Folders made by open_folders are in `seen` too, so an archive has to list a folder before
    // its contents: "a/x" followed by "a/" is refused.
    if (seen.count(key)) return fail("a name appears twice");

    auto parent = open_folders(root.fd, std::span(parts).first(parts.size() - 1), seen, entries,
                               limits.entries);
    if (!parent) return fail(parent.error());
    const std::string& leaf = parts.back();
    if (type == AE_IFDIR) {
      if (::mkdirat(parent->fd, leaf.c_str(), 0755) != 0) return fail(last_os_error());
      seen.emplace(key, true);
      continue;
    }
    seen.emplace(key, false);
    // Only the question of whether it is executable survives: 0711 becomes 0755, 0640 becomes
    // 0644, and a setuid bit is dropped.
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    // O_EXCL insists on a new file, so nothing already there is written over.
    Fd out(::openat(parent->fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode));
    if (!out) return fail(last_os_error());
    // The header's size is not trusted: the written bytes are counted.
    while (true) {
      const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n < 0) return fail("the archive is damaged");
      if (n == 0) break;
      // `written` never passes the limit, so the subtraction cannot wrap, as a sum might. With a
      // limit of 100 and 90 written, a block of 20 is refused before it reaches the disk.
      if (static_cast<uint64_t>(n) > limits.bytes - written) return fail("the bundle is too large");
      written += static_cast<uint64_t>(n);
      if (auto ok = write_all(out.fd, std::span(reinterpret_cast<const uint8_t*>(buffer.data()),
                                                static_cast<size_t>(n)));
          !ok)
        return ok;
    }
    // The umask must not narrow the mode the policy chose.
    if (::fchmod(out.fd, mode) != 0) return fail(last_os_error());
    if (auto ok = sync_fd(out.fd); !ok) return ok;
  }
  // Folders synced after their files, so the whole tree is on disk.
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    // The map is walked backwards and "a" sorts before "a/b", so a folder is synced after the
    // folders inside it.
    if (!it->second) continue;
    Fd d(::openat(root.fd, it->first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d) (void)sync_fd(d.fd);
  }
  return sync_fd(root.fd);
}

// Checks that the tree is the offered version for this machine, from its description and its
// program's header; nothing is run yet.
Status check_bundle_tree(int tree_fd, std::string_view offered) {
  Fd meta(::openat(tree_fd, "bundle.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!meta) return fail("the bundle has no bundle.json");
  std::string text(64 * 1024, '\0');
  const ssize_t n = ::read(meta.fd, text.data(), text.size());
  // A read that fills the buffer may have left more behind, so 65535 bytes is the largest size
  // accepted.
  if (n <= 0 || static_cast<size_t>(n) == text.size()) return fail("bundle.json is unreadable");
  text.resize(static_cast<size_t>(n));
  auto doc = parse_json_document(text);
  if (!doc || !doc->value().is_object()) return fail("bundle.json is not an object");
  std::map<std::string, std::string> fields;
  for (const auto& m : doc->members) {
    // emplace reports a key already present, so a repeated one is refused along with a value that
    // is not a string.
    if (!m.node.value().is_string() ||
        !fields.emplace(m.key, m.node.value().get<std::string>()).second)
      return fail("bundle.json is malformed");
  }
  const std::map<std::string, std::string> want = {{"name", std::string(kBundleName)},
                                                   {"version", std::string(offered)},
                                                   {"arch", std::string(kUpdateArch)},
                                                   {"executable", std::string(kBundleName)}};
  // Comparing whole maps refuses a missing field, an extra one and a different value alike.
  if (fields != want) return fail("bundle.json does not describe this update");

  Fd exe(::openat(tree_fd, std::string(kBundleName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!exe) return fail("the bundle has no program");
  struct stat st {};
  // The mask takes in the setuid, setgid and sticky bits, so 04755 is refused just as 0700 is.
  if (::fstat(exe.fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0755)
    return fail("the program is not a 0755 regular file");
  Elf64_Ehdr header{};
  // Asks for a 64-bit little-endian ELF file of this build's machine; a file shorter than the
  // header fails too.
  if (::read(exe.fd, &header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != kMachine)
    return fail("the program is not built for this machine");
  return {};
}

// Runs the new program with the probe switch and accepts it only if it exits with 0 in time and
// prints exactly the expected name and version.
Status probe_program(const fs::path& program, std::string_view offered,
                     std::chrono::milliseconds timeout) {
  constexpr size_t kMaxOutput = 4096;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(last_os_error());
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  // Read without blocking: once the probe has ended, what it wrote is in the
  // pipe, whoever else still holds the other end.
  ::fcntl(read_end.fd, F_SETFL, ::fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 loses the close-on-exec flag, so standard output survives into the
  // program while the pipe's own descriptors do not.
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A process group of its own, so whatever the probe starts ends with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group numbered like the child's pid, which is what kill(-pid) addresses
  // later.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  const std::string path = program.string();
  const std::string probe(kProbeSwitch);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(probe.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Unless the parent's copy of the write end is closed, the read end would never report the end
  // of the output.
  write_end = Fd();
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) return fail(os_error_text(spawned));
  // Unreaped until the end, so the pid (and with it the group) stays ours.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Without a pidfd the exit cannot be polled together with the pipe, so the child is killed and
  // reaped here.
  if (!exited) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(last_os_error());
  }

  std::string out;
  // Drains what the pipe holds now. False means it is empty for the moment, failed, or passed the
  // limit; the last block can take `out` to at most 5120 bytes.
  const auto read_available = [&] {
    char chunk[1024];
    while (out.size() <= kMaxOutput) {
      const ssize_t n = ::read(read_end.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0;  // true: the pipe is closed
      out.append(chunk, static_cast<size_t>(n));
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false, timed_out = false, pipe_open = true;
  while (!ended && out.size() <= kMaxOutput) {
    // Worked out afresh each round, so output or signals cannot stretch the deadline. Less than a
    // whole millisecond rounds down to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // poll ignores a negative descriptor. A closed pipe left in the list would report at once
    // every round and keep the loop spinning.
    pollfd p[2] = {{exited.fd, POLLIN, 0}, {pipe_open ? read_end.fd : -1, POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p[1].revents != 0 && read_available()) pipe_open = false;
    if (p[0].revents != 0) ended = true;
  }
  // Output written between the last read and the exit is still in the pipe and is fetched here.
  if (ended) read_available();
  // The whole group goes, the probe itself too when it hung or talked too much.
  ::kill(-pid, SIGKILL);
  int status = 0;
  // A probe that had already exited keeps its own exit status; the signal changes nothing for it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Asked first, because a probe killed for being late would otherwise be reported as merely
  // failed.
  if (timed_out) return fail("the new program did not answer its probe in time");
  if (out.size() > kMaxOutput) return fail("the new program's probe said too much");
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("the new program's probe failed");
  if (out.ends_with('\n')) out.pop_back();
  Json want = Json::object();
  want["name"] = std::string(kBundleName);
  want["version"] = std::string(offered);
  // Compared byte for byte, so run_probe has to build its answer with the same keys in the same
  // order as here.
  if (out != want.dump()) return fail("the new program is not the offered version");
  return {};
}

// Makes the link under a temporary name and renames it over current, so a reader finds either the
// old version or the new one and never a gap. The relative target keeps working if the root is
// moved.
Status point_current(int root_fd, std::string_view version) {
  const std::string target = fmt::format("versions/{}", version);
  ::unlinkat(root_fd, ".current.new", 0);
  if (::symlinkat(target.c_str(), root_fd, ".current.new") != 0) return fail(last_os_error());
  if (::renameat(root_fd, ".current.new", root_fd, "current") != 0) {
    // The error text is taken before unlinkat, which may change errno.
    const Status failed = fail(last_os_error());
    ::unlinkat(root_fd, ".current.new", 0);
    return failed;
  }
  // Syncing the folder makes the rename itself last through a power loss.
  return sync_fd(root_fd);
}

// Puts the new version in place and changes current last, so a failure in any earlier step leaves
// the old version current.
Status switch_current(const Staging& staging, std::string_view version,
                      std::string_view old_version) {
  const int root = staging.root_fd();
  if (::mkdirat(root, "versions", 0755) != 0 && errno != EEXIST) return fail(last_os_error());
  Fd versions(::openat(root, "versions", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!versions) return fail(last_os_error());
  const std::string v(version);
  // A stale copy of this version from an earlier attempt; current never
  // names it, since the offered version is newer than the running one.
  if (version != old_version) remove_tree_at(versions.fd, v.c_str());
  // unpack_bundle must have been given "tree" as its folder name inside the staging folder.
  const std::string tree = staging.name() + "/tree";
  // RENAME_NOREPLACE makes the move fail if the version's folder is still there, as when both
  // versions are the same.
  if (::syscall(SYS_renameat2, root, tree.c_str(), versions.fd, v.c_str(), RENAME_NOREPLACE) != 0)
    return fail(last_os_error());
  (void)sync_fd(versions.fd);
  // previous names the old version before current moves on, because run_relauncher looks there for
  // the way back.
  const std::string previous = fmt::format("versions/{}", old_version);
  ::unlinkat(root, ".previous.new", 0);
  if (::symlinkat(previous.c_str(), root, ".previous.new") != 0 ||
      ::renameat(root, ".previous.new", root, "previous") != 0)
    return fail(last_os_error());
  return point_current(root, version);
}

// The kernel ends each argument with a zero byte: "prog\0-a\0\0" gives "prog", "-a" and an empty
// argument, and the first is dropped. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Starts the helper that waits for this process to end. Success means only that the helper
// started, so the caller still has to exit for the handover to happen.
Status spawn_relauncher(const fs::path& new_program, const std::vector<std::string>& arguments) {
  // A pidfd stays tied to this very process, even if its number is used again after it ends.
  const int raw = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (raw < 0) return fail(last_os_error());
  // Kept above 3 so the dup2 below always makes a fresh, inheritable fd 3.
  Fd pidfd(::fcntl(raw, F_DUPFD_CLOEXEC, 10));
  ::close(raw);
  if (!pidfd) return fail(last_os_error());

  // run_relauncher reads these by position: the switch at 1, the new program at 2, "--" at 3, and
  // the user's arguments from 4 on.
  std::vector<std::string> argv_text = {"/proc/self/exe", std::string(kRelaunchSwitch),
                                        new_program.string(), "--"};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  // The pointers lead into argv_text, which must not change or go away before the spawn.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask pass through exec, so both are reset to give the helper,
  // and the program it becomes, a clean start.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // SETSID puts the helper in a session of its own, apart from the terminal of the process that is
  // ending.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pidfd.fd, 3);
  // Standard streams and fd 3 are kept; everything above is closed, so the helper holds no lock or
  // file of the old process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return fail(os_error_text(spawned));
  return {};
}

namespace {

// Answers probe_program, which takes one JSON line, its newline optional, and exit code 0.
int run_probe() {
  Json answer = Json::object();
  answer["name"] = std::string(kBundleName);
  answer["version"] = std::string(kAppVersion);
  std::printf("%s\n", answer.dump().c_str());
  return 0;
}

// Waits for the old process to end, then becomes the new program; when that
// cannot start, current goes back to previous and the previous program runs.
int run_relauncher(int argc, char** argv) {
  // Also guards the reads of argv[2] and argv[3] below.
  if (argc < 4 || std::string_view(argv[3]) != "--") return 2;
  const int pidfd = 3;
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // A pidfd becomes readable when its process ends.
  pollfd p{pidfd, POLLIN, 0};
  for (int waited = 0; waited < 30'000;) {
    const int r = ::poll(&p, 1, 30'000 - waited);
    if (r != 0 && !(r < 0 && errno == EINTR)) break;
    // When the wait times out, the handover goes ahead all the same.
    if (r == 0) break;
  }
  ::close(pidfd);
  // The new program sees its own path as argument 0 and then the user's arguments; the switch and
  // "--" are left out.
  std::vector<char*> args;
  args.push_back(argv[2]);
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(argv[2], args.data());

  // The new program did not start: roll current back and run the old one.
  const fs::path program = argv[2];
  // Three steps up: from /r/versions/2.0.0/program to the version folder, to versions, to /r.
  const fs::path root = program.parent_path().parent_path().parent_path();
  // previous is a link to a version folder, so the last part of its real path is the version that
  // point_current needs.
  const auto previous = real_path(root / "previous");
  if (!previous) return 1;
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return 1;
  (void)point_current(root_fd, previous->filename().string());
  ::close(root_fd);
  const std::string old_program = (*previous / kBundleName).string();
  // Only argument 0 changes, so the old program gets the same user arguments the new one would
  // have had.
  args[0] = const_cast<char*>(old_program.c_str());
  ::execv(old_program.c_str(), args.data());
  return 1;
}

}  // namespace

// Gives an exit code when the arguments ask for one of the two special modes, and nothing for an
// ordinary start. The relaunch mode comes back only with bad arguments or when no program could be
// executed.
std::optional<int> run_bundle_mode(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view mode = argv[1];
  if (mode == kProbeSwitch && argc == 2) return run_probe();
  if (mode == kRelaunchSwitch) return run_relauncher(argc, argv);
  return std::nullopt;
}

// Removes stale staging folders and versions that neither link names. It reports nothing, and
// stops quietly where a folder or the lock cannot be had.
void clean_install_root(const fs::path& root) {
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd) return;
  // Holding the lock proves no install is running, so every staging folder is stale.
  Fd lock(::openat(root_fd.fd, ".update.lock", O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  // The lock file is not created here, so a root without one is left as it is. `lock` keeps hold
  // until the function returns.
  if (!lock || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return;
  const auto link_target = [&](const char* name) -> std::string {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(root_fd.fd, name, buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string_view target(buffer, static_cast<size_t>(n));
    // "versions/1.2.0" gives "1.2.0"; a missing link or one that points elsewhere gives an empty
    // string.
    return target.starts_with("versions/") ? std::string(target.substr(9)) : std::string();
  };
  const std::string keep_current = link_target("current");
  const std::string keep_previous = link_target("previous");
  // closedir closes the descriptor it was given, so the stream gets a duplicate and root_fd stays
  // usable.
  if (DIR* d = ::fdopendir(::fcntl(root_fd.fd, F_DUPFD_CLOEXEC, 0))) {
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).starts_with(".staging-")) stale.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& name : stale) remove_tree_at(root_fd.fd, name.c_str());
  }
  if (keep_current.empty()) return;  // never guess which version runs
  Fd versions(::openat(root_fd.fd, "versions", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!versions) return;
  if (DIR* d = ::fdopendir(::fcntl(versions.fd, F_DUPFD_CLOEXEC, 0))) {
    std::vector<std::string> old;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // Only names that parse as a version are removed, which spares "." and ".." and any other
      // folder. An empty keep_previous matches no entry.
      if (name != keep_current && name != keep_previous && parse_semver(name)) old.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : old) remove_tree_at(versions.fd, name.c_str());
  }
}

}  // namespace bm
