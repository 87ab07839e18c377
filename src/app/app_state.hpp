#pragma once
// AppState: the process-wide state, one member for each subsystem's own state
// (its *_state.hpp, in the folder of the module that owns it). Each keeps its
// locks to itself and offers typed operations that take them; there is no
// lock around the whole. The order locks are taken in is lock_ranks
// (core/lock_order.hpp), checked as each lock is taken.
//
// A state header includes only core/, shell/ and screen/ headers and other
// state headers (scripts/check holds it to that), so this header can hold
// every subsystem while the libraries stay acyclic.
#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

#include "capture/capture_state.hpp"
#include "capture/previews_state.hpp"
#include "core/guarded.hpp"
#include "main/shortcuts_state.hpp"
#include "main/startup_state.hpp"
#include "main/tray_state.hpp"
#include "preferences/preferences_state.hpp"
#include "recording/recording_state.hpp"
#include "scrolling/scrolling_state.hpp"
#include "storage/library_state.hpp"

namespace bm {

struct AppState {
  CaptureState capture;
  PreviewsState previews;
  ScrollingState scrolling;
  LibraryState library;
  PreferencesState preferences;
  TrayState tray;
  ShortcutsState shortcuts;
  StartupState startup;
  // Last: its thread is joined before every other state is torn down.
  RecordingState recording;
};

// Every lock of the state and every flag, by name, gathered from the
// subsystems' own lists (each_lock, each_flag), for tools that reach them by
// name (the page driver's "poison" and "flag" lines).
struct NamedLock {
  std::string_view name;
  LockRank rank;
  std::function<void()> poison_for_test;
  std::function<bool()> poisoned;
};
std::vector<NamedLock> state_locks(AppState& state);
// The lock of that name; throws std::out_of_range when there is none.
NamedLock state_lock(AppState& state, std::string_view name);
struct NamedFlag {
  std::string_view name;
  std::atomic<bool>* flag;
};
std::vector<NamedFlag> state_flags(AppState& state);

}  // namespace bm
