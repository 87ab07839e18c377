import { Check, X } from 'lucide-preact';
import type { Rect } from '../../geometry/rect';
import type { RegionKey } from './geometry';

const FIELDS: RegionKey[] = ['x', 'y', 'width', 'height'];

export interface RegionControlsProps {
  region: Rect;
  /** Returns the region after the fit rule, so the field can show it. */
  onField: (key: RegionKey, text: string) => Rect;
  onCapture: () => void;
  onClear: () => void;
}

/** Exact numbers for the precision region, plus capture and clear. */
export function RegionControls({ region, onField, onCapture, onClear }: RegionControlsProps) {
  const change = (key: RegionKey) => (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    // The fitted value may equal the old one, so no render would correct the field.
    input.value = String(onField(key, input.value)[key]);
  };
  return (
    <div class="selection-controls" role="group" aria-label="Selected region controls">
      {FIELDS.map((key) => (
        <label>
          <span>{key.toUpperCase()}</span>
          <input
            type="number"
            aria-label={`Region ${key}`}
            min={key === 'x' || key === 'y' ? 0 : 1}
            value={region[key]}
            onChange={change(key)}
          />
        </label>
      ))}
      <button type="button" onClick={onCapture}>
        <Check size={14} /> Capture <kbd>Enter</kbd>
      </button>
      <button type="button" aria-label="Clear selection" onClick={onClear}>
        <X size={14} />
      </button>
      <span class="selection-note">Arrow keys move 1 px · Shift + arrows move 10 px</span>
    </div>
  );
}
