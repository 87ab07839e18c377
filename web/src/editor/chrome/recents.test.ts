import { describe, expect, it } from 'vitest';
import type { RecordingResult } from '../../commands/map/recording';
import type { CaptureRecord } from '../../commands/types';
import { captureTitle, isDrag, mergeRecents, recordingLine, recordingTitle } from './recents';

const capture = (id: string, createdAt: number): CaptureRecord => ({
  id,
  path: `/c/${id}.png`,
  thumbnailPath: `/c/${id}-preview.png`,
  width: 10,
  height: 10,
  createdAt,
});
const recording = (id: string, createdAt: number, durationSeconds: number | null = 2.25): RecordingResult => ({
  id,
  path: `/r/${id}.mp4`,
  thumbnailPath: `/r/${id}.png`,
  format: 'gif',
  durationSeconds,
  width: 10,
  height: 10,
  createdAt,
});

describe('Recents', () => {
  it('merges newest first, captures before recordings at equal times, each list in its order', () => {
    const merged = mergeRecents(
      [capture('c1', 5), capture('c2', 3), capture('c3', 3)],
      [recording('r1', 9), recording('r2', 3), recording('r3', 1)],
    );
    expect(merged.map((e) => (e.kind === 'capture' ? e.record.id : e.recording.id))).toEqual([
      'r1',
      'c1',
      'c2',
      'c3',
      'r2',
      'r3',
    ]);
  });

  it('calls only the very first entry "Latest capture"; a recording on top leaves none', () => {
    const withCaptureFirst = mergeRecents([capture('a', 2), capture('b', 1)], []);
    expect(withCaptureFirst.map((e) => captureTitle(withCaptureFirst, e))).toEqual(['Latest capture', 'Screenshot']);
    const withRecordingFirst = mergeRecents([capture('a', 2)], [recording('r', 3)]);
    expect(captureTitle(withRecordingFirst, withRecordingFirst[1]!)).toBe('Screenshot');
  });

  it.each<[number | null, RegExp]>([
    [2.25, /^\d\d:\d\d · 2\.3 s$/],
    [0, /^\d\d:\d\d · 0\.0 s$/],
    [null, /^\d\d:\d\d$/],
    [Number.NaN, /^\d\d:\d\d$/],
  ])('a recording of %s seconds reads like %s', (seconds, pattern) => {
    expect(recordingLine(recording('r', 0, seconds))).toMatch(pattern);
    expect(recordingTitle(recording('r', 0, seconds))).toBe('GIF recording');
  });

  it.each([
    [5, 0, false],
    [3, 4, false],
    [4, 4, true],
    [0, -6, true],
  ])('a move of (%i, %i) is a drag: %s', (dx, dy, drag) => {
    expect(isDrag(dx, dy)).toBe(drag);
  });
});
