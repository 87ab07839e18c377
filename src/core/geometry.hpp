#pragma once
// Points and rectangles in physical pixels of the desktop, shared by the
// screen layer and the shell's window model.
#include <cstdint>

namespace bm {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  // Left and top edges inside, right and bottom edges outside.
  bool contains(Point p) const;
  bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles; empty (all zero) when they do not meet.
Rect intersect(const Rect& a, const Rect& b);

}  // namespace bm
