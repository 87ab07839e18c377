import { describe, expect, it } from 'vitest';
import { actionForKey } from './actions';
import { isTypingTarget } from './keys';
import { anchoredPan, displaySize, fitScale, wheelUnit } from './zoom';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('actionForKey', () => {
  it.each([
    [key('z', { ctrlKey: true }), 'undo'],
    [key('Z', { metaKey: true, shiftKey: true }), 'redo'],
    [key('z', { ctrlKey: true, metaKey: true }), null],
    [key('z', { ctrlKey: true, altKey: true }), null],
    [key('z'), null],
    [key('+', { ctrlKey: true, shiftKey: true }), 'zoom-in'],
    [key('=', { ctrlKey: true }), 'zoom-in'],
    [key('-', { ctrlKey: true }), 'zoom-out'],
    [key('0', { ctrlKey: true }), 'fit'],
    [key('1', { metaKey: true }), 'actual-size'],
    [key('S', { ctrlKey: true }), 'save'],
    [key('s', { ctrlKey: true, shiftKey: true }), null],
    [key('c', { ctrlKey: true }), 'copy'],
    [key('o', { ctrlKey: true }), 'open'],
    [key('v', { metaKey: true }), 'paste'],
  ])('%j → %s', (event, shortcut) => expect(actionForKey(event)?.id ?? null).toBe(shortcut));

  it.each([
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'SELECT' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'BUTTON' }, false],
    [null, false],
  ])('typing into %j: %s', (target, typing) => expect(isTypingTarget(target as unknown as EventTarget)).toBe(typing));
});

describe('zoom', () => {
  it.each([
    [{ width: 1920, height: 1080 }, { width: 200, height: 100 }, 1],
    [{ width: 848, height: 648 }, { width: 1600, height: 600 }, 0.5],
    [{ width: 10, height: 10 }, { width: 100, height: 100 }, 0.01],
  ])('fits %j showing %j at %d, never enlarging', (viewport, view, scale) =>
    expect(fitScale(viewport, view)).toBeCloseTo(scale),
  );

  it('a display is never smaller than 1 × 1', () => {
    expect(displaySize({ width: 3, height: 2 }, 0.1)).toEqual({ width: 1, height: 1 });
  });

  it('keeps the image point under the pointer across a zoom', () => {
    const view = { width: 1000, height: 500 };
    const viewport = { x: 0, y: 0, width: 1000, height: 600 };
    // At scale 0.5 the image (500 × 250) is centred: its left edge at 250, top at 175.
    const canvas = { x: 250, y: 175, width: 500, height: 250 };
    const anchor = { x: 300, y: 200 };
    const pan = anchoredPan(anchor, canvas, viewport, view, 2);
    // After the zoom the canvas is 2000 × 1000, centred at (500 + pan.x, 300 + pan.y).
    const left = 500 + pan.x - 1000;
    const top = 300 + pan.y - 500;
    // The anchor showed image point (100, 50) and shows it again.
    expect([(anchor.x - left) / 2, (anchor.y - top) / 2]).toEqual([100, 50]);
  });

  it.each([
    [0, 1],
    [1, 16],
    [2, 700],
  ])('wheel delta mode %i moves %i px a unit', (mode, unit) => expect(wheelUnit(mode, 700)).toBe(unit));
});
