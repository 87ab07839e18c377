import { useRef } from 'preact/hooks';
import type { Point, Rect } from '../../geometry/rect';
import { cropDrag, type CropHandle, type CropRect } from '../model/crop';
import { startDrag } from './drag';

export interface CropOverlayProps {
  scene: Rect;
  crop: CropRect;
  /** Screen pixels per scene pixel. */
  scale: number;
  editing: boolean;
  creating: boolean;
  onPreview(rect: CropRect | null): void;
  onCommit(rect: CropRect): void;
}

const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;

/** Shows and edits the crop while the crop tool is active; units are scene pixels. */
export function CropOverlay({ scene, crop, scale, editing, creating, onPreview, onCommit }: CropOverlayProps) {
  const svg = useRef<SVGSVGElement>(null);
  const toScene = (event: PointerEvent): Point => {
    const box = svg.current!.getBoundingClientRect();
    return {
      x: Math.round(scene.x + ((event.clientX - box.left) / Math.max(1e-9, box.width)) * scene.width),
      y: Math.round(scene.y + ((event.clientY - box.top) / Math.max(1e-9, box.height)) * scene.height),
    };
  };
  const press = (handle: CropHandle) => (event: PointerEvent) => {
    if (!editing || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const start = toScene(event);
    const from = crop;
    const at = (e: PointerEvent) => cropDrag(handle, from, start, toScene(e), scene);
    startDrag(event, {
      move: (_dx, _dy, e) => onPreview(at(e)),
      end: () => onPreview(null),
      release: (_dx, _dy, e) => onCommit(at(e)),
    });
  };
  const x = crop.x - scene.x;
  const y = crop.y - scene.y;
  const r = 6 / Math.max(0.01, scale);
  return (
    <svg
      ref={svg}
      class={editing ? 'crop-overlay editing' : 'crop-overlay'}
      aria-label="Crop bounds"
      viewBox={`0 0 ${scene.width} ${scene.height}`}
      preserveAspectRatio="none"
      onPointerDown={creating ? press('new') : undefined}
    >
      <path
        class="crop-shade"
        fill-rule="evenodd"
        d={`M0 0H${scene.width}V${scene.height}H0Z M${x} ${y}H${x + crop.width}V${y + crop.height}H${x}Z`}
      />
      <rect
        class="crop-boundary"
        x={x}
        y={y}
        width={crop.width}
        height={crop.height}
        vector-effect="non-scaling-stroke"
      />
      {editing && !creating && (
        <>
          <rect class="crop-move" x={x} y={y} width={crop.width} height={crop.height} onPointerDown={press('move')} />
          {CORNERS.map((corner) => (
            <circle
              key={corner}
              class={`crop-handle crop-${corner}`}
              cx={corner.includes('w') ? x : x + crop.width}
              cy={corner.includes('n') ? y : y + crop.height}
              r={r}
              vector-effect="non-scaling-stroke"
              onPointerDown={press(corner)}
            />
          ))}
        </>
      )}
    </svg>
  );
}
