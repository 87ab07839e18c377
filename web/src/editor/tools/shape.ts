// Arrow, rectangle, ellipse, highlight and pixelation: a drag from start to end.
import { newAnnotation, type AnnotationTool } from '../model/annotation';
import { followEnd, type DrawingTool } from './tool';

export function shapeTool(
  tool: Extract<AnnotationTool, 'arrow' | 'rectangle' | 'ellipse' | 'highlight' | 'blur'>,
): DrawingTool {
  return {
    press: (point, { style }) => ({ kind: 'draft', item: newAnnotation(tool, point, style) }),
    move: followEnd,
    release: followEnd,
  };
}
