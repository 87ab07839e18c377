#pragma once
// Takes peers off a non-blocking listening socket for a poll loop without letting them
// exhaust the process's descriptors or spin the loop.
//
//   PeerAcceptor acceptor(listen_fd, kMaxPeers);
//   ... poll the listener only while acceptor.listening(now), for at most
//       acceptor.wait_ms(now, wanted) ...
//   acceptor.accept_pending(now, held, drop_oldest_idle, admit);
//
// With `limit` peers held, a newcomer first costs the oldest idle peer its
// place; when none may go, the newcomer is closed at once. When accept4 fails
// for want of descriptors or memory the listener stays readable, and polling
// it again at once would spin a core: it is left alone for a pause that
// doubles from 50 ms to 1 s while the shortage lasts.
#include <chrono>
#include <cstddef>
#include <functional>

#include "core/file.hpp"

namespace bm::shell {

class PeerAcceptor {
 public:
  using Clock = std::chrono::steady_clock;

  PeerAcceptor(int listen_fd, size_t limit) : listen_fd_(listen_fd), limit_(limit) {}

  // Whether the loop polls the listener now.
  bool listening(Clock::time_point now) const { return now >= resume_; }
  // `wanted` milliseconds (negative: no bound), cut short to end with a pause.
  int wait_ms(Clock::time_point now, int wanted) const;

  // Accepts what is waiting, at most `limit` peers a call so a flood cannot
  // hold the loop. `held` tells how many peers the loop holds; `drop_one`
  // closes the oldest idle one and is false when none may go; `admit` takes a
  // new peer (non-blocking, close-on-exec).
  void accept_pending(Clock::time_point now, const std::function<size_t()>& held,
                      const std::function<bool()>& drop_one,
                      const std::function<void(File)>& admit);

 private:
  int listen_fd_;
  size_t limit_;
  Clock::time_point resume_{};
  Clock::duration pause_{};
};

// The peer of `peers` that `idle` lets go and that was heard from longest ago
// (its `last_heard`); end() when none may go.
template <class Peers, class Idle>
auto oldest_idle(Peers& peers, Idle idle) {
  auto oldest = peers.end();
  for (auto it = peers.begin(); it != peers.end(); ++it)
    if (idle(*it) && (oldest == peers.end() || it->last_heard < oldest->last_heard)) oldest = it;
  return oldest;
}

}  // namespace bm::shell
