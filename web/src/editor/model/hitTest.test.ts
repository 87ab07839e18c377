import { describe, expect, it } from 'vitest';
import {
  newAnnotation,
  newImageItem,
  type Annotation,
  type AnnotationTool,
  type MeasuringContext,
  type Point,
} from './annotation';
import { distanceToSegment, hitTest, moveImageItem, resizeImageItem, transformAnnotation } from './hitTest';

const style = { color: '#9ee9c4', width: 4, fontSize: 20, opacity: 0.3 };
const make = (
  tool: Exclude<AnnotationTool, 'image'>,
  start: Point,
  end: Point,
  extra: Partial<Annotation> = {},
): Annotation => ({
  ...newAnnotation(tool, start, style, `${tool}-${start.x}-${start.y}`),
  end,
  ...extra,
});
const context: MeasuringContext = {
  font: '',
  measureText: (t) => ({ width: t.length * 10, fontBoundingBoxAscent: 16, fontBoundingBoxDescent: 4 }),
};
const view = { x: 0, y: 0, width: 800, height: 600 };

describe('hitTest', () => {
  const rect = make('rectangle', { x: 100, y: 100 }, { x: 200, y: 200 });
  it.each([
    ['5 px outside a rectangle', [rect], { x: 205, y: 150 }, rect.id],
    ['6 px outside a rectangle', [rect], { x: 206, y: 150 }, null],
  ])('%s', (_, items, point, id) => expect(hitTest(items, point, 5, context)?.id ?? null).toBe(id));

  it('a redaction wins over a text over an arrow, whatever the list order', () => {
    const redact = make('redact', { x: 0, y: 0 }, { x: 100, y: 100 });
    const text = make('text', { x: 10, y: 10 }, { x: 10, y: 10 }, { text: 'Hello' });
    const arrow = make('arrow', { x: 0, y: 20 }, { x: 100, y: 20 });
    expect(hitTest([redact, text, arrow], { x: 20, y: 20 }, 5, context)?.id).toBe(redact.id);
    expect(hitTest([text, arrow], { x: 20, y: 20 }, 5, context)?.id).toBe(text.id);
    expect(hitTest([arrow], { x: 20, y: 20 }, 5, context)?.id).toBe(arrow.id);
  });

  it.each([
    ['an arrow of width 4 within 8 + tol', make('arrow', { x: 0, y: 0 }, { x: 100, y: 0 }), 13, 14],
    [
      'a pen of width 4 within 2 + tol',
      make(
        'pen',
        { x: 0, y: 0 },
        { x: 100, y: 0 },
        {
          points: [
            { x: 0, y: 0 },
            { x: 50, y: 0 },
          ],
        },
      ),
      7,
      8,
    ],
  ])('%s', (_, item, hits, misses) => {
    expect(hitTest([item], { x: 50, y: hits }, 5, context)).not.toBeNull();
    expect(hitTest([item], { x: 50, y: misses }, 5, context)).toBeNull();
  });

  it('the newest of one group wins, images come last', () => {
    const older = make('rectangle', { x: 0, y: 0 }, { x: 50, y: 50 });
    const newer = make('ellipse', { x: 0, y: 0 }, { x: 50, y: 50 });
    const picture = newImageItem('x', { x: 0, y: 0 }, { width: 50, height: 50 }, '#fff', 'image-1');
    expect(hitTest([older, newer, picture], { x: 25, y: 25 }, 5, context)?.id).toBe(newer.id);
    expect(hitTest([picture], { x: 25, y: 25 }, 5, context)?.id).toBe('image-1');
  });

  it('distanceToSegment handles a zero-length segment', () => {
    expect(distanceToSegment({ x: 3, y: 4 }, { x: 0, y: 0 }, { x: 0, y: 0 })).toBe(5);
  });
});

describe('transformAnnotation', () => {
  it('a move stops with the box touching the view edge', () => {
    const item = make('rectangle', { x: 700, y: 500 }, { x: 750, y: 550 });
    const moved = transformAnnotation(item, 'move', { x: 500, y: -900 }, view);
    expect([moved.start, moved.end]).toEqual([
      { x: 750, y: 0 },
      { x: 800, y: 50 },
    ]);
  });

  it('an arrow tip dragged past the edge stays on the edge', () => {
    const arrow = make('arrow', { x: 10, y: 10 }, { x: 100, y: 100 });
    expect(transformAnnotation(arrow, 'end', { x: 1000, y: 0 }, view).end).toEqual({ x: 800, y: 100 });
  });

  it.each([
    ['se', { x: 5, y: 1 }],
    ['nw', { x: 100, y: 100 }],
  ] as const)('a step resized from %s stays square and at least 28', (handle, delta) => {
    const stepItem = make('step', { x: 100, y: 100 }, { x: 100, y: 100 });
    const out = transformAnnotation(stepItem, handle, delta, view);
    const w = out.end.x - out.start.x;
    const h = out.end.y - out.start.y;
    expect(w).toBe(h);
    expect(w).toBeGreaterThanOrEqual(28);
  });

  it('a horizontal pen stroke scaled from a corner keeps its y; points scale with the box', () => {
    const pen = make(
      'pen',
      { x: 0, y: 50 },
      { x: 100, y: 50 },
      {
        points: [
          { x: 0, y: 50 },
          { x: 50, y: 50 },
        ],
      },
    );
    const out = transformAnnotation(pen, 'se', { x: 100, y: 30 }, view);
    expect(out.points).toEqual([
      { x: 0, y: 50 },
      { x: 100, y: 50 },
    ]);
    expect(out.end).toEqual({ x: 200, y: 50 });
  });

  it('a corner never collapses a box below 1 px', () => {
    const item = make('rectangle', { x: 100, y: 100 }, { x: 200, y: 200 });
    const out = transformAnnotation(item, 'se', { x: -500, y: -500 }, view);
    expect([out.end.x - out.start.x, out.end.y - out.start.y]).toEqual([1, 1]);
  });
});

describe('added captures', () => {
  const picture = newImageItem('x', { x: 100, y: 100 }, { width: 200, height: 100 }, '#fff');
  it.each([
    ['grows with the dominant axis', picture, 100, 0, { x: 400, y: 250 }],
    ['stops with the shorter side at 16', picture, -1000, 0, { x: 132, y: 116 }],
    ['a zero-size item stays finite', { ...picture, end: { ...picture.start } }, 10, 0, { x: 116, y: 116 }],
  ])('resize %s', (_, item, dx, dy, end) => expect(resizeImageItem(item, dx, dy).end).toEqual(end));

  it('a move is whole pixels and unbounded', () => {
    const out = moveImageItem(picture, -5000.4, 2.6);
    expect([out.start, out.end]).toEqual([
      { x: -4900, y: 103 },
      { x: -4700, y: 203 },
    ]);
  });
});
