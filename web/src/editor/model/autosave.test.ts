import { describe, expect, it } from 'vitest';
import { ProjectAutosaveQueue, sameProjectText } from './autosave';
import type { ProjectDocument } from './project';

const doc = (n: number): ProjectDocument => ({
  version: 1,
  sourceId: `s${n}`,
  annotations: [],
  crop: null,
  outputSize: null,
});

/** A save function whose calls wait until the test settles them. */
function deferredSaves() {
  const calls: { id: string; project: ProjectDocument; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const save = (id: string, project: ProjectDocument) =>
    new Promise<void>((resolve, reject) => calls.push({ id, project, resolve, reject }));
  return { calls, save };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('ProjectAutosaveQueue', () => {
  it('three schedules during one save leave one pending, the newest', async () => {
    const { calls, save } = deferredSaves();
    const queue = new ProjectAutosaveQueue(save);
    queue.schedule('a', doc(1));
    for (const n of [2, 3, 4]) queue.schedule('a', doc(n));
    expect(calls).toHaveLength(1);
    calls[0].resolve();
    await tick();
    expect(calls.map((c) => c.project.sourceId)).toEqual(['s1', 's4']);
    calls[1].resolve();
    await queue.flush();
  });

  it('saves the project as it was scheduled, not the caller object changed afterwards', async () => {
    const { calls, save } = deferredSaves();
    const queue = new ProjectAutosaveQueue(save);
    queue.schedule('busy', doc(0));
    const project = {
      ...doc(1),
      annotations: [] as ProjectDocument['annotations'][number][],
      crop: { x: 1, y: 2, width: 3, height: 4 },
    };
    queue.schedule('a', project);
    const asScheduled = JSON.stringify(project);
    project.sourceId = 'changed';
    project.crop.width = 99;
    project.annotations.push({ id: 'late' } as ProjectDocument['annotations'][number]);
    calls[0].resolve();
    await tick();
    expect(calls[1].project).not.toBe(project);
    expect(JSON.stringify(calls[1].project)).toBe(asScheduled);
    // The changed object is a new project for the queue, not the one it holds.
    queue.schedule('a', project);
    calls[1].resolve();
    await tick();
    expect(calls.map((c) => c.project.sourceId)).toEqual(['s0', 's1', 'changed']);
    calls[2].resolve();
    await queue.flush();
  });

  it('skips an equal schedule even after its save failed; the failed one goes out with the next run', async () => {
    const { calls, save } = deferredSaves();
    const errors: unknown[] = [];
    const queue = new ProjectAutosaveQueue(save, (e) => errors.push(e));
    queue.schedule('a', doc(1));
    calls[0].reject('disk full');
    await tick();
    expect(errors).toEqual(['disk full']);
    queue.schedule('a', doc(1));
    expect(calls).toHaveLength(1);
    const flushed = queue.flush();
    await tick();
    expect(calls.map((c) => c.id)).toEqual(['a', 'a']);
    calls[1].resolve();
    await flushed;
    expect(queue.idle).toBe(true);
  });

  it('flush fails with the save error and calls onError first', async () => {
    const order: string[] = [];
    const queue = new ProjectAutosaveQueue(
      () => Promise.reject('gone'),
      () => order.push('onError'),
    );
    queue.schedule('a', doc(1));
    await expect(queue.flush().catch((e) => (order.push('flush'), Promise.reject(e)))).rejects.toBe('gone');
    expect(order.slice(-2)).toEqual(['onError', 'flush']);
  });

  it('discard drops a dead capture: its waiting save, its fingerprint, and a failing save in flight', async () => {
    const { calls, save } = deferredSaves();
    const errors: unknown[] = [];
    const queue = new ProjectAutosaveQueue(save, (e) => errors.push(e));
    queue.schedule('dead', doc(1));
    queue.schedule('dead', doc(2));
    queue.discard('dead');
    calls[0].reject('Capture not found');
    await tick();
    // Not put back, no error, and flush works again.
    await queue.flush();
    expect(errors).toEqual([]);
    expect(calls).toHaveLength(1);
    // The fingerprint went too: the same project for a new capture of that id saves.
    queue.schedule('dead', doc(2));
    expect(calls).toHaveLength(2);
    calls[1].resolve();
    await queue.flush();
  });

  it('clear forgets every capture', async () => {
    const { calls, save } = deferredSaves();
    const queue = new ProjectAutosaveQueue(save);
    queue.schedule('a', doc(1));
    queue.schedule('b', doc(1));
    queue.clear();
    calls[0].reject('Capture not found');
    await queue.flush();
    expect(calls.map((c) => c.id)).toEqual(['a']);
  });
});

describe('sameProjectText', () => {
  const item = (x: number) => ({ id: `i${x}`, tool: 'rectangle', start: { x, y: 0 }, end: { x: x + 5, y: 5 } });
  const items = [item(1), item(2), item(3)];
  const project = (annotations: unknown[], crop: ProjectDocument['crop'] = null) =>
    ({ version: 1, sourceId: 's', annotations, crop, outputSize: null }) as unknown as ProjectDocument;
  const reordered = { start: { x: 2, y: 0 }, id: 'i2', tool: 'rectangle', end: { x: 7, y: 5 } };
  it.each([
    ['the same items', project(items), project([...items]), true],
    ['equal items that are other objects', project(items), project(items.map((i) => structuredClone(i))), true],
    ['one item moved', project(items), project([items[0], item(9), items[2]]), false],
    ['an item with its keys in another order', project(items), project([items[0], reordered, items[2]]), false],
    ['one item fewer', project(items), project(items.slice(0, 2)), false],
    ['another crop', project(items), project(items, { x: 0, y: 0, width: 4, height: 4 }), false],
  ])('%s', (_, a, b, same) => {
    expect(sameProjectText(a, b)).toBe(same);
    expect(JSON.stringify(a) === JSON.stringify(b)).toBe(same);
  });
});
