import { Check, GripVertical, Trash2 } from 'lucide-preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { clamp, type Point } from '../../geometry/rect';
import { drawColor, fallbackTextMetrics, textMetrics, type Annotation, type TextMetrics } from '../model/annotation';
import { startDrag } from './drag';

export interface TextObjectLayerProps {
  items: readonly Annotation[];
  originX: number;
  originY: number;
  width: number;
  height: number;
  activeId: string | null;
  editingId: string | null;
  enabled: boolean;
  scaleX: number;
  scaleY: number;
  onSelect(item: Annotation, edit: boolean): void;
  /** False when the change was refused. */
  onChange(id: string, patch: Partial<Annotation>): boolean | void;
  onFinish(): void;
  onDelete(id: string): void;
}

const MOVE_THRESHOLD_PX = 3;

/** Text annotations as HTML boxes over the canvas, editable in place. */
export function TextObjectLayer(props: TextObjectLayerProps) {
  const { items, originX, originY, width, height, scaleX, scaleY } = props;
  // One measuring context for all the texts: making one per text made
  // opening a project with many texts slow.
  const measure = useMemo(() => document.createElement('canvas').getContext('2d'), []);
  return (
    <div
      class="text-objects"
      style={{ width: `${width}px`, height: `${height}px`, transform: `scale(${scaleX}, ${scaleY})` }}
    >
      {items
        .filter((item) => item.tool === 'text')
        .map((item) => (
          <TextObject
            key={item.id}
            item={item}
            layer={props}
            measure={measure}
            bounds={{ originX, originY, width, height }}
          />
        ))}
    </div>
  );
}

interface TextObjectProps {
  item: Annotation;
  layer: TextObjectLayerProps;
  measure: CanvasRenderingContext2D | null;
  bounds: { originX: number; originY: number; width: number; height: number };
}

function useMeasure(context: CanvasRenderingContext2D | null, item: Annotation): TextMetrics {
  return useMemo(
    () => (context ? textMetrics(context, item) : fallbackTextMetrics(item.fontSize)),
    [context, item.text, item.fontSize],
  );
}

function TextObject({ item, layer, measure, bounds }: TextObjectProps) {
  const metrics = useMeasure(measure, item);
  const [preview, setPreview] = useState<Point | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const selected = item.id === layer.activeId;
  const editing = item.id === layer.editingId;
  const position = preview ?? item.start;

  // In the update that starts the editing, so the first keys typed reach the text.
  useLayoutEffect(() => {
    const el = area.current;
    if (!editing || !el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [editing]);

  const drag = (event: PointerEvent) => {
    if (event.button !== 0 || !layer.enabled) return;
    event.preventDefault();
    event.stopPropagation();
    layer.onSelect(item, false);
    let moved = false;
    const at = (dx: number, dy: number): Point => ({
      x: clamp(
        item.start.x + dx / layer.scaleX,
        bounds.originX,
        bounds.originX + Math.max(0, bounds.width - metrics.width),
      ),
      y: clamp(
        item.start.y + dy / layer.scaleY,
        bounds.originY,
        bounds.originY + Math.max(0, bounds.height - metrics.height),
      ),
    });
    startDrag(event, {
      move(dx, dy) {
        if (Math.hypot(dx, dy) >= MOVE_THRESHOLD_PX) moved = true;
        setPreview(at(dx, dy));
      },
      end: () => setPreview(null),
      release(dx, dy) {
        if (Math.hypot(dx, dy) >= MOVE_THRESHOLD_PX) moved = true;
        if (moved) {
          const p = at(dx, dy);
          layer.onChange(item.id, { start: p, end: p });
        } else layer.onSelect(item, true);
      },
    });
  };

  const boxWidth = editing && item.text === '' ? Math.max(180, metrics.width) : metrics.width;
  const classes = ['text-object', selected && 'is-selected', editing && 'is-editing'].filter(Boolean).join(' ');
  return (
    <div
      class={classes}
      data-text-id={item.id}
      style={{
        left: `${position.x - bounds.originX}px`,
        top: `${position.y - bounds.originY}px`,
        width: `${boxWidth}px`,
        height: `${metrics.height}px`,
        fontSize: `${item.fontSize}px`,
        color: drawColor(item),
        pointerEvents: layer.enabled ? 'auto' : 'none',
      }}
    >
      {editing ? (
        <textarea
          ref={area}
          aria-label="Edit screenshot text"
          placeholder="Type here…"
          spellcheck={false}
          wrap="off"
          value={item.text}
          onInput={(e) => {
            const el = e.currentTarget;
            // A refused change (too long) puts the stored text back.
            if (layer.onChange(item.id, { text: el.value }) === false) el.value = item.text;
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Escape' || (e.key === 'Enter' && (e.ctrlKey || e.metaKey))) {
              e.preventDefault();
              layer.onFinish();
            }
          }}
        />
      ) : (
        <div
          class="text-hit-area"
          role="button"
          tabIndex={layer.enabled ? 0 : -1}
          aria-label={item.text ? `Edit text: ${item.text}` : 'Empty text'}
          onPointerDown={drag}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.stopPropagation();
              layer.onSelect(item, true);
            }
          }}
        >
          {item.text}
        </div>
      )}
      {selected && layer.enabled && (
        <div
          class="text-object-controls"
          style={{ transform: `scale(${1 / layer.scaleX}, ${1 / layer.scaleY})` }}
          onPointerDown={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <button type="button" class="text-drag" aria-label="Drag text" title="Drag text" onPointerDown={drag}>
            <GripVertical size={14} />
          </button>
          <button
            type="button"
            aria-label="Finish text editing"
            title="Done (Ctrl+Enter)"
            onClick={() => layer.onFinish()}
          >
            <Check size={14} />
          </button>
          <button type="button" aria-label="Delete text" title="Delete text" onClick={() => layer.onDelete(item.id)}>
            <Trash2 size={14} />
          </button>
        </div>
      )}
    </div>
  );
}
