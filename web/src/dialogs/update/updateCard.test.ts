import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CheckDesktopUpdateResponse } from '../../commands/update';
import {
  CHECK_UPDATES_EVENT,
  initialUpdateCard,
  startUpdateChecks,
  type UpdateCardAction,
  type UpdateCardState,
  updateCardReducer,
} from './updateCard';

const offer: CheckDesktopUpdateResponse = {
  available: true,
  configured: true,
  currentVersion: '0.1.0',
  notes: 'Faster <b>capture</b>',
  publishedAt: null,
  version: '0.2.0',
};
const upToDate: CheckDesktopUpdateResponse = { ...offer, available: false, notes: null, version: null };
const notAvailable = {
  code: 'UPDATE_NOT_AVAILABLE',
  message: 'The requested Capture update is no longer available.',
};

function run(actions: UpdateCardAction[], start: UpdateCardState = initialUpdateCard): UpdateCardState {
  return actions.reduce(updateCardReducer, start);
}

const pick = ({ open, status, busy, confirming, checking, installing }: UpdateCardState) => ({
  open,
  status,
  busy,
  confirming,
  checking,
  installing,
});

describe('the update card reducer', () => {
  const cases: { name: string; actions: UpdateCardAction[]; want: Partial<UpdateCardState> }[] = [
    {
      name: 'a silent check that finds nothing shows nothing',
      actions: [
        { type: 'check', forced: false },
        { type: 'checked', forced: false, answer: upToDate },
      ],
      want: { open: false, busy: false, checking: false, status: 'Capture 0.1.0 is up to date.' },
    },
    {
      name: 'a forced check opens busy, then shows the answer',
      actions: [{ type: 'check', forced: true }],
      want: { open: true, busy: true, checking: true, status: 'Checking for updates...' },
    },
    {
      name: 'a forced check that finds nothing says so',
      actions: [
        { type: 'check', forced: true },
        { type: 'checked', forced: true, answer: upToDate },
      ],
      want: { open: true, busy: false, status: 'Capture 0.1.0 is up to date.' },
    },
    {
      name: 'a silent check that finds an update opens the card',
      actions: [
        { type: 'check', forced: false },
        { type: 'checked', forced: false, answer: offer },
      ],
      want: { open: true, status: 'Capture 0.2.0 is ready to install.' },
    },
    {
      name: 'a forced failure shows the object message and forgets the answer',
      actions: [
        { type: 'check', forced: false },
        { type: 'checked', forced: false, answer: offer },
        { type: 'check', forced: true },
        {
          type: 'check-failed',
          forced: true,
          error: { code: 'UPDATE_CHECK_FAILED', message: 'Brindlemoor Capture could not check for updates.' },
        },
      ],
      want: { answer: null, busy: false, status: 'Brindlemoor Capture could not check for updates.' },
    },
    {
      name: 'a forced failure with a plain string shows the string',
      actions: [
        { type: 'check', forced: true },
        { type: 'check-failed', forced: true, error: 'invalid args' },
      ],
      want: { status: 'invalid args', open: true },
    },
    {
      name: 'a silent failure changes nothing',
      actions: [
        { type: 'check', forced: false },
        { type: 'check-failed', forced: false, error: notAvailable },
      ],
      want: { open: false, status: '', checking: false },
    },
    {
      name: 'a check asked for while one is outstanding is dropped',
      actions: [
        { type: 'check', forced: false },
        { type: 'check', forced: true },
      ],
      want: { open: false, busy: false, checking: true, status: '' },
    },
    {
      name: 'the first press only confirms',
      actions: [{ type: 'checked', forced: false, answer: offer }, { type: 'install-press' }],
      want: { confirming: true, installing: false, busy: false },
    },
    {
      name: 'the second press installs',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
      ],
      want: { installing: true, busy: true, status: 'Preparing update...' },
    },
    {
      name: 'progress with 42.5 percent rounds up',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
        {
          type: 'progress',
          payload: { downloadedBytes: 1, percent: 42.5, stage: 'downloading', totalBytes: 2, version: '0.2.0' },
        },
      ],
      want: { status: 'Downloading update: 43%' },
    },
    {
      name: 'progress without a percent',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
        {
          type: 'progress',
          payload: { downloadedBytes: 1, percent: null, stage: 'downloading', totalBytes: null, version: '0.2.0' },
        },
      ],
      want: { status: 'Downloading update...' },
    },
    {
      name: 'installing stage',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
        {
          type: 'progress',
          payload: { downloadedBytes: 2, percent: 100, stage: 'installing', totalBytes: 2, version: '0.2.0' },
        },
      ],
      want: { status: 'Installing update...' },
    },
    {
      name: 'progress while no install is outstanding is ignored',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        {
          type: 'progress',
          payload: { downloadedBytes: 2, percent: 100, stage: 'installing', totalBytes: 2, version: '0.2.0' },
        },
      ],
      want: { status: 'Capture 0.2.0 is ready to install.' },
    },
    {
      name: 'a refused install shows its message and needs two presses again',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
        { type: 'install-failed', error: notAvailable },
      ],
      want: { open: true, installing: false, busy: false, confirming: false, status: notAvailable.message },
    },
    {
      name: 'an install that answers success',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
        { type: 'installed' },
      ],
      want: { busy: false, status: 'Update installed. Restart Capture to use the new version.' },
    },
    {
      name: 'a silent check ending during an install keeps busy, status and confirming',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'check', forced: false },
        { type: 'install-press' },
        { type: 'install-press' },
        { type: 'checked', forced: false, answer: upToDate },
      ],
      want: { answer: upToDate, busy: true, status: 'Preparing update...', installing: true, checking: false },
    },
    {
      name: 'no check starts while an install is outstanding',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'install-press' },
        { type: 'install-press' },
        { type: 'check', forced: true },
      ],
      want: { checking: false, status: 'Preparing update...' },
    },
    {
      name: 'close hides and clears confirming, keeping the answer',
      actions: [{ type: 'checked', forced: false, answer: offer }, { type: 'install-press' }, { type: 'close' }],
      want: { open: false, confirming: false, answer: offer },
    },
    {
      name: 'after close a later offer opens the card again',
      actions: [
        { type: 'checked', forced: false, answer: offer },
        { type: 'close' },
        { type: 'check', forced: false },
        { type: 'checked', forced: false, answer: offer },
      ],
      want: { open: true },
    },
  ];
  it.each(cases)('$name', ({ actions, want }) => {
    const state = run(actions);
    expect({ ...pick(state), answer: state.answer }).toMatchObject(want);
  });
});

describe('the update card triggers', () => {
  afterEach(() => vi.useRealTimers());

  it('checks silently at 15 s and every 360 minutes from the mount, forced on the DOM event', () => {
    vi.useFakeTimers();
    const calls: boolean[] = [];
    const target = new EventTarget();
    const stop = startUpdateChecks((forced) => calls.push(forced), target);
    vi.advanceTimersByTime(14_999);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([false]);
    target.dispatchEvent(new Event(CHECK_UPDATES_EVENT));
    expect(calls).toEqual([false, true]);
    vi.advanceTimersByTime(21_600_000 - 15_000 - 1);
    expect(calls).toEqual([false, true]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([false, true, false]);
    stop();
    vi.advanceTimersByTime(21_600_000 * 2);
    target.dispatchEvent(new Event(CHECK_UPDATES_EVENT));
    expect(calls).toEqual([false, true, false]);
  });
});
