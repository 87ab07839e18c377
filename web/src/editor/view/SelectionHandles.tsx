import { useEffect, useRef } from 'preact/hooks';
import type { Rect } from '../../geometry/rect';
import type { Annotation } from '../model/annotation';
import { transformAnnotation, type TransformHandle } from '../model/hitTest';
import { layerBounds } from '../model/layers';
import { startDrag } from './drag';

export interface SelectionHandlesProps {
  item: Annotation;
  scaleX: number;
  scaleY: number;
  /** The view rectangle. */
  scene: Rect;
  onPreview(item: Annotation | null): void;
  onCommit(item: Annotation): void;
}

const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;

/** Move and resize handles of the selected drawn annotation, in screen pixels. */
export function SelectionHandles({ item, scaleX, scaleY, scene, onPreview, onCommit }: SelectionHandlesProps) {
  const latest = useRef({ onPreview, onCommit });
  latest.current = { onPreview, onCommit };
  const stop = useRef<(() => void) | null>(null);
  useEffect(
    () => () => {
      stop.current?.();
      latest.current.onPreview(null);
    },
    [],
  );

  const sx = (x: number) => (x - scene.x) * scaleX;
  const sy = (y: number) => (y - scene.y) * scaleY;
  const press = (handle: TransformHandle) => (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const held = item;
    const at = (dx: number, dy: number) => transformAnnotation(held, handle, { x: dx / scaleX, y: dy / scaleY }, scene);
    stop.current = startDrag(event, {
      move: (dx, dy) => latest.current.onPreview(at(dx, dy)),
      end: () => {
        stop.current = null;
        latest.current.onPreview(null);
      },
      release: (dx, dy) => latest.current.onCommit(at(dx, dy)),
    });
  };

  const b = layerBounds(item);
  const handles: { key: TransformHandle; x: number; y: number; label: string }[] =
    item.tool === 'arrow'
      ? [
          { key: 'start', x: item.start.x, y: item.start.y, label: 'Move arrow start' },
          { key: 'end', x: item.end.x, y: item.end.y, label: 'Move arrow tip' },
        ]
      : CORNERS.map((key) => ({
          key,
          x: key.includes('w') ? b.x : b.x + b.width,
          y: key.includes('n') ? b.y : b.y + b.height,
          label: `Resize selected layer ${key}`,
        }));
  return (
    <svg class="annotation-selection" aria-label="Selected layer bounds">
      <rect
        class="annotation-move"
        role="button"
        aria-label="Move selected layer"
        x={sx(b.x) - 5}
        y={sy(b.y) - 5}
        width={b.width * scaleX + 10}
        height={b.height * scaleY + 10}
        onPointerDown={press('move')}
      >
        <title>Drag to move selected layer</title>
      </rect>
      {handles.map((h) => (
        <circle
          key={h.key}
          class={`annotation-handle handle-${h.key}`}
          role="button"
          aria-label={h.label}
          cx={sx(h.x)}
          cy={sy(h.y)}
          r={6}
          onPointerDown={press(h.key)}
        >
          <title>{h.label}</title>
        </circle>
      ))}
    </svg>
  );
}
