#include "shell/gtk/byte_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/random.hpp"
#include "shell/gtk/local_files.hpp"
#include "shell/peer_acceptor.hpp"

namespace bm::shell::gtk {

using Clock = std::chrono::steady_clock;

std::string random_token() {
  uint8_t raw[16];
  random_bytes(raw);
  std::string out;
  for (uint8_t b : raw) out += fmt::format("{:02x}", b);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the loop from being cut short by the optimiser.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

constexpr size_t kMaxRequestHead = 8192;
constexpr auto kConnectionTimeout = std::chrono::seconds(10);
// An answer that has not moved kProgressStep bytes for kStallTime makes no
// real progress: a peer reading a byte a second keeps its connection alive
// but counts as idle when a newcomer needs the place.
constexpr auto kStallTime = std::chrono::seconds(3);
constexpr uint64_t kProgressStep = 64 * 1024;
constexpr size_t kFileChunk = 64 * 1024;
constexpr std::string_view kFileRoute = "/file";

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The value of the header `name` (lower case) in a request head, spaces
// around it trimmed; the first one when it repeats.
std::optional<std::string_view> header_value(std::string_view request, std::string_view name) {
  size_t at = request.find("\r\n");
  while (at != std::string_view::npos) {
    size_t start = at + 2;
    size_t end = request.find("\r\n", start);
    if (end == std::string_view::npos || end == start) break;
    std::string_view line = request.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

struct Parked {
  std::string token;
  SharedBytes bytes;
  Clock::time_point expires;
};

struct Connection {
  int fd = -1;
  std::string request;
  std::string head;  // sent first, then the body
  SharedBytes body;
  // Or a range of a recording, read chunk by chunk as the peer takes it.
  File file;
  uint64_t file_offset = 0;
  uint64_t file_left = 0;
  std::vector<char> chunk;
  size_t chunk_sent = 0;
  size_t sent = 0;  // of the head and `body`
  bool responding = false;
  bool draining = false;  // all sent; reading until the peer closes
  Clock::time_point deadline;
  Clock::time_point last_heard;  // the last time it was ready, for making room
  // The answer's bytes sent, and when it last moved kProgressStep of them.
  uint64_t moved = 0, moved_mark = 0;
  Clock::time_point progressed;

  // Asked nothing yet, or had its whole answer.
  bool idle() const { return !responding || draining; }
  bool stalled(Clock::time_point now) const {
    return responding && !draining && now - progressed >= kStallTime;
  }
};

}  // namespace

struct ByteServer::Impl {
  std::string origin;
  std::chrono::milliseconds expiry;
  std::filesystem::path recordings;
  std::string secret = random_token();
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  mutable std::mutex mutex;
  std::list<Parked> parked;  // few at a time: scanned, compared in constant time
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void drop_expired(Clock::time_point now) {
    std::lock_guard lock(mutex);
    parked.remove_if([&](const Parked& p) { return p.expires <= now; });
  }

  // The parked answer for a request path, taken out so it is served once.
  SharedBytes take(std::string_view path) {
    // "/<secret>/<token>"
    if (path.size() != 1 + secret.size() + 1 + 32 || path[0] != '/' ||
        path[1 + secret.size()] != '/')
      return nullptr;
    bool secret_ok = constant_time_equal(path.substr(1, secret.size()), secret);
    std::string_view token = path.substr(2 + secret.size());
    std::lock_guard lock(mutex);
    auto found = parked.end();
    for (auto it = parked.begin(); it != parked.end(); ++it) {
      if (constant_time_equal(it->token, token)) found = it;
    }
    if (!secret_ok || found == parked.end() || found->expires <= Clock::now()) return nullptr;
    SharedBytes bytes = std::move(found->bytes);
    parked.erase(found);
    return bytes;
  }

  // The encoded absolute path of "/<secret>/file/<path>", or absent.
  std::optional<std::string_view> file_path(std::string_view path) const {
    size_t head = 1 + secret.size() + kFileRoute.size();
    if (recordings.empty() || path.size() <= head || path[0] != '/' ||
        path.substr(1 + secret.size(), kFileRoute.size()) != kFileRoute || path[head] != '/' ||
        !constant_time_equal(path.substr(1, secret.size()), secret))
      return std::nullopt;
    return path.substr(head);
  }

  std::string cors() const {
    return fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", origin);
  }

  std::string not_found() const {
    return "HTTP/1.1 404 Not Found\r\n" + cors() +
           "Cache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  // A file of the recordings folder, through the same checks and Range rule as
  // the local-file scheme; every refusal reads as 404, so a prober learns
  // nothing of what exists outside the folder.
  void respond_file(Connection& c, std::string_view encoded,
                    std::optional<std::string_view> range_header, bool head_only) {
    auto path = decode_url_path(encoded);
    auto file = path ? open_recording_path(*path, recordings)
                     : std::expected<ServedFile, Refusal>(std::unexpected(Refusal::Forbidden));
    if (!file) {
      c.head = not_found();
      return;
    }
    RangeAnswer range = answer_range(range_header, file->size);
    static constexpr std::string_view kReasons[] = {"OK", "Partial Content",
                                                    "Range Not Satisfiable"};
    std::string_view reason = kReasons[range.status == 200 ? 0 : range.status == 206 ? 1 : 2];
    c.head = fmt::format(
        "HTTP/1.1 {} {}\r\n{}Content-Type: {}\r\nAccept-Ranges: bytes\r\n{}"
        "Content-Length: {}\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n\r\n",
        range.status, reason, cors(), file->media_type,
        range.content_range.empty() ? ""
                                    : fmt::format("Content-Range: {}\r\n", range.content_range),
        range.length);
    if (head_only || range.length == 0) return;
    c.file = std::move(file->fd);
    c.file_offset = range.first;
    c.file_left = range.length;
  }

  void respond(Connection& c) {
    size_t line_end = c.request.find("\r\n");
    std::string_view line(c.request.data(), line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    std::string_view method, target;
    if (sp1 != std::string_view::npos && sp2 != std::string_view::npos) {
      method = line.substr(0, sp1);
      target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    std::string_view path = target.substr(0, target.find('?'));
    if (method == "OPTIONS") {
      c.head = "HTTP/1.1 204 No Content\r\n" + cors() +
               "Access-Control-Allow-Methods: GET\r\nAccess-Control-Max-Age: 600\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (method != "GET" && method != "HEAD") {
      c.head = "HTTP/1.1 405 Method Not Allowed\r\n" + cors() +
               "Allow: GET, HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (auto file = file_path(path)) {
      respond_file(c, *file, header_value(c.request, "range"), method == "HEAD");
    } else if (auto bytes = method == "GET" ? take(path) : nullptr) {
      c.head = fmt::format(
          "HTTP/1.1 200 OK\r\n{}Content-Type: application/octet-stream\r\n"
          "Cache-Control: no-store\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
          cors(), bytes->size());
      c.body = std::move(bytes);
    } else {
      c.head = not_found();
    }
    c.responding = true;
    c.sent = 0;
    c.progressed = Clock::now();
  }

  // Closing with unread input would reset the connection and could cut off
  // what the peer has not read yet; so the write side closes first.
  bool finish_sending(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    return true;
  }

  bool drain(Connection& c) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // False when the connection is finished or broken.
  bool on_readable(Connection& c) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.request.append(buffer, static_cast<size_t>(n));
        if (c.request.size() > kMaxRequestHead) return false;
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (c.request.find("\r\n\r\n") != std::string::npos) respond(c);
    return true;
  }

  // The bytes due next; empty when all is sent, absent when the file cannot
  // be read (it shrank, or a read failed).
  std::optional<std::string_view> next_bytes(Connection& c) {
    if (c.sent < c.head.size()) return std::string_view(c.head).substr(c.sent);
    if (c.body) {
      size_t off = c.sent - c.head.size();
      return std::string_view(reinterpret_cast<const char*>(c.body->data()), c.body->size())
          .substr(off);
    }
    if (c.chunk_sent == c.chunk.size() && c.file_left > 0) {
      c.chunk.resize(static_cast<size_t>(std::min<uint64_t>(kFileChunk, c.file_left)));
      ssize_t n;
      do {
        n = ::pread(c.file.get(), c.chunk.data(), c.chunk.size(),
                    static_cast<off_t>(c.file_offset));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return std::nullopt;
      c.chunk.resize(static_cast<size_t>(n));
      c.chunk_sent = 0;
      c.file_offset += static_cast<uint64_t>(n);
      c.file_left -= static_cast<uint64_t>(n);
    }
    return std::string_view(c.chunk).substr(c.chunk_sent);
  }

  bool on_writable(Connection& c) {
    for (;;) {
      auto data = next_bytes(c);
      if (!data) return false;
      if (data->empty()) return finish_sending(c);
      ssize_t n = ::send(c.fd, data->data(), data->size(), MSG_NOSIGNAL);
      if (n > 0) {
        if (c.sent < c.head.size() || c.body) {
          c.sent += static_cast<size_t>(n);
        } else {
          c.chunk_sent += static_cast<size_t>(n);
        }
        const auto now = Clock::now();
        c.deadline = now + kConnectionTimeout;
        c.moved += static_cast<uint64_t>(n);
        if (c.moved - c.moved_mark >= kProgressStep) {
          c.moved_mark = c.moved;
          c.progressed = now;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // False when the connection is finished or broken.
  bool on_ready(Connection& c, short revents) {
    if (revents & (POLLERR | POLLNVAL)) return false;
    if (c.draining) return drain(c);
    if (c.responding) return on_writable(c);
    if (!on_readable(c)) return false;
    return !c.responding || on_writable(c);
  }

  void run() {
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    PeerAcceptor acceptor(listen_fd, ByteServer::kMaxPeers);
    for (;;) {
      auto now = Clock::now();
      const bool listening = acceptor.listening(now);
      fds.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      fds.push_back({listening ? listen_fd : -1, POLLIN, 0});
      for (auto& c : connections)
        fds.push_back(
            {c.fd, static_cast<short>(c.responding && !c.draining ? POLLOUT : POLLIN), 0});
      int ready = ::poll(fds.data(), fds.size(), acceptor.wait_ms(now, 1000));
      if (ready < 0 && errno != EINTR) break;
      now = Clock::now();
      drop_expired(now);
      if (fds[0].revents) break;
      // The connections first, then the newcomers: a peer whose request has
      // arrived is answering before a flood of new ones can make it give way.
      size_t i = 2;
      for (auto it = connections.begin(); it != connections.end(); ++i) {
        bool keep = true;
        if (ready > 0 && fds[i].revents) {
          keep = on_ready(*it, fds[i].revents);
          it->last_heard = now;
        }
        if (keep && it->deadline <= now) keep = false;
        if (!keep) {
          ::close(it->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      if (fds[1].revents & POLLIN) {
        acceptor.accept_pending(
            now, [&] { return connections.size(); },
            [&] {
              // A peer that has asked nothing yet, or has had its whole
              // answer, gives way first; an answer being sent is finished
              // unless it has stalled.
              auto idle = oldest_idle(connections, [](const Connection& c) { return c.idle(); });
              if (idle == connections.end())
                idle =
                    oldest_idle(connections, [now](const Connection& c) { return c.stalled(now); });
              if (idle == connections.end()) return false;
              ::close(idle->fd);
              connections.erase(idle);
              return true;
            },
            [&](File peer) {
              Connection c;
              c.fd = peer.release();
              c.deadline = now + kConnectionTimeout;
              c.last_heard = now;
              connections.push_back(std::move(c));
            });
      }
    }
    for (auto& c : connections) ::close(c.fd);
  }
};

ByteServer::ByteServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ByteServer::~ByteServer() = default;

Result<std::unique_ptr<ByteServer>> ByteServer::start(std::string allowed_origin,
                                                      std::chrono::milliseconds expiry,
                                                      std::filesystem::path recordings) {
  auto os_error = [](std::string_view what) {
    int code = errno;
    return fail(fmt::format("{}: {} (os error {})", what, std::strerror(code), code));
  };
  auto impl = std::make_unique<Impl>();
  impl->origin = std::move(allowed_origin);
  impl->expiry = expiry;
  impl->recordings = std::move(recordings);
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return os_error("Could not open the answer socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // The longest backlog: a burst of fetches waits there rather than having
  // its connects dropped and tried again a second later.
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, SOMAXCONN) != 0)
    return os_error("Could not listen on the loopback interface");
  socklen_t len = sizeof addr;
  if (::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return os_error("Could not read the answer socket's port");
  impl->port = ntohs(addr.sin_port);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return os_error("Could not create an event descriptor");
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<ByteServer>(new ByteServer(std::move(impl)));
}

std::string ByteServer::offer(std::vector<uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  Parked p{random_token(), shared, Clock::now() + impl_->expiry};
  std::string url = fmt::format("http://127.0.0.1:{}/{}/{}", impl_->port, impl_->secret, p.token);
  std::lock_guard lock(impl_->mutex);
  impl_->parked.push_back(std::move(p));
  return url;
}

std::string ByteServer::file_base() const {
  if (impl_->recordings.empty()) return {};
  return fmt::format("http://127.0.0.1:{}/{}{}", impl_->port, impl_->secret, kFileRoute);
}

uint16_t ByteServer::port() const {
  return impl_->port;
}

size_t ByteServer::parked() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->parked.size();
}

}  // namespace bm::shell::gtk
