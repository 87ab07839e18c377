// Draws the base capture, the added captures and every annotation onto a 2D context.
import { normalizeRect, type Point, type Rect } from '../../geometry/rect';
import {
  arrowHead,
  drawColor,
  shownStepNumber,
  stepDisc,
  textLines,
  textMetrics,
  type Annotation,
  type Size,
} from '../model/annotation';

export type Drawable = CanvasImageSource & Size;
export type ImageMap = ReadonlyMap<string, Drawable>;

export const NOT_ENOUGH_MEMORY = 'Not enough memory to render the image';

/** A canvas of the given size with its 2D context; fails rather than handing back a dead canvas. */
export function makeCanvas(
  width: number,
  height: number,
): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context || canvas.width !== width || canvas.height !== height) throw new Error(NOT_ENOUGH_MEMORY);
  return { canvas, context };
}

/** Draw order: others (list order), then texts, then redactions. */
export function drawOrder(items: readonly Annotation[]): Annotation[] {
  const others: Annotation[] = [];
  const texts: Annotation[] = [];
  const redactions: Annotation[] = [];
  for (const item of items) {
    if (item.tool === 'text') texts.push(item);
    else if (item.tool === 'redact') redactions.push(item);
    else others.push(item);
  }
  return [...others, ...texts, ...redactions];
}

/** Each step's 1-based position among the steps, by id. */
export function stepPositions(items: readonly Annotation[]): Map<string, number> {
  const positions = new Map<string, number>();
  for (const item of items) if (item.tool === 'step') positions.set(item.id, positions.size + 1);
  return positions;
}

/** A small canvas of the given size for one pixelation; null without a 2D context. */
export type ScratchCanvas = (width: number, height: number) => CanvasRenderingContext2D | null;

const freshScratch: ScratchCanvas = (width, height) => {
  const scratch = document.createElement('canvas');
  scratch.width = width;
  scratch.height = height;
  return scratch.getContext('2d');
};

function drawPixelation(
  context: CanvasRenderingContext2D,
  item: Annotation,
  origin: Point,
  scratch: ScratchCanvas,
): void {
  const r = normalizeRect(item.start, item.end);
  const x = Math.floor(r.x);
  const y = Math.floor(r.y);
  const w = Math.floor(r.width);
  const h = Math.floor(r.height);
  if (w < 1 || h < 1) return;
  const small = scratch(Math.max(1, Math.ceil(w / 16)), Math.max(1, Math.ceil(h / 16)));
  if (!small) return;
  const { width, height } = small.canvas;
  small.clearRect(0, 0, width, height);
  small.drawImage(context.canvas, x - origin.x, y - origin.y, w, h, 0, 0, width, height);
  context.imageSmoothingEnabled = false;
  context.drawImage(small.canvas, x, y, w, h);
}

/** Saves the context and sets the item's stroke and fill; gives the colour drawn. */
function beginItem(context: CanvasRenderingContext2D, item: Annotation): string {
  const color = drawColor(item);
  context.save();
  context.strokeStyle = color;
  context.fillStyle = color;
  context.lineWidth = item.width;
  context.lineJoin = 'round';
  context.lineCap = 'round';
  return color;
}

/** A pen stroke's vertices in drawing order: its start, its points, its end. */
export const penVertexCount = (item: Annotation): number => item.points.length + 2;
export const penVertex = (item: Annotation, k: number): Point =>
  k === 0 ? item.start : k <= item.points.length ? item.points[k - 1] : item.end;

/** Inclusive ranges of a pen's vertex indices, each one run of its line. */
export type PenRuns = readonly (readonly [number, number])[];

// Every run in one path, stroked once: overlapping runs cover their union,
// as the whole line does.
function tracePen(context: CanvasRenderingContext2D, item: Annotation, runs: PenRuns): void {
  context.beginPath();
  for (const [from, to] of runs) {
    let p = penVertex(item, from);
    context.moveTo(p.x, p.y);
    for (let k = from + 1; k <= to; k++) {
      p = penVertex(item, k);
      context.lineTo(p.x, p.y);
    }
  }
  context.stroke();
}

/** Only the given runs of a pen stroke, styled as `drawItem` draws the whole. */
export function drawPenRuns(context: CanvasRenderingContext2D, item: Annotation, runs: PenRuns): void {
  beginItem(context, item);
  tracePen(context, item, runs);
  context.restore();
}

