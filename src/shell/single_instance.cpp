#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/files.hpp"
#include "shell/peer_acceptor.hpp"

namespace bm::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A command line fits easily; anything larger is not a start of this program.
constexpr uint32_t kMaxStrings = 4097;  // the working directory and 4096 arguments
constexpr uint32_t kMaxStringBytes = 64 * 1024;
constexpr size_t kMaxMessageBytes = 1024 * 1024;
constexpr uint8_t kAccepted = 1;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// True when `events` arrived before the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool send_all(int fd, std::span<const uint8_t> bytes, Clock::time_point deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += size_t(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

enum class Read { More, Done, Refused };

// What has arrived, appended to `bytes`; Done at the peer's end of writing,
// Refused past `limit` bytes or on a broken connection.
Read read_available(int fd, std::vector<uint8_t>& bytes, size_t limit) {
  uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return Read::Done;
    if (n > 0) {
      if (bytes.size() + size_t(n) > limit) return Read::Refused;
      bytes.insert(bytes.end(), buffer, buffer + n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return Read::More;
    } else if (errno != EINTR) {
      return Read::Refused;
    }
  }
}

// Everything until the peer's end of writing, at most `limit` bytes.
std::optional<std::vector<uint8_t>> receive_all(int fd, size_t limit, Clock::time_point deadline) {
  std::vector<uint8_t> out;
  while (true) {
    switch (read_available(fd, out, limit)) {
      case Read::Done:
        return out;
      case Read::Refused:
        return std::nullopt;
      case Read::More:
        if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    }
  }
}

// Decodes a whole frame, answers the acceptance and hands the message on.
// A start that has given up and gone (its frame waited while this instance
// was stalled) reported its failure: its arguments are not acted on later.
bool answer_frame(int fd, std::span<const uint8_t> bytes, const SecondInstanceHandler& handler) {
  auto message = detail::decode_instance_message(bytes);
  if (!message) return false;
  const uint8_t accepted = kAccepted;
  // One byte into an empty send buffer: it never has to wait.
  if (::send(fd, &accepted, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) return false;
  if (handler) handler(std::move(message->arguments), std::move(message->working_directory));
  return true;
}

Result<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path)
    return fail(fmt::format("Socket path {} is too long", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

enum class Forward { Accepted, Absent, Stale, NoAnswer, Listening };

// Connects within the deadline; a listener whose backlog is full is waited on
// by the kernel. Listening with the connection in `fd`.
Forward connect_instance(const sockaddr_un& address, Clock::time_point deadline, File& fd) {
  const int left = remaining_ms(deadline);
  fd = File(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (left == 0 ? SOCK_NONBLOCK : 0), 0));
  if (!fd) return Forward::NoAnswer;
  const timeval wait{left / 1000, (left % 1000) * 1000};
  if (left > 0 && ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
    return Forward::NoAnswer;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return Forward::Listening;
  if (errno == ENOENT) return Forward::Absent;
  if (errno == ECONNREFUSED) return Forward::Stale;
  // EAGAIN: the backlog stayed full until the deadline. Someone listens.
  return Forward::NoAnswer;
}

Forward forward(const sockaddr_un& address, std::span<const uint8_t> message,
                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  File fd;
  if (auto reached = connect_instance(address, deadline, fd); reached != Forward::Listening)
    return reached;
  // The folder is ours, but the arguments go to nobody but this user.
  if (!detail::check_peer_uid(fd.get(), ::getuid())) return Forward::NoAnswer;
  if (!send_all(fd.get(), message, deadline)) return Forward::NoAnswer;
  ::shutdown(fd.get(), SHUT_WR);
  auto answer = receive_all(fd.get(), 1, deadline);
  return answer && answer->size() == 1 && (*answer)[0] == kAccepted ? Forward::Accepted
                                                                    : Forward::NoAnswer;
}

// Serialises the look-at-the-socket-then-take-it-over of concurrent starts, so
// two of them cannot both remove a stale socket and both listen.
std::optional<File> lock_folder(const fs::path& lock_path, std::chrono::milliseconds timeout) {
  File fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fd;
}

// The listener serves every peer at once, each within its own deadline, so
// peers that send nothing cannot hold up a start.
class Listener {
 public:
  Listener(File socket, fs::path path, SecondInstanceHandler handler)
      : socket_(std::move(socket)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        path_(std::move(path)),
        handler_(std::move(handler)) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) bound_ = {st.st_dev, st.st_ino};
    thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // Only our own socket: a later instance may have taken the name over.
    struct stat st {};
    if (bound_ && ::lstat(path_.c_str(), &st) == 0 && std::pair{st.st_dev, st.st_ino} == *bound_)
      ::unlink(path_.c_str());
  }

 private:
  struct Peer {
    File fd;
    std::vector<uint8_t> bytes;
    Clock::time_point deadline;
    Clock::time_point last_heard;
  };

  void run() {
    std::list<Peer> peers;
    std::vector<pollfd> fds;
    PeerAcceptor acceptor(socket_.get(), detail::kMaxPeers);
    while (true) {
      auto now = Clock::now();
      fds.clear();
      fds.push_back({wake_.get(), POLLIN, 0});
      fds.push_back({acceptor.listening(now) ? socket_.get() : -1, POLLIN, 0});
      int wait = -1;
      for (const auto& peer : peers) {
        fds.push_back({peer.fd.get(), POLLIN, 0});
        // Rounded up, so the loop wakes at or past the deadline, never just before.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now);
        wait = std::max(0, wait < 0 ? int(left.count()) : std::min(wait, int(left.count())));
      }
      const int ready = ::poll(fds.data(), fds.size(), acceptor.wait_ms(now, wait));
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      now = Clock::now();
      // The peers first, then the newcomers: a frame that has arrived is
      // taken before a flood of new peers can make it give way.
      size_t i = 2;
      for (auto it = peers.begin(); it != peers.end(); ++i) {
        bool keep = it->deadline > now;
        if (keep && ready > 0 && fds[i].revents) {
          it->last_heard = now;
          switch (read_available(it->fd.get(), it->bytes, kMaxMessageBytes)) {
            case Read::More:
              break;
            case Read::Done:
              (void)answer_frame(it->fd.get(), it->bytes, handler_);
              keep = false;
              break;
            case Read::Refused:
              keep = false;
          }
        }
        it = keep ? std::next(it) : peers.erase(it);
      }
      if (fds[1].revents & POLLIN) {
        acceptor.accept_pending(
            now, [&] { return peers.size(); },
            [&] {
              auto oldest = oldest_idle(peers, [](const Peer&) { return true; });
              if (oldest == peers.end()) return false;
              peers.erase(oldest);
              return true;
            },
            [&](File fd) {
              if (!detail::check_peer_uid(fd.get(), ::getuid())) return;
              peers.push_back({std::move(fd), {}, now + detail::kAnswerTimeout, now});
            });
      }
    }
  }

  File socket_;
  File wake_;
  fs::path path_;
  std::optional<std::pair<dev_t, ino_t>> bound_;
  SecondInstanceHandler handler_;
  std::thread thread_;
};

std::mutex& listener_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<Listener>& listener() {
  static std::unique_ptr<Listener> instance;
  return instance;
}

}  // namespace

