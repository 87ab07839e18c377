/*
 * Labels move from ended_ to starting_ when due() hands them out, and leave starting_ when the
 * page comes, crashes again or is forgotten. The caller runs the timer: ended() gives its delay,
 * due() is its work, and a true started() means calling due() early.
 */
#include "shell/page_reloads.hpp"

#include <algorithm>

namespace bm::shell {

std::optional<PageReloads::Duration> PageReloads::ended(std::string_view label,
                                                        Clock::time_point now) {
  starting_.erase(std::string(label));
  ended_.emplace(label);
  // A timer already set for a crash waits on; one that only waited for a
  // reload to start gives way to this crash's delay.
  if (timer_pending_ && !held_) return std::nullopt;
  held_ = false;
  if (last_reload_ && now - *last_reload_ >= kCalm) streak_ = 0;
  Duration delay = kFirstDelay;
  // A streak_ of 0 gives 1 s, 1 gives 2 s and 4 gives 16 s; 5 reaches 32 s, which is cut to 30 s,
  // and streak_ then stops growing.
  for (unsigned i = 0; i < streak_ && delay < kLongestDelay; ++i) delay *= 2;
  if (delay < kLongestDelay) ++streak_;
  timer_pending_ = true;
  return std::min(delay, kLongestDelay);
}

PageReloads::Due PageReloads::due(Clock::time_point now) {
  timer_pending_ = false;
  held_ = false;
  // forget() leaves the timer running, so it can fire with nothing to reload.
  if (ended_.empty()) return {};
  if (still_starting(now)) {
    timer_pending_ = true;
    held_ = true;
    return {{}, kFirstDelay};
  }
  Due out;
  for (const std::string& label : ended_) {
    out.reload.push_back(label);
    starting_[label] = now;
  }
  ended_.clear();
  last_reload_ = now;
  return out;
}

bool PageReloads::started(std::string_view label) {
  auto it = starting_.find(label);
  if (it == starting_.end()) return false;
  starting_.erase(it);
  // Without held_ a crash delay is still running and must not be cut short.
  return held_ && starting_.empty() && !ended_.empty();
}

void PageReloads::forget(std::string_view label) {
  if (auto it = ended_.find(label); it != ended_.end()) ended_.erase(it);
  if (auto it = starting_.find(label); it != starting_.end()) starting_.erase(it);
}

bool PageReloads::still_starting(Clock::time_point now) const {
  return std::any_of(starting_.begin(), starting_.end(),
                     [&](const auto& entry) { return now - entry.second < kStartLimit; });
}

}  // namespace bm::shell
