// Tiny PNG fixtures made in the test process.
import { crc32, deflateSync } from 'node:zlib';

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** An opaque RGB image; `pixel(x, y)` gives each colour (one colour by default). */
export function pngBytes(
  width: number,
  height: number,
  pixel: (x: number, y: number) => [number, number, number] = () => [40, 60, 80],
): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0, i = 0; y < height; y++) {
    rows[i++] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      rows[i++] = r;
      rows[i++] = g;
      rows[i++] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const pngDataUrl = (width: number, height: number, pixel?: (x: number, y: number) => [number, number, number]) =>
  `data:image/png;base64,${pngBytes(width, height, pixel).toString('base64')}`;

/** A capture record and its `get_capture` answer. */
export function captureAnswer(id: string, width: number, height: number) {
  const record = {
    id,
    path: `/captures/${id}.png`,
    thumbnailPath: `/captures/${id}.thumb.png`,
    width,
    height,
    createdAt: 1,
  };
  return { record, dataUrl: pngDataUrl(width, height) };
}
