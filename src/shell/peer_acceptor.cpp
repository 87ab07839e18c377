/*
 * Drains a listening socket in bounded batches and backs off when accepting fails. A failure sets
 * resume_, until which accept_pending() does nothing and wait_ms() shortens the loop's poll.
 */
#include "shell/peer_acceptor.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace bm::shell {

namespace {
constexpr auto kFirstPause = std::chrono::milliseconds(50);
constexpr auto kLongestPause = std::chrono::seconds(1);
}  // namespace

int PeerAcceptor::wait_ms(Clock::time_point now, int wanted) const {
  if (listening(now)) return wanted;
  // Rounded up, since 0.4 ms cut to 0 would make the loop poll without waiting until the pause
  // ends.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(resume_ - now).count();
  return wanted < 0 ? int(left) : std::min(wanted, int(left));
}

void PeerAcceptor::accept_pending(Clock::time_point now, const std::function<size_t()>& held,
                                  const std::function<bool()>& drop_one,
                                  const std::function<void(File)>& admit) {
  if (!listening(now)) return;
  for (size_t taken = 0; taken < limit_; ++taken) {
    File peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!peer) {
      const int code = errno;
      // These failures concern one call or one connection, not the listener, but still use up one
      // of the limit_ turns.
      if (code == EINTR || code == ECONNABORTED) continue;
      if (code == EAGAIN || code == EWOULDBLOCK) return;
      // Out of descriptors or memory, or a listener that no longer works:
      // come back later rather than at once.
      pause_ = std::clamp<Clock::duration>(pause_ * 2, kFirstPause, kLongestPause);
      resume_ = now + pause_;
      return;
    }
    // One accepted peer resets the back-off: the next failures pause 50, 100, 200, 400, 800, then
    // 1000 ms.
    pause_ = {};
    if (held() >= limit_ && !drop_one()) continue;  // the newcomer closes here
    admit(std::move(peer));
  }
}

}  // namespace bm::shell
