// When the pages of views whose web process ended load again.
#include <gtest/gtest.h>

#include "shell/page_reloads.hpp"

namespace bm::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloads::Clock;
using Labels = std::vector<std::string>;

TEST(PageReloads, ABurstWaitsLongerEachTimeAndAllViewsComeBackTogether) {
  PageReloads reloads;
  Clock::time_point t{};
  // Every view of the process reports its end; one timer serves them all.
  EXPECT_EQ(reloads.ended("main", t), PageReloads::kFirstDelay);
  EXPECT_EQ(reloads.ended("preview-1", t + 1ms), std::nullopt);
  EXPECT_EQ(reloads.ended("overlay", t + 2ms), std::nullopt);
  t += PageReloads::kFirstDelay;
  EXPECT_EQ(reloads.due(t).reload, (Labels{"main", "overlay", "preview-1"}));
  EXPECT_TRUE(reloads.due(t).reload.empty());  // the timer once per crash
  for (const char* label : {"main", "overlay", "preview-1"}) EXPECT_FALSE(reloads.started(label));

  // Killed again soon after: twice as long each time, up to the longest delay.
  PageReloads::Duration expected = 2 * PageReloads::kFirstDelay;
  for (int i = 0; i < 8; ++i) {
    t += 100ms;
    auto delay = reloads.ended("main", t);
    ASSERT_TRUE(delay);
    EXPECT_EQ(*delay, std::min(expected, PageReloads::kLongestDelay)) << i;
    expected *= 2;
    t += *delay;
    EXPECT_EQ(reloads.due(t).reload, Labels{"main"});
    EXPECT_FALSE(reloads.started("main"));  // its page came
  }
  // Pages that ran calmly since: the next crash waits only the first delay.
  t += PageReloads::kCalm;
  EXPECT_EQ(reloads.ended("main", t), PageReloads::kFirstDelay);
}

TEST(PageReloads, NoViewIsReloadedWhileAnEarlierReloadIsStillStarting) {
  PageReloads reloads;
  Clock::time_point t{};
  reloads.ended("main", t);
  t += PageReloads::kFirstDelay;
  EXPECT_EQ(reloads.due(t).reload, Labels{"main"});  // main's new process starts

  // Another process ends meanwhile: its timer runs, but it waits for main.
  auto delay = reloads.ended("overlay", t + 10ms);
  ASSERT_TRUE(delay);
  t += 10ms + *delay;
  PageReloads::Due held = reloads.due(t);
  EXPECT_TRUE(held.reload.empty());
  EXPECT_TRUE(held.again);
  EXPECT_TRUE(reloads.waiting());
  // Main's page came: the overlay goes at once.
  EXPECT_TRUE(reloads.started("main"));
  EXPECT_EQ(reloads.due(t).reload, Labels{"overlay"});

  // A view that started before any other waited says nothing of the kind.
  EXPECT_FALSE(reloads.started("overlay"));
  EXPECT_FALSE(reloads.waiting());
}

TEST(PageReloads, ACrashWhileStartingWaitsItsOwnGrownDelay) {
  PageReloads reloads;
  Clock::time_point t{};
  reloads.ended("main", t);
  t += PageReloads::kFirstDelay;
  reloads.due(t);  // main starts
  auto first = reloads.ended("overlay", t);
  t += *first;
  EXPECT_TRUE(reloads.due(t).again);  // held for main
  // Main's new process dies as it starts: the hold gives way to a longer delay.
  auto second = reloads.ended("main", t + 1ms);
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  t += *second;
  EXPECT_EQ(reloads.due(t).reload, (Labels{"main", "overlay"}));
}

TEST(PageReloads, AStartThatNeverEndsHoldsOthersBackOnlySoLong) {
  PageReloads reloads;
  Clock::time_point t{};
  reloads.ended("main", t);
  reloads.due(t += PageReloads::kFirstDelay);
  auto delay = reloads.ended("overlay", t);
  EXPECT_TRUE(reloads.due(t + *delay).again);
  EXPECT_EQ(reloads.due(t + PageReloads::kStartLimit).reload, Labels{"overlay"});
}

TEST(PageReloads, AClosedWindowIsNotReloaded) {
  PageReloads reloads;
  Clock::time_point t{};
  reloads.ended("main", t);
  reloads.ended("preview-1", t);
  reloads.forget("preview-1");
  EXPECT_EQ(reloads.due(t + PageReloads::kFirstDelay).reload, Labels{"main"});
  reloads.forget("main");  // closed while starting: holds nothing back
  auto delay = reloads.ended("overlay", t + 2s);
  EXPECT_EQ(reloads.due(t + 2s + *delay).reload, Labels{"overlay"});
}

}  // namespace
}  // namespace bm::shell
