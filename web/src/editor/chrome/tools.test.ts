import { describe, expect, it } from 'vitest';
import { paletteFor, parseNumericField, stepFieldNumber, stepFieldValue, textSizeValue } from './tools';

describe('tool chrome', () => {
  it.each([
    ['redact', ['#000000', '#ffffff']],
    ['blur', null],
    ['hand', null],
    ['crop', null],
  ] as const)('%s offers %j', (tool, colours) => {
    expect(paletteFor(tool)).toEqual(colours);
  });
  it('other tools offer the six palette colours', () => {
    expect(paletteFor('arrow')).toHaveLength(6);
  });

  it.each([
    ['', 0],
    ['  ', 0],
    ['12', 12],
    ['2.5', 2.5],
    ['abc', Number.NaN],
  ])('the field text %j commits %d', (text, value) => {
    expect(parseNumericField(text)).toBe(value);
  });

  it.each([
    [0, null],
    [1, '1'],
    [999, '999'],
    [1000, null],
    [2.5, null],
    [Number.NaN, null],
  ])('the step field takes %d as %j', (value, text) => {
    expect(stepFieldValue(value)).toBe(text);
  });

  it.each([
    ['7', 7],
    ['0', 1],
    ['', 1],
    ['2.5', 1],
  ])('a step with text %j shows %d', (text, n) => {
    expect(stepFieldNumber(text)).toBe(n);
  });

  it.each([
    ['7', null],
    ['8', 8],
    ['240', 240],
    ['241', null],
    ['', null],
    ['3e1', 30],
  ])('the text size %j applies %j', (text, size) => {
    expect(textSizeValue(text)).toBe(size);
  });
});
