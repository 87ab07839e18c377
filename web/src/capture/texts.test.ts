import { describe, expect, it } from 'vitest';
import { frameCount } from './scroll/ScrollControl';
import { emptySelection, instruction, type SelectionState } from './selection/state';

describe('scroll frame count', () => {
  it.each([
    [0, '0 frames · 800 × 600 px'],
    [1, '1 frame · 800 × 600 px'],
    [2, '2 frames · 800 × 600 px'],
  ])('%d frames', (frames, text) => {
    expect(frameCount({ frames, width: 800, height: 600, addedPixels: 0, wholeSource: false })).toBe(text);
  });
});

describe('selection instruction line', () => {
  const region = { x: 0, y: 0, width: 5, height: 5 };
  const picker = (kind: 'window' | 'screen') => ({ kind, sources: [], loading: false });
  it.each<[string, Partial<SelectionState>, string]>([
    ['free drag', {}, 'Drag to capture a region'],
    ['precision without a region', { precision: true }, 'Drag to choose a region'],
    ['precision with a region', { precision: true, region }, 'Adjust bounds, then press Enter'],
    ['window picker', { picker: picker('window'), precision: true }, 'Choose an application window below'],
    ['display picker', { picker: picker('screen') }, 'Choose a display below'],
    ['a message wins', { picker: picker('screen'), message: 'No pending capture' }, 'No pending capture'],
  ])('%s', (_, patch, text) => {
    expect(instruction({ ...emptySelection(), ...patch })).toBe(text);
  });
});
