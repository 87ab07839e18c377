/*
 * Flattens the locks and flags of the subsystems into lists of names and handles. each_state
 * passes each subsystem to a generic visitor, which asks it for its own entries. The results refer
 * into the AppState, so it must outlive them.
 */
#include "app/app_state.hpp"

#include <stdexcept>
#include <string>

namespace bm {

namespace {

// A subsystem missing here drops out of both lists without a compile error.
template <class Visit>
void each_state(AppState& s, Visit&& visit) {
  visit(s.capture);
  visit(s.previews);
  visit(s.scrolling);
  visit(s.library);
  visit(s.preferences);
  visit(s.tray);
  visit(s.shortcuts);
  visit(s.startup);
  visit(s.recording);
}

}  // namespace

std::vector<NamedLock> state_locks(AppState& s) {
  std::vector<NamedLock> out;
  each_state(s, [&](auto& sub) {
    sub.each_lock([&](std::string_view name, auto& lock) {
      out.push_back({name, lock.rank(), [&lock] { lock.poison_for_test(); },
                     [&lock] { return lock.poisoned(); }});
    });
  });
  return out;
}

NamedLock state_lock(AppState& s, std::string_view name) {
  for (auto& lock : state_locks(s))
    if (lock.name == name) return lock;
  throw std::out_of_range("no state lock named " + std::string(name));
}

std::vector<NamedFlag> state_flags(AppState& s) {
  std::vector<NamedFlag> out;
  each_state(s, [&](auto& sub) {
    // each_lock is required of a subsystem, each_flag is optional.
    if constexpr (requires { sub.each_flag([](std::string_view, std::atomic<bool>&) {}); })
      sub.each_flag([&](std::string_view name, std::atomic<bool>& flag) {
        out.push_back({name, &flag});
      });
  });
  return out;
}

}  // namespace bm
