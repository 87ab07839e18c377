/*
 * Carries functions from any thread to the GLib main loop and aborts the program on a thread rule
 * broken. post() fills the queue under mutex_ and schedules one idle source for it; drain()
 * empties the queue in one go.
 */
#include "shell/gtk/ui_loop.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace bm::shell::gtk {

UiLoop::UiLoop() : ui_thread_(std::this_thread::get_id()) {}

namespace {
[[noreturn]] void wrong_thread(const std::source_location& where, const char* rule) {
  std::fprintf(stderr, "%s:%u: %s %s\n", where.file_name(), static_cast<unsigned>(where.line()),
               where.function_name(), rule);
  std::abort();
}
}  // namespace

void UiLoop::require_ui_thread(std::source_location where) const {
  if (!on_ui_thread()) wrong_thread(where, "must run on the UI thread");
}

void UiLoop::require_other_thread(std::source_location where) const {
  if (on_ui_thread()) wrong_thread(where, "waits for the UI thread and must not run on it");
}

UiLoop::~UiLoop() {
  stop();
}

void UiLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // The refused function is destroyed unrun, which breaks the promise that call() waits on.
  if (stopped_) return;
  queue_.push_back(std::move(fn));
  // A non-zero source_ means a drain is still due and will take this function too.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiLoop::drain, this, nullptr);
}

void UiLoop::run_or_post(std::function<void()> fn) {
  if (on_ui_thread()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

void UiLoop::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
  }
  // Destroyed outside the lock: a dropped call's promise breaks here.
}

int UiLoop::drain(void* data) {
  auto* self = static_cast<UiLoop*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    // Cleared together with the swap, so a post made while the batch runs schedules a new drain.
    self->source_ = 0;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace bm::shell::gtk
