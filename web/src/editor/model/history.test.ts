import { describe, expect, it } from 'vitest';
import { newAnnotation, type Annotation } from './annotation';
import { INITIAL_HISTORY, historyReducer, type HistoryAction, type HistoryState } from './history';

const style = { color: '#9ee9c4', width: 4, fontSize: 28, opacity: 0.3 };
const item = (n: number): Annotation => newAnnotation('rectangle', { x: n, y: n }, style, `id-${n}`);
const run = (state: HistoryState, ...actions: HistoryAction[]) => actions.reduce(historyReducer, state);
const commits = (n: number) =>
  run(INITIAL_HISTORY, ...Array.from({ length: n }, (_, i): HistoryAction => ({ type: 'commit', next: [item(i)] })));
const times = (n: number, type: 'undo' | 'redo'): HistoryAction[] => Array.from({ length: n }, () => ({ type }));

describe('historyReducer', () => {
  it('after 101 commits, 100 undos are possible and the 101st changes nothing', () => {
    const after = run(commits(101), ...times(100, 'undo'));
    expect(after.past).toHaveLength(0);
    expect(after.present).toEqual([item(0)]);
    expect(historyReducer(after, { type: 'undo' })).toBe(after);
  });

  it('100 commits and 50 undos split 50/50; 50 redos bring past back to 100', () => {
    const split = run(commits(100), ...times(50, 'undo'));
    expect([split.past.length, split.future.length]).toEqual([50, 50]);
    const back = run(split, ...times(50, 'redo'));
    expect([back.past.length, back.future.length]).toEqual([100, 0]);
  });

  it('a commit after undos drops the redos', () => {
    const state = run(commits(5), ...times(3, 'undo'), { type: 'commit', next: [item(9)] });
    expect(state.future).toHaveLength(0);
    expect(state.past).toHaveLength(3);
  });

  it.each<[string, (s: HistoryState) => HistoryAction]>([
    [
      'an equal commit (a copy of the same items)',
      (s) => ({ type: 'commit', next: JSON.parse(JSON.stringify(s.present)) }),
    ],
    ['an equal transform', (s) => ({ type: 'transform', crop: s.crop && { ...s.crop }, outputSize: null })],
    ['undo with nothing to undo', () => ({ type: 'undo' })],
    ['redo with nothing to redo', () => ({ type: 'redo' })],
  ])('%s returns the same state', (_, action) => {
    const state = run(INITIAL_HISTORY, {
      type: 'hydrate',
      project: { annotations: [item(1)], crop: { x: 0, y: 0, width: 5, height: 5 }, outputSize: null },
    });
    expect(historyReducer(state, action(state))).toBe(state);
  });

  it('undo then redo gives back the identical list; snapshots cover crop and size too', () => {
    const list = [item(1)];
    const a = run(INITIAL_HISTORY, { type: 'commit', next: list });
    const b = run(a, {
      type: 'transform',
      crop: { x: 1, y: 1, width: 2, height: 2 },
      outputSize: { width: 4, height: 4 },
    });
    const undone = run(b, { type: 'undo' });
    expect(undone.crop).toBeNull();
    expect(undone.present).toBe(list);
    const redone = run(undone, { type: 'redo' });
    expect(redone.present).toBe(list);
    expect(redone.crop).toBe(b.crop);
  });

  it('reset gives the initial state; hydrate leaves nothing to undo', () => {
    expect(run(commits(3), { type: 'reset' })).toBe(INITIAL_HISTORY);
    const hydrated = run(commits(3), {
      type: 'hydrate',
      project: { annotations: [item(7)], crop: null, outputSize: null },
    });
    expect([hydrated.past.length, hydrated.future.length]).toEqual([0, 0]);
  });
});
