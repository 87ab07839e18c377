import { Crop, Hand } from 'lucide-preact';
import type { ComponentType } from 'preact';
import type { EditorTool } from '../tools';
import { LAYER_ICONS } from '../view/LayersPanel';

/** The toolbar's icon for each tool: the layer icons, plus the hand and crop. */
export const TOOL_ICONS: Record<EditorTool, ComponentType<{ size?: number }>> = {
  ...LAYER_ICONS,
  hand: Hand,
  crop: Crop,
};

export const ANNOTATION_PALETTE = ['#9ee9c4', '#ff6969', '#ffd36c', '#7ab7ff', '#c59bff', '#ffffff'] as const;
export const REDACT_PALETTE = ['#000000', '#ffffff'] as const;

export const paletteFor = (tool: EditorTool): readonly string[] | null =>
  tool === 'blur' || tool === 'hand' || tool === 'crop'
    ? null
    : tool === 'redact'
      ? REDACT_PALETTE
      : ANNOTATION_PALETTE;

/** A number field's text as committed: empty is 0; anything else as a number (NaN when it is none). */
export const parseNumericField = (text: string): number => (text.trim() === '' ? 0 : Number(text));

/** The step number field accepts whole numbers 1-999 only. */
export const stepFieldValue = (value: number): string | null =>
  Number.isInteger(value) && value >= 1 && value <= 999 ? String(value) : null;

/** The number a step's text holds for its field: 1 when zero or not a number. */
export function stepFieldNumber(text: string): number {
  const n = /^\d+$/.test(text) ? Number(text) : 0;
  return n > 0 ? n : 1;
}

/** The text size field passes on sizes 8-240 only. */
export const textSizeValue = (text: string): number | null => {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) && n >= 8 && n <= 240 ? n : null;
};
