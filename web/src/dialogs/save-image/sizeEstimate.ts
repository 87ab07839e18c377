import { useEffect, useRef, useState } from 'preact/hooks';
import { callWithData } from '../../commands/call';

export const ESTIMATE_DELAY_MS = 150;

/** White composited beneath what is drawn, as the JPEG export flattens transparency. */
export function flattenOnWhite(context: CanvasRenderingContext2D): void {
  context.save();
  context.globalCompositeOperation = 'destination-over';
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, context.canvas.width, context.canvas.height);
  context.restore();
}

/**
 * The JPEG size of a flattened output at quality / 100. None when the canvas
 * encodes to nothing (a canvas too large for memory gives an empty answer).
 */
export async function jpegBytes(flat: HTMLCanvasElement, quality: number): Promise<number | null> {
  const blob = await new Promise<Blob | null>((resolve) => flat.toBlob(resolve, 'image/jpeg', quality / 100));
  return blob && blob.size > 0 ? blob.size : null;
}

/**
 * The size of the JPEG export of rendered pixels (not flattened) at `quality`:
 * the back end's encoder and flattening, so the estimate is the exported
 * file's size. None when it encodes to nothing.
 */
export async function exportedJpegBytes(pixels: ImageData, quality: number): Promise<number | null> {
  const size = await callWithData(
    'estimate_jpeg',
    { width: pixels.width, height: pixels.height, quality },
    pixels.data,
  );
  return size > 0 ? size : null;
}

/**
 * Estimates while `active`: none at once on every change of `inputs`, the
 * estimate 150 ms after the last one; an answer for older inputs is dropped.
 */
export function useSizeEstimate(
  active: boolean,
  inputs: readonly unknown[],
  estimate: () => Promise<number | null>,
): number | null {
  const [bytes, setBytes] = useState<number | null>(null);
  const run = useRef(0);
  const latest = useRef(estimate);
  latest.current = estimate;
  useEffect(() => {
    const id = ++run.current;
    setBytes(null);
    if (!active) return;
    const timer = setTimeout(() => {
      latest
        .current()
        .catch(() => null)
        .then((size) => {
          if (run.current === id) setBytes(size);
        });
    }, ESTIMATE_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (run.current === id) run.current++;
    };
  }, [active, ...inputs]);
  return bytes;
}
