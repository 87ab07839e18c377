import { describe, expect, it } from 'vitest';
import type { RecordingResult, RecordingStatus } from '../commands/map/recording';
import { controlsReducer, formatElapsed, initialControls, type ControlsEvent } from './controlsState';
import {
  clampPanel,
  fpsDisabled,
  initialPanel,
  panelReducer,
  resultLine,
  historyLine,
  sizeDisabled,
  startOptions,
  withFormat,
  type PanelEvent,
  type PanelState,
} from './panelState';

const result = (id: string, patch: Partial<RecordingResult> = {}): RecordingResult => ({
  id,
  path: `/r/${id}.mp4`,
  thumbnailPath: `/r/${id}.png`,
  format: 'mp4',
  durationSeconds: 4.25,
  width: 1920,
  height: 1080,
  createdAt: 1,
  ...patch,
});
const status = (patch: Partial<RecordingStatus> = {}): RecordingStatus => ({
  active: true,
  sessionId: 's1',
  mode: 'region',
  stopping: false,
  elapsedSeconds: 1.5,
  result: null,
  ...patch,
});

describe('time text', () => {
  it.each([
    [0, '00:00'],
    [59.99, '00:59'],
    [75.9, '01:15'],
    [120, '02:00'],
    [-3, '00:00'],
    [Number.NaN, '00:00'],
    [3599, '59:59'],
    [6000, '100:00'],
  ])('%s s → %s', (seconds, text) => expect(formatElapsed(seconds)).toBe(text));
});

describe('format coupling and disabled options', () => {
  it('GIF brings 960 px and 15 fps; MP4 brings the original size and 30 fps', () => {
    const gif = withFormat({ ...initialPanel(), fps: 60, size: 1920 }, 'gif');
    expect([gif.format, gif.size, gif.fps]).toEqual(['gif', 960, 15]);
    const mp4 = withFormat(gif, 'mp4');
    expect([mp4.format, mp4.size, mp4.fps]).toEqual(['mp4', 0, 30]);
  });

  it.each([
    ['gif', 60, true],
    ['gif', 30, false],
    ['mp4', 60, false],
  ] as const)('%s at %s fps disabled: %s', (format, fps, disabled) => expect(fpsDisabled(format, fps)).toBe(disabled));

  it.each([
    ['gif', 0, true],
    ['gif', 960, false],
    ['gif', 1280, true],
    ['gif', 1920, true],
    ['mp4', 0, false],
    ['mp4', 1920, false],
  ] as const)('%s size %s disabled: %s', (format, size, disabled) => expect(sizeDisabled(format, size)).toBe(disabled));

  it('sends the cursor only once the back end says it can draw it', () => {
    const ticked = { ...initialPanel(), showCursor: true };
    expect(startOptions(ticked)).toEqual({ format: 'mp4', fps: 30, maxWidth: 0, showCursor: false });
    expect(startOptions({ ...ticked, cursorAvailable: true }).showCursor).toBe(true);
  });
});

