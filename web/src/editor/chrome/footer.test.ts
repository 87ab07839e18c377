import { describe, expect, it } from 'vitest';
import { statusText, type StatusInput } from './EditorFooter';

const base: StatusInput = { busy: false, notice: '', loaded: true, hasSelectedShape: false, tool: 'arrow' };

describe('footer status', () => {
  it.each<[Partial<StatusInput>, string, boolean]>([
    [{ busy: true, notice: 'PNG saved' }, 'Working…', false],
    [{ notice: 'PNG saved', hasSelectedShape: true }, 'PNG saved', true],
    [{ hasSelectedShape: true, tool: 'hand' }, 'Drag layer or handles to edit', false],
    [{ tool: 'hand' }, 'Drag to move', false],
    [{}, 'Hold Space to pan', false],
    [{ loaded: false, tool: 'hand' }, '', false],
  ])('%j reads %j', (patch, text, check) => {
    expect(statusText({ ...base, ...patch })).toEqual({ text, check });
  });
});
