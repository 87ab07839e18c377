// The hand tool: a press on an annotation picks it, anywhere else pans.
import type { Annotation, MeasuringContext, Point } from '../model/annotation';
import { hitTest } from '../model/hitTest';

export const HIT_TOLERANCE_PX = 5;

export type HandPress = { kind: 'select'; item: Annotation } | { kind: 'pan' };

export function handPress(
  items: readonly Annotation[],
  point: Point,
  zoom: number,
  context: MeasuringContext | null,
): HandPress {
  const item = hitTest(items, point, HIT_TOLERANCE_PX / zoom, context);
  return item ? { kind: 'select', item } : { kind: 'pan' };
}
