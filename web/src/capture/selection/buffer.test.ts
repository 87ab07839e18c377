import { describe, expect, it } from 'vitest';
import { INVALID_PIXELS, parseSelectionBuffer } from './buffer';

function buffer(width: number, height: number, generation: number, pixelBytes = width * height * 4) {
  const bytes = new ArrayBuffer(12 + pixelBytes);
  const view = new DataView(bytes);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint32(8, generation, true);
  return bytes;
}

describe('parseSelectionBuffer', () => {
  it('reads width, height and generation as little-endian u32', () => {
    // 02 00 00 00, 01 00 00 00, generation, then 8 pixel bytes.
    expect(parseSelectionBuffer(buffer(2, 1, 1))).toEqual({ width: 2, height: 1, generation: 1 });
    expect(parseSelectionBuffer(buffer(1920, 1080, 0xfffffffe))).toEqual({
      width: 1920,
      height: 1080,
      generation: 4294967294,
    });
    const bytes = new Uint8Array(buffer(1, 1, 0));
    bytes.set([0x00, 0x01, 0x00, 0x00], 8);
    expect(parseSelectionBuffer(bytes.buffer)?.generation).toBe(256);
  });

  it('answers null for an empty buffer (nothing pending)', () => {
    expect(parseSelectionBuffer(new ArrayBuffer(0))).toBeNull();
  });

  it.each([
    ['one pixel byte short', buffer(2, 1, 1, 7)],
    ['one pixel byte extra', buffer(2, 1, 1, 9)],
    ['a header cut short', new ArrayBuffer(11)],
    ['a header without pixels', buffer(2, 2, 1, 0)],
    ['a zero width', buffer(0, 5, 1, 0)],
    ['dimensions whose product overflows 32 bits', buffer(65536, 65536, 1, 0)],
  ])('refuses %s', (_, bytes) => {
    expect(() => parseSelectionBuffer(bytes)).toThrow(INVALID_PIXELS);
  });
});
