import { describe, expect, it } from 'vitest';
import { wrapTarget } from '../settings/focus';
import { saveButtonLabel, sizeEstimateText } from './saveImage';

describe('save image dialog texts', () => {
  it.each([
    [1, '1 KB'],
    [1024, '1 KB'],
    [1025, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_400_000, '5.1 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(sizeEstimateText(bytes)).toBe(text);
  });

  it.each([
    [true, 'A file already exists at that location.', 'Saving…'],
    [false, 'A file already exists at that location. Replace it or choose another name.', 'Replace existing file'],
    [false, 'Permission denied (os error 13)', 'Save image'],
    [false, '', 'Save image'],
  ])('busy %s with the error %j reads %j', (busy, error, label) => {
    expect(saveButtonLabel(busy, error)).toBe(label);
  });

  it('wraps Tab at the ends only', () => {
    const [a, b, c] = ['a', 'b', 'c'].map((id) => ({ id }) as unknown as HTMLElement) as [
      HTMLElement,
      HTMLElement,
      HTMLElement,
    ];
    const items = [a, b, c];
    expect(wrapTarget(items, c, false)).toBe(a);
    expect(wrapTarget(items, a, true)).toBe(c);
    expect(wrapTarget(items, b, false)).toBeNull();
    expect(wrapTarget(items, null, false)).toBe(a);
    expect(wrapTarget([], a, false)).toBeNull();
  });
});
