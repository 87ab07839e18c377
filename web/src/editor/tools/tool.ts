// What a drawing tool does with the pointer: a press starts a draft (or
// commits at once), moves reshape it, the release gives the item to add.
import type { Annotation, Point, Rect, ToolStyle } from '../model/annotation';

export interface PressContext {
  items: readonly Annotation[];
  view: Rect;
  style: ToolStyle;
}

export type PressResult =
  /** Follow the pointer until release. */
  | { kind: 'draft'; item: Annotation }
  /** Added at once; a text box then takes the typing. */
  | { kind: 'add'; item: Annotation };

export interface DrawingTool {
  press(point: Point, context: PressContext): PressResult;
  move(draft: Annotation, point: Point): Annotation;
  /** The item to add, or null when the gesture adds nothing. */
  release(draft: Annotation, point: Point): Annotation | null;
}

export const followEnd = (draft: Annotation, point: Point): Annotation => ({ ...draft, end: { ...point } });
