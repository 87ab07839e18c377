// The editor's document items and the geometry every other part shares.
import { normalizeRect, type Point, type Rect, type Size } from '../../geometry/rect';

export type { Point, Rect, Size };

export const ANNOTATION_TOOLS = [
  'arrow',
  'rectangle',
  'ellipse',
  'pen',
  'text',
  'highlight',
  'blur',
  'redact',
  'step',
  'image',
] as const;

export type AnnotationTool = (typeof ANNOTATION_TOOLS)[number];

export interface Annotation {
  id: string;
  imageId?: string;
  tool: AnnotationTool;
  start: Point;
  end: Point;
  color: string;
  width: number;
  text: string;
  fontSize: number;
  opacity: number;
  points: Point[];
}

/** Key orders fixed at creation: equal content gives equal JSON text. */
export const DRAWN_KEYS = [
  'id',
  'tool',
  'start',
  'end',
  'color',
  'width',
  'text',
  'fontSize',
  'opacity',
  'points',
] as const;
export const IMAGE_KEYS = [
  'id',
  'imageId',
  'tool',
  'start',
  'end',
  'points',
  'color',
  'width',
  'text',
  'fontSize',
  'opacity',
] as const;

export const FIRST_PALETTE_COLOR = '#9ee9c4';
export const MAX_EDITOR_SIDE = 16384;
export const MAX_EDITOR_PIXELS = 64_000_000;

export const DROP_TOO_LARGE = 'Combined image is too large. Drop the capture closer to the existing screenshot.';
export const MOVE_TOO_LARGE = 'Combined image is too large. Move the capture closer or make it smaller.';

export interface ToolStyle {
  color: string;
  width: number;
  fontSize: number;
  opacity: number;
}

/** A random version-4 UUID; the page runs in a secure context. */
export function newId(): string {
  return crypto.randomUUID();
}

/** A new drawn item at `point`, keys in their fixed order. */
export function newAnnotation(
  tool: Exclude<AnnotationTool, 'image'>,
  point: Point,
  style: ToolStyle,
  id = newId(),
): Annotation {
  const redact = tool === 'redact';
  return {
    id,
    tool,
    start: { ...point },
    end: { ...point },
    color: redact ? style.color || '#000000' : style.color,
    width: style.width,
    text: '',
    fontSize: style.fontSize,
    opacity: redact ? 1 : style.opacity,
    points: [{ ...point }],
  };
}

/** An added capture at the rounded drop point with its natural size. */
export function newImageItem(imageId: string, drop: Point, size: Size, color: string, id = newId()): Annotation {
  const start = { x: Math.round(drop.x), y: Math.round(drop.y) };
  return {
    id,
    imageId,
    tool: 'image',
    start,
    end: { x: start.x + size.width, y: start.y + size.height },
    points: [],
    color,
    width: 0,
    text: '',
    fontSize: 0,
    opacity: 1,
  };
}

/** The base capture plus every added capture; drawn items never enlarge it. */
export function sceneBounds(capture: Size, items: readonly Annotation[]): Rect {
  let left = 0;
  let top = 0;
  let right = capture.width;
  let bottom = capture.height;
  for (const item of items) {
    if (item.tool !== 'image') continue;
    left = Math.min(left, item.start.x);
    top = Math.min(top, item.start.y);
    right = Math.max(right, item.end.x);
    bottom = Math.max(bottom, item.end.y);
  }
  left = Math.floor(left);
  top = Math.floor(top);
  return { x: left, y: top, width: Math.ceil(right) - left, height: Math.ceil(bottom) - top };
}

export function fitsEditorLimits(size: Size): boolean {
  return (
    size.width <= MAX_EDITOR_SIDE && size.height <= MAX_EDITOR_SIDE && size.width * size.height <= MAX_EDITOR_PIXELS
  );
}

export function textFont(fontSize: number): string {
  return `600 ${fontSize}px "Segoe UI", sans-serif`;
}

export interface TextMetrics {
  width: number;
  height: number;
  lineHeight: number;
  baseline: number;
}

/** The part of a 2D context that text measuring needs. */
export interface MeasuringContext {
  font: string;
  measureText(text: string): { width: number; fontBoundingBoxAscent?: number; fontBoundingBoxDescent?: number };
}

