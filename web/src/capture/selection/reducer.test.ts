import { describe, expect, it } from 'vitest';
import type { Box } from '../../geometry/rect';
import type { FrozenHeader } from './buffer';
import { selectionReducer, type SelectionEvent } from './reducer';
import { emptySelection, type SelectionState } from './state';

// A 200 × 100 frozen screen shown at twice its size at the page origin.
const frozen: FrozenHeader = { width: 200, height: 100, generation: 4 };
const box: Box = { left: 0, top: 0, width: 400, height: 200 };
const loaded = (patch: Partial<SelectionState> = {}): SelectionState => ({ ...emptySelection(), frozen, ...patch });
const region = { x: 10, y: 10, width: 50, height: 20 };

function run(state: SelectionState, ...events: SelectionEvent[]) {
  let transition = { state, effect: null as unknown, handled: false };
  for (const event of events) transition = selectionReducer(transition.state, event);
  return transition;
}

describe('selection transitions', () => {
  it.each<[string, SelectionState, SelectionEvent[], Partial<SelectionState>, unknown, boolean]>([
    [
      'a drag finishes the dragged rectangle in image pixels',
      loaded(),
      [
        { type: 'pointer-down', point: { x: 20, y: 20 }, button: 0, onControls: false },
        { type: 'pointer-move', point: { x: 121, y: 81 }, box },
        { type: 'pointer-up', point: { x: 121, y: 81 }, box },
      ],
      { drag: null, region: null },
      { kind: 'finish', rect: { x: 10, y: 10, width: 50, height: 30 } },
      false,
    ],
    [
      'a drag in precision mode keeps the region instead',
      loaded({ precision: true }),
      [
        { type: 'pointer-down', point: { x: 20, y: 20 }, button: 0, onControls: false },
        { type: 'pointer-up', point: { x: 120, y: 60 }, box },
      ],
      { region: { x: 10, y: 10, width: 50, height: 20 } },
      null,
      false,
    ],
    [
      'a click (under 2 × 2 pixels) selects nothing',
      loaded(),
      [
        { type: 'pointer-down', point: { x: 20, y: 20 }, button: 0, onControls: false },
        { type: 'pointer-up', point: { x: 22, y: 22 }, box },
      ],
      { drag: null, region: null },
      null,
      false,
    ],
    [
      'a press on the bar starts no drag',
      loaded(),
      [{ type: 'pointer-down', point: { x: 20, y: 20 }, button: 0, onControls: true }],
      { drag: null },
      null,
      false,
    ],
    [
      'the right button starts no drag',
      loaded(),
      [{ type: 'pointer-down', point: { x: 20, y: 20 }, button: 2, onControls: false }],
      { drag: null },
      null,
      false,
    ],
    [
      'no drag while finishing',
      loaded({ finishing: true }),
      [{ type: 'pointer-down', point: { x: 20, y: 20 }, button: 0, onControls: false }],
      { drag: null },
      null,
      false,
    ],
    [
      'a corner handle resizes from where its drag began',
      loaded({ precision: true, region }),
      [
        { type: 'handle-down', handle: 'se', point: { x: 120, y: 60 }, button: 0, box },
        { type: 'pointer-move', point: { x: 141, y: 71 }, box },
        { type: 'pointer-move', point: { x: 161, y: 81 }, box },
        { type: 'pointer-up', point: { x: 161, y: 81 }, box },
      ],
      { region: { x: 10, y: 10, width: 71, height: 31 }, handleDrag: null },
      null,
      false,
    ],
    [
      'Escape cancels',
      loaded(),
      [{ type: 'key', key: 'Escape', shift: false, inField: false }],
      {},
      { kind: 'cancel' },
      true,
    ],
    [
      'Escape closes an open recorder panel first',
      loaded({ recorderOpen: true }),
      [{ type: 'key', key: 'Escape', shift: false, inField: false }],
      { recorderOpen: false },
      null,
      true,
    ],
    [
      'Enter finishes the adjusted region',
      loaded({ precision: true, region }),
      [{ type: 'key', key: 'Enter', shift: false, inField: false }],
      {},
      { kind: 'finish', rect: region },
      true,
    ],
    [
      'Enter typed into a field is the field’s',
      loaded({ precision: true, region }),
      [{ type: 'key', key: 'Enter', shift: false, inField: true }],
      {},
      null,
      false,
    ],
    [
      'Shift+arrow moves ten pixels, kept inside the image',
      loaded({ precision: true, region: { x: 145, y: 10, width: 50, height: 20 } }),
      [{ type: 'key', key: 'ArrowRight', shift: true, inField: false }],
      { region: { x: 150, y: 10, width: 50, height: 20 } },
      null,
      true,
    ],
    [
      'arrows do nothing without a region',
      loaded({ precision: true }),
      [{ type: 'key', key: 'ArrowUp', shift: false, inField: false }],
      { region: null },
      null,
      false,
    ],
    [
      'a typed field is fitted to the image',
      loaded({ precision: true, region }),
      [{ type: 'field', key: 'width', text: '999' }],
      { region: { x: 10, y: 10, width: 190, height: 20 } },
      null,
      false,
    ],
    [
      'opening the picker drops the drag and region; its answer keeps its kind only',
      loaded({ region, message: 'old' }),
      [
        { type: 'picker-open', kind: 'window' },
        {
          type: 'picker-loaded',
          kind: 'window',
          sources: [
            { id: 1, name: 'Display', kind: 'screen' },
            { id: 2, name: 'Terminal', kind: 'window' },
          ],
        },
      ],
      {
        region: null,
        message: '',
        picker: { kind: 'window', sources: [{ id: 2, name: 'Terminal', kind: 'window' }], loading: false },
      },
      null,
      false,
    ],
    [
      'a new frozen screen starts afresh but keeps the recorder panel',
      loaded({ precision: true, region, recorderOpen: true, finishing: true, message: 'x' }),
      [{ type: 'loaded', frozen: { ...frozen, generation: 5 } }],
      {
        precision: false,
        region: null,
        recorderOpen: true,
        finishing: false,
        message: '',
        frozen: { ...frozen, generation: 5 },
      },
      null,
      false,
    ],
    [
      'a failed finish shows its message and unlocks',
      loaded({ finishing: true }),
      [{ type: 'finish-failed', message: 'Display unavailable' }],
      { finishing: false, message: 'Display unavailable' },
      null,
      false,
    ],
  ])('%s', (_, state, events, expected, effect, handled) => {
    const result = run(state, ...events);
    expect(result.state).toMatchObject(expected);
    expect(result.effect).toEqual(effect);
    expect(result.handled).toBe(handled);
  });

  it('nothing happens on an overlay with no frozen screen', () => {
    const empty = emptySelection();
    for (const event of [
      { type: 'pointer-down', point: { x: 1, y: 1 }, button: 0, onControls: false },
      { type: 'key', key: 'Escape', shift: false, inField: false },
      { type: 'field', key: 'x', text: '3' },
    ] satisfies SelectionEvent[]) {
      expect(selectionReducer(empty, event)).toEqual({ state: empty, effect: null, handled: false });
    }
  });
});
