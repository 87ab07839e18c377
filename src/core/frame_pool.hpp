#pragma once
// Pixel buffers kept for the next frame of the same size. Fresh memory is
// expensive on these machines (every 4 KiB page faults on first touch: a 4K
// frame costs about 100 ms), so grabs reuse buffers whose pages are already
// in place. The pool is bounded; what it does not keep goes back to the
// system at once.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/bitmap.hpp"

namespace bm {

class FramePool {
 public:
  // At most `max_frames` buffers (one per display size) and `max_bytes` in all.
  explicit FramePool(size_t max_frames = 2, uint64_t max_bytes = uint64_t{80} << 20);

  // A bitmap of the size with pixels of unspecified content: a kept buffer of
  // exactly that size when there is one, else one of enough capacity, else new.
  RgbaBitmap take(uint32_t width, uint32_t height);
  // Keeps the buffer for a later take, dropping the least recently given back
  // beyond the bounds, and returns freed memory to the system.
  void give_back(RgbaBitmap&& frame);
  // Fills the pool with a touched buffer of this size, so the first grab of
  // it costs no more than the later ones.
  void prepare(uint32_t width, uint32_t height);
  // The same for byte buffers of `size` bytes (answers to pages), which share
  // the bounds with the frames.
  std::vector<uint8_t> take_bytes(size_t size);
  void give_back_bytes(std::vector<uint8_t>&& bytes);
  void prepare_bytes(size_t size);

  size_t frames() const;
  uint64_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RgbaBitmap> kept_;  // least recently given back first
  size_t max_frames_;
  uint64_t max_bytes_;
};

// Hands memory that the allocator keeps after large frees back to the system.
void return_freed_memory();

}  // namespace bm
