import { describe, expect, it } from 'vitest';
import { INVALID_CAPTURE_PIXELS, parseCapturePixels } from './pixels';

/** An answer with the given header fields, record text and pixel bytes. */
function answer(
  width: number,
  height: number,
  record: string | Uint8Array,
  pixels: number,
  recordLength?: number,
): ArrayBuffer {
  const json = typeof record === 'string' ? new TextEncoder().encode(record) : record;
  const buffer = new ArrayBuffer(12 + json.length + pixels);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint32(8, recordLength ?? json.length, true);
  new Uint8Array(buffer, 12, json.length).set(json);
  return buffer;
}

const RECORD = '{"id":"a","path":"/a.png","thumbnailPath":"","width":2,"height":1,"createdAt":1}';

describe('capture pixels', () => {
  it.each([
    ['shorter than the header', new ArrayBuffer(11)],
    ['a zero width', answer(0, 1, RECORD, 0)],
    ['a zero height', answer(2, 0, RECORD, 0)],
    ['one pixel byte short', answer(2, 1, RECORD, 7)],
    ['one pixel byte over', answer(2, 1, RECORD, 9)],
    ['a record length past the end', answer(2, 1, RECORD, 8, 0xffffffff)],
    ['a record that is not JSON', answer(2, 1, '{"id":', 8)],
    ['a record that is not an object', answer(2, 1, '"a"', 8)],
    ['a record without an id', answer(2, 1, '{"path":"/a.png"}', 8)],
    [
      'a record that is not UTF-8',
      answer(2, 1, new Uint8Array([...new TextEncoder().encode('{"id":"'), 0xff, 0x22, 0x7d]), 8),
    ],
    ['sizes whose pixel count overflows 32 bits', answer(0x10000, 0x10000, RECORD, 8)],
  ])('refuses an answer with %s', (_, buffer) => {
    expect(() => parseCapturePixels(buffer)).toThrow(INVALID_CAPTURE_PIXELS);
  });
});
