import type { StorageItem, StorageUsage } from '../../commands/map/library';
import type { RecordingResult } from '../../commands/map/recording';

const UNITS = ['KB', 'MB', 'GB'] as const;

/** A byte count for people: "1023 B", "1.5 KB", "10 KB", at most GB. */
export function formatByteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Halfway goes up (toFixed would round 0.05 steps by their binary value).
  const text = value < 10 ? (Math.round(value * 10) / 10).toFixed(1) : String(Math.round(value));
  return `${text} ${UNITS[unit]}`;
}

// The options toLocaleString() uses by default; one formatter for every row,
// since building one per call costs far more than the formatting itself.
const DATE_TIME = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

/** A creation time as the page's default locale writes it. */
export const dateText = (createdAt: number): string => DATE_TIME.format(createdAt);

export function summaryText(usage: StorageUsage): string {
  const base =
    `${formatByteSize(usage.totalBytes)} total · ${usage.captures.length} captures · ` +
    `${formatByteSize(usage.projectBytes)} editable projects`;
  return usage.recordingCount === 0
    ? base
    : `${base} · ${usage.recordingCount} recordings (${formatByteSize(usage.recordingBytes)})`;
}

export function captureLine(item: StorageItem): string {
  return (
    `${item.record.width} × ${item.record.height} · ${formatByteSize(item.bytes)}` +
    (item.hidden ? ' · Removed from Recents' : '') +
    (item.hasProject ? ' · Editable' : '')
  );
}

/** The second line of a capture others' projects use; null when none does. */
export function referenceLine(item: StorageItem): string | null {
  const count = item.referencedBy.length;
  if (count === 0) return null;
  return `Used by ${count} editable project${count === 1 ? '' : 's'}`;
}

/** A recording's line; a length that could not be measured is left out. */
export function recordingLine(recording: RecordingResult): string {
  const seconds =
    typeof recording.durationSeconds === 'number' && Number.isFinite(recording.durationSeconds)
      ? ` · ${recording.durationSeconds.toFixed(1)} s`
      : '';
  return `${recording.format.toUpperCase()} recording · ${recording.width} × ${recording.height}${seconds}`;
}

export const confirmDeleteCapture = (item: StorageItem): string =>
  `Permanently delete the capture from ${dateText(item.record.createdAt)}? This removes its original image ` +
  `and preview${item.hasProject ? ', plus its editable project' : ''}. This cannot be undone.`;

export const CONFIRM_DELETE_RECORDING = 'Permanently delete this recording? This cannot be undone.';

export const CONFIRM_REMOVE_ALL =
  'Permanently remove all stored captures, editable projects, added image assets, and recordings? ' +
  'Your preferences will stay saved. This cannot be undone.';
