// The recorder panel's state and its transitions, as pure functions: the
// panel component makes the calls and feeds their answers and the recording
// events in here.
import type { CaptureSource } from '../commands/types';
import type {
  RecordingCapabilities,
  RecordingFormat,
  RecordingMode,
  RecordingOptions,
  RecordingResult,
  RecordingStatus,
} from '../commands/map/recording';

export type FrameRate = RecordingOptions['fps'];
export type SizeChoice = 0 | 960 | 1280 | 1920;

export interface PanelState {
  mode: RecordingMode;
  regionAvailable: boolean;
  cursorAvailable: boolean;
  sources: CaptureSource[];
  source: number | null;
  format: RecordingFormat;
  fps: FrameRate;
  size: SizeChoice;
  showCursor: boolean;
  recording: boolean;
  starting: boolean;
  selecting: boolean;
  elapsed: number;
  result: RecordingResult | null;
  history: RecordingResult[];
  error: string;
  notice: string;
}

export function initialPanel(): PanelState {
  return {
    mode: 'region',
    regionAvailable: true,
    cursorAvailable: false,
    sources: [],
    source: null,
    format: 'mp4',
    fps: 30,
    size: 0,
    showCursor: false,
    recording: false,
    starting: false,
    selecting: false,
    elapsed: 0,
    result: null,
    history: [],
    error: '',
    notice: '',
  };
}

export const FRAME_RATES: { value: FrameRate; label: string }[] = [
  { value: 10, label: '10 fps' },
  { value: 15, label: '15 fps' },
  { value: 30, label: '30 fps' },
  { value: 60, label: '60 fps' },
];

export const SIZES: { value: SizeChoice; label: string }[] = [
  { value: 0, label: 'Original (up to 4K)' },
  { value: 960, label: 'Up to 960 px' },
  { value: 1280, label: 'Up to 1280 px' },
  { value: 1920, label: 'Up to 1920 px' },
];

/** GIF animations are kept small: no 60 fps and nothing wider than 960 px. */
export const fpsDisabled = (format: RecordingFormat, fps: FrameRate) => format === 'gif' && fps === 60;
export const sizeDisabled = (format: RecordingFormat, size: SizeChoice) => format === 'gif' && size !== 960;

/** A format change brings its own size and frame rate with it. */
export function withFormat(state: PanelState, format: RecordingFormat): PanelState {
  return format === 'gif' ? { ...state, format, size: 960, fps: 15 } : { ...state, format, size: 0, fps: 30 };
}

/** The options a start sends: the cursor only when it can be drawn. */
export function startOptions(state: PanelState): RecordingOptions {
  return {
    format: state.format,
    fps: state.fps,
    maxWidth: state.size,
    showCursor: state.showCursor && state.cursorAvailable,
  };
}

/** The first source of the mode's kind, or none. */
export function firstSource(sources: CaptureSource[], mode: RecordingMode): number | null {
  return sources.find((source) => source.kind === mode)?.id ?? null;
}

export type PanelEvent =
  | { type: 'recording-started' }
  /** `announce` false: the form shows no result, so it says nothing of one to save. */
  | { type: 'recording-finished'; result: RecordingResult; announce?: boolean }
  | { type: 'recording-error'; message: string }
  | { type: 'recording-warning'; message: string }
  | { type: 'recording-cancelled' }
  | { type: 'storage-cleared' }
  /**
   * The status answer when the panel opens; a `recordingId` of the opener keeps its own result.
   * `followMode` false (the setup-only form): the running session's mode does not become the panel's.
   */
  | { type: 'opened-status'; status: RecordingStatus; keepResult: boolean; followMode?: boolean }
  | { type: 'opened-history'; history: RecordingResult[]; recordingId?: string }
  | { type: 'capabilities'; capabilities: RecordingCapabilities }
  | { type: 'poll'; status: RecordingStatus; followMode?: boolean }
  | { type: 'start-requested' }
  | { type: 'start-failed'; message: string }
  | { type: 'start-settled' }
  | { type: 'deleted'; id: string }
  | { type: 'failed'; message: string }
  | { type: 'notice'; message: string };

