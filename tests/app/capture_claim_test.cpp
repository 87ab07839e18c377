// The capture slot as an owned token: one holder at a time, ended exactly by
// whoever holds it, and never by a refused or moved-from token.
#include "app/capture_claim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <type_traits>

#include "app/app_state.hpp"

namespace bm {
namespace {

static_assert(!std::is_copy_constructible_v<CaptureClaim>);
static_assert(!std::is_copy_assignable_v<CaptureClaim>);
static_assert(std::is_nothrow_move_constructible_v<CaptureClaim>);
static_assert(std::is_nothrow_move_assignable_v<CaptureClaim>);

TEST(CaptureClaim, OneHolderAtATimeAndARefusalTouchesNothing) {
  AppState state;
  CaptureClaim first = claim_capture(state);
  ASSERT_TRUE(first);
  EXPECT_TRUE(state.capture.busy.load());
  {
    CaptureClaim second = claim_capture(state);
    EXPECT_FALSE(second);
  }
  EXPECT_TRUE(state.capture.busy.load());  // the refused token ended nothing
  first.release();
  EXPECT_FALSE(first);
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_TRUE(claim_capture(state));
}

TEST(CaptureClaim, AnEndedTokenCannotEndTheNextHoldersClaim) {
  AppState state;
  CaptureClaim old = claim_capture(state);
  old.release();
  CaptureClaim next = claim_capture(state);
  ASSERT_TRUE(next);
  old.release();
  { CaptureClaim dropped = std::move(old); }
  EXPECT_TRUE(state.capture.busy.load());
}

TEST(CaptureClaim, MovingHandsTheClaimOnAndOnlyTheLastHolderEndsIt) {
  AppState state;
  std::optional<CaptureClaim> slot;  // like the pending selection's slot
  {
    CaptureClaim claim = claim_capture(state);
    slot.emplace(std::move(claim));
    EXPECT_FALSE(claim);
  }
  EXPECT_TRUE(state.capture.busy.load());  // the moved-from token ended nothing
  CaptureClaim taken = std::move(*slot);
  slot.reset();
  EXPECT_TRUE(state.capture.busy.load());
  taken = CaptureClaim();  // assigning over a held claim ends it
  EXPECT_FALSE(state.capture.busy.load());
}

TEST(CaptureClaim, TakingOverEndsWhateverHoldsTheSlot) {
  AppState state;
  state.capture.busy = true;  // held by a claim this code cannot reach
  take_over_capture_claim(state).release();
  EXPECT_FALSE(state.capture.busy.load());
  // On a free slot it ends nothing more than the free slot.
  take_over_capture_claim(state).release();
  EXPECT_FALSE(state.capture.busy.load());
  EXPECT_TRUE(claim_capture(state));
}

TEST(CaptureClaim, ExactlyOneOfTwoRacingClaimsWins) {
  for (int round = 0; round < 200; ++round) {
    AppState state;
    std::atomic<bool> go{false};
    CaptureClaim a_claim, b_claim;
    auto racer = [&](CaptureClaim& out) {
      while (!go.load()) {
      }
      out = claim_capture(state);
    };
    std::thread a(racer, std::ref(a_claim)), b(racer, std::ref(b_claim));
    go = true;
    a.join();
    b.join();
    ASSERT_NE(a_claim.held(), b_claim.held());
  }
}

// Claims handed back and forth between threads: never two holders at once, and
// what one holder wrote the next one sees (under TSan the plain counter is a
// race unless ending a claim publishes to the next claim).
TEST(CaptureClaim, HoldersNeverOverlapAndEachSeesTheLastOnesWork) {
  AppState state;
  std::atomic<int> holders{0};
  int work = 0;  // touched only by a holder
  std::atomic<int> overlaps{0}, wins{0};
  auto racer = [&] {
    for (int i = 0; i < 5000; ++i) {
      CaptureClaim claim = claim_capture(state);
      if (!claim) continue;
      if (holders.fetch_add(1) != 0) ++overlaps;
      ++work;
      ++wins;
      holders.fetch_sub(1);
    }
  };
  std::thread a(racer), b(racer);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(work, wins.load());
  EXPECT_FALSE(state.capture.busy.load());
}

}  // namespace
}  // namespace bm
