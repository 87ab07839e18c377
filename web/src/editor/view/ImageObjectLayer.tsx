import { X } from 'lucide-preact';
import type { Point } from '../../geometry/rect';
import type { Annotation } from '../model/annotation';
import { moveImageItem, resizeImageItem } from '../model/hitTest';
import { startDrag } from './drag';

export interface ImageObjectLayerProps {
  items: readonly Annotation[];
  activeId: string | null;
  enabled: boolean;
  scaleX: number;
  scaleY: number;
  /** The view rectangle's top-left corner. */
  origin: Point;
  onSelect(id: string): void;
  onActivate(id: string): void;
  onPreview(item: Annotation | null): void;
  onCommit(item: Annotation): void;
  onDelete(id: string): void;
}

const CLICK_PX = 3;

/** Captures added onto the base capture: move, resize from the corner, remove. */
export function ImageObjectLayer(props: ImageObjectLayerProps) {
  const { items, activeId, enabled, scaleX, scaleY, origin } = props;

  const press = (item: Annotation, resize: boolean) => (event: PointerEvent) => {
    if (event.button !== 0 || !enabled) return;
    event.preventDefault();
    event.stopPropagation();
    props.onSelect(item.id);
    const at = (dx: number, dy: number) =>
      resize ? resizeImageItem(item, dx / scaleX, dy / scaleY) : moveImageItem(item, dx / scaleX, dy / scaleY);
    startDrag(event, {
      move: (dx, dy) => props.onPreview(at(dx, dy)),
      end: () => props.onPreview(null),
      release(dx, dy) {
        props.onCommit(at(dx, dy));
        if (!resize && Math.hypot(dx, dy) < CLICK_PX) props.onActivate(item.id);
      },
    });
  };

  return (
    <div class="image-objects">
      {items
        .filter((item) => item.tool === 'image')
        .map((item) => {
          const selected = item.id === activeId;
          return (
            <div
              key={item.id}
              class={selected ? 'image-object selected' : 'image-object'}
              role="button"
              aria-label="Move added capture"
              tabIndex={enabled ? 0 : -1}
              style={{
                left: `${(item.start.x - origin.x) * scaleX}px`,
                top: `${(item.start.y - origin.y) * scaleY}px`,
                width: `${(item.end.x - item.start.x) * scaleX}px`,
                height: `${(item.end.y - item.start.y) * scaleY}px`,
                pointerEvents: enabled ? 'auto' : 'none',
              }}
              onPointerDown={press(item, false)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') props.onSelect(item.id);
                else if (e.key === 'Delete' || e.key === 'Backspace') {
                  e.preventDefault();
                  e.stopPropagation();
                  props.onDelete(item.id);
                }
              }}
            >
              {selected && enabled && (
                <>
                  <button
                    type="button"
                    class="remove-image"
                    aria-label="Remove added capture"
                    title="Remove added capture"
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={() => props.onDelete(item.id)}
                  >
                    <X size={13} />
                  </button>
                  <span
                    class="resize-image"
                    role="button"
                    aria-label="Resize added capture"
                    title="Drag to resize"
                    onPointerDown={press(item, true)}
                  />
                </>
              )}
            </div>
          );
        })}
    </div>
  );
}
