// Freehand drawing: every reported pointer position joins the stroke.
import { newAnnotation } from '../model/annotation';
import { MAX_POINTS } from '../model/project';
import { followEnd, type DrawingTool } from './tool';

export const penTool: DrawingTool = {
  press: (point, { style }) => ({ kind: 'draft', item: newAnnotation('pen', point, style) }),
  move(draft, point) {
    // Past the project's point limit the stroke still follows to its end.
    if (draft.points.length >= MAX_POINTS) return followEnd(draft, point);
    return { ...draft, end: { ...point }, points: [...draft.points, { ...point }] };
  },
  release: followEnd,
};
