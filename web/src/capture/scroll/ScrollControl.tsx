import { useEffect } from 'preact/hooks';
import { call } from '../../commands/call';
import { errorText } from '../../commands/errorText';
import type { ScrollStatus } from '../../commands/types';
import { useEvents, useMounted, useWindowKeydown } from '../../shell/lifetime';
import { useLiveState } from '../../shell/liveState';

interface ScrollState {
  status: ScrollStatus | null;
  busy: boolean;
  error: string;
}

export function frameCount({ frames, width, height }: ScrollStatus): string {
  return `${frames} frame${frames === 1 ? '' : 's'} · ${width} × ${height} px`;
}

/** Steps a scrolling capture: add a frame per scroll position, then finish or cancel. */
export function ScrollControl() {
  const [state, update, live] = useLiveState<ScrollState>(() => ({ status: null, busy: false, error: '' }));
  const mounted = useMounted();
  const fail = (error: unknown) => {
    if (mounted.current) update({ error: errorText(error), busy: false });
  };

  useEffect(() => {
    call('scroll_capture_status').then((status) => {
      if (mounted.current) update({ status });
    }, fail);
  }, []);

  // A new scrolling capture announces its first frame here: a reused window comes back enabled.
  useEvents({ 'scroll-status': (payload) => update({ status: payload as ScrollStatus, error: '', busy: false }) });

  const addFrame = async () => {
    update({ busy: true, error: '' });
    try {
      const status = await call('scroll_add_frame');
      if (mounted.current) update({ status });
    } catch (error) {
      fail(error);
    } finally {
      if (mounted.current) update({ busy: false });
    }
  };

  // On success busy stays on: the back end hides the window until the next capture.
  const end = (command: 'scroll_finish' | 'scroll_cancel', keepError: boolean) => {
    update(keepError ? { busy: true } : { busy: true, error: '' });
    call(command).catch(fail);
  };

  useWindowKeydown((event) => {
    if (event.key === 'Escape' && !live.current.busy) end('scroll_cancel', true);
  });

  const { status, busy, error } = state;
  return (
    <main class="scroll-control">
      <h1>Scrolling capture</h1>
      {/* The window is 190 px high: an error takes the explanation's place, so three lines of it and the buttons fit. */}
      {!error && <p>Scroll the selected area in the other window, then add a frame. Repeat until you reach the end.</p>}
      {status && <p class="scroll-control-count">{frameCount(status)}</p>}
      {error && (
        <p class="scroll-control-error" role="alert">
          {error}
        </p>
      )}
      <div class="scroll-control-actions">
        <button type="button" disabled={busy} onClick={() => void addFrame()}>
          Add frame
        </button>
        <button type="button" disabled={busy || !status} onClick={() => end('scroll_finish', false)}>
          Finish
        </button>
        <button type="button" disabled={busy} onClick={() => end('scroll_cancel', true)}>
          Cancel
        </button>
      </div>
    </main>
  );
}
