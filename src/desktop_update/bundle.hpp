#pragma once
// The per-user bundle on disk, under the install root R:
//   R/versions/{v}/{brindlemoor-capture, bundle.json, share/…}
//   R/current  -> versions/{v}   (the one atomic switch)
//   R/previous -> versions/{old} (kept for rollback)
//   R/.update.lock, R/.staging-XXXXXX/ (private, removed on every way out)
// Everything here works relative to open folder descriptors and follows no
// links; programs are started by absolute path with an argument vector.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "desktop_update/config.hpp"

namespace bm {

inline constexpr std::string_view kBundleName = "brindlemoor-capture";
inline constexpr std::string_view kProbeSwitch = "--update-probe";
inline constexpr std::string_view kRelaunchSwitch = "--update-relaunch";

// The running program is R/versions/{running}/brindlemoor-capture, current
// resolves there, and R is ours and writable by nobody else.
Status check_running_bundle(const UpdateConfig& config);

// The lock on R and a fresh private staging folder; both go when it ends.
class Staging {
 public:
  static Result<Staging> open(const std::filesystem::path& root);
  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  int root_fd() const { return root_fd_; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }  // ".staging-XXXXXX"
  std::filesystem::path path() const { return root_ / name_; }

 private:
  Staging() = default;
  std::filesystem::path root_;
  int root_fd_ = -1;
  int lock_fd_ = -1;
  int fd_ = -1;
  std::string name_;
};

// Only xz (FD 37 7A 58 5A 00) is a bundle; everything else is refused unread.
Status check_package_format(int dirfd, const char* name);

struct UnpackLimits {
  uint64_t bytes = 512u << 20;
  uint32_t entries = 10'000;
};
// Reads the xz tar `package` into a new folder `tree` (both in `dirfd`)
// under the entry policy: regular files and folders only, strict relative
// paths, no duplicates, modes 0755/0644, caps on entries and written bytes.
Status unpack_bundle(int dirfd, const char* package, const char* tree, UnpackLimits limits);

// bundle.json names us, the offered version and our architecture; the
// executable is a 0755 ELF file for this machine.
Status check_bundle_tree(int tree_fd, std::string_view offered);

// `program --update-probe` must print {"name":"brindlemoor-capture","version":offered}
// and exit 0 within the time limit.
Status probe_program(const std::filesystem::path& program, std::string_view offered,
                     std::chrono::milliseconds timeout);

// Moves staging/tree to versions/{v}, points previous at the old version and
// current at the new one. Fails before the switch with nothing changed.
Status switch_current(const Staging& staging, std::string_view version,
                      std::string_view old_version);
// Points current back at versions/{old_version}.
Status point_current(int root_fd, std::string_view version);

// Starts `/proc/self/exe --update-relaunch {new} -- {args…}` in a session of
// its own, holding a pidfd of this process as fd 3.
Status spawn_relauncher(const std::filesystem::path& new_program,
                        const std::vector<std::string>& arguments);
// This process's own arguments, the program path excluded.
std::vector<std::string> own_arguments();

// argv[1] is exactly one of the two switches: the mode's exit code.
std::optional<int> run_bundle_mode(int argc, char** argv);

// Start-up: removes unlocked staging folders and versions that neither
// current nor previous names. Silent on failure.
void clean_install_root(const std::filesystem::path& root);

// unlinkat a file or a whole folder in `dirfd`, following no links.
void remove_tree_at(int dirfd, const char* name);

}  // namespace bm
