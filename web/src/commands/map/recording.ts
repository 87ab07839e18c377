// Commands of screen recording: the recordings library, starting and stopping,
// status and capabilities.

export type RecordingFormat = 'mp4' | 'gif';
export type RecordingMode = 'region' | 'window' | 'screen';

export interface RecordingResult {
  id: string;
  path: string;
  thumbnailPath: string;
  format: RecordingFormat;
  /** Null only for a duration that was not finite. */
  durationSeconds: number | null;
  width: number;
  height: number;
  createdAt: number;
}

export interface RecordingOptions {
  format: RecordingFormat;
  fps: 10 | 15 | 30 | 60;
  /** 0: the original size (up to 4K). */
  maxWidth: 0 | 960 | 1280 | 1920 | 3840;
  showCursor: boolean;
}

export interface RecordingStatus {
  active: boolean;
  sessionId: string | null;
  /** What the running session records; null without one. */
  mode: RecordingMode | null;
  stopping: boolean;
  /** Seconds since the countdown ended, with fractions; 0 before. */
  elapsedSeconds: number;
  result: RecordingResult | null;
}

export interface RecordingCapabilities {
  wayland: boolean;
  regionAvailable: boolean;
  cursorAvailable: boolean;
}

type NoArgs = Record<string, never>;

export interface RecordingCommandMap {
  list_recordings: { args: NoArgs; result: RecordingResult[] };
  list_recent_recordings: { args: NoArgs; result: RecordingResult[] };
  remove_recent_recording: { args: { id: string }; result: null };
  delete_recording: { args: { id: string }; result: null };
  copy_recording_path: { args: { id: string }; result: null };
  start_recording: {
    args: { mode: RecordingMode; sourceId: number | null; options: RecordingOptions };
    result: null;
  };
  stop_recording: { args: NoArgs; result: null };
  cancel_recording: { args: NoArgs; result: null };
  recording_status: { args: NoArgs; result: RecordingStatus };
  recording_capabilities: { args: NoArgs; result: RecordingCapabilities };
  /** The saved path, or null when the dialog was cancelled. */
  save_recording_as: { args: { id: string }; result: string | null };
}
