/*
 * Keeps a short list of used pixel and byte buffers so that later requests can reuse memory
 * already in place. A take moves a buffer out of the list under the mutex; a give-back appends it
 * and then drops the oldest ones past the bounds. Byte buffers travel as bitmaps of zero width and
 * height, so both kinds share one list and one budget.
 */
#include "core/frame_pool.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace bm {

namespace {

uint64_t capacity_bytes(const RgbaBitmap& frame) {
  return frame.pixels.capacity();
}

}  // namespace

FramePool::FramePool(size_t max_frames, uint64_t max_bytes)
    : max_frames_(max_frames), max_bytes_(max_bytes) {}

RgbaBitmap FramePool::take(uint32_t width, uint32_t height) {
  return RgbaBitmap{width, height, take_bytes(size_t{width} * height * 4)};
}

std::vector<uint8_t> FramePool::take_bytes(size_t size) {
  std::vector<uint8_t> out;
  {
    std::lock_guard lock(mutex_);
    auto exact = std::find_if(kept_.begin(), kept_.end(),
                              [&](const RgbaBitmap& f) { return f.pixels.size() == size; });
    auto found = exact != kept_.end()
                     ? exact
                     : std::find_if(kept_.begin(), kept_.end(), [&](const RgbaBitmap& f) {
                         return f.pixels.capacity() >= size;
                       });
    if (found != kept_.end()) {
      out = std::move(found->pixels);
      kept_.erase(found);
    }
  }
  // Sizing happens after the lock is released, since growing may allocate and zero a whole buffer;
  // a kept buffer of exactly this size is left as it is.
  out.resize(size);
  return out;
}

void FramePool::give_back_bytes(std::vector<uint8_t>&& bytes) {
  give_back(RgbaBitmap{0, 0, std::move(bytes)});
}

void FramePool::give_back(RgbaBitmap&& frame) {
  std::vector<RgbaBitmap> dropped;
  if (frame.pixels.capacity() > 0) {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(frame));
    uint64_t total = 0;
    for (const auto& f : kept_) total += capacity_bytes(f);
    // The new buffer is last in line, so one larger than max_bytes_ on its own pushes out the
    // whole pool and then itself.
    while (!kept_.empty() && (kept_.size() > max_frames_ || total > max_bytes_)) {
      total -= capacity_bytes(kept_.front());
      dropped.push_back(std::move(kept_.front()));
      kept_.erase(kept_.begin());
    }
  }
  dropped.clear();  // freed outside the lock
  return_freed_memory();
}

void FramePool::prepare(uint32_t width, uint32_t height) {
  prepare_bytes(size_t{width} * height * 4);
}

void FramePool::prepare_bytes(size_t size) {
  std::vector<uint8_t> bytes = take_bytes(size);
  // Writing every page is what makes it cheap later; the content is unused.
  std::memset(bytes.data(), 0, bytes.size());
  give_back_bytes(std::move(bytes));
}

size_t FramePool::frames() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

uint64_t FramePool::bytes() const {
  std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (const auto& f : kept_) total += capacity_bytes(f);
  return total;
}

void return_freed_memory() {
  malloc_trim(0);
}

}  // namespace bm
