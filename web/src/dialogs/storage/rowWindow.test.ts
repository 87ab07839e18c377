import { describe, expect, it } from 'vitest';
import { nextFocusRow, revealTop, rowOffsets, rowRange } from './rowWindow';

describe('rowOffsets', () => {
  it('uses measured heights and the fallback for rows not seen yet', () => {
    expect(rowOffsets(['a', 'b', 'c'], new Map([['b', 70]]), 50)).toEqual([0, 50, 120, 170]);
    expect(rowOffsets([], new Map(), 50)).toEqual([0]);
  });
});

describe('rowRange', () => {
  const tenRows = rowOffsets([...'abcdefghij'], new Map(), 50); // 0, 50, …, 500
  it.each<[string, number, number, number, { start: number; end: number }]>([
    ['the top of the list', 0, 120, 0, { start: 0, end: 3 }],
    ['a row cut at the top stays', 60, 100, 0, { start: 1, end: 4 }],
    ['a row starting exactly at the bottom edge is out', 0, 100, 0, { start: 0, end: 2 }],
    ['extra rows each side, clamped', 200, 100, 3, { start: 1, end: 9 }],
    ['scrolled past the end shows the last row', 900, 100, 0, { start: 9, end: 10 }],
    ['an empty box still holds one row', 100, 0, 0, { start: 2, end: 3 }],
  ])('%s', (_, top, height, extra, range) => {
    expect(rowRange(tenRows, top, height, extra)).toEqual(range);
  });
  it('holds nothing without rows', () => {
    expect(rowRange([0], 0, 100, 5)).toEqual({ start: 0, end: 0 });
  });
});

describe('revealTop', () => {
  const offsets = [0, 50, 100, 150, 200, 250];
  it.each<[string, number, number, number]>([
    ['a row in view keeps the position', 2, 80, 80],
    ['a row above scrolls up to its top', 0, 80, 0],
    ['a row below scrolls until its bottom shows', 4, 0, 150],
  ])('%s', (_, index, top, expected) => {
    expect(revealTop(offsets, index, top, 100)).toBe(expected);
  });
  it('a row taller than the box shows its top', () => {
    expect(revealTop([0, 300, 600], 1, 0, 100)).toBe(300);
  });
});

describe('nextFocusRow', () => {
  const enabled = (index: number) => index !== 2 && index !== 3;
  it.each<[string, number, boolean, number | null]>([
    ['Tab into the list from before it', -1, false, 0],
    ['Shift+Tab into the list from after it', 6, true, 5],
    ['rows that take no focus are skipped', 1, false, 4],
    ['backwards as well', 4, true, 1],
    ['Tab from the last row leaves the list', 5, false, null],
    ['Shift+Tab from the first row leaves it', 0, true, null],
  ])('%s', (_, from, backwards, expected) => {
    expect(nextFocusRow(6, from, backwards, enabled)).toBe(expected);
  });
});
