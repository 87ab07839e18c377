import { describe, expect, it } from 'vitest';
import { clientToImage, normalizeRect, roundHalfUp } from '../../geometry/rect';
import { applyHandle, draggedRect, fitRegion, moveRegion, withField } from './geometry';

const screen = { width: 1920, height: 1080 };
const region = { x: 100, y: 100, width: 200, height: 100 };

describe('shared geometry', () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [2.49, 2],
    [-0.5, 0],
    [7, 7],
  ])('roundHalfUp(%d) = %d', (value, rounded) => {
    expect(roundHalfUp(value)).toBe(rounded);
  });

  it('normalizeRect spans two points in any order', () => {
    expect(normalizeRect({ x: 50, y: 10 }, { x: 20, y: 40 })).toEqual({ x: 20, y: 10, width: 30, height: 30 });
  });

  it.each([
    ['inside, scaled', { x: 60, y: 35 }, { x: 120, y: 70 }],
    ['past the right and bottom edge', { x: 5000, y: 5000 }, { x: 1920, y: 1080 }],
    ['before the left and top edge', { x: -3, y: 0 }, { x: 0, y: 0 }],
  ])('clientToImage %s', (_, point, expected) => {
    // A box showing the screen at half size.
    expect(clientToImage(point, { left: 0, top: 0, width: 960, height: 540 }, screen)).toEqual(expected);
  });

  it('clientToImage subtracts the box origin and keeps fractions', () => {
    expect(
      clientToImage({ x: 11, y: 21 }, { left: 10, top: 20, width: 3, height: 3 }, { width: 1, height: 1 }),
    ).toEqual({
      x: 1 / 3,
      y: 1 / 3,
    });
  });

  it('clientToImage maps to 0, not NaN, when the box has no extent', () => {
    expect(clientToImage({ x: 5, y: 5 }, { left: 0, top: 0, width: 0, height: 0 }, screen)).toEqual({ x: 0, y: 0 });
  });
});

describe('selection rules', () => {
  it.each([
    ['x beyond the screen', 'x', '5000', { ...region, x: 1919, width: 1 }],
    ['an empty width', 'width', '', { ...region, width: 1 }],
    ['text that is no number', 'height', 'abc', { ...region, height: 1 }],
    ['a negative y', 'y', '-4', { ...region, y: 0 }],
    ['a half rounded up', 'width', '20.5', { ...region, width: 21 }],
    ['a width past the right edge', 'width', '9999', { ...region, width: 1820 }],
  ])('a typed field: %s', (_, key, text, expected) => {
    expect(withField(region, key as 'x', text, screen)).toEqual(expected);
  });

  it('fitRegion rounds halves up and keeps at least one pixel', () => {
    expect(fitRegion({ x: 0.5, y: 1079.6, width: 0.2, height: 10 }, screen)).toEqual({
      x: 1,
      y: 1079,
      width: 1,
      height: 1,
    });
  });

  it.each([
    ['right by 10', 10, 0, { ...region, x: 110 }],
    ['past the left edge', -500, 0, { ...region, x: 0 }],
    ['past the bottom edge', 0, 5000, { ...region, y: 980 }],
  ])('moveRegion %s keeps the size', (_, dx, dy, expected) => {
    expect(moveRegion(region, dx, dy, screen)).toEqual(expected);
  });

  it.each([
    ['se grows', 'se', 10, 20, { x: 100, y: 100, width: 210, height: 120 }],
    ['nw grows', 'nw', -10, -20, { x: 90, y: 80, width: 210, height: 120 }],
    ['ne across the left edge stops at 1 pixel', 'ne', -1000, 0, { x: 100, y: 100, width: 1, height: 100 }],
    ['sw across the top stops at 1 pixel', 'sw', 0, -1000, { x: 100, y: 100, width: 200, height: 1 }],
    ['nw past the screen corner', 'nw', -1000, -1000, { x: 0, y: 0, width: 300, height: 200 }],
    ['se past the screen corner', 'se', 5000, 5000, { x: 100, y: 100, width: 1820, height: 980 }],
    ['move', 'move', 5, -5, { x: 105, y: 95, width: 200, height: 100 }],
  ])('handle %s', (_, handle, dx, dy, expected) => {
    expect(applyHandle(handle as 'se', region, dx, dy, screen)).toEqual(expected);
  });
});

describe('draggedRect', () => {
  // Every start on each axis, with spans that reach the far edge; the screens a
  // display commonly has, shown at scale 1 and at scale 2 (half as many client pixels).
  const sizes = [
    { width: 1920, height: 1080 },
    { width: 1366, height: 768 },
    { width: 2560, height: 1440 },
    { width: 800, height: 600 },
  ];
  const spans = [1, 2, 3, 7, 100, 410, 560, 1079];

  it.each(sizes)('at scale 1 is exactly the dragged pixels for every start on $width × $height', (size) => {
    const box = { left: 0, top: 0, width: size.width, height: size.height };
    const wrong: string[] = [];
    for (const span of spans) {
      for (let start = 0; start + span <= size.width; start++) {
        const y = start % (size.height - span > 0 ? size.height - span : 1);
        const down = draggedRect(
          { x: start, y },
          { x: start + span, y: y + Math.min(span, size.height - y) },
          box,
          size,
        );
        const up = draggedRect({ x: start + span, y: y + Math.min(span, size.height - y) }, { x: start, y }, box, size);
        const expected = { x: start, y, width: span, height: Math.min(span, size.height - y) };
        for (const got of [down, up]) {
          if (JSON.stringify(got) !== JSON.stringify(expected))
            wrong.push(`${JSON.stringify(expected)} → ${JSON.stringify(got)}`);
        }
      }
    }
    expect(wrong.slice(0, 5)).toEqual([]);
  });

  it.each(sizes)('at scale 2 maps each client pixel to two image pixels on $width × $height', (size) => {
    const box = { left: 0, top: 0, width: size.width / 2, height: size.height / 2 };
    const wrong: string[] = [];
    for (let start = 0; start < box.width; start++) {
      for (const span of [1, 205, 280]) {
        const end = Math.min(box.width, start + span);
        const y = start % box.height;
        const got = draggedRect({ x: start, y }, { x: end, y: box.height }, box, size);
        const expected = { x: 2 * start, y: 2 * y, width: 2 * (end - start), height: size.height - 2 * y };
        if (JSON.stringify(got) !== JSON.stringify(expected))
          wrong.push(`${JSON.stringify(expected)} → ${JSON.stringify(got)}`);
      }
    }
    expect(wrong.slice(0, 5)).toEqual([]);
  });

  it.each([
    ['the drag the overlay stored a column short', { x: 1000, y: 350 }, { x: 1560, y: 760 }, [1000, 350, 560, 410]],
    ['past the corner, clamped', { x: 1900, y: 1000 }, { x: 2500, y: 1500 }, [1900, 1000, 20, 80]],
    ['a box placed away from the origin', { x: 1110, y: 460 }, { x: 1670, y: 870 }, [1000, 350, 560, 410]],
  ])('%s', (name, start, end, [x, y, width, height]) => {
    const left = name.startsWith('a box') ? 110 : 0;
    const box = { left, top: left, width: 1920, height: 1080 };
    expect(draggedRect(start, end, box, screen)).toEqual({ x, y, width, height });
  });
});
