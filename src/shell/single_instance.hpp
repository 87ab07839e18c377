#pragma once
// One running instance per user and application identifier. The first start
// listens on a Unix stream socket in the user's runtime folder; a later start
// sends it its working directory and arguments and then ends.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bm::shell {

enum class InstanceRole {
  // Run the program: this start now listens.
  Primary,
  // The running instance took the arguments: exit with code 0.
  Forwarded,
};

// Why a start must end with status 1 instead of running.
struct InstanceFailure {
  // A running instance holds the name but did not take this start (it did not
  // answer any of the tries, or the arguments are too long to send); else
  // there is no place where the starts of this user meet (no private folder
  // for the socket, or the socket cannot be made there), and running without
  // listening would let every later start run beside this one.
  bool running = true;
  std::string reason;
};
using InstanceResult = std::expected<InstanceRole, InstanceFailure>;

using SecondInstanceHandler =
    std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

// `on_second_instance` runs on the listener thread; post its work to the UI
// thread. On a failure write it to standard error and exit non-zero, never
// run beside another instance.
InstanceResult acquire_single_instance(std::string_view identifier,
                                       const std::vector<std::string>& arguments,
                                       std::string working_directory,
                                       SecondInstanceHandler on_second_instance);
// Stops listening and removes the socket; the end of the process does the same.
void release_single_instance();

namespace detail {

// The listener's deadline for each peer's whole frame.
inline constexpr std::chrono::milliseconds kAnswerTimeout{2000};
// A start's wait for each answer: past the listener's own deadline, so a peer
// the listener gave up on hears so before it gives up itself.
inline constexpr std::chrono::milliseconds kForwardTimeout{3000};
inline constexpr int kForwardAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryPause{100};  // times the try's number
// Peers served at once; past it the one heard from longest ago goes.
inline constexpr size_t kMaxPeers = 64;

// `answer_timeout` is the wait for each try's answer.
InstanceResult acquire_single_instance(std::string_view identifier,
                                       const std::vector<std::string>& arguments,
                                       std::string working_directory,
                                       SecondInstanceHandler on_second_instance,
                                       std::chrono::milliseconds answer_timeout);

// The folder of the socket: $XDG_RUNTIME_DIR when it is absolute, a real
// folder (never a link) of this user that nobody else may enter, and the
// socket's path there fits a socket address; otherwise
// {temporary folder}/{identifier}-{uid} ($TMPDIR when absolute, else /tmp),
// made 0700 and taken only on the same terms. A failure names the folder and
// what is wrong with it.
Result<std::filesystem::path> runtime_folder(std::string_view identifier);
std::filesystem::path socket_path(const std::filesystem::path& folder, std::string_view identifier);

// The frame: u32 count, then per string u32 length and the bytes (little
// endian); the working directory first, then the arguments.
struct InstanceMessage {
  std::string working_directory;
  std::vector<std::string> arguments;
  bool operator==(const InstanceMessage&) const = default;
};
Result<std::vector<uint8_t>> encode_instance_message(const InstanceMessage& message);
// Absent for anything but exactly one well-formed frame within the limits.
std::optional<InstanceMessage> decode_instance_message(std::span<const uint8_t> bytes);

// The connected peer's user, from the kernel (SO_PEERCRED), must be `owner`.
Status check_peer_uid(int fd, uid_t owner);
// One connection of the listener: checks the peer, reads one frame until the
// peer's end of writing, answers the acceptance and hands the message on.
// False, with nothing handed on, when the peer or its frame is refused.
bool serve_connection(int fd, uid_t owner, const SecondInstanceHandler& handler,
                      std::chrono::milliseconds timeout);

}  // namespace detail
}  // namespace bm::shell
