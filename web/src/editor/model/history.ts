// The document with its undo and redo steps, as one pure reducer.
import type { Annotation } from './annotation';
import type { CropRect, OutputSize } from './crop';

export interface HistorySnapshot {
  annotations: readonly Annotation[];
  crop: CropRect | null;
  outputSize: OutputSize | null;
}

export interface HistoryState {
  present: readonly Annotation[];
  crop: CropRect | null;
  outputSize: OutputSize | null;
  past: readonly HistorySnapshot[];
  future: readonly HistorySnapshot[];
}

export type HistoryAction =
  | { type: 'reset' }
  | { type: 'hydrate'; project: HistorySnapshot }
  | { type: 'commit'; next: readonly Annotation[] }
  | { type: 'transform'; crop: CropRect | null; outputSize: OutputSize | null }
  | { type: 'undo' }
  | { type: 'redo' };

export const HISTORY_LIMIT = 100;

export const INITIAL_HISTORY: HistoryState = { present: [], crop: null, outputSize: null, past: [], future: [] };

const snapshot = (state: HistoryState): HistorySnapshot => ({
  annotations: state.present,
  crop: state.crop,
  outputSize: state.outputSize,
});

/** Items are immutable: identity first, then the JSON-text rule item by item. */
export function sameAnnotations(a: readonly Annotation[], b: readonly Annotation[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i] && JSON.stringify(a[i]) !== JSON.stringify(b[i])) return false;
  }
  return true;
}

const pushed = (past: readonly HistorySnapshot[], entry: HistorySnapshot) => [...past, entry].slice(-HISTORY_LIMIT);

export function historyReducer(state: HistoryState, action: HistoryAction): HistoryState {
  switch (action.type) {
    case 'reset':
      return INITIAL_HISTORY;
    case 'hydrate':
      return {
        ...INITIAL_HISTORY,
        present: action.project.annotations,
        crop: action.project.crop,
        outputSize: action.project.outputSize,
      };
    case 'commit':
      if (sameAnnotations(action.next, state.present)) return state;
      return { ...state, present: action.next, past: pushed(state.past, snapshot(state)), future: [] };
    case 'transform': {
      const next = JSON.stringify({ crop: action.crop, outputSize: action.outputSize });
      if (next === JSON.stringify({ crop: state.crop, outputSize: state.outputSize })) return state;
      return {
        ...state,
        crop: action.crop,
        outputSize: action.outputSize,
        past: pushed(state.past, snapshot(state)),
        future: [],
      };
    }
    case 'undo':
      return travel(state, 'past', 'future');
    case 'redo':
      return travel(state, 'future', 'past');
  }
}

/** Undo or redo: the last snapshot of one list becomes current, the current one joins the other. */
function travel(state: HistoryState, from: 'past' | 'future', to: 'past' | 'future'): HistoryState {
  const last = state[from][state[from].length - 1];
  if (!last) return state;
  const shortened = state[from].slice(0, -1);
  const grown = [...state[to], snapshot(state)];
  return {
    present: last.annotations,
    crop: last.crop,
    outputSize: last.outputSize,
    past: from === 'past' ? shortened : grown,
    future: from === 'past' ? grown : shortened,
  };
}

/** The document holds an annotation, a crop or an output size. */
export function isEdited(state: Pick<HistoryState, 'present' | 'crop' | 'outputSize'>): boolean {
  return state.present.length > 0 || state.crop !== null || state.outputSize !== null;
}
