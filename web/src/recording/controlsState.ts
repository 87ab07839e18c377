// The recording controls' state: what the polls, the reset event and this
// page's own stop request do to it. A new session id clears everything a
// previous recording left, so a reused window never inherits an old stop.
import type { RecordingStatus } from '../commands/map/recording';

export interface ControlsState {
  elapsed: number;
  stopping: boolean;
  error: string;
  stopUnderWay: boolean;
  /** undefined until the first poll: null is a session id of its own. */
  sessionId: string | null | undefined;
}

export function initialControls(): ControlsState {
  return { elapsed: 0, stopping: false, error: '', stopUnderWay: false, sessionId: undefined };
}

export type ControlsEvent =
  | { type: 'poll'; status: RecordingStatus }
  | { type: 'poll-failed'; message: string }
  | { type: 'reset' }
  | { type: 'stop-pressed' }
  | { type: 'stop-done' }
  | { type: 'stop-failed'; message: string };

export function controlsReducer(s: ControlsState, event: ControlsEvent): ControlsState {
  switch (event.type) {
    case 'poll': {
      const { sessionId, stopping, elapsedSeconds } = event.status;
      if (sessionId !== s.sessionId) {
        return { ...s, sessionId, stopUnderWay: false, error: '', stopping, elapsed: elapsedSeconds };
      }
      return { ...s, stopping: s.stopUnderWay ? s.stopping : stopping, elapsed: elapsedSeconds };
    }
    case 'poll-failed':
      return { ...s, error: event.message };
    case 'reset':
      return { ...s, stopUnderWay: false, stopping: false, elapsed: 0, error: '' };
    case 'stop-pressed':
      return s.stopUnderWay ? s : { ...s, stopUnderWay: true, stopping: true, error: '' };
    case 'stop-done':
      return { ...s, stopUnderWay: false };
    case 'stop-failed':
      return { ...s, stopUnderWay: false, stopping: false, error: event.message };
  }
}

/** Minutes and seconds of whole elapsed seconds: 75.9 → "01:15"; negative → "00:00". */
export function formatElapsed(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(t / 60))}:${two(t % 60)}`;
}
