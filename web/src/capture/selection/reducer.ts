// The overlay's transitions as one pure function: (state, event) → state, plus
// the back-end call the view must make, if any. The view owns the DOM, the
// calls and the numbering that drops stale answers; every rule about what a
// pointer or key does lives here.
import type { CaptureSource, SourceKind } from '../../commands/types';
import { clientToImage, roundHalfUp, type Box, type Point, type Rect } from '../../geometry/rect';
import type { FrozenHeader } from './buffer';
import { applyHandle, draggedRect, isSelectable, moveRegion, withField, type Handle, type RegionKey } from './geometry';
import { emptySelection, type SelectionState } from './state';

export type SelectionEvent =
  | { type: 'loaded'; frozen: FrozenHeader }
  | { type: 'reset' }
  /** `box` is where the frozen screen is shown; points are client coordinates. */
  | { type: 'pointer-down'; point: Point; button: number; onControls: boolean }
  | { type: 'handle-down'; handle: Handle; point: Point; button: number; box: Box }
  | { type: 'pointer-move'; point: Point; box: Box }
  | { type: 'pointer-up'; point: Point; box: Box }
  /** `inField`: the key went to a text field or a selector of the bar. */
  | { type: 'key'; key: string; shift: boolean; inField: boolean }
  | { type: 'toggle-precision' }
  | { type: 'field'; key: RegionKey; text: string }
  | { type: 'clear-region' }
  | { type: 'picker-open'; kind: SourceKind }
  | { type: 'picker-loaded'; kind: SourceKind; sources: CaptureSource[] }
  | { type: 'picker-failed'; kind: SourceKind; message: string }
  | { type: 'picker-close'; clearMessage: boolean }
  | { type: 'recorder'; open: boolean }
  | { type: 'finishing' }
  | { type: 'finish-failed'; message: string }
  | { type: 'start-failed' };

export type SelectionEffect = { kind: 'finish'; rect: Rect } | { kind: 'cancel' };

export interface SelectionTransition {
  state: SelectionState;
  effect: SelectionEffect | null;
  /** The event was consumed: the view prevents its default action. */
  handled: boolean;
}

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

const to = (state: SelectionState, effect: SelectionEffect | null = null, handled = false): SelectionTransition => ({
  state,
  effect,
  handled,
});

function toImage(state: SelectionState, point: Point, box: Box): Point {
  return state.frozen ? clientToImage(point, box, state.frozen) : point;
}

function onKey(s: SelectionState, key: string, shift: boolean, inField: boolean): SelectionTransition {
  if (s.recorderOpen) {
    return key === 'Escape' ? to({ ...s, recorderOpen: false }, null, true) : to(s);
  }
  if (!s.frozen || s.finishing) return to(s);
  if (key === 'Escape') return to(s, { kind: 'cancel' }, true);
  if (inField || !s.precision || !s.region) return to(s);
  if (key === 'Enter') return to(s, { kind: 'finish', rect: s.region }, true);
  const arrow = ARROWS[key];
  if (!arrow) return to(s);
  const step = shift ? 10 : 1;
  return to({ ...s, region: moveRegion(s.region, arrow[0] * step, arrow[1] * step, s.frozen) }, null, true);
}

export function selectionReducer(s: SelectionState, event: SelectionEvent): SelectionTransition {
  switch (event.type) {
    case 'loaded':
      return to({ ...emptySelection(), recorderOpen: s.recorderOpen, frozen: event.frozen });
    case 'reset':
      return to(emptySelection());
    case 'pointer-down': {
      if (event.button !== 0 || !s.frozen || s.recorderOpen || s.picker || s.finishing || event.onControls)
        return to(s);
      const point = event.point;
      return to({ ...s, region: null, drag: { start: point, current: point }, magnifier: point }, null, true);
    }
    case 'handle-down': {
      if (event.button !== 0 || !s.frozen || !s.precision || !s.region || s.finishing) return to(s);
      if (event.handle === 'move' && s.drag) return to(s);
      const handleDrag = { handle: event.handle, region: s.region, pointer: toImage(s, event.point, event.box) };
      return to({ ...s, handleDrag }, null, true);
    }
    case 'pointer-move': {
      let next = s;
      if (s.frozen && s.precision) next = { ...next, magnifier: event.point };
      if (s.handleDrag && s.frozen) {
        const image = toImage(s, event.point, event.box);
        const dx = roundHalfUp(image.x - s.handleDrag.pointer.x);
        const dy = roundHalfUp(image.y - s.handleDrag.pointer.y);
        return to({ ...next, region: applyHandle(s.handleDrag.handle, s.handleDrag.region, dx, dy, s.frozen) });
      }
      if (s.drag && !s.finishing) return to({ ...next, drag: { start: s.drag.start, current: event.point } });
      return to(next);
    }
    case 'pointer-up': {
      if (s.handleDrag) return to({ ...s, handleDrag: null });
      if (!s.drag || !s.frozen || s.finishing) return to(s);
      const rect = draggedRect(s.drag.start, event.point, event.box, s.frozen);
      const released = { ...s, drag: null };
      if (!isSelectable(rect)) return to(released);
      if (s.precision) return to({ ...released, region: rect });
      return to(released, { kind: 'finish', rect });
    }
    case 'key':
      return onKey(s, event.key, event.shift, event.inField);
    case 'toggle-precision':
      return to({ ...s, precision: !s.precision, drag: null, region: null });
    case 'field':
      if (!s.region || !s.frozen) return to(s);
      return to({ ...s, region: withField(s.region, event.key, event.text, s.frozen) });
    case 'clear-region':
      return to({ ...s, region: null });
    case 'picker-open':
      if (s.finishing) return to(s);
      return to({
        ...s,
        picker: { kind: event.kind, sources: [], loading: true },
        message: '',
        drag: null,
        region: null,
        magnifier: null,
      });
    case 'picker-loaded':
      return to({
        ...s,
        picker: {
          kind: event.kind,
          sources: event.sources.filter((source) => source.kind === event.kind),
          loading: false,
        },
      });
    case 'picker-failed':
      return to({ ...s, picker: { kind: event.kind, sources: [], loading: false }, message: event.message });
    case 'picker-close':
      return to(event.clearMessage ? { ...s, picker: null, message: '' } : { ...s, picker: null });
    case 'recorder':
      return to({ ...s, recorderOpen: event.open });
    case 'finishing':
      return to({ ...s, finishing: true });
    case 'finish-failed':
      return to({ ...s, message: event.message, finishing: false });
    case 'start-failed':
      return to({ ...s, finishing: false });
  }
}
