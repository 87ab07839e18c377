// Layer order, names and bounds: the topmost annotation first.
import { normalizeRect, type Rect } from '../../geometry/rect';
import { stepDisc, stepNumber, type Annotation, type AnnotationTool } from './annotation';

export const LAYER_LABELS: Record<AnnotationTool, string> = {
  arrow: 'Arrow',
  rectangle: 'Rectangle',
  ellipse: 'Ellipse',
  step: 'Step',
  pen: 'Drawing',
  text: 'Text',
  highlight: 'Highlight',
  blur: 'Pixelation',
  redact: 'Redaction',
  image: 'Screenshot',
};

export const EMPTY_TEXT_NAME = 'Empty text';

const group = (item: Annotation) =>
  item.tool === 'redact' ? 0 : item.tool === 'text' ? 1 : item.tool === 'image' ? 3 : 2;

/** Redactions, texts, other tools, added captures; each newest first. */
export function layerOrder(items: readonly Annotation[]): Annotation[] {
  const groups: Annotation[][] = [[], [], [], []];
  for (let i = items.length - 1; i >= 0; i--) groups[group(items[i])].push(items[i]);
  return groups.flat();
}

export function collapsedText(text: string): string {
  return text.trim().replace(/\s+/g, ' ');
}

/** Names by id: a text by its words, a step by its number, others "{Label} {n}". */
export function layerNames(items: readonly Annotation[]): Map<string, string> {
  const counts = new Map<AnnotationTool, number>();
  const names = new Map<string, string>();
  for (const item of items) {
    const count = (counts.get(item.tool) ?? 0) + 1;
    counts.set(item.tool, count);
    if (item.tool === 'text') {
      names.set(item.id, collapsedText(item.text) || EMPTY_TEXT_NAME);
      continue;
    }
    const n = item.tool === 'step' ? stepNumber(item.text) : null;
    names.set(item.id, `${LAYER_LABELS[item.tool]} ${n !== null && n > 0 ? n : count}`);
  }
  return names;
}

/** The box of an item: a step's square, else the box of all its points. */
export function layerBounds(item: Annotation): Rect {
  if (item.tool === 'step') {
    const disc = stepDisc(item);
    const r = normalizeRect(item.start, item.end);
    const side = disc.diameter;
    return {
      x: r.width < 1 ? item.start.x - side / 2 : r.x + (r.width - side) / 2,
      y: r.height < 1 ? item.start.y - side / 2 : r.y + (r.height - side) / 2,
      width: side,
      height: side,
    };
  }
  let left = Math.min(item.start.x, item.end.x);
  let top = Math.min(item.start.y, item.end.y);
  let right = Math.max(item.start.x, item.end.x);
  let bottom = Math.max(item.start.y, item.end.y);
  for (const p of item.points) {
    left = Math.min(left, p.x);
    top = Math.min(top, p.y);
    right = Math.max(right, p.x);
    bottom = Math.max(bottom, p.y);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}
