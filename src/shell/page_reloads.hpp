#pragma once
// When to load again the pages of views whose web process ended. WebKit's
// launcher ends the whole program when a web process dies before it has told
// the launcher its process id, so a view is never reloaded at once: crashes
// that come in a row (a killer's burst, a page that crashes as it loads) wait
// longer each time, and no view is reloaded while an earlier reload's process
// is still starting. The views' clock and timer are the caller's.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bm::shell {

class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::milliseconds;

  static constexpr Duration kFirstDelay{1000};
  static constexpr Duration kLongestDelay{30000};
  // Pages that ran this long since their last reload start a new streak.
  static constexpr Duration kCalm{30000};
  // A reload whose page has not come after this long no longer holds others back.
  static constexpr Duration kStartLimit{15000};

  // The view's process ended. Gives the delay to set the timer to (in place
  // of any set before; call due() once it has run), or nothing when a timer
  // set for an earlier crash is to run as it is.
  std::optional<Duration> ended(std::string_view label, Clock::time_point now);
  // The timer ran: the views to load again now, each marked as starting;
  // or, while an earlier reload is still starting, none and the delay to run
  // the timer with again.
  struct Due {
    std::vector<std::string> reload;
    std::optional<Duration> again;
  };
  Due due(Clock::time_point now);
  // The view's page came (committed, or its load ended). True when others
  // waited only for it: then run the timer's work at once.
  bool started(std::string_view label);
  // The window is gone.
  void forget(std::string_view label);

  bool waiting() const { return !ended_.empty(); }

 private:
  bool still_starting(Clock::time_point now) const;

  std::set<std::string, std::less<>> ended_;
  std::map<std::string, Clock::time_point, std::less<>> starting_;
  bool timer_pending_ = false;
  bool held_ = false;    // the timer runs again only for a reload still starting
  unsigned streak_ = 0;  // timers in a row, each twice the last
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace bm::shell
