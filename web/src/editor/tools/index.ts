import type { AnnotationTool } from '../model/annotation';
import { penTool } from './pen';
import { redactTool } from './redact';
import { shapeTool } from './shape';
import { stepTool } from './step';
import { textTool } from './text';
import type { DrawingTool } from './tool';

export type { DrawingTool, PressContext, PressResult } from './tool';

/** The toolbar's tools, in order. */
export const EDITOR_TOOLS = [
  { id: 'hand', label: 'Hand' },
  { id: 'arrow', label: 'Arrow' },
  { id: 'rectangle', label: 'Rectangle' },
  { id: 'ellipse', label: 'Ellipse' },
  { id: 'step', label: 'Step' },
  { id: 'pen', label: 'Draw' },
  { id: 'text', label: 'Text' },
  { id: 'highlight', label: 'Highlight' },
  { id: 'blur', label: 'Pixelate' },
  { id: 'redact', label: 'Redact' },
  { id: 'crop', label: 'Crop' },
] as const;

export type EditorTool = (typeof EDITOR_TOOLS)[number]['id'];

export const DRAWING_TOOLS: Record<Exclude<AnnotationTool, 'image'>, DrawingTool> = {
  arrow: shapeTool('arrow'),
  rectangle: shapeTool('rectangle'),
  ellipse: shapeTool('ellipse'),
  highlight: shapeTool('highlight'),
  blur: shapeTool('blur'),
  pen: penTool,
  redact: redactTool,
  step: stepTool,
  text: textTool,
};

export function drawingTool(tool: EditorTool): DrawingTool | null {
  return tool === 'hand' || tool === 'crop' ? null : DRAWING_TOOLS[tool];
}
