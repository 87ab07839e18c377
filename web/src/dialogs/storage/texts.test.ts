import { describe, expect, it } from 'vitest';
import type { StorageItem, StorageUsage } from '../../commands/map/library';
import type { RecordingResult } from '../../commands/map/recording';
import { captureLine, dateText, formatByteSize, recordingLine, referenceLine, summaryText } from './texts';

describe('formatByteSize', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1126, '1.1 KB'], // 1.0996…
    [1280, '1.3 KB'], // 1.25: halfway goes up
    [10_239, '10.0 KB'],
    [10_240, '10 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [15.5 * 1024 * 1024, '16 MB'],
    [1024 ** 3, '1.0 GB'],
    [5 * 1024 ** 4, '5120 GB'], // no unit above GB
  ])('%d → %s', (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});

const item = (over: Partial<StorageItem> = {}): StorageItem => ({
  record: { id: 'a', path: '/c/a.png', thumbnailPath: '/c/a-preview.png', width: 800, height: 600, createdAt: 0 },
  hidden: false,
  bytes: 2048,
  hasProject: false,
  referencedBy: [],
  ...over,
});

const usage = (over: Partial<StorageUsage> = {}): StorageUsage => ({
  captures: [],
  captureBytes: 0,
  projectBytes: 0,
  assetBytes: 0,
  recordingBytes: 0,
  recordingCount: 0,
  totalBytes: 0,
  folder: '/c',
  ...over,
});

describe('storage texts', () => {
  it.each<[string, StorageUsage, string]>([
    ['empty library', usage(), '0 B total · 0 captures · 0 B editable projects'],
    [
      'one capture keeps the plural',
      usage({ captures: [item()], totalBytes: 2048 }),
      '2.0 KB total · 1 captures · 0 B editable projects',
    ],
    [
      'recordings appended',
      usage({ totalBytes: 5 * 1024 * 1024, projectBytes: 512, recordingCount: 2, recordingBytes: 3 * 1024 * 1024 }),
      '5.0 MB total · 0 captures · 512 B editable projects · 2 recordings (3.0 MB)',
    ],
  ])('summary: %s', (_, value, text) => {
    expect(summaryText(value)).toBe(text);
  });

  it.each<[string, StorageItem, string, string | null]>([
    ['plain', item(), '800 × 600 · 2.0 KB', null],
    [
      'hidden and editable',
      item({ hidden: true, hasProject: true }),
      '800 × 600 · 2.0 KB · Removed from Recents · Editable',
      null,
    ],
    ['one reference', item({ referencedBy: ['b'] }), '800 × 600 · 2.0 KB', 'Used by 1 editable project'],
    ['three references', item({ referencedBy: ['b', 'c', 'd'] }), '800 × 600 · 2.0 KB', 'Used by 3 editable projects'],
  ])('capture row: %s', (_, value, line, reference) => {
    expect(captureLine(value)).toBe(line);
    expect(referenceLine(value)).toBe(reference);
  });

  const recording = (durationSeconds: number | null): RecordingResult => ({
    id: 'r',
    path: '/r/r.mp4',
    thumbnailPath: '/r/r.png',
    format: 'mp4',
    durationSeconds,
    width: 1280,
    height: 720,
    createdAt: 0,
  });

  it.each<[string, RecordingResult, string]>([
    ['with a length', recording(4.25), 'MP4 recording · 1280 × 720 · 4.3 s'],
    ['gif', { ...recording(12), format: 'gif' }, 'GIF recording · 1280 × 720 · 12.0 s'],
    // A length that could not be measured is left out instead of failing the whole panel.
    ['without a length', recording(null), 'MP4 recording · 1280 × 720'],
  ])('recording row: %s', (_, value, line) => {
    expect(recordingLine(value)).toBe(line);
  });
});

describe('dateText', () => {
  it.each([0, 1_765_000_000_000, Date.UTC(2026, 11, 31, 23, 59, 59)])('%d reads as toLocaleString()', (at) => {
    expect(dateText(at)).toBe(new Date(at).toLocaleString());
  });
});
