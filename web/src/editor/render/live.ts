// The live canvas. While one item is drawn or dragged, everything drawn
// below it is kept in a bitmap, so a pointer move redraws only that item and
// what lies above it. Without one, a change of the items (an undo, a
// finished edit) redraws only the part of the canvas it can alter.
import type { Point, Rect } from '../../geometry/rect';
import type { Annotation } from '../model/annotation';
import { canvasPixels, changedRegion, createBounds, grow, intersects, union, type BoundsOf } from './dirty';
import {
  drawImages,
  drawItem,
  drawOrder,
  drawPenRuns,
  penVertex,
  penVertexCount,
  renderAnnotations,
  stepPositions,
  type Drawable,
  type ImageMap,
  type ScratchCanvas,
} from './renderer';

export interface LiveFrame {
  base: Drawable;
  /** The committed items, texts left out (the text layer shows them). */
  items: readonly Annotation[];
  images: ImageMap;
  origin: Point;
  /** The item being drawn (appended) or dragged (in place of its id), if any. */
  active: Annotation | null;
}

interface Cache {
  key: unknown[];
  canvas: HTMLCanvasElement;
  /** Draw-order index of the active item; later items are drawn per frame. */
  split: number;
}

// A pixelation reads its own square, and a scaling filter may read a little
// beyond: the repainted part takes that much more around it.
const PIXELATION_READ_MARGIN = 16;
const contains = (outer: Rect, inner: Rect) =>
  inner.x >= outer.x &&
  inner.y >= outer.y &&
  inner.x + inner.width <= outer.x + outer.width &&
  inner.y + inner.height <= outer.y + outer.height;

const sceneOf = (r: Rect, origin: Point): Rect => ({
  x: r.x + origin.x,
  y: r.y + origin.y,
  width: r.width,
  height: r.height,
});

// A segment this short turns no corner: the stroke passes over it to the next.
const SHORT_SEGMENT = 0.01;

/**
 * The runs of a pen's line that reach the scene rectangle `scene`: every
 * segment whose stroke can reach it, with one segment of length more on
 * either side, so each corner inside is joined as in the whole line and the
 * runs' own ends lie outside. Overlapping or touching runs are merged.
 */
export function penRunsIn(item: Annotation, scene: Rect, margin: number): [number, number][] {
  const count = penVertexCount(item);
  const short = (j: number) => {
    const a = penVertex(item, j);
    const b = penVertex(item, j + 1);
    return Math.abs(a.x - b.x) < SHORT_SEGMENT && Math.abs(a.y - b.y) < SHORT_SEGMENT;
  };
  const runs: [number, number][] = [];
  for (let j = 0; j + 1 < count; j++) {
    const a = penVertex(item, j);
    const b = penVertex(item, j + 1);
    if (
      Math.min(a.x, b.x) - margin >= scene.x + scene.width ||
      Math.max(a.x, b.x) + margin <= scene.x ||
      Math.min(a.y, b.y) - margin >= scene.y + scene.height ||
      Math.max(a.y, b.y) + margin <= scene.y
    )
      continue;
    let from = j - 1;
    while (from > 0 && short(from)) from--;
    let to = j + 1;
    while (to < count - 2 && short(to)) to++;
    const run: [number, number] = [Math.max(0, from), Math.min(count - 1, to + 1)];
    const previous = runs[runs.length - 1];
    if (previous && run[0] <= previous[1]) previous[1] = Math.max(previous[1], run[1]);
    else runs.push(run);
  }
  return runs;
}

/** Whether `now` is `before` with points added after its last one (and nothing else changed). */
function grownStroke(before: Annotation | null, now: Annotation): before is Annotation {
  if (!before || before.tool !== 'pen' || now.tool !== 'pen' || before.id !== now.id || before.start !== now.start)
    return false;
  if (before.color !== now.color || before.width !== now.width || before.opacity !== now.opacity) return false;
  const kept = before.points.length;
  if (now.points.length < kept || (kept > 0 && now.points[kept - 1] !== before.points[kept - 1])) return false;
  // The earlier line ended on its last point, so the new one only adds to it.
  const last = penVertex(before, kept);
  return before.end.x === last.x && before.end.y === last.y;
}

const sameKey = (a: unknown[], b: unknown[]) => a.length === b.length && a.every((v, i) => v === b[i]);

/** What the canvas shows: the items drawn, over what, where. */
interface Shown {
  context: CanvasRenderingContext2D;
  key: unknown[];
  items: readonly Annotation[];
}

const sceneKey = (context: CanvasRenderingContext2D, frame: LiveFrame) => [
  frame.base,
  frame.images,
  frame.origin.x,
  frame.origin.y,
  context.canvas.width,
  context.canvas.height,
];

