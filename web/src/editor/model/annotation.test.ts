import { describe, expect, it } from 'vitest';
import { clientToImage, normalizeRect } from '../../geometry/rect';
import {
  arrowHead,
  drawColor,
  fitsEditorLimits,
  newAnnotation,
  newImageItem,
  newTextStart,
  nextStepText,
  sceneBounds,
  stepDisc,
  stepNumber,
  textMetrics,
  type Annotation,
  type MeasuringContext,
} from './annotation';

const style = { color: '#ff6969', width: 4, fontSize: 28, opacity: 0.3 };
const step = (text: string): Annotation => ({ ...newAnnotation('step', { x: 0, y: 0 }, style), text });
const image = (x: number, y: number, w: number, h: number): Annotation =>
  newImageItem('img', { x, y }, { width: w, height: h }, '#9ee9c4');

describe('points and rectangles', () => {
  it.each([
    [
      { x: 5, y: 9 },
      { x: 1, y: 2 },
      { x: 1, y: 2, width: 4, height: 7 },
    ],
    [
      { x: 3, y: 3 },
      { x: 3, y: 3 },
      { x: 3, y: 3, width: 0, height: 0 },
    ],
  ])('normalizeRect %j %j', (a, b, rect) => expect(normalizeRect(a, b)).toEqual(rect));

  it.each([
    ['inside', { x: 60, y: 30 }, { left: 10, top: 10, width: 100, height: 40 }, { x: 100, y: 100 }],
    ['off to the left and below', { x: -50, y: 999 }, { left: 10, top: 10, width: 100, height: 40 }, { x: 0, y: 200 }],
    ['a zero box', { x: 5, y: 5 }, { left: 0, top: 0, width: 0, height: 0 }, { x: 0, y: 0 }],
  ])('clientToImage %s', (_, point, box, expected) => {
    expect(clientToImage(point, box, { width: 200, height: 200 })).toEqual(expected);
  });
});

describe('scene and limits', () => {
  it.each([
    [[image(-100, -50, 200, 100)], { x: -100, y: -50, width: 900, height: 650 }],
    [[image(700, 550, 200, 100)], { x: 0, y: 0, width: 900, height: 650 }],
    [[newAnnotation('rectangle', { x: 5000, y: 5000 }, style)], { x: 0, y: 0, width: 800, height: 600 }],
  ])('sceneBounds %#', (items, scene) => expect(sceneBounds({ width: 800, height: 600 }, items)).toEqual(scene));

  it('floors and ceils fractional image corners', () => {
    const item = { ...image(0, 0, 1, 1), start: { x: -0.5, y: 0 }, end: { x: 800.2, y: 10 } };
    expect(sceneBounds({ width: 800, height: 600 }, [item])).toEqual({ x: -1, y: 0, width: 802, height: 600 });
  });

  it.each([
    [16384, 3906, true],
    [8000, 8000, true],
    [16384, 3907, false],
    [8000, 8001, false],
    [16385, 1, false],
  ])('fitsEditorLimits %i × %i → %s', (width, height, fits) => expect(fitsEditorLimits({ width, height })).toBe(fits));
});

const fakeContext = (ascent?: number, descent?: number): MeasuringContext => ({
  font: '',
  measureText: (text: string) => ({
    width: text.length * 10,
    fontBoundingBoxAscent: ascent,
    fontBoundingBoxDescent: descent,
  }),
});

describe('text metrics', () => {
  it.each([
    [
      'empty text: one line, 2 fs + 6 wide',
      '',
      fakeContext(20, 5),
      { width: 62, height: 36.4, lineHeight: 36.4, baseline: 25.7 },
    ],
    [
      'widest line wins',
      'abcdefghij\nab',
      fakeContext(20, 5),
      { width: 106, height: 72.8, lineHeight: 36.4, baseline: 25.7 },
    ],
    [
      'fallbacks: ascent fs, descent fs / 4',
      'a',
      fakeContext(),
      { width: 62, height: 36.4, lineHeight: 36.4, baseline: 28 + (36.4 - 28 - 7) / 2 },
    ],
  ])('%s', (_, text, context, metrics) => {
    const m = textMetrics(context, { text, fontSize: 28 });
    expect(m.width).toBeCloseTo(metrics.width);
    expect(m.height).toBeCloseTo(metrics.height);
    expect(m.lineHeight).toBeCloseTo(metrics.lineHeight);
    expect(m.baseline).toBeCloseTo(metrics.baseline);
  });

  it('sets the font of the context', () => {
    const context = fakeContext(20, 5);
    textMetrics(context, { text: 'x', fontSize: 12 });
    expect(context.font).toBe('600 12px "Segoe UI", sans-serif');
  });
});

