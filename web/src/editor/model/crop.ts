// Crop and output size rules.
import { clamp, type Point, type Rect } from '../../geometry/rect';
import { MAX_EDITOR_PIXELS, MAX_EDITOR_SIDE } from './annotation';

export type CropRect = Rect;

export interface OutputSize {
  width: number;
  height: number;
}

export type CropHandle = 'new' | 'move' | 'nw' | 'ne' | 'sw' | 'se';

/** Rounded, shifted into the bounds, then shortened to fit; never empty. */
export function clampCrop(rect: Rect, bounds: Rect): CropRect {
  const x = clamp(Math.round(rect.x), bounds.x, bounds.x + bounds.width - 1);
  const y = clamp(Math.round(rect.y), bounds.y, bounds.y + bounds.height - 1);
  return {
    x,
    y,
    width: Math.max(1, Math.min(bounds.x + bounds.width - x, Math.round(rect.width))),
    height: Math.max(1, Math.min(bounds.y + bounds.height - y, Math.round(rect.height))),
  };
}

/** Coordinates limited to the bounds, edges included. */
function limits(bounds: Rect): [(x: number) => number, (y: number) => number] {
  return [(x) => clamp(x, bounds.x, bounds.x + bounds.width), (y) => clamp(y, bounds.y, bounds.y + bounds.height)];
}

export function cropFromPoints(a: Point, b: Point, bounds: Rect): CropRect {
  const [limitX, limitY] = limits(bounds);
  const left = limitX(Math.min(a.x, b.x));
  const right = limitX(Math.max(a.x, b.x));
  const top = limitY(Math.min(a.y, b.y));
  const bottom = limitY(Math.max(a.y, b.y));
  return clampCrop({ x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) }, bounds);
}

export function effectiveCrop(crop: CropRect | null, scene: Rect): CropRect {
  return crop ? clampCrop(crop, scene) : scene;
}

export function effectiveOutputSize(crop: CropRect, outputSize: OutputSize | null): OutputSize {
  return outputSize ?? { width: crop.width, height: crop.height };
}

const fits = (w: number, h: number) => w <= MAX_EDITOR_SIDE && h <= MAX_EDITOR_SIDE && w * h <= MAX_EDITOR_PIXELS;

/**
 * The output size for one typed side, aspect locked and capped to the
 * editor's limits. A product that lands a hair under a whole number (16384
 * computed as 16383.999…) is snapped to it when the snapped size still fits.
 */
export function scaleOutputSize(crop: CropRect, side: 'width' | 'height', value: number): OutputSize {
  const aspect = crop.width / crop.height;
  const typed = Math.min(limitTypedNumber(value), MAX_TYPED_NUMBER);
  const w = Math.max(1, Math.round(side === 'width' ? typed : typed * aspect));
  const h = Math.max(1, Math.round(side === 'height' ? typed : typed / aspect));
  const factor = Math.min(1, MAX_EDITOR_SIDE / w, MAX_EDITOR_SIDE / h, Math.sqrt(MAX_EDITOR_PIXELS / (w * h)));
  const scaled = (v: number) => {
    const exact = v * factor;
    const near = Math.round(exact);
    return Math.abs(exact - near) < 1e-9 ? near : Math.floor(exact);
  };
  let width = Math.max(1, scaled(w));
  let height = Math.max(1, scaled(h));
  if (!fits(width, height)) {
    width = Math.max(1, Math.floor(w * factor));
    height = Math.max(1, Math.floor(h * factor));
  }
  return { width, height };
}

/** Typed numbers beyond this give the same capped result without overflowing. */
export const MAX_TYPED_NUMBER = 1_000_000;

export function limitTypedNumber(value: number): number {
  return clamp(value, -MAX_TYPED_NUMBER, MAX_TYPED_NUMBER);
}

/** The crop rectangle for a drag of `handle` from `start` to `p`. */
export function cropDrag(handle: CropHandle, c: CropRect, start: Point, p: Point, scene: Rect): CropRect {
  const dx = p.x - start.x;
  const dy = p.y - start.y;
  if (handle === 'new') return cropFromPoints(start, p, scene);
  if (handle === 'move') {
    return clampCrop(
      {
        x: clamp(c.x + dx, scene.x, scene.x + scene.width - c.width),
        y: clamp(c.y + dy, scene.y, scene.y + scene.height - c.height),
        width: c.width,
        height: c.height,
      },
      scene,
    );
  }
  // The dragged corner stops at the scene's edge: past it, the clamp below
  // would shift the whole rectangle in and move the far edge with it.
  const [limitX, limitY] = limits(scene);
  const left = handle.includes('w') ? Math.min(c.x + c.width - 1, limitX(c.x + dx)) : c.x;
  const right = handle.includes('e') ? Math.max(c.x + 1, limitX(c.x + c.width + dx)) : c.x + c.width;
  const top = handle.includes('n') ? Math.min(c.y + c.height - 1, limitY(c.y + dy)) : c.y;
  const bottom = handle.includes('s') ? Math.max(c.y + 1, limitY(c.y + c.height + dy)) : c.y + c.height;
  return clampCrop({ x: left, y: top, width: right - left, height: bottom - top }, scene);
}
