// A capture as the back end decodes it for drawing: `get_capture` with
// `pixels` answers width, height and the byte length n of the record's JSON
// (u32 LE each), the record in n bytes of UTF-8, then width × height × 4
// bytes of RGBA, alpha not premultiplied. The web view decodes a large PNG
// several times slower than the back end does.
import type { CaptureRecord } from '../../commands/types';
import { makeCanvas } from './renderer';

export const PIXELS_HEADER_BYTES = 12;
export const INVALID_CAPTURE_PIXELS = 'Invalid capture pixels';

/** The record and a view of the pixels (never copied); throws on any length that does not add up. */
export function parseCapturePixels(buffer: ArrayBuffer): { record: CaptureRecord; pixels: ImageData } {
  const invalid = () => new Error(INVALID_CAPTURE_PIXELS);
  if (buffer.byteLength < PIXELS_HEADER_BYTES) throw invalid();
  const view = new DataView(buffer, 0, PIXELS_HEADER_BYTES);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const recordBytes = view.getUint32(8, true);
  const start = PIXELS_HEADER_BYTES + recordBytes;
  if (width === 0 || height === 0 || buffer.byteLength !== start + width * height * 4) throw invalid();
  let record: CaptureRecord;
  try {
    record = JSON.parse(
      new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(buffer, PIXELS_HEADER_BYTES, recordBytes)),
    );
  } catch {
    throw invalid();
  }
  if (record === null || typeof record !== 'object' || typeof record.id !== 'string') throw invalid();
  return { record, pixels: new ImageData(new Uint8ClampedArray(buffer, start, width * height * 4), width, height) };
}

/**
 * The answer as a record and a canvas holding the image. A canvas, not an
 * ImageBitmap: its memory comes back to the next canvas once released, where
 * a new bitmap costs a fresh allocation (on these machines, page faults of
 * about 100 ms for a 4K image). The buffer is free once this returns.
 */
export function capturePicture(buffer: ArrayBuffer): { record: CaptureRecord; image: HTMLCanvasElement } {
  const { record, pixels } = parseCapturePixels(buffer);
  const { canvas, context } = makeCanvas(pixels.width, pixels.height);
  context.putImageData(pixels, 0, 0);
  return { record, image: canvas };
}

/** Frees an image's pixels at once rather than at the next collection. */
export function releaseDrawable(image: unknown): void {
  if (image instanceof HTMLCanvasElement) image.width = 0;
  else if (typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap) image.close();
}