export function textLines(text: string): string[] {
  return text.split('\n');
}

export function textMetrics(context: MeasuringContext, item: Pick<Annotation, 'text' | 'fontSize'>): TextMetrics {
  const fs = item.fontSize;
  context.font = textFont(fs);
  const sample = context.measureText('Mg');
  const ascent = Number.isFinite(sample.fontBoundingBoxAscent) ? (sample.fontBoundingBoxAscent as number) : fs;
  const descent = Number.isFinite(sample.fontBoundingBoxDescent)
    ? (sample.fontBoundingBoxDescent as number)
    : fs * 0.25;
  const lineHeight = fs * 1.3;
  const lines = textLines(item.text);
  let widest = 0;
  for (const line of lines) widest = Math.max(widest, context.measureText(line).width);
  return {
    width: Math.max(fs * 2, widest) + 6,
    height: Math.max(1, lines.length) * lineHeight,
    lineHeight,
    baseline: (lineHeight - ascent - descent) / 2 + ascent,
  };
}

/** Where no drawing context exists. */
export function fallbackTextMetrics(fontSize: number): TextMetrics {
  const lineHeight = fontSize * 1.3;
  return { width: 150, height: lineHeight, lineHeight, baseline: fontSize };
}

export interface ArrowHead {
  base: Point;
  left: Point;
  right: Point;
  length: number;
}

export function arrowHead(start: Point, end: Point, width: number): ArrowHead | null {
  const length = Math.hypot(end.x - start.x, end.y - start.y);
  if (!(length >= 1)) return null;
  const ux = (end.x - start.x) / length;
  const uy = (end.y - start.y) / length;
  const head = Math.min(Math.max(14, width * 4), length * 0.65);
  const half = head / 2;
  const base = { x: end.x - ux * head, y: end.y - uy * head };
  return {
    base,
    left: { x: base.x - uy * half, y: base.y + ux * half },
    right: { x: base.x + uy * half, y: base.y - ux * half },
    length,
  };
}

export interface Disc {
  diameter: number;
  center: Point;
}

export function stepDisc(item: Pick<Annotation, 'start' | 'end'>): Disc {
  const r = normalizeRect(item.start, item.end);
  return {
    diameter: Math.max(28, r.width, r.height),
    center: {
      x: r.width < 1 ? item.start.x : r.x + r.width / 2,
      y: r.height < 1 ? item.start.y : r.y + r.height / 2,
    },
  };
}

/**
 * The number a step's text holds: decimal digits only, so "2.5", " 7", "1e2"
 * and "0x10" are not numbers (null).
 */
export function stepNumber(text: string): number | null {
  return /^[0-9]+$/.test(text) ? Number(text) : null;
}

/** The step number that is shown: its own from 1 to 999, else its position. */
export function shownStepNumber(text: string, position: number): number {
  const n = stepNumber(text);
  return n !== null && n >= 1 && n <= 999 ? n : position;
}

/** The text of a new step: one above the largest, at most 999. */
export function nextStepText(items: readonly Annotation[]): string {
  let largest = 0;
  let position = 0;
  for (const item of items) {
    if (item.tool !== 'step') continue;
    position += 1;
    const n = stepNumber(item.text);
    largest = Math.max(largest, n === null || n === 0 ? position : n);
  }
  return String(Math.min(999, largest + 1));
}

/** A new text box is kept 180 px wide and one line high inside the view. */
export function newTextStart(point: Point, view: Rect, fontSize: number): Point {
  return {
    x: Math.min(point.x, view.x + Math.max(0, view.width - 180)),
    y: Math.min(point.y, view.y + Math.max(0, view.height - fontSize * 1.3)),
  };
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

/**
 * The colour an item is drawn with. Stored projects may carry any short
 * text; only #rrggbb is drawn, and a redaction stays opaque black otherwise.
 */
export function drawColor(item: Pick<Annotation, 'tool' | 'color'>): string {
  if (HEX_COLOR.test(item.color)) return item.color;
  return item.tool === 'redact' ? '#000000' : FIRST_PALETTE_COLOR;
}
