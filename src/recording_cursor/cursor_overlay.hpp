#pragma once
// The mouse cursor drawn into a recorded frame. X11 hands every cursor over
// as premultiplied ARGB, so one "over" composite covers them all: a blank
// cursor is fully transparent and changes nothing.
#include <cstdint>

#include "core/bitmap.hpp"
#include "screen/screen.hpp"

namespace bm {

// Composites `cursor` so that its hotspot lands on its position, the frame's
// top-left pixel being at (origin_x, origin_y) on the virtual screen. Only
// the part inside the frame is drawn, and those pixels get alpha 255; a
// cursor wholly outside leaves the frame unchanged.
// RGBA and BGRX frames alike (in BGRX the unused byte becomes 255).
void draw_cursor_overlay(const MutablePixelView& frame, int32_t origin_x, int32_t origin_y,
                         const screen::CursorImage& cursor);
inline void draw_cursor_overlay(RgbaBitmap& frame, int32_t origin_x, int32_t origin_y,
                                const screen::CursorImage& cursor) {
  draw_cursor_overlay(view_of(frame), origin_x, origin_y, cursor);
}

}  // namespace bm
