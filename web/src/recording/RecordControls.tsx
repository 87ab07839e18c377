import { Circle, Square } from 'lucide-preact';
import { useEffect } from 'preact/hooks';
import { call } from '../commands/call';
import { errorText } from '../commands/errorText';
import { useEvents, useMounted } from '../shell/lifetime';
import { useLiveState } from '../shell/liveState';
import { controlsReducer, formatElapsed, initialControls, type ControlsEvent } from './controlsState';

const POLL_MS = 500;

/** The floating controls of a running recording: its time and Stop. */
export function RecordControls() {
  const [state, update, live] = useLiveState(initialControls);
  const mounted = useMounted();
  const dispatch = (event: ControlsEvent) => {
    if (mounted.current) update(controlsReducer(live.current, event));
  };

  useEvents({ 'record-controls-reset': () => dispatch({ type: 'reset' }) });

  // Polls for the life of the page, also while the window is hidden between recordings.
  useEffect(() => {
    const poll = () =>
      call('recording_status').then(
        (status) => dispatch({ type: 'poll', status }),
        (error) => dispatch({ type: 'poll-failed', message: errorText(error) }),
      );
    void poll();
    const timer = window.setInterval(() => void poll(), POLL_MS);
    return () => window.clearInterval(timer);
  }, []);

  async function stop() {
    if (live.current.stopUnderWay) return;
    dispatch({ type: 'stop-pressed' });
    try {
      await call('stop_recording');
      dispatch({ type: 'stop-done' });
    } catch (error) {
      dispatch({ type: 'stop-failed', message: errorText(error) });
    }
  }

  return (
    <main class="recording-controls">
      <div class="recording-control-row">
        <span class="recording-control-status">
          <Circle size={10} fill="currentColor" />
          <span>{state.stopping ? 'Saving…' : 'Recording'}</span>
          <time>{formatElapsed(state.elapsed)}</time>
        </span>
        <button type="button" disabled={state.stopping} onClick={() => void stop()}>
          <Square size={12} fill="currentColor" />
          {state.stopping ? 'Stopping…' : 'Stop'}
        </button>
      </div>
      {state.error ? (
        <small role="alert" class="alert" title={state.error}>
          {state.error}
        </small>
      ) : (
        <small>Ctrl + Alt + Shift + R to stop</small>
      )}
    </main>
  );
}
