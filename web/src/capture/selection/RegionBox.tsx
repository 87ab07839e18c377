import { normalizeRect, type Box, type Rect, type Size } from '../../geometry/rect';
import { draggedRect, type Handle } from './geometry';
import type { Drag } from './state';

const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;

export interface RegionBoxProps {
  bounds: Box;
  size: Size;
  drag: Drag | null;
  region: Rect | null;
  adjustable: boolean;
  onHandle: (handle: Handle, event: PointerEvent) => void;
}

interface Placed {
  box: Rect;
  width: number;
  height: number;
}

/** Where the box goes in the overlay, and the size in image pixels it reads. */
function place({ bounds, size, drag, region }: RegionBoxProps): Placed | null {
  if (drag) {
    const r = normalizeRect(drag.start, drag.current);
    // The size read is the one the drag will store.
    const pixels = draggedRect(drag.start, drag.current, bounds, size);
    return {
      box: { x: r.x - bounds.left, y: r.y - bounds.top, width: r.width, height: r.height },
      width: pixels.width,
      height: pixels.height,
    };
  }
  if (!region) return null;
  const sx = bounds.width / size.width;
  const sy = bounds.height / size.height;
  return {
    box: { x: region.x * sx, y: region.y * sy, width: region.width * sx, height: region.height * sy },
    width: region.width,
    height: region.height,
  };
}

/** The chosen rectangle, everything outside it dimmed; corner handles when adjustable. */
export function RegionBox(props: RegionBoxProps) {
  const placed = place(props);
  if (!placed) return null;
  const { box, width, height } = placed;
  const { adjustable, onHandle } = props;
  return (
    <div
      class={adjustable ? 'selection-box adjustable' : 'selection-box'}
      style={{ left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px` }}
      onPointerDown={adjustable ? (event) => onHandle('move', event) : undefined}
    >
      <span class="selection-size">
        {width} × {height}
      </span>
      {adjustable &&
        CORNERS.map((corner) => (
          <button
            type="button"
            class={`selection-handle ${corner}`}
            aria-label={`Adjust ${corner} corner`}
            onPointerDown={(event) => onHandle(corner, event)}
          />
        ))}
    </div>
  );
}
