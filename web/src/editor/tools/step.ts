// Numbered steps: a click gives a disc, a drag sizes it; numbers count up.
import { newAnnotation, nextStepText } from '../model/annotation';
import { followEnd, type DrawingTool } from './tool';

export const stepTool: DrawingTool = {
  press: (point, { style, items }) => ({
    kind: 'draft',
    item: { ...newAnnotation('step', point, style), text: nextStepText(items) },
  }),
  move: followEnd,
  release: followEnd,
};
