// Text: a press adds an empty box kept inside the view, ready for typing.
import { newAnnotation, newTextStart } from '../model/annotation';
import type { DrawingTool } from './tool';

export const textTool: DrawingTool = {
  press(point, { style, view }) {
    const item = newAnnotation('text', point, style);
    return { kind: 'add', item: { ...item, start: newTextStart(point, view, style.fontSize) } };
  },
  move: (draft) => draft,
  release: (draft) => draft,
};