/** One item, in scene coordinates (the context is already translated). */
export function drawItem(
  context: CanvasRenderingContext2D,
  item: Annotation,
  origin: Point,
  stepPosition: number,
  scratch: ScratchCanvas = freshScratch,
): void {
  const color = beginItem(context, item);
  const r = normalizeRect(item.start, item.end);
  switch (item.tool) {
    case 'arrow': {
      const head = arrowHead(item.start, item.end, item.width);
      if (!head) break;
      context.lineCap = 'butt';
      context.beginPath();
      context.moveTo(item.start.x, item.start.y);
      context.lineTo(head.base.x, head.base.y);
      context.stroke();
      context.beginPath();
      context.arc(item.start.x, item.start.y, Math.min(item.width / 2, head.length / 4), 0, Math.PI * 2);
      context.fill();
      context.beginPath();
      context.moveTo(item.end.x, item.end.y);
      context.lineTo(head.left.x, head.left.y);
      context.lineTo(head.right.x, head.right.y);
      context.closePath();
      context.fill();
      break;
    }
    case 'rectangle':
      context.strokeRect(r.x, r.y, r.width, r.height);
      break;
    case 'ellipse':
      context.beginPath();
      context.ellipse(
        r.x + r.width / 2,
        r.y + r.height / 2,
        Math.max(0.5, r.width / 2),
        Math.max(0.5, r.height / 2),
        0,
        0,
        Math.PI * 2,
      );
      context.stroke();
      break;
    case 'pen':
      tracePen(context, item, [[0, penVertexCount(item) - 1]]);
      break;
    case 'text': {
      const m = textMetrics(context, item);
      context.textBaseline = 'alphabetic';
      context.textAlign = 'left';
      textLines(item.text).forEach((line, k) => {
        const y = item.start.y + m.baseline + k * m.lineHeight;
        context.strokeStyle = '#071510';
        context.lineWidth = 3;
        context.strokeText(line, item.start.x, y);
        context.fillText(line, item.start.x, y);
      });
      break;
    }
    case 'highlight':
      context.globalAlpha = item.opacity;
      context.fillRect(r.x, r.y, r.width, r.height);
      break;
    case 'redact':
      context.globalAlpha = 1;
      context.fillRect(r.x, r.y, r.width, r.height);
      break;
    case 'blur':
      drawPixelation(context, item, origin, scratch);
      break;
    case 'step': {
      const disc = stepDisc(item);
      context.beginPath();
      context.arc(disc.center.x, disc.center.y, disc.diameter / 2, 0, Math.PI * 2);
      context.fill();
      context.fillStyle = color === '#000000' || item.color === '#000' ? '#ffffff' : '#071510';
      context.font = `700 ${Math.max(14, Math.round(disc.diameter * 0.55))}px "Segoe UI", sans-serif`;
      context.textAlign = 'center';
      context.textBaseline = 'middle';
      context.fillText(String(shownStepNumber(item.text, stepPosition)), disc.center.x, disc.center.y + 1);
      break;
    }
    case 'image':
      break;
  }
  context.restore();
}

/** The base and the loaded added captures, in list order. */
export function drawImages(
  context: CanvasRenderingContext2D,
  base: Drawable,
  items: readonly Annotation[],
  images: ImageMap,
): void {
  context.drawImage(base, 0, 0);
  for (const item of items) {
    if (item.tool !== 'image' || !item.imageId) continue;
    const image = images.get(item.imageId);
    if (image)
      context.drawImage(image, item.start.x, item.start.y, item.end.x - item.start.x, item.end.y - item.start.y);
  }
}

/**
 * The scene (or a window onto it) at image resolution: canvas pixel (px, py)
 * shows scene point (px + origin.x, py + origin.y).
 */
export function renderAnnotations(
  context: CanvasRenderingContext2D,
  base: Drawable,
  items: readonly Annotation[],
  images: ImageMap = new Map(),
  origin: Point = { x: 0, y: 0 },
): void {
  context.clearRect(0, 0, context.canvas.width, context.canvas.height);
  context.save();
  context.translate(-origin.x, -origin.y);
  drawImages(context, base, items, images);
  const positions = stepPositions(items);
  for (const item of drawOrder(items)) drawItem(context, item, origin, positions.get(item.id) ?? 0);
  context.restore();
}

/** The whole scene off-screen, then its crop drawn into the output size. */
export function renderOutput(
  context: CanvasRenderingContext2D,
  base: Drawable,
  items: readonly Annotation[],
  images: ImageMap,
  scene: Rect,
  crop: Rect,
  output: Size,
): void {
  const whole = crop.x === scene.x && crop.y === scene.y && crop.width === scene.width && crop.height === scene.height;
  if (whole && output.width === crop.width && output.height === crop.height) {
    renderAnnotations(context, base, items, images, scene);
    return;
  }
  const off = makeCanvas(scene.width, scene.height);
  renderAnnotations(off.context, base, items, images, scene);
  context.clearRect(0, 0, context.canvas.width, context.canvas.height);
  context.drawImage(
    off.canvas,
    crop.x - scene.x,
    crop.y - scene.y,
    crop.width,
    crop.height,
    0,
    0,
    output.width,
    output.height,
  );
  off.canvas.width = 0;
}

/** A PNG data URL; a canvas that could not be encoded fails instead of giving "data:,". */
export function encodePng(canvas: HTMLCanvasElement): string {
  const url = canvas.toDataURL('image/png');
  if (!url.startsWith('data:image/png')) throw new Error(NOT_ENOUGH_MEMORY);
  return url;
}

/** What an output is rendered from: base, items, images, scene, crop and output size. */
type OutputInputs = [
  base: Drawable,
  items: readonly Annotation[],
  images: ImageMap,
  scene: Rect,
  crop: Rect,
  output: Size,
];

/** A document's output rendered on a canvas of its own, read by `read`; the canvas is freed after. */
function withOutput<T>(inputs: OutputInputs, read: (context: CanvasRenderingContext2D) => T): T {
  const output = inputs[5];
  const target = makeCanvas(output.width, output.height);
  try {
    renderOutput(target.context, ...inputs);
    return read(target.context);
  } finally {
    target.canvas.width = 0;
  }
}

/** The saved image of a document: its output rendered and encoded as PNG. */
export function renderOutputPng(...inputs: OutputInputs): string {
  return withOutput(inputs, (context) => encodePng(context.canvas));
}

/**
 * The same as pixels, read back (RGBA, alpha not premultiplied), for the back
 * end to encode; memory for them that cannot be had fails the render.
 */
export function renderOutputPixels(...inputs: OutputInputs): ImageData {
  return withOutput(inputs, (context) => {
    try {
      return context.getImageData(0, 0, context.canvas.width, context.canvas.height);
    } catch {
      throw new Error(NOT_ENOUGH_MEMORY);
    }
  });
}

/** Decodes a data URL into a drawable image. */
export async function decodeImage(dataUrl: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  return image;
}
