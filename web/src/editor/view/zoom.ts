// Fit, zoom steps and the pan that keeps a point under the pointer.
import type { Point, Rect, Size } from '../../geometry/rect';

export const FIT_MARGIN = 24;

/** The scale that shows the view whole with a margin, never enlarging. */
export function fitScale(viewport: Size, view: Size): number {
  const width = Math.max(1, viewport.width - FIT_MARGIN * 2);
  const height = Math.max(1, viewport.height - FIT_MARGIN * 2);
  return Math.min(1, width / view.width, height / view.height);
}

export function displaySize(view: Size, scale: number): Size {
  return { width: Math.max(1, Math.floor(view.width * scale)), height: Math.max(1, Math.floor(view.height * scale)) };
}

/**
 * The pan after a zoom to `scale` that keeps the image point under `anchor`
 * (client pixels) in place. `canvas` and `viewport` are client rectangles.
 */
export function anchoredPan(anchor: Point, canvas: Rect, viewport: Rect, view: Size, scale: number): Point {
  const imageX = ((anchor.x - canvas.x) / Math.max(1e-9, canvas.width)) * view.width;
  const imageY = ((anchor.y - canvas.y) / Math.max(1e-9, canvas.height)) * view.height;
  const next = displaySize(view, scale);
  return {
    x: anchor.x - viewport.x - viewport.width / 2 + next.width / 2 - (imageX * next.width) / view.width,
    y: anchor.y - viewport.y - viewport.height / 2 + next.height / 2 - (imageY * next.height) / view.height,
  };
}

/** Pixels per wheel delta unit. */
export function wheelUnit(deltaMode: number, viewportHeight: number): number {
  return deltaMode === 1 ? 16 : deltaMode === 2 ? viewportHeight : 1;
}
