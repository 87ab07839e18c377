// Rectangles and pointer mapping shared by the editor and the selection overlay.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The rectangle spanned by two points. */
export function normalizeRect(a: Point, b: Point): Rect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

/**
 * A client point mapped into the pixels of the image shown by `box`, clamped
 * to the image; fractional. A box with no extent (not laid out yet) maps to 0
 * rather than to NaN. Multiplying before dividing keeps whole client pixels on
 * whole image pixels at scale 1 (1000 / 1920 * 1920 is 1000.0000000000001).
 */
export function clientToImage(point: Point, box: Box, size: Size): Point {
  const scale = (offset: number, extent: number, pixels: number) =>
    extent > 0 ? clamp((offset * pixels) / extent, 0, pixels) : 0;
  return {
    x: scale(point.x - box.left, box.width, size.width),
    y: scale(point.y - box.top, box.height, size.height),
  };
}

/** Nearest whole number, halves toward positive infinity (2.5 → 3, −2.5 → −2). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}
