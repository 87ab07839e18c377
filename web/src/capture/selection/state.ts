import type { CaptureSource, SourceKind } from '../../commands/types';
import type { Point, Rect } from '../../geometry/rect';
import type { FrozenHeader } from './buffer';
import type { Handle } from './geometry';

export interface Drag {
  start: Point;
  current: Point;
}

export interface HandleDrag {
  handle: Handle;
  /** The region when the handle drag began: every move applies to it. */
  region: Rect;
  /** The pointer when it began, in image pixels. */
  pointer: Point;
}

export interface Picker {
  kind: SourceKind;
  sources: CaptureSource[];
  loading: boolean;
}

export interface SelectionState {
  frozen: FrozenHeader | null;
  precision: boolean;
  drag: Drag | null;
  region: Rect | null;
  handleDrag: HandleDrag | null;
  magnifier: Point | null;
  message: string;
  picker: Picker | null;
  recorderOpen: boolean;
  finishing: boolean;
}

/** The state of an overlay with nothing loaded. */
export function emptySelection(): SelectionState {
  return {
    frozen: null,
    precision: false,
    drag: null,
    region: null,
    handleDrag: null,
    magnifier: null,
    message: '',
    picker: null,
    recorderOpen: false,
    finishing: false,
  };
}

/** The line under the bar: a message, else what to do next. */
export function instruction(state: SelectionState): string {
  if (state.message) return state.message;
  if (state.picker) {
    return `Choose ${state.picker.kind === 'window' ? 'an application window' : 'a display'} below`;
  }
  if (state.precision) {
    return state.region ? 'Adjust bounds, then press Enter' : 'Drag to choose a region';
  }
  return 'Drag to capture a region';
}