namespace detail {

namespace {

// What keeps `folder` from holding this user's socket, or nothing. lstat: a
// link is no folder here, whatever it points at, as whoever made the link
// could change where it leads.
std::optional<std::string> unfit_folder(const fs::path& folder, std::string_view identifier,
                                        uid_t uid) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return fmt::format("cannot examine {}: {}", folder.native(), last_os_error());
  if (S_ISLNK(st.st_mode)) return fmt::format("{} is a symbolic link", folder.native());
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder", folder.native());
  if (st.st_uid != uid)
    return fmt::format("{} belongs to another user (uid {})", folder.native(), st.st_uid);
  if ((st.st_mode & 077) != 0)
    return fmt::format("{} may be entered by other users (mode {:04o})", folder.native(),
                       st.st_mode & 07777);
  if (socket_path(folder, identifier).native().size() >= sizeof(sockaddr_un::sun_path))
    return fmt::format("{} is too long a path for a socket address", folder.native());
  return std::nullopt;
}

fs::path temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace

Result<fs::path> runtime_folder(std::string_view identifier) {
  const uid_t uid = ::getuid();
  std::string runtime_unfit;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    auto unfit = unfit_folder(runtime, identifier, uid);
    if (!unfit) return fs::path(runtime);
    runtime_unfit = fmt::format(" ($XDG_RUNTIME_DIR: {})", *unfit);
  }
  const fs::path folder = temporary_folder() / fmt::format("{}-{}", identifier, uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(
        fmt::format("cannot create {}: {}{}", folder.native(), last_os_error(), runtime_unfit));
  if (auto unfit = unfit_folder(folder, identifier, uid))
    return fail(fmt::format("{}{}", *unfit, runtime_unfit));
  return folder;
}

fs::path socket_path(const fs::path& folder, std::string_view identifier) {
  return folder / fmt::format("{}.sock", identifier);
}

Result<std::vector<uint8_t>> encode_instance_message(const InstanceMessage& message) {
  if (message.arguments.size() + 1 > kMaxStrings) return fail("Too many arguments to forward");
  std::vector<uint8_t> out;
  put_u32(out, uint32_t(message.arguments.size() + 1));
  auto add = [&](const std::string& text) {
    if (text.size() > kMaxStringBytes) return false;
    put_u32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out.size() <= kMaxMessageBytes;
  };
  if (!add(message.working_directory)) return fail("Arguments too long to forward");
  for (const auto& argument : message.arguments)
    if (!add(argument)) return fail("Arguments too long to forward");
  return out;
}

std::optional<InstanceMessage> decode_instance_message(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxMessageBytes) return std::nullopt;
  size_t at = 0;
  auto u32 = [&]() -> std::optional<uint32_t> {
    if (bytes.size() - at < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
    at += 4;
    return value;
  };
  const auto count = u32();
  if (!count || *count == 0 || *count > kMaxStrings) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    const auto length = u32();
    if (!length || *length > kMaxStringBytes || bytes.size() - at < *length) return std::nullopt;
    strings.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), *length);
    at += *length;
  }
  if (at != bytes.size()) return std::nullopt;
  InstanceMessage message;
  message.working_directory = std::move(strings.front());
  message.arguments.assign(std::make_move_iterator(strings.begin() + 1),
                           std::make_move_iterator(strings.end()));
  return message;
}

