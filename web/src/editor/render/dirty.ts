// Where a change of the committed items can alter the canvas, so an undo or
// a finished edit redraws that part only, with the same pixels as a full
// redraw.
import { normalizeRect, type Point, type Rect } from '../../geometry/rect';
import { arrowHead, stepDisc, type Annotation } from '../model/annotation';
import { stepPositions } from './renderer';

export const grow = (r: Rect, by: number): Rect => ({
  x: r.x - by,
  y: r.y - by,
  width: r.width + 2 * by,
  height: r.height + 2 * by,
});

function around(points: readonly Point[]): Rect {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x);
    y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x);
    y1 = Math.max(y1, p.y);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/**
 * A scene rectangle holding every pixel the item can paint (strokes,
 * anti-aliasing and step numbers included); null when unknown (a text is
 * drawn by its own layer, and its measure needs a context).
 */
export function itemBounds(item: Annotation): Rect | null {
  const margin = Math.max(0, item.width) / 2 + 2;
  let r: Rect;
  switch (item.tool) {
    case 'arrow': {
      const head = arrowHead(item.start, item.end, item.width);
      r = grow(around(head ? [item.start, item.end, head.left, head.right] : [item.start, item.end]), margin);
      break;
    }
    case 'pen':
      r = grow(around([item.start, ...item.points, item.end]), margin);
      break;
    case 'step': {
      const disc = stepDisc(item);
      r = grow(around([disc.center]), disc.diameter + 2);
      break;
    }
    case 'rectangle':
    case 'ellipse':
    case 'highlight':
    case 'redact':
    case 'blur':
    case 'image':
      r = grow(normalizeRect(item.start, item.end), margin);
      break;
    default:
      return null;
  }
  return [r.x, r.y, r.width, r.height].every(Number.isFinite) ? r : null;
}

export type BoundsOf = (item: Annotation) => Rect | null;

/** `itemBounds`, found once per item: items never change in place. */
export function createBounds(): BoundsOf {
  const known = new WeakMap<Annotation, Rect | null>();
  return (item) => {
    let bounds = known.get(item);
    if (bounds === undefined) {
      bounds = itemBounds(item);
      known.set(item, bounds);
    }
    return bounds;
  };
}

export const intersects = (a: Rect, b: Rect) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

export const union = (a: Rect | null, b: Rect): Rect => {
  if (!a) return b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
};

/** The items both lists hold keep their order. */
function sameOrder(before: readonly Annotation[], after: readonly Annotation[], kept: Set<Annotation>): boolean {
  const a = before.filter((i) => kept.has(i));
  const b = after.filter((i) => kept.has(i));
  return a.length === b.length && a.every((item, k) => item === b[k]);
}

/**
 * The canvas pixels (whole, inside the canvas) that differ between the
 * items `before` and `after` drawn over the same base: an empty rectangle
 * when none; null when a full redraw is needed or no cheaper.
 */
export function changedRegion(
  before: readonly Annotation[],
  after: readonly Annotation[],
  origin: Point,
  width: number,
  height: number,
  boundsOf: BoundsOf = itemBounds,
): Rect | null {
  const inBefore = new Set(before);
  const kept = new Set(after.filter((i) => inBefore.has(i)));
  if (!sameOrder(before, after, kept)) return null;
  let region: Rect | null = null;
  for (const item of [...before, ...after]) {
    if (kept.has(item)) continue;
    const bounds = boundsOf(item);
    if (!bounds) return null;
    region = union(region, bounds);
  }
  // A step renumbered by a step added or removed before it.
  const was = stepPositions(before);
  const now = stepPositions(after);
  for (const item of kept) {
    if (item.tool !== 'step' || was.get(item.id) === now.get(item.id)) continue;
    const bounds = boundsOf(item);
    if (!bounds) return null;
    region = union(region, bounds);
  }
  if (!region) return { x: 0, y: 0, width: 0, height: 0 };
  // A pixelation reads what lies below it: one touching the region is redrawn whole.
  for (let grown = true; grown;) {
    grown = false;
    for (const item of after) {
      if (item.tool !== 'blur') continue;
      const bounds = boundsOf(item);
      if (!bounds) return null;
      if (!intersects(bounds, region)) continue;
      const next = union(region, bounds);
      if (next.width !== region.width || next.height !== region.height) {
        region = next;
        grown = true;
      }
    }
  }
  const pixels = canvasPixels(region, origin, width, height);
  if (!pixels) return { x: 0, y: 0, width: 0, height: 0 };
  // Past half the canvas a full redraw costs about the same.
  if (pixels.width * pixels.height > (width * height) / 2) return null;
  return pixels;
}

/** The whole canvas pixels holding the scene rectangle `r`, inside the canvas; null when none. */
export function canvasPixels(r: Rect, origin: Point, width: number, height: number): Rect | null {
  const x0 = Math.max(0, Math.floor(r.x - origin.x));
  const y0 = Math.max(0, Math.floor(r.y - origin.y));
  const x1 = Math.min(width, Math.ceil(r.x + r.width - origin.x));
  const y1 = Math.min(height, Math.ceil(r.y + r.height - origin.y));
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null;
}
