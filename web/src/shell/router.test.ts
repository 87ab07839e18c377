import { describe, expect, it } from 'vitest';
import { routeFor } from './router';

describe('routeFor', () => {
  it.each([
    ['', 'editor', 'editor', ''],
    ['?view=selection', 'selection', 'selection', ''],
    ['?view=preview&id=abc', 'preview', 'preview', 'abc'],
    ['?view=preview', 'preview', 'preview', ''],
    ['?view=countdown', 'countdown', 'countdown', ''],
    ['?view=scroll', 'scroll', 'scroll', ''],
    ['?view=record-countdown', 'record-countdown', 'record-countdown', ''],
    ['?view=record-controls', 'record-controls', 'record-controls', ''],
    ['?view=record-border', 'record-border', 'record-border', ''],
    // An empty value is still a value; unknown values keep their data-view.
    ['?view=', '', 'editor', ''],
    ['?view=Selection', 'Selection', 'editor', ''],
    ['?view=scroll-control', 'scroll-control', 'editor', ''],
    ['?view=constructor', 'constructor', 'editor', ''],
    ['?view=__proto__', '__proto__', 'editor', ''],
    ['?view=selection&view=preview', 'selection', 'selection', ''],
  ])('%s → data-view %j, view %s', (search, dataView, view, id) => {
    expect(routeFor(search)).toEqual({ dataView, view, id });
  });
});
