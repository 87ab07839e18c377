import { useEffect, useRef } from 'preact/hooks';
import type { Point, Size } from '../../geometry/rect';

const SIDE = 152;
const SPAN = 19; // image pixels shown across: each becomes an 8 × 8 block

export interface MagnifierProps {
  source: HTMLCanvasElement | null;
  /** The pointer in client pixels (places the magnifier) and in image pixels. */
  client: Point;
  image: Point;
  size: Size;
}

/** An 8× view of the pixels around the pointer, for exact edges. */
export function Magnifier({ source, client, image, size }: MagnifierProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const cx = Math.min(size.width - 1, Math.floor(image.x));
  const cy = Math.min(size.height - 1, Math.floor(image.y));
  useEffect(() => {
    const context = canvas.current?.getContext('2d');
    if (!context || !source) return;
    context.clearRect(0, 0, SIDE, SIDE);
    context.imageSmoothingEnabled = false;
    context.drawImage(source, cx - 9, cy - 9, SPAN, SPAN, 0, 0, SIDE, SIDE);
  }, [source, cx, cy, size]);
  const left = Math.min(window.innerWidth - 168, client.x + 22);
  const top = Math.min(window.innerHeight - 183, client.y + 22);
  return (
    <div class="selection-magnifier" aria-hidden="true" style={{ left: `${left}px`, top: `${top}px` }}>
      <canvas ref={canvas} width={SIDE} height={SIDE} />
      <span class="selection-magnifier-marker" />
      <div class="selection-magnifier-caption">
        +{Math.floor(image.x)}, {Math.floor(image.y)}
      </div>
    </div>
  );
}