/**
 * Starts a repaint of the canvas pixels `region` on `target`: cleared, the
 * base's part copied one to one (so it can be drawn alone), and every added
 * capture reaching it drawn whole. Gives the region in scene coordinates.
 */
function paintImagesIn(
  target: CanvasRenderingContext2D,
  base: Drawable,
  items: readonly Annotation[],
  images: ImageMap,
  origin: Point,
  region: Rect,
  boundsOf: BoundsOf,
): Rect {
  const { x, y, width, height } = region;
  const scene = { x: x + origin.x, y: y + origin.y, width, height };
  target.clearRect(x, y, width, height);
  target.drawImage(base, scene.x, scene.y, width, height, x, y, width, height);
  target.save();
  target.translate(-origin.x, -origin.y);
  for (const item of items) {
    const image = item.tool === 'image' && item.imageId ? images.get(item.imageId) : undefined;
    const bounds = boundsOf(item);
    if (image && bounds && intersects(bounds, scene))
      target.drawImage(image, item.start.x, item.start.y, item.end.x - item.start.x, item.end.y - item.start.y);
  }
  target.restore();
  return scene;
}

/**
 * Redraws the canvas pixels of `region` (whole pixels) as a full redraw draws
 * them. The items that reach the region are drawn on `scratch`, a canvas the
 * size of the target, without a clip (a clip or a smaller canvas would
 * anti-alias the edges of shapes differently); then the region is copied in.
 */
function redrawRegion(
  context: CanvasRenderingContext2D,
  scratch: CanvasRenderingContext2D,
  frame: LiveFrame,
  region: Rect,
  boundsOf: BoundsOf,
): void {
  const { base, items, images, origin } = frame;
  const { x, y, width, height } = region;
  const scene = paintImagesIn(scratch, base, items, images, origin, region, boundsOf);
  scratch.save();
  scratch.translate(-origin.x, -origin.y);
  const positions = stepPositions(items);
  for (const item of drawOrder(items)) {
    const bounds = boundsOf(item);
    if (item.tool !== 'image' && (!bounds || intersects(bounds, scene)))
      drawItem(scratch, item, origin, positions.get(item.id) ?? 0);
  }
  scratch.restore();
  context.clearRect(x, y, width, height);
  context.drawImage(scratch.canvas, x, y, width, height, x, y, width, height);
}