Status check_peer_uid(int fd, uid_t owner) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return fail(last_os_error());
  if (peer.uid != owner) return fail(fmt::format("Peer of user {} refused", peer.uid));
  return {};
}

bool serve_connection(int fd, uid_t owner, const SecondInstanceHandler& handler,
                      std::chrono::milliseconds timeout) {
  if (!check_peer_uid(fd, owner)) return false;
  auto bytes = receive_all(fd, kMaxMessageBytes, Clock::now() + timeout);
  return bytes && answer_frame(fd, *bytes, handler);
}

namespace {

enum class TakeOver { Listening, Contended };

// Under the folder's lock, looks again and listens when nobody does. A name
// that cannot be listened on fails: running without listening would let
// every later start run too.
Result<TakeOver> take_over(const fs::path& folder, std::string_view identifier,
                           const fs::path& path, const sockaddr_un& address,
                           std::chrono::milliseconds timeout, SecondInstanceHandler& handler) {
  auto lock = lock_folder(folder / fmt::format("{}.lock", identifier), timeout);
  if (!lock) return TakeOver::Contended;  // another start is deciding
  File probe;
  switch (connect_instance(address, Clock::now(), probe)) {
    case Forward::Absent:
      break;
    case Forward::Stale: {
      // Left by an instance that ended without tidying up. Anything but a
      // socket under that name is not ours to remove.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return fail(fmt::format("{} is in the way of its socket: remove it", path.native()));
      if (::unlink(path.c_str()) != 0)
        return fail(
            fmt::format("cannot remove the stale socket {}: {}", path.native(), last_os_error()));
      break;
    }
    default:
      return TakeOver::Contended;  // an instance came up meanwhile
  }
  File socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0)
    return fail(fmt::format("cannot listen on {}: {}", path.native(), last_os_error()));
  std::lock_guard hold(listener_mutex());
  listener().reset();
  listener() = std::make_unique<Listener>(std::move(socket), path, std::move(handler));
  return TakeOver::Listening;
}

}  // namespace

InstanceResult acquire_single_instance(std::string_view identifier,
                                       const std::vector<std::string>& arguments,
                                       std::string working_directory,
                                       SecondInstanceHandler on_second_instance,
                                       std::chrono::milliseconds answer_timeout) {
  auto no_place = [](std::string reason) {
    return std::unexpected(InstanceFailure{.running = false, .reason = std::move(reason)});
  };
  auto folder = runtime_folder(identifier);
  if (!folder) return no_place(folder.error());
  const fs::path path = socket_path(*folder, identifier);
  auto address = unix_address(path);
  if (!address) return no_place(address.error());
  auto message = encode_instance_message({std::move(working_directory), arguments});

  // A running instance that does not answer is never joined by a second one:
  // after the last try this start gives up.
  std::string trouble = "it did not answer";
  for (int attempt = 0; attempt < kForwardAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetryPause * attempt);
    Forward found;
    if (message) {
      found = forward(*address, *message, answer_timeout);
    } else {
      File probe;
      found = connect_instance(*address, Clock::now() + answer_timeout, probe);
    }
    switch (found) {
      case Forward::Accepted:
        return InstanceRole::Forwarded;
      case Forward::Listening:  // only when the arguments cannot be sent
      case Forward::NoAnswer:
        if (!message) return std::unexpected(InstanceFailure{.reason = message.error()});
        trouble = "it did not answer";
        continue;
      case Forward::Absent:
      case Forward::Stale:
        break;
    }
    auto taken = take_over(*folder, identifier, path, *address, answer_timeout, on_second_instance);
    if (!taken) return no_place(taken.error());
    if (*taken == TakeOver::Listening) return InstanceRole::Primary;
    trouble = "another start was still deciding";
  }
  return std::unexpected(
      InstanceFailure{.reason = fmt::format("{} after {} tries", trouble, kForwardAttempts)});
}

}  // namespace detail

InstanceResult acquire_single_instance(std::string_view identifier,
                                       const std::vector<std::string>& arguments,
                                       std::string working_directory,
                                       SecondInstanceHandler on_second_instance) {
  return detail::acquire_single_instance(identifier, arguments, std::move(working_directory),
                                         std::move(on_second_instance), detail::kForwardTimeout);
}

void release_single_instance() {
  std::lock_guard hold(listener_mutex());
  listener().reset();
}

}  // namespace bm::shell