/**
 * The panel shows the mode of the recording under way, also when the other
 * form (the selection window's) started it: that one knows its own mode, and
 * only the back end tells it to this one.
 */
function sessionMode(s: PanelState, status: RecordingStatus, follow = true): RecordingMode {
  return follow && status.active && status.mode ? status.mode : s.mode;
}

export function panelReducer(s: PanelState, event: PanelEvent): PanelState {
  switch (event.type) {
    case 'recording-started':
      return { ...s, recording: true, selecting: false, result: null, error: '' };
    case 'recording-finished':
      return {
        ...s,
        recording: false,
        selecting: false,
        result: event.result,
        history: [event.result, ...s.history.filter((item) => item.id !== event.result.id)],
        notice: event.announce === false ? s.notice : 'Recording ready to save.',
      };
    case 'recording-error':
      return { ...s, recording: false, selecting: false, error: event.message };
    case 'recording-warning':
      return { ...s, notice: event.message };
    case 'recording-cancelled':
      return { ...s, recording: false, selecting: false, notice: 'Recording cancelled.' };
    case 'storage-cleared':
      return { ...s, result: null, history: [], notice: '', error: '' };
    case 'opened-status':
      return {
        ...s,
        mode: sessionMode(s, event.status, event.followMode),
        recording: event.status.active,
        elapsed: event.status.elapsedSeconds,
        result: event.keepResult ? s.result : event.status.result,
      };
    case 'opened-history': {
      const next = { ...s, history: event.history };
      if (event.recordingId === undefined) return next;
      return { ...next, result: event.history.find((item) => item.id === event.recordingId) ?? null };
    }
    case 'capabilities':
      return {
        ...s,
        regionAvailable: event.capabilities.regionAvailable,
        cursorAvailable: event.capabilities.cursorAvailable,
      };
    case 'poll':
      return {
        ...s,
        mode: sessionMode(s, event.status, event.followMode),
        recording: event.status.active,
        elapsed: event.status.elapsedSeconds,
        result: event.status.result ?? s.result,
      };
    case 'start-requested':
      return { ...s, error: '', notice: '', starting: true, selecting: s.mode === 'region' };
    case 'start-failed':
      return { ...s, selecting: false, error: event.message };
    case 'start-settled':
      return { ...s, starting: false };
    case 'deleted':
      return {
        ...s,
        history: s.history.filter((item) => item.id !== event.id),
        result: s.result?.id === event.id ? null : s.result,
        notice: 'Recording deleted.',
      };
    case 'failed':
      return { ...s, error: event.message };
    case 'notice':
      return { ...s, notice: event.message };
  }
}

/** The panel may start only from its settings. */
export const canStart = (s: PanelState) => !s.starting && !s.recording && !s.selecting;

/** "{width} × {height} · {seconds} s · {FORMAT}" with seconds to one decimal. */
export function seconds(result: RecordingResult): string {
  return result.durationSeconds === null ? '–' : result.durationSeconds.toFixed(1);
}

export function resultLine(result: RecordingResult): string {
  return `${result.width} × ${result.height} · ${seconds(result)} s · ${result.format.toUpperCase()}`;
}

export function historyLine(result: RecordingResult): string {
  return `${result.format.toUpperCase()} · ${seconds(result)} s · ${result.width} × ${result.height}`;
}

/**
 * Where a moved floating panel goes: 8 px from every window edge at least,
 * and 8 px from the left and top when the window is too small for both.
 */
export function clampPanel(
  left: number,
  top: number,
  panel: { width: number; height: number },
  window: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(window.width - panel.width - 8, left)),
    top: Math.max(8, Math.min(window.height - panel.height - 8, top)),
  };
}
