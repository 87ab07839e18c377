/*
 * Computes rectangle edges in 64 bits to test whether a point lies inside and to find the overlap
 * of two rectangles.
 */
#include "core/geometry.hpp"

#include <algorithm>

namespace bm {

namespace {
// 64-bit edges: x + width may not fit 32 bits.
int64_t right(const Rect& r) {
  return int64_t{r.x} + r.width;
}
int64_t bottom(const Rect& r) {
  return int64_t{r.y} + r.height;
}
}  // namespace

bool Rect::contains(Point p) const {
  return p.x >= x && p.y >= y && p.x < right(*this) && p.y < bottom(*this);
}

Rect intersect(const Rect& a, const Rect& b) {
  const int64_t left = std::max(a.x, b.x);
  const int64_t top = std::max(a.y, b.y);
  const int64_t r = std::min(right(a), right(b));
  const int64_t btm = std::min(bottom(a), bottom(b));
  // Rectangles that only touch give r == left and count as apart; x 0 to 10 and x 5 to 15 give
  // left 5, r 10, width 5.
  if (r <= left || btm <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(r - left),
          static_cast<uint32_t>(btm - top)};
}

}  // namespace bm
