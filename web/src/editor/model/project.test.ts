import { describe, expect, it } from 'vitest';
import { newAnnotation, newImageItem, type Annotation } from './annotation';
import { INITIAL_HISTORY } from './history';
import {
  PROJECT_TOO_LARGE,
  PROJECT_TOO_LARGE_TO_OPEN,
  TEXT_TOO_LONG,
  TOO_MANY_ANNOTATIONS,
  TOO_MANY_POINTS,
  createItemTexts,
  createLimitChecker,
  createProjectBytes,
  historyFromProject,
  loadedSceneError,
  projectFromHistory,
  projectJson,
  type ProjectDocument,
} from './project';

const style = { color: '#9ee9c4', width: 4, fontSize: 20, opacity: 0.3 };
const arrow = (id: string) => newAnnotation('arrow', { x: 1, y: 2 }, style, id);
/** What the back end stores: every object's keys sorted. */
const sorted = (value: unknown): unknown =>
  Array.isArray(value)
    ? value.map(sorted)
    : value && typeof value === 'object'
      ? Object.fromEntries(
          Object.keys(value)
            .sort()
            .map((k) => [k, sorted((value as Record<string, unknown>)[k])]),
        )
      : value;

describe('project mapping', () => {
  it('writes version, sourceId, annotations, crop, outputSize in that order', () => {
    const doc = projectFromHistory('base', { ...INITIAL_HISTORY, present: [arrow('a')] });
    expect(Object.keys(doc)).toEqual(['version', 'sourceId', 'annotations', 'crop', 'outputSize']);
    expect(doc).toMatchObject({ version: 1, sourceId: 'base', crop: null, outputSize: null });
  });

  it('reads a stored (sorted) project back into creation key order, unknown keys after', () => {
    const items = [arrow('a'), newImageItem('c', { x: 0, y: 0 }, { width: 5, height: 5 }, '#fff', 'b')];
    const stored = sorted({
      version: 1,
      sourceId: 's',
      annotations: items.map((i) => ({ ...i, extra: 1 })),
      crop: null,
    });
    const back = historyFromProject(stored);
    expect(back.annotations.map((i) => JSON.stringify(i))).toEqual(
      items.map((i) => JSON.stringify({ ...i, extra: 1 })),
    );
    expect(back.outputSize).toBeNull();
  });

  it('gives repeated ids after the first fresh ones', () => {
    const back = historyFromProject({ annotations: [arrow('same'), arrow('same'), arrow('other')] });
    const ids = back.annotations.map((i) => i.id);
    expect(ids[0]).toBe('same');
    expect(new Set(ids).size).toBe(3);
    expect(ids[2]).toBe('other');
  });

  it.each([
    ['a scene past the limit while the base fits', { width: 800, height: 600 }, 20000, PROJECT_TOO_LARGE_TO_OPEN],
    ['a scene within the limit', { width: 800, height: 600 }, 100, null],
    ['a base that itself is past the limit', { width: 20000, height: 100 }, 20000, null],
  ])('%s', (_, base, x, error) => {
    const far = newImageItem('c', { x, y: 0 }, { width: 10, height: 10 }, '#fff');
    expect(loadedSceneError(base, [far])).toBe(error);
  });
});

// Measuring 16 MiB of JSON takes a moment on a loaded machine, hence the long timeout.
describe('project limits before a commit', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => arrow(`i${i}`));
  it.each<[string, Annotation[], Annotation[], string | null]>([
    ['the 20,001st item', many(20000), many(20001), TOO_MANY_ANNOTATIONS],
    ['removing from an over-full list', many(20002), many(20001), null],
    [
      'a pen of 100,001 points',
      [],
      [{ ...arrow('p'), tool: 'pen', points: Array.from({ length: 100001 }, () => ({ x: 0, y: 0 })) }],
      TOO_MANY_POINTS,
    ],
    ['text over 100,000 UTF-8 bytes', [], [{ ...arrow('t'), tool: 'text', text: 'é'.repeat(50001) }], TEXT_TOO_LONG],
    ['text of 100,000 bytes', [], [{ ...arrow('t'), tool: 'text', text: 'a'.repeat(100000) }], null],
    [
      'a project past 16 MiB',
      [],
      Array.from({ length: 200 }, (_, i) => ({ ...arrow(`b${i}`), text: 'x'.repeat(90000) })),
      PROJECT_TOO_LARGE,
    ],
  ])('%s', (_, before, after, error) => expect(createLimitChecker()(before, after)).toBe(error), 60000);
});

describe('projectJson', () => {
  const a = arrow('00000000-0000-4000-8000-000000000001');
  const b = { ...arrow('00000000-0000-4000-8000-000000000002'), text: 'quote " and \\ and \u2028' };
  const image = newImageItem(
    '00000000-0000-4000-8000-000000000003',
    { x: 5, y: 6 },
    { width: 30, height: 20 },
    '#9ee9c4',
    '00000000-0000-4000-8000-0000000000aa',
  );
  const project = (annotations: readonly Annotation[], extra: Partial<ProjectDocument> = {}): ProjectDocument => ({
    ...projectFromHistory('00000000-0000-4000-8000-0000000000ff', { ...INITIAL_HISTORY, present: annotations }),
    ...extra,
  });
  it('writes what JSON.stringify writes, also after items are replaced by edited ones', () => {
    const itemText = createItemTexts();
    const moved = { ...a, end: { x: 40, y: 50 } };
    for (const p of [
      project([]),
      project([a, b, image]),
      project([moved, b, image]),
      project([b], { crop: { x: 1, y: 2, width: 3, height: 4 }, outputSize: { width: 6, height: 8 } }),
      project([image, moved]),
    ])
      expect(projectJson(p, itemText)).toBe(JSON.stringify(p));
  });
  it('as bytes: the UTF-8 of that text, also as the kept buffer grows and after it shrinks', () => {
    const bytes = createProjectBytes(createItemTexts());
    const wide = { ...b, text: 'é € 😀 '.repeat(2000) };
    for (const p of [
      project([a, b, image]),
      project([]),
      project([wide, a], { crop: { x: 1, y: 2, width: 3, height: 4 } }),
      project([b], { outputSize: { width: 6, height: 8 } }),
      { ...project([a]), extra: undefined } as unknown as ProjectDocument,
    ])
      expect(new TextDecoder().decode(bytes(p))).toBe(JSON.stringify(p));
  });
});
