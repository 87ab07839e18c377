import { clamp, clientToImage, roundHalfUp, type Box, type Point, type Rect, type Size } from '../../geometry/rect';

export type Handle = 'move' | 'nw' | 'ne' | 'sw' | 'se';
export type RegionKey = 'x' | 'y' | 'width' | 'height';

/** A region typed into the numeric fields, made whole and kept inside the image. */
export function fitRegion(region: Rect, size: Size): Rect {
  const x = clamp(roundHalfUp(region.x), 0, size.width - 1);
  const y = clamp(roundHalfUp(region.y), 0, size.height - 1);
  return {
    x,
    y,
    width: clamp(roundHalfUp(region.width), 1, size.width - x),
    height: clamp(roundHalfUp(region.height), 1, size.height - y),
  };
}

/** The region with one field replaced by a typed value (0 when not a number). */
export function withField(region: Rect, key: RegionKey, text: string, size: Size): Rect {
  const value = text.trim() === '' ? 0 : Number(text);
  return fitRegion({ ...region, [key]: Number.isFinite(value) ? value : 0 }, size);
}

/** Moves the region, keeping its size and keeping it inside the image. */
export function moveRegion(region: Rect, dx: number, dy: number, size: Size): Rect {
  return {
    ...region,
    x: clamp(region.x + dx, 0, size.width - region.width),
    y: clamp(region.y + dy, 0, size.height - region.height),
  };
}

/** Drags one corner of the region as it was when the handle drag began. */
export function resizeRegion(start: Rect, corner: Exclude<Handle, 'move'>, dx: number, dy: number, size: Size): Rect {
  let left = start.x;
  let right = start.x + start.width;
  let top = start.y;
  let bottom = start.y + start.height;
  if (corner.includes('w')) left = clamp(left + dx, 0, right - 1);
  if (corner.includes('e')) right = clamp(right + dx, left + 1, size.width);
  if (corner.includes('n')) top = clamp(top + dy, 0, bottom - 1);
  if (corner.includes('s')) bottom = clamp(bottom + dy, top + 1, size.height);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function applyHandle(handle: Handle, start: Rect, dx: number, dy: number, size: Size): Rect {
  return handle === 'move' ? moveRegion(start, dx, dy, size) : resizeRegion(start, handle, dx, dy, size);
}

/**
 * The image pixels a drag between two client points covers: each edge is the
 * pixel its point falls in, the far edge exclusive. Edges are floored, not the
 * size, so a drag is the same number of pixels wherever it starts.
 */
export function draggedRect(start: Point, end: Point, box: Box, size: Size): Rect {
  const a = clientToImage(start, box, size);
  const b = clientToImage(end, box, size);
  const left = Math.floor(Math.min(a.x, b.x));
  const top = Math.floor(Math.min(a.y, b.y));
  return {
    x: left,
    y: top,
    width: Math.floor(Math.max(a.x, b.x)) - left,
    height: Math.floor(Math.max(a.y, b.y)) - top,
  };
}

export function isSelectable(rect: Rect): boolean {
  return rect.width >= 2 && rect.height >= 2;
}
