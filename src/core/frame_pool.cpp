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
  const size_t size = size_t{width} * height * 4;
  RgbaBitmap out;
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
      out = std::move(*found);
      kept_.erase(found);
    }
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(size);
  return out;
}

void FramePool::give_back(RgbaBitmap&& frame) {
  std::vector<RgbaBitmap> dropped;
  if (frame.pixels.capacity() > 0) {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(frame));
    uint64_t total = 0;
    for (const auto& f : kept_) total += capacity_bytes(f);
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
  RgbaBitmap frame = take(width, height);
  // Writing every page is what makes it cheap later; the content is unused.
  std::memset(frame.pixels.data(), 0, frame.pixels.size());
  give_back(std::move(frame));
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
