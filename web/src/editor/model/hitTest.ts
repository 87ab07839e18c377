// Which annotation lies under a press, and moved or resized copies of one.
import { clamp, type Point, type Rect } from '../../geometry/rect';
import { textMetrics, type Annotation, type MeasuringContext } from './annotation';
import { layerBounds, layerOrder } from './layers';

export type TransformHandle = 'move' | 'start' | 'end' | 'nw' | 'ne' | 'sw' | 'se';
export type CornerHandle = 'nw' | 'ne' | 'sw' | 'se';

export function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared === 0 ? 0 : clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0, 1);
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

const inside = (p: Point, r: Rect, grow: number) =>
  p.x >= r.x - grow && p.x <= r.x + r.width + grow && p.y >= r.y - grow && p.y <= r.y + r.height + grow;

function contains(item: Annotation, p: Point, tolerance: number, context: MeasuringContext | null): boolean {
  switch (item.tool) {
    case 'arrow':
      return distanceToSegment(p, item.start, item.end) <= tolerance + 2 * item.width;
    case 'pen': {
      const line = [item.start, ...item.points, item.end];
      const reach = tolerance + item.width / 2;
      for (let i = 1; i < line.length; i++) if (distanceToSegment(p, line[i - 1], line[i]) <= reach) return true;
      return false;
    }
    case 'text': {
      const m = context ? textMetrics(context, item) : { width: 150, height: item.fontSize * 1.3 };
      return inside(p, { x: item.start.x, y: item.start.y, width: m.width, height: m.height }, tolerance);
    }
    default:
      return inside(p, layerBounds(item), tolerance);
  }
}

/** The topmost annotation containing `point` (scene pixels), or null. */
export function hitTest(
  items: readonly Annotation[],
  point: Point,
  tolerance: number,
  context: MeasuringContext | null,
): Annotation | null {
  for (const item of layerOrder(items)) if (contains(item, point, tolerance, context)) return item;
  return null;
}

const movePoints = (item: Annotation, dx: number, dy: number): Annotation => ({
  ...item,
  start: { x: item.start.x + dx, y: item.start.y + dy },
  end: { x: item.end.x + dx, y: item.end.y + dy },
  points: item.points.map((p) => ({ x: p.x + dx, y: p.y + dy })),
});

/** A moved or resized copy of a drawn item, kept inside `bounds` (the view). */
export function transformAnnotation(item: Annotation, handle: TransformHandle, delta: Point, bounds: Rect): Annotation {
  const b = layerBounds(item);
  const limitX = (v: number) => clamp(v, bounds.x, bounds.x + bounds.width);
  const limitY = (v: number) => clamp(v, bounds.y, bounds.y + bounds.height);
  if (handle === 'move') {
    const dx = Math.max(bounds.x - b.x, Math.min(bounds.x + bounds.width - b.x - b.width, delta.x));
    const dy = Math.max(bounds.y - b.y, Math.min(bounds.y + bounds.height - b.y - b.height, delta.y));
    return movePoints(item, dx, dy);
  }
  if (handle === 'start' || handle === 'end') {
    const p = item[handle];
    return { ...item, [handle]: { x: limitX(p.x + delta.x), y: limitY(p.y + delta.y) }, points: [] };
  }
  const west = handle.includes('w');
  const north = handle.includes('n');
  if (item.tool === 'step') {
    const m = { x: (west ? b.x : b.x + b.width) + delta.x, y: (north ? b.y : b.y + b.height) + delta.y };
    const f = { x: west ? b.x + b.width : b.x, y: north ? b.y + b.height : b.y };
    const side = Math.max(28, Math.abs(m.x - f.x), Math.abs(m.y - f.y));
    const x = west ? f.x - side : f.x;
    const y = north ? f.y - side : f.y;
    return {
      ...item,
      start: { x: Math.max(bounds.x, x), y: Math.max(bounds.y, y) },
      end: { x: Math.min(bounds.x + bounds.width, x + side), y: Math.min(bounds.y + bounds.height, y + side) },
      points: [],
    };
  }
  let left = b.x;
  let right = b.x + b.width;
  let top = b.y;
  let bottom = b.y + b.height;
  if (west) left = Math.min(right - 1, limitX(left + delta.x));
  else right = Math.max(left + 1, limitX(right + delta.x));
  if (north) top = Math.min(bottom - 1, limitY(top + delta.y));
  else bottom = Math.max(top + 1, limitY(bottom + delta.y));
  const map = (p: Point): Point => ({
    x: b.width === 0 ? p.x : left + ((p.x - b.x) / b.width) * (right - left),
    y: b.height === 0 ? p.y : top + ((p.y - b.y) / b.height) * (bottom - top),
  });
  return { ...item, start: map(item.start), end: map(item.end), points: item.points.map(map) };
}

/** An added capture moved by whole pixels; not limited to any bounds. */
export function moveImageItem(item: Annotation, dx: number, dy: number): Annotation {
  const x = Math.round(dx);
  const y = Math.round(dy);
  return {
    ...item,
    start: { x: item.start.x + x, y: item.start.y + y },
    end: { x: item.end.x + x, y: item.end.y + y },
  };
}

/**
 * An added capture resized from its corner grip: aspect kept, the shorter
 * side at least 16 px. A zero-size item counts as 1 px so the maths stays finite.
 */
export function resizeImageItem(item: Annotation, dx: number, dy: number): Annotation {
  const w = Math.max(1, item.end.x - item.start.x);
  const h = Math.max(1, item.end.y - item.start.y);
  const factor = Math.max(Math.abs(dx / w) > Math.abs(dy / h) ? 1 + dx / w : 1 + dy / h, 16 / Math.min(w, h));
  return { ...item, end: { x: item.start.x + Math.round(w * factor), y: item.start.y + Math.round(h * factor) } };
}
