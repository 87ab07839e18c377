import { AppWindow, Circle, Download, Monitor, MousePointer2, Square, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { bridge } from '../bridge';
import { BackendCommands } from '../commands/backend';
import { call } from '../commands/call';
import { errorText } from '../commands/errorText';
import type { RecordingFormat, RecordingMode, RecordingResult } from '../commands/map/recording';
import { useEvents, useMounted } from '../shell/lifetime';
import { useLiveState } from '../shell/liveState';
import { closesOnBackdropPress } from '../dialogs/settings/focus';
import { formatElapsed } from './controlsState';
import {
  FRAME_RATES,
  SIZES,
  canStart,
  clampPanel,
  firstSource,
  fpsDisabled,
  historyLine,
  initialPanel,
  panelReducer,
  resultLine,
  sizeDisabled,
  startOptions,
  withFormat,
  type FrameRate,
  type PanelEvent,
  type SizeChoice,
} from './panelState';

export interface RecorderPanelProps {
  open: boolean;
  onClose: () => void;
  /** Runs, and is awaited, just before the panel asks the back end to record. */
  beforeStart?: () => Promise<void>;
  setupOnly?: boolean;
  floating?: boolean;
  recordingId?: string;
}

const POLL_MS = 1000;

const MODES: { mode: RecordingMode; label: string; icon: typeof Monitor }[] = [
  { mode: 'region', label: 'Region', icon: MousePointer2 },
  { mode: 'window', label: 'Window', icon: AppWindow },
  { mode: 'screen', label: 'Display', icon: Monitor },
];

interface Move {
  pointer: { x: number; y: number };
  rect: { left: number; top: number; width: number; height: number };
}

/** Sets up a screen recording, follows it and handles its result. */
export function RecorderPanel({
  open,
  onClose,
  beforeStart,
  setupOnly = false,
  floating = false,
  recordingId,
}: RecorderPanelProps) {
  const [state, update, live] = useLiveState(initialPanel);
  const mounted = useMounted();
  const panel = useRef<HTMLElement>(null);
  const move = useRef<Move | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  // Numbers the source loads: an answer for an older mode or opening is dropped.
  const sourceLoads = useRef(0);

  const dispatch = (event: PanelEvent) => {
    if (mounted.current) update(panelReducer(live.current, event));
  };
  const fail = (error: unknown) => dispatch({ type: 'failed', message: errorText(error) });

  useEvents({
    'recording-started': () => dispatch({ type: 'recording-started' }),
    'recording-finished': (payload) =>
      dispatch({ type: 'recording-finished', result: payload as RecordingResult, announce: !setupOnly }),
    'recording-error': (payload) => dispatch({ type: 'recording-error', message: String(payload) }),
    'recording-warning': (payload) => dispatch({ type: 'recording-warning', message: String(payload) }),
    'recording-cancelled': () => dispatch({ type: 'recording-cancelled' }),
    'storage-cleared': () => dispatch({ type: 'storage-cleared' }),
  });

  // Opening reloads the status, the capabilities and the history, all at once.
  useEffect(() => {
    if (!open) return;
    const keepResult = recordingId !== undefined;
    call('recording_status').then(
      (status) => dispatch({ type: 'opened-status', status, keepResult, followMode: !setupOnly }),
      fail,
    );
    call('recording_capabilities').then((capabilities) => dispatch({ type: 'capabilities', capabilities }), fail);
    call('list_recordings').then((history) => dispatch({ type: 'opened-history', history, recordingId }), fail);
  }, [open, recordingId]);

  // Sources of the chosen kind, at opening and at each change of mode.
  useEffect(() => {
    const n = ++sourceLoads.current;
    if (!open || state.mode === 'region') return;
    const mode = state.mode;
    BackendCommands.sources().then(
      (sources) => {
        if (mounted.current && n === sourceLoads.current) update({ sources, source: firstSource(sources, mode) });
      },
      (error) => {
        if (n === sourceLoads.current) fail(error);
      },
    );
  }, [open, state.mode]);

  // The poll runs while a recording does, whether the panel is open or not.
  useEffect(() => {
    if (!state.recording) return;
    const timer = window.setInterval(() => {
      call('recording_status').then((status) => dispatch({ type: 'poll', status, followMode: !setupOnly }), fail);
    }, POLL_MS);
    return () => window.clearInterval(timer);
  }, [state.recording]);

  async function start() {
    if (!canStart(live.current)) return;
    dispatch({ type: 'start-requested' });
    const { mode, source } = live.current;
    try {
      if (beforeStart) await beforeStart();
      await call('start_recording', { mode, sourceId: source, options: startOptions(live.current) });
    } catch (error) {
      dispatch({ type: 'start-failed', message: errorText(error) });
    } finally {
      dispatch({ type: 'start-settled' });
    }
  }

  const stop = () => void call('stop_recording').catch(fail);
  const cancel = () => void call('cancel_recording').catch(fail);

  async function saveAs(result: RecordingResult) {
    try {
      const path = await call('save_recording_as', { id: result.id });
      if (path !== null) dispatch({ type: 'notice', message: `Saved to ${path}` });
    } catch (error) {
      fail(error);
    }
  }

  async function copyPath(result: RecordingResult) {
    try {
      await call('copy_recording_path', { id: result.id });
      dispatch({ type: 'notice', message: 'File path copied.' });
    } catch (error) {
      fail(error);
    }
  }

  function drag(event: DragEvent, result: RecordingResult) {
    event.preventDefault();
    bridge()
      .startDrag([result.path], result.thumbnailPath)
      .catch((error: unknown) => dispatch({ type: 'failed', message: `Drag failed: ${errorText(error)}` }));
  }

  async function remove(id: string) {
    if (!window.confirm('Permanently delete this recording file?')) return;
    try {
      await call('delete_recording', { id });
      dispatch({ type: 'deleted', id });
    } catch (error) {
      fail(error);
    }
  }

  function startMove(event: PointerEvent) {
    if (!floating || event.button !== 0 || !panel.current) return;
    if ((event.target as Element | null)?.closest('button')) return;
    const box = panel.current.getBoundingClientRect();
    move.current = {
      pointer: { x: event.clientX, y: event.clientY },
      rect: { left: box.left, top: box.top, width: box.width, height: box.height },
    };
    (event.currentTarget as Element).setPointerCapture(event.pointerId);
    event.preventDefault();
    event.stopPropagation();
  }

  function moveTo(event: PointerEvent) {
    const current = move.current;
    if (!current) return;
    event.stopPropagation();
    const { rect, pointer } = current;
    setPosition(
      clampPanel(rect.left + event.clientX - pointer.x, rect.top + event.clientY - pointer.y, rect, {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  }

  const endMove = () => {
    move.current = null;
  };

  if (!open) return null;

  const busy = state.recording || state.selecting;
  const { result } = state;
  const placed =
    floating && position ? { left: `${position.left}px`, top: `${position.top}px`, transform: 'none' } : undefined;
  return (
    <div
      class={floating ? 'recorder-backdrop recorder-floating' : 'recorder-backdrop'}
      onPointerDown={closesOnBackdropPress(onClose)}
    >
      <section
        ref={panel}
        class={result && !setupOnly && !busy ? 'recorder-panel has-result' : 'recorder-panel'}
        role="dialog"
        aria-modal="true"
        aria-label="Record screen"
        style={placed}
      >
        <header
          class="recorder-header"
          onPointerDown={startMove}
          onPointerMove={moveTo}
          onPointerUp={endMove}
          onLostPointerCapture={endMove}
        >
          <div>
            {!floating && <small>CAPTURE MOTION</small>}
            <h2>Record screen</h2>
          </div>
          <button type="button" class="recorder-close" aria-label="Close recorder" onClick={onClose}>
            <X size={19} />
          </button>
        </header>
        <div class="recorder-content">
          {state.error && (
            <p class="recorder-error" role="alert">
              {state.error}
            </p>
          )}
          {state.notice && (
            <p class="recorder-notice" role="status">
              {state.notice}
            </p>
          )}
          {!busy && (
            <div class="recorder-settings">
              <label>Capture</label>
              <div class="recorder-modes">
                {MODES.map(({ mode, label, icon: Icon }) => (
                  <button
                    type="button"
                    key={mode}
                    class={state.mode === mode ? 'active' : undefined}
                    disabled={mode === 'region' && !state.regionAvailable}
                    onClick={() => update({ mode })}
                  >
                    <Icon size={16} />
                    {label}
                  </button>
                ))}
              </div>
              {state.mode !== 'region' && (
                <label>
                  Source
                  <select
                    value={state.source === null ? '' : String(state.source)}
                    onChange={(event) => update({ source: Number((event.target as HTMLSelectElement).value) })}
                  >
                    {state.source === null && <option value="" />}
                    {state.sources
                      .filter((source) => source.kind === state.mode)
                      .map((source) => (
                        <option key={source.id} value={String(source.id)}>
                          {source.name}
                        </option>
                      ))}
                  </select>
                </label>
              )}
              <div class="recorder-options">
                <label>
                  Format
                  <select
                    value={state.format}
                    onChange={(event) =>
                      update(withFormat(live.current, (event.target as HTMLSelectElement).value as RecordingFormat))
                    }
                  >
                    <option value="mp4">MP4 video</option>
                    <option value="gif">GIF animation</option>
                  </select>
                </label>
                <label>
                  Frame rate
                  <select
                    value={String(state.fps)}
                    onChange={(event) =>
                      update({ fps: Number((event.target as HTMLSelectElement).value) as FrameRate })
                    }
                  >
                    {FRAME_RATES.map(({ value, label }) => (
                      <option key={value} value={String(value)} disabled={fpsDisabled(state.format, value)}>
                        {label}
                      </option>
                    ))}
                  </select>
                </label>
                <label>
                  Size
                  <select
                    value={String(state.size)}
                    onChange={(event) =>
                      update({ size: Number((event.target as HTMLSelectElement).value) as SizeChoice })
                    }
                  >
                    {SIZES.map(({ value, label }) => (
                      <option key={value} value={String(value)} disabled={sizeDisabled(state.format, value)}>
                        {label}
                      </option>
                    ))}
                  </select>
                </label>
              </div>
              <label class="recorder-cursor">
                <input
                  type="checkbox"
                  checked={state.showCursor}
                  disabled={!state.cursorAvailable}
                  onChange={(event) => update({ showCursor: (event.target as HTMLInputElement).checked })}
                />{' '}
                Show cursor in recording
                {!state.cursorAvailable && <small>Currently available on Windows</small>}
              </label>
              <p class="recorder-help">
                Silent recording · up to 2 minutes. Stop with the floating recording control or Ctrl+Alt+Shift+R.
              </p>
              <button type="button" class="recorder-start" disabled={state.starting} onClick={() => void start()}>
                <Circle size={15} fill="currentColor" />
                {state.starting ? 'Preparing…' : 'Start recording'}
              </button>
            </div>
          )}
          {busy && (
            <div class="recorder-active">
              <p class="recorder-live">
                <Circle size={11} fill="currentColor" />
                {state.selecting ? 'Select your recording region' : 'Recording'}
              </p>
              <strong>{formatElapsed(state.elapsed)}</strong>
              <p>Use the floating Stop button or Ctrl+Alt+Shift+R while the editor is hidden.</p>
              <div class="recorder-buttons">
                <button type="button" disabled={state.selecting} onClick={stop}>
                  <Square size={14} fill="currentColor" />
                  Stop
                </button>
                <button type="button" disabled={state.selecting} onClick={cancel}>
                  Cancel
                </button>
              </div>
            </div>
          )}
          {!setupOnly && result && !busy && (
            <div class="recorder-result">
              <h3>Recording preview</h3>
              {result.format === 'mp4' ? (
                <video key={result.id} src={bridge().mediaUrl(result.path)} controls preload="metadata" />
              ) : (
                <img key={result.id} src={bridge().fileUrl(result.path)} alt="Recorded GIF preview" />
              )}
              <p>{resultLine(result)}</p>
              <div class="recorder-buttons">
                <button type="button" class="recorder-start" onClick={() => void saveAs(result)}>
                  <Download size={15} />
                  Save as…
                </button>
                <button type="button" onClick={() => void copyPath(result)}>
                  Copy file path
                </button>
                <button type="button" draggable onDragStart={(event) => drag(event, result)}>
                  Drag file
                </button>
              </div>
            </div>
          )}
          {!setupOnly && state.history.length > 0 && !busy && (
            <div class="recorder-history">
              <h3>Recordings</h3>
              {state.history.map((item) => (
                <div class="recorder-history-row" key={item.id}>
                  <button type="button" onClick={() => update({ result: item })}>
                    {historyLine(item)}
                  </button>
                  <button
                    type="button"
                    aria-label="Delete recording"
                    title="Permanently delete recording"
                    onClick={() => void remove(item.id)}
                  >
                    <X size={13} />
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      </section>
    </div>
  );
}
