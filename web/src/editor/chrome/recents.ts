import type { RecordingResult } from '../../commands/map/recording';
import type { CaptureRecord } from '../../commands/types';

export type RecentEntry =
  | { kind: 'capture'; createdAt: number; record: CaptureRecord }
  | { kind: 'recording'; createdAt: number; recording: RecordingResult };

/** One list, newest first; at equal times captures come before recordings. */
export function mergeRecents(captures: CaptureRecord[], recordings: RecordingResult[]): RecentEntry[] {
  const entries: RecentEntry[] = [
    ...captures.map((record) => ({ kind: 'capture' as const, createdAt: record.createdAt, record })),
    ...recordings.map((recording) => ({ kind: 'recording' as const, createdAt: recording.createdAt, recording })),
  ];
  // Array sort is stable, so each list keeps its own order among equal times.
  return entries.sort((a, b) => b.createdAt - a.createdAt || (a.kind === b.kind ? 0 : a.kind === 'capture' ? -1 : 1));
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as hh:mm, or hh:mm:ss. */
export function clockText(createdAt: number, seconds = false): string {
  const d = new Date(createdAt);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return seconds ? `${hm}:${two(d.getSeconds())}` : hm;
}

export function captureTitle(entries: RecentEntry[], entry: RecentEntry): string {
  return entries[0] === entry ? 'Latest capture' : 'Screenshot';
}

export const captureLine = (record: CaptureRecord) =>
  `${clockText(record.createdAt)} · ${record.width} × ${record.height}`;

export const recordingTitle = (recording: RecordingResult) => `${recording.format.toUpperCase()} recording`;

/** A recording whose length is unknown shows its time only. */
export function recordingLine(recording: RecordingResult): string {
  const time = clockText(recording.createdAt);
  const seconds = recording.durationSeconds;
  return typeof seconds === 'number' && Number.isFinite(seconds) ? `${time} · ${seconds.toFixed(1)} s` : time;
}

/** The Recents gesture turns into a drag past this distance. */
export const DRAG_THRESHOLD = 5;
export const isDrag = (dx: number, dy: number) => Math.hypot(dx, dy) > DRAG_THRESHOLD;