describe('arrow heads and steps', () => {
  const length = (h: ReturnType<typeof arrowHead>) => (h ? Math.hypot(100 - h.base.x, 0 - h.base.y) : null);
  it.each([
    ['width 2 → 14', { x: 0, y: 0 }, { x: 100, y: 0 }, 2, 14],
    ['width 4 → 16', { x: 0, y: 0 }, { x: 100, y: 0 }, 4, 16],
  ])('%s', (_, start, end, width, head) => expect(length(arrowHead(start, end, width))).toBeCloseTo(head));

  it('a 10 px arrow gets a 6.5 px head; under 1 px none', () => {
    const head = arrowHead({ x: 0, y: 0 }, { x: 10, y: 0 }, 2)!;
    expect(10 - head.base.x).toBeCloseTo(6.5);
    expect(head.left.y).toBeCloseTo(3.25);
    expect(arrowHead({ x: 0, y: 0 }, { x: 0.5, y: 0.5 }, 2)).toBeNull();
  });

  it.each([
    ['a click: 28 px centred on it', { x: 50, y: 50 }, { x: 50, y: 50 }, 28, { x: 50, y: 50 }],
    ['a drag: the longer side, centred', { x: 0, y: 0 }, { x: 60, y: 40 }, 60, { x: 30, y: 20 }],
  ])('stepDisc %s', (_, start, end, diameter, center) =>
    expect(stepDisc({ start, end })).toEqual({ diameter, center }),
  );

  it.each([
    ['12', 12],
    ['0', 0],
    ['2.5', null],
    [' 7', null],
    ['1e2', null],
    ['0x10', null],
    ['', null],
  ])('stepNumber(%j) → %j', (text, n) => expect(stepNumber(text)).toBe(n));

  it.each([
    [[], '1'],
    [['2', '7'], '8'],
    [['999'], '999'],
    [['x', 'x', 'x'], '4'],
    [['2.5'], '2'],
    [['0', '5'], '6'],
  ])('next step after %j → %j', (texts, next) => expect(nextStepText(texts.map(step))).toBe(next));
});

describe('new items', () => {
  it('keeps the fixed key orders', () => {
    expect(Object.keys(newAnnotation('arrow', { x: 1, y: 2 }, style))).toEqual([
      'id',
      'tool',
      'start',
      'end',
      'color',
      'width',
      'text',
      'fontSize',
      'opacity',
      'points',
    ]);
    expect(Object.keys(image(1, 2, 3, 4))).toEqual([
      'id',
      'imageId',
      'tool',
      'start',
      'end',
      'points',
      'color',
      'width',
      'text',
      'fontSize',
      'opacity',
    ]);
  });

  it('redactions are opaque and black without a colour; images sit at the rounded drop point', () => {
    expect(newAnnotation('redact', { x: 0, y: 0 }, { ...style, color: '' })).toMatchObject({
      color: '#000000',
      opacity: 1,
    });
    expect(newImageItem('i', { x: 10.4, y: 20.6 }, { width: 30, height: 40 }, '#fff')).toMatchObject({
      start: { x: 10, y: 21 },
      end: { x: 40, y: 61 },
      points: [],
      width: 0,
      fontSize: 0,
      opacity: 1,
    });
  });

  it.each([
    [
      { x: 790, y: 595 },
      { x: 620, y: 600 - 28 * 1.3 },
    ],
    [
      { x: 10, y: 10 },
      { x: 10, y: 10 },
    ],
  ])('a text box started at %j starts at %j', (point, start) => {
    const p = newTextStart(point, { x: 0, y: 0, width: 800, height: 600 }, 28);
    expect(p.x).toBeCloseTo(start.x);
    expect(p.y).toBeCloseTo(start.y);
  });

  it.each([
    ['#ff6969', 'arrow', '#ff6969'],
    ['red', 'arrow', '#9ee9c4'],
    ['url(x)', 'redact', '#000000'],
    ['#fff', 'redact', '#000000'],
    ['#ABCDEF', 'pen', '#ABCDEF'],
  ] as const)('draws %j of a %s as %s', (color, tool, drawn) => expect(drawColor({ tool, color })).toBe(drawn));
});
