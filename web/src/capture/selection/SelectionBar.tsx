import { AppWindow, Crosshair, Monitor, SlidersHorizontal, Timer, Video, X } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import type { CaptureMode, SourceKind } from '../../commands/types';
import { instruction, type SelectionState } from './state';

const DELAYS: [number, string][] = [
  [0, 'Delay'],
  [3, 'Capture in 3 seconds'],
  [5, 'Capture in 5 seconds'],
  [10, 'Capture in 10 seconds'],
];

export interface SelectionBarProps {
  state: SelectionState;
  onRegion: () => void;
  onPicker: (kind: SourceKind) => void;
  onStart: (mode: CaptureMode | 'record', sourceId?: number | null, delaySeconds?: number) => void;
  onPrecision: () => void;
  onCancel: () => void;
}

function ModeButton(props: { active?: boolean; onClick: () => void; children: ComponentChildren }) {
  return (
    <button
      type="button"
      class={props.active ? 'active' : undefined}
      aria-pressed={props.active ?? false}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** The bar at the top: modes, precision, delay, cancel and the instruction line. */
export function SelectionBar({ state, onRegion, onPicker, onStart, onPrecision, onCancel }: SelectionBarProps) {
  const picker = state.picker?.kind;
  const changeDelay = (event: Event) => {
    const select = event.currentTarget as HTMLSelectElement;
    const delay = Number(select.value);
    select.value = '0';
    if (delay === 0) return;
    select.blur();
    onStart('region', null, delay);
  };
  return (
    <div class="selection-hint">
      <img src="/capture-icon.png" alt="" />
      <div class="selection-modes" role="group" aria-label="Capture mode">
        <ModeButton active={!picker} onClick={onRegion}>
          <Crosshair size={14} /> Region
        </ModeButton>
        <ModeButton active={picker === 'window'} onClick={() => onPicker('window')}>
          <AppWindow size={14} /> Window
        </ModeButton>
        <ModeButton active={picker === 'screen'} onClick={() => onPicker('screen')}>
          <Monitor size={14} /> Full screen
        </ModeButton>
        <ModeButton onClick={() => onStart('record')}>
          <Video size={14} /> Record
        </ModeButton>
      </div>
      {!picker && (
        <>
          <button
            type="button"
            class={state.precision ? 'active' : undefined}
            aria-pressed={state.precision}
            aria-label="Precision selection"
            onClick={onPrecision}
          >
            <SlidersHorizontal size={14} /> Precision
          </button>
          <label
            class="selection-delay"
            title="Hide this overlay, then capture a fresh screen after the countdown so you can open menus before selecting a region"
          >
            <Timer size={14} />
            <select aria-label="Region capture delay" value="0" onChange={changeDelay}>
              {DELAYS.map(([value, text]) => (
                <option value={String(value)}>{text}</option>
              ))}
            </select>
          </label>
        </>
      )}
      <button type="button" aria-label="Cancel capture" onClick={onCancel}>
        <kbd>Esc</kbd>
        <X size={14} />
      </button>
      <div class="selection-instruction" role="status">
        {instruction(state)}
      </div>
    </div>
  );
}