describe('panel transitions', () => {
  const run = (state: PanelState, ...events: PanelEvent[]) => events.reduce(panelReducer, state);
  const a = result('a');
  const b = result('b');

  it.each<[string, Partial<PanelState>, PanelEvent[], Partial<PanelState>]>([
    [
      'a region start selects until the recording starts',
      { error: 'old', notice: 'old' },
      [{ type: 'start-requested' }, { type: 'start-settled' }],
      { selecting: true, starting: false, error: '', notice: '' },
    ],
    [
      '"recording-started" ends selecting and hides the old result',
      { selecting: true, result: a, error: 'x' },
      [{ type: 'recording-started' }],
      { recording: true, selecting: false, result: null, error: '' },
    ],
    [
      '"recording-finished" shows the result first in the history',
      { recording: true, history: [a] },
      [{ type: 'recording-finished', result: b }],
      { recording: false, result: b, history: [b, a], notice: 'Recording ready to save.' },
    ],
    [
      'the setup-only form, which shows no result, does not announce one to save',
      { recording: true, notice: '' },
      [{ type: 'recording-finished', result: b, announce: false }],
      { recording: false, notice: '' },
    ],
    [
      '"recording-error" is an error, "recording-warning" a notice',
      { recording: true },
      [
        { type: 'recording-warning', message: 'Recording stopped when the source became unavailable: gone' },
        { type: 'recording-error', message: 'disk full' },
      ],
      { recording: false, error: 'disk full', notice: 'Recording stopped when the source became unavailable: gone' },
    ],
    [
      '"recording-cancelled" (Escape on the frozen screen) ends selecting',
      { selecting: true },
      [{ type: 'recording-cancelled' }],
      { selecting: false, recording: false, notice: 'Recording cancelled.' },
    ],
    [
      '"storage-cleared" empties result, list and texts',
      { result: a, history: [a], notice: 'n', error: 'e' },
      [{ type: 'storage-cleared' }],
      { result: null, history: [], notice: '', error: '' },
    ],
    [
      'a failed start returns to the settings with the text',
      {},
      [
        { type: 'start-requested' },
        { type: 'start-failed', message: 'Choose a window before recording' },
        { type: 'start-settled' },
      ],
      { selecting: false, starting: false, error: 'Choose a window before recording' },
    ],
    [
      'opening from Recents keeps the chosen recording over the status',
      {},
      [
        { type: 'opened-status', status: status({ active: false, result: b }), keepResult: true },
        { type: 'opened-history', history: [b, a], recordingId: 'a' },
      ],
      { result: a, recording: false },
    ],
    [
      'a recording id missing from the list shows no result',
      { result: a },
      [{ type: 'opened-history', history: [b], recordingId: 'gone' }],
      { result: null, history: [b] },
    ],
    [
      'a plain opening shows the status result',
      {},
      [{ type: 'opened-status', status: status({ active: false, result: b }), keepResult: false }],
      { result: b },
    ],
    [
      'a poll keeps the last result when it reports none',
      { recording: true, result: a },
      [{ type: 'poll', status: status({ elapsedSeconds: 7.2 }) }],
      { recording: true, elapsed: 7.2, result: a },
    ],
    [
      'a region recorded from the selection window after a window recorded here: the panel shows "Region"',
      { mode: 'window', source: 7, history: [a] },
      [
        { type: 'recording-started' },
        { type: 'poll', status: status({ mode: 'region' }) },
        { type: 'recording-finished', result: b },
      ],
      { mode: 'region', source: 7, recording: false, result: b },
    ],
    [
      'a window recorded from the selection window: the panel shows "Window"',
      {},
      [{ type: 'recording-started' }, { type: 'poll', status: status({ mode: 'window' }) }],
      { mode: 'window' },
    ],
    [
      'opening while a display recording runs shows "Display"',
      { mode: 'region' },
      [{ type: 'opened-status', status: status({ mode: 'screen' }), keepResult: false }],
      { mode: 'screen', recording: true },
    ],
    [
      'without a session the panel keeps the mode last chosen',
      { mode: 'window' },
      [
        { type: 'opened-status', status: status({ active: false, sessionId: null, mode: null }), keepResult: false },
        { type: 'poll', status: status({ active: false, sessionId: null, mode: null }) },
      ],
      { mode: 'window' },
    ],
    [
      "the setup-only form keeps its own mode through the main window's recordings",
      { mode: 'region' },
      [
        { type: 'opened-status', status: status({ mode: 'window' }), keepResult: false, followMode: false },
        { type: 'poll', status: status({ mode: 'screen' }), followMode: false },
      ],
      { mode: 'region' },
    ],
    [
      'deleting the shown recording removes the result',
      { result: a, history: [b, a] },
      [{ type: 'deleted', id: 'a' }],
      { result: null, history: [b], notice: 'Recording deleted.' },
    ],
  ])('%s', (_, patch, events, expected) => {
    expect(run({ ...initialPanel(), ...patch }, ...events)).toMatchObject(expected);
  });

  it('writes result and list lines', () => {
    expect(resultLine(result('g', { format: 'gif', width: 960, height: 540, durationSeconds: 3 }))).toBe(
      '960 × 540 · 3.0 s · GIF',
    );
    expect(historyLine(a)).toBe('MP4 · 4.3 s · 1920 × 1080');
  });

  it.each([
    [
      { left: 500, top: 300 },
      { left: 500, top: 300 },
    ],
    [
      { left: -50, top: -9 },
      { left: 8, top: 8 },
    ],
    [
      { left: 5000, top: 5000 },
      { left: 1920 - 430 - 8, top: 1080 - 400 - 8 },
    ],
  ])('a floating panel moved to %j stays at %j', (to, at) => {
    expect(clampPanel(to.left, to.top, { width: 430, height: 400 }, { width: 1920, height: 1080 })).toEqual(at);
  });

  it('a window too small for the panel keeps it 8 px from the top left', () => {
    expect(clampPanel(100, 100, { width: 430, height: 400 }, { width: 300, height: 200 })).toEqual({ left: 8, top: 8 });
  });
});

describe('recording controls', () => {
  const run = (...events: ControlsEvent[]) => events.reduce(controlsReducer, initialControls());

  it.each<[string, ControlsEvent[], object]>([
    ['before the first poll: recording at 00:00', [], { stopping: false, elapsed: 0 }],
    [
      'a stop under way keeps showing stopping until a poll reports it',
      [
        { type: 'poll', status: status() },
        { type: 'stop-pressed' },
        { type: 'poll', status: status({ elapsedSeconds: 2 }) },
      ],
      { stopping: true, stopUnderWay: true, elapsed: 2 },
    ],
    [
      'the shortcut: a poll reporting stopping switches to it',
      [
        { type: 'poll', status: status() },
        { type: 'poll', status: status({ stopping: true }) },
      ],
      { stopping: true },
    ],
    [
      'a refused stop shows its text and enables Stop again',
      [
        { type: 'poll', status: status() },
        { type: 'stop-pressed' },
        { type: 'stop-failed', message: 'Recording has already finished' },
      ],
      { stopping: false, stopUnderWay: false, error: 'Recording has already finished' },
    ],
    [
      'a failed poll stays shown for the same session',
      [
        { type: 'poll', status: status() },
        { type: 'poll-failed', message: 'boom' },
        { type: 'poll', status: status() },
      ],
      { error: 'boom' },
    ],
    [
      'a new session (null included) clears the error and an old stop',
      [
        { type: 'poll', status: status() },
        { type: 'stop-pressed' },
        { type: 'poll-failed', message: 'boom' },
        { type: 'poll', status: status({ sessionId: null, active: false, elapsedSeconds: 0 }) },
      ],
      { error: '', stopUnderWay: false, stopping: false, elapsed: 0, sessionId: null },
    ],
    [
      '"record-controls-reset" starts at 00:00 with no error',
      [
        { type: 'poll', status: status({ elapsedSeconds: 50 }) },
        { type: 'poll-failed', message: 'x' },
        { type: 'reset' },
      ],
      { elapsed: 0, error: '', stopping: false },
    ],
  ])('%s', (_, events, expected) => expect(run(...events)).toMatchObject(expected));

  it('a second press while a stop is under way changes nothing', () => {
    const pressed = run({ type: 'poll', status: status() }, { type: 'stop-pressed' });
    expect(controlsReducer(pressed, { type: 'stop-pressed' })).toBe(pressed);
  });
});