export function createLiveRenderer() {
  let cache: Cache | null = null;
  // Where the dragged item was drawn over the cache in the last frame, so the
  // next frame repaints only that part and where it goes; null: all of it.
  let lastDrawn: Rect | null = null;
  // The active item as the last frame drew it over the cache.
  let lastActive: Annotation | null = null;
  let shown: Shown | null = null;
  const boundsOf = createBounds();
  // Pixelation canvases by size, reused from frame to frame during a drag.
  const scratches = new Map<string, CanvasRenderingContext2D | null>();
  const scratch: ScratchCanvas = (width, height) => {
    const key = `${width}x${height}`;
    if (!scratches.has(key)) {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      scratches.set(key, canvas.getContext('2d'));
    }
    return scratches.get(key) ?? null;
  };

  /** A new cache bitmap the size of the canvas; null (and no cache) without a 2D context. */
  function freshCache(key: unknown[], width: number, height: number, split: number): CanvasRenderingContext2D | null {
    drop();
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (context) cache = { key, canvas, split };
    return context;
  }

  function drop(): void {
    if (cache) cache.canvas.width = 0;
    cache = null;
    lastDrawn = null;
    lastActive = null;
    scratches.clear();
  }

  /**
   * An added capture lies beneath every annotation: each frame draws the
   * images and the pixelations (which read them), and the annotations after
   * the last pixelation come from one transparent layer kept for the drag.
   */
  function drawOverImages(context: CanvasRenderingContext2D, frame: LiveFrame, list: readonly Annotation[]): void {
    const { base, items, images, origin, active } = frame;
    const order = drawOrder(list);
    let split = 0;
    order.forEach((item, i) => {
      if (item.tool === 'blur') split = i + 1;
    });
    const positions = stepPositions(list);
    const { width, height } = context.canvas;
    const key = [base, items, images, origin.x, origin.y, width, height, 'above-images', active?.id];
    if (!cache || !sameKey(cache.key, key)) {
      const above = freshCache(key, width, height, split);
      if (!above) {
        renderAnnotations(context, base, list, images, origin);
        return;
      }
      above.translate(-origin.x, -origin.y);
      for (let i = split; i < order.length; i++) drawItem(above, order[i], origin, positions.get(order[i].id) ?? 0);
    }
    const held = cache as Cache | null;
    if (!held) return;
    const now = boundsOf(active as Annotation);
    const drawn = now && canvasPixels(now, origin, width, height);
    const region =
      lastDrawn && drawn
        ? imageDragRegion(union(lastDrawn, drawn), order.slice(0, split), origin, width, height)
        : null;
    lastDrawn = drawn;
    const part = region && regionCanvas(width, height);
    if (!part || !region) {
      context.clearRect(0, 0, width, height);
      context.save();
      context.translate(-origin.x, -origin.y);
      drawImages(context, base, list, images);
      for (let i = 0; i < split; i++) drawItem(context, order[i], origin, positions.get(order[i].id) ?? 0, scratch);
      context.restore();
      context.drawImage(held.canvas, 0, 0);
      return;
    }
    // Only where the image was and now is changes, with every pixelation that
    // reads there: drawn unclipped on the full-size scratch, then copied in.
    const { x, y, width: w, height: h } = region;
    const scene = paintImagesIn(part, base, list, images, origin, region, boundsOf);
    part.save();
    part.translate(-origin.x, -origin.y);
    for (let i = 0; i < split; i++)
      if (intersects(boundsOf(order[i]) as Rect, scene))
        drawItem(part, order[i], origin, positions.get(order[i].id) ?? 0, scratch);
    part.restore();
    part.drawImage(held.canvas, x, y, w, h, x, y, w, h);
    context.clearRect(x, y, w, h);
    context.drawImage(part.canvas, x, y, w, h, x, y, w, h);
  }

  /**
   * The canvas pixels an image drag repaints: `region`, grown to hold every
   * pixelation below the split that reads any of it (each block averages its
   * whole square), until none more reaches it; null for a full redraw when an
   * item of unknown extent is drawn per frame.
   */
  function imageDragRegion(
    region: Rect,
    below: readonly Annotation[],
    origin: Point,
    width: number,
    height: number,
  ): Rect | null {
    let grown = region;
    for (let changed = true; changed;) {
      changed = false;
      const scene = { x: grown.x + origin.x, y: grown.y + origin.y, width: grown.width, height: grown.height };
      for (const item of below) {
        const bounds = boundsOf(item);
        if (!bounds) return null;
        if (item.tool !== 'blur' || !intersects(bounds, scene)) continue;
        const reads = canvasPixels(grow(bounds, PIXELATION_READ_MARGIN), origin, width, height);
        if (!reads || contains(grown, reads)) continue;
        grown = union(grown, reads);
        changed = true;
      }
    }
    return grown;
  }

  // The canvas a changed region is drawn on, kept while the size holds.
  let regionScratch: CanvasRenderingContext2D | null = null;
  function regionCanvas(width: number, height: number): CanvasRenderingContext2D | null {
    if (regionScratch && regionScratch.canvas.width === width && regionScratch.canvas.height === height)
      return regionScratch;
    if (regionScratch) regionScratch.canvas.width = 0;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    regionScratch = canvas.getContext('2d');
    return regionScratch;
  }

  /**
   * A pen stroke that only grew since the last frame: repaints just the
   * pixels its new segments reach, from the bitmap below, every run of the
   * line that reaches them (one path, as the whole line is stroked) and the
   * items above that reach them. False, drawing nothing, when a pixelation
   * above reads there or an item above has no known extent.
   */
  function extendStroke(
    context: CanvasRenderingContext2D,
    held: Cache,
    order: readonly Annotation[],
    list: readonly Annotation[],
    before: Annotation,
    now: Annotation,
    origin: Point,
  ): boolean {
    const { width, height } = context.canvas;
    const margin = Math.max(0, now.width) / 2 + 2;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let k = before.points.length; k < penVertexCount(now); k++) {
      const p = penVertex(now, k);
      x0 = Math.min(x0, p.x);
      y0 = Math.min(y0, p.y);
      x1 = Math.max(x1, p.x);
      y1 = Math.max(y1, p.y);
    }
    const region = canvasPixels(grow({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 }, margin), origin, width, height);
    const scene = region && sceneOf(region, origin);
    for (let i = held.split + 1; i < order.length; i++) {
      const bounds = boundsOf(order[i]);
      if (!bounds || (scene && order[i].tool === 'blur' && intersects(bounds, scene))) return false;
    }

    if (!region || !scene) return true;
    const part = regionCanvas(width, height);
    if (!part) return false;
    const { x, y, width: w, height: h } = region;
    part.clearRect(x, y, w, h);
    part.drawImage(held.canvas, x, y, w, h, x, y, w, h);
    part.save();
    part.translate(-origin.x, -origin.y);
    drawPenRuns(part, now, penRunsIn(now, scene, margin));
    const positions = stepPositions(list);
    for (let i = held.split + 1; i < order.length; i++)
      if (intersects(boundsOf(order[i]) as Rect, scene))
        drawItem(part, order[i], origin, positions.get(order[i].id) ?? 0, scratch);
    part.restore();
    context.clearRect(x, y, w, h);
    context.drawImage(part.canvas, x, y, w, h, x, y, w, h);
    lastDrawn = union(lastDrawn, region);
    return true;
  }

  /** The committed items alone: only what changed since the last frame is redrawn. */
  function drawCommitted(context: CanvasRenderingContext2D, frame: LiveFrame): void {
    const { base, items, images, origin } = frame;
    const key = sceneKey(context, frame);
    const region =
      shown && shown.context === context && sameKey(shown.key, key)
        ? changedRegion(shown.items, items, origin, context.canvas.width, context.canvas.height, boundsOf)
        : null;
    const scratch = region && region.width > 0 ? regionCanvas(context.canvas.width, context.canvas.height) : null;
    if (!region || (region.width > 0 && !scratch)) renderAnnotations(context, base, items, images, origin);
    else if (scratch) redrawRegion(context, scratch, frame, region, boundsOf);
    shown = { context, key, items };
  }

  return {
    draw(context: CanvasRenderingContext2D, frame: LiveFrame): void {
      const { base, items, images, origin, active } = frame;
      const appended = active !== null && !items.some((i) => i.id === active.id);
      const list = !active
        ? items
        : appended
          ? [...items, active]
          : items.map((i) => (i.id === active.id ? active : i));
      if (!active) {
        drop();
        drawCommitted(context, frame);
        return;
      }
      // The canvas will show these items, whichever way they are drawn.
      shown = { context, key: sceneKey(context, frame), items: list };
      if (active.tool === 'image') {
        drawOverImages(context, frame, list);
        return;
      }
      const order = drawOrder(list);
      const split = order.findIndex((i) => i.id === active.id);
      const { width, height } = context.canvas;
      const key = [base, items, images, origin.x, origin.y, width, height, active.id];
      const before = cache && sameKey(cache.key, key) ? lastActive : null;
      if (grownStroke(before, active) && extendStroke(context, cache as Cache, order, list, before, active, origin)) {
        lastActive = active;
        return;
      }
      if (!cache || !sameKey(cache.key, key)) {
        const below = freshCache(key, width, height, split);
        if (!below) {
          renderAnnotations(context, base, list, images, origin);
          return;
        }
        // Added captures lie beneath every annotation, wherever they stand in the list.
        const beneath = [...order.slice(0, split), ...order.slice(split).filter((i) => i.tool === 'image')];
        renderAnnotations(below, base, beneath, images, origin);
      }
      lastActive = active;
      const held = cache as Cache | null;
      if (!held) return;
      const positions = stepPositions(list);
      const now = boundsOf(active);
      const drawn = now && canvasPixels(now, origin, width, height);
      // Only the old and new place of the item change, unless a pixelation above
      // it, which reads what lies under it, or an item of unknown extent reaches them.
      let region = lastDrawn && drawn ? union(lastDrawn, drawn) : null;
      let scene = region && {
        x: region.x + origin.x,
        y: region.y + origin.y,
        width: region.width,
        height: region.height,
      };
      for (let i = held.split + 1; scene && i < order.length; i++) {
        const bounds = boundsOf(order[i]);
        if (!bounds || (order[i].tool === 'blur' && intersects(bounds, scene))) region = scene = null;
      }
      lastDrawn = drawn;
      // That part is drawn on a canvas of the full size without a clip (a clip
      // anti-aliases edges differently), then copied in.
      const part = region && regionCanvas(width, height);
      const target = part ?? context;
      if (part && region) {
        const { x, y, width: w, height: h } = region;
        part.clearRect(x, y, w, h);
        part.drawImage(held.canvas, x, y, w, h, x, y, w, h);
      } else {
        context.clearRect(0, 0, width, height);
        context.drawImage(held.canvas, 0, 0);
      }
      target.save();
      target.translate(-origin.x, -origin.y);
      for (let i = held.split; i < order.length; i++) {
        const bounds = i === held.split || !part ? null : boundsOf(order[i]);
        if (!bounds || intersects(bounds, scene!))
          drawItem(target, order[i], origin, positions.get(order[i].id) ?? 0, scratch);
      }
      target.restore();
      if (part && region) {
        const { x, y, width: w, height: h } = region;
        context.clearRect(x, y, w, h);
        context.drawImage(part.canvas, x, y, w, h, x, y, w, h);
      }
    },
    dispose() {
      drop();
      shown = null;
      if (regionScratch) regionScratch.canvas.width = 0;
      regionScratch = null;
    },
  };
}
