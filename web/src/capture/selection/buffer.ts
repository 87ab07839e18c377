/** The frozen screen's header: width, height, generation (u32 LE each). */
export interface FrozenHeader {
  width: number;
  height: number;
  generation: number;
}

export const HEADER_BYTES = 12;
export const INVALID_PIXELS = 'Invalid capture pixels';

/**
 * Reads and checks the `pending_capture` answer; null for an empty answer
 * (nothing pending). Throws "Invalid capture pixels" unless the length is
 * exactly the header plus width × height × 4 bytes of RGBA.
 */
export function parseSelectionBuffer(buffer: ArrayBuffer): FrozenHeader | null {
  if (buffer.byteLength === 0) return null;
  if (buffer.byteLength < HEADER_BYTES) throw new Error(INVALID_PIXELS);
  const view = new DataView(buffer, 0, HEADER_BYTES);
  const header = {
    width: view.getUint32(0, true),
    height: view.getUint32(4, true),
    generation: view.getUint32(8, true),
  };
  // An empty image cannot be drawn or selected from.
  if (header.width === 0 || header.height === 0) throw new Error(INVALID_PIXELS);
  if (buffer.byteLength !== HEADER_BYTES + header.width * header.height * 4) {
    throw new Error(INVALID_PIXELS);
  }
  return header;
}

/** The RGBA pixels after the header, as a view: never copied. */
export function pixelsOf(buffer: ArrayBuffer, header: FrozenHeader): ImageData {
  const pixels = new Uint8ClampedArray(buffer, HEADER_BYTES, header.width * header.height * 4);
  return new ImageData(pixels, header.width, header.height);
}
