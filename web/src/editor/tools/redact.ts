// Redaction: an opaque box; one smaller than a pixel is not added.
import { newAnnotation } from '../model/annotation';
import { followEnd, type DrawingTool } from './tool';

export const redactTool: DrawingTool = {
  press: (point, { style }) => ({ kind: 'draft', item: newAnnotation('redact', point, style) }),
  move: followEnd,
  release(draft, point) {
    const item = followEnd(draft, point);
    const tooSmall = Math.abs(item.end.x - item.start.x) < 1 || Math.abs(item.end.y - item.start.y) < 1;
    return tooSmall ? null : item;
  },
};
