import { describe, expect, it } from 'vitest';
import { clampCrop, cropDrag, cropFromPoints, scaleOutputSize, type CropHandle } from './crop';

const square100 = { x: 0, y: 0, width: 100, height: 100 };
const large = { x: -10000, y: -10000, width: 20000, height: 20000 };

describe('clampCrop', () => {
  it.each([
    [{ x: -5, y: -5, width: 50, height: 50 }, square100, { x: 0, y: 0, width: 50, height: 50 }],
    [{ x: 90, y: 0, width: 50, height: 50 }, square100, { x: 90, y: 0, width: 10, height: 50 }],
    [{ x: 150, y: 0, width: 50, height: 50 }, square100, { x: 99, y: 0, width: 1, height: 50 }],
    [{ x: 10.4, y: 10.6, width: 20.5, height: 20.49 }, large, { x: 10, y: 11, width: 21, height: 20 }],
    [
      { x: 100, y: 0, width: 0, height: 600 },
      { x: 0, y: 0, width: 800, height: 600 },
      { x: 100, y: 0, width: 1, height: 600 },
    ],
    [
      { x: -150, y: -60, width: 10, height: 10 },
      { x: -100, y: -50, width: 900, height: 650 },
      { x: -100, y: -50, width: 10, height: 10 },
    ],
  ])('%j in %j → %j', (rect, bounds, out) => expect(clampCrop(rect, bounds)).toEqual(out));
});

describe('cropFromPoints', () => {
  it.each([
    ['released at the start: 1 × 1', { x: 40, y: 40 }, { x: 40, y: 40 }, { x: 40, y: 40, width: 1, height: 1 }],
    ['dragged up-left past the edge', { x: 50, y: 50 }, { x: -20, y: -30 }, { x: 0, y: 0, width: 50, height: 50 }],
  ])('%s', (_, a, b, out) => expect(cropFromPoints(a, b, square100)).toEqual(out));
});

describe('scaleOutputSize', () => {
  it.each([
    [{ width: 1920, height: 1080 }, 'width', 3840, { width: 3840, height: 2160 }],
    [{ width: 1000, height: 100 }, 'width', 20000, { width: 16384, height: 1638 }],
    [{ width: 10000, height: 10000 }, 'width', 10000, { width: 8000, height: 8000 }],
    [{ width: 800, height: 600 }, 'height', 300, { width: 400, height: 300 }],
    [{ width: 100, height: 100 }, 'width', 1e308, { width: 8000, height: 8000 }],
    [{ width: 100, height: 100 }, 'width', 0.2, { width: 1, height: 1 }],
  ] as const)('%j %s %d → %j', (crop, side, value, out) =>
    expect(scaleOutputSize({ x: 0, y: 0, ...crop }, side, value)).toEqual(out),
  );

  it('every width from 16385 to 40000 gives exactly 16384', () => {
    const wrong: number[] = [];
    for (let w = 16385; w <= 40000; w++) {
      if (scaleOutputSize({ x: 0, y: 0, width: w, height: 100 }, 'width', w).width !== 16384) wrong.push(w);
    }
    expect(wrong).toEqual([]);
  });
});

describe('cropDrag', () => {
  const c = { x: 20, y: 20, width: 40, height: 40 };
  it.each<[CropHandle, { x: number; y: number }, object]>([
    ['move', { x: 100, y: 100 }, { x: 60, y: 60, width: 40, height: 40 }],
    ['nw', { x: 100, y: 100 }, { x: 59, y: 59, width: 1, height: 1 }],
    ['se', { x: -100, y: 10 }, { x: 20, y: 20, width: 1, height: 50 }],
    ['ne', { x: 10, y: -10 }, { x: 20, y: 10, width: 50, height: 50 }],
    ['new', { x: 5, y: 5 }, { x: 0, y: 0, width: 5, height: 5 }],
    // Past the scene's left or top edge the dragged corner stops there; the far edges stay.
    ['nw', { x: -50, y: 0 }, { x: 0, y: 20, width: 60, height: 40 }],
    ['nw', { x: 0, y: -50 }, { x: 20, y: 0, width: 40, height: 60 }],
    ['nw', { x: -50, y: -50 }, { x: 0, y: 0, width: 60, height: 60 }],
    ['sw', { x: -50, y: 0 }, { x: 0, y: 20, width: 60, height: 40 }],
    ['ne', { x: 0, y: -50 }, { x: 20, y: 0, width: 40, height: 60 }],
    ['se', { x: 90, y: 90 }, { x: 20, y: 20, width: 80, height: 80 }],
  ])('%s by %j', (handle, delta, out) => expect(cropDrag(handle, c, { x: 0, y: 0 }, delta, square100)).toEqual(out));
});
