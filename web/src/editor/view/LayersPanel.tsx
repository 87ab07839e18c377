import {
  ArrowUpRight,
  Circle,
  EyeOff,
  Highlighter,
  Image,
  ListOrdered,
  Pencil,
  ScanFace,
  Shield,
  Square,
  Type,
  X,
  type LucideIcon,
} from 'lucide-preact';
import { drawColor, type Annotation, type AnnotationTool } from '../model/annotation';
import { LAYER_LABELS, layerNames, layerOrder } from '../model/layers';

export interface LayersPanelProps {
  items: readonly Annotation[];
  activeId: string | null;
  hasCapture: boolean;
  busy: boolean;
  onClose(): void;
  onSelect(item: Annotation | null): void;
  onDelete(id: string): void;
}

export const LAYER_ICONS: Record<AnnotationTool, LucideIcon> = {
  arrow: ArrowUpRight,
  rectangle: Square,
  ellipse: Circle,
  step: ListOrdered,
  pen: Pencil,
  text: Type,
  highlight: Highlighter,
  blur: Shield,
  redact: ScanFace,
  image: Image,
};

/** The open capture's annotations as layers, topmost first, the base last. */
export function LayersPanel({ items, activeId, hasCapture, busy, onClose, onSelect, onDelete }: LayersPanelProps) {
  const names = layerNames(items);
  return (
    <aside class="layers-panel" id="editor-layers" aria-label="Layers">
      <div class="sidebar-label">
        <span>
          Layers <small class="layer-count">{hasCapture ? items.length + 1 : 0}</small>
        </span>
        <button type="button" aria-label="Close layers" title="Close layers" onClick={onClose}>
          <X size={15} />
        </button>
      </div>
      <div class="layer-list">
        {!hasCapture ? (
          <p class="layers-empty">Open a capture to see its layers.</p>
        ) : (
          <>
            {layerOrder(items).map((item) => {
              const name = names.get(item.id) ?? '';
              const Icon = LAYER_ICONS[item.tool] ?? EyeOff;
              const selected = item.id === activeId;
              const tinted = item.tool !== 'image' && item.tool !== 'blur';
              return (
                <div key={item.id} class={selected ? 'layer-row selected' : 'layer-row'}>
                  <button
                    type="button"
                    class="layer-select"
                    aria-label={`Select layer: ${name}`}
                    aria-pressed={selected}
                    title={name}
                    disabled={busy}
                    onClick={() => onSelect(item)}
                  >
                    <span class="layer-icon" style={tinted ? { color: drawColor(item) } : undefined}>
                      <Icon size={17} />
                    </span>
                    <span class="layer-text">
                      <strong class="layer-name">{name}</strong>
                      <small>{LAYER_LABELS[item.tool]}</small>
                    </span>
                  </button>
                  <button
                    type="button"
                    class="layer-remove"
                    aria-label={`Remove layer: ${name}`}
                    title="Remove layer"
                    disabled={busy}
                    onClick={() => onDelete(item.id)}
                  >
                    <X size={14} />
                  </button>
                </div>
              );
            })}
            <div class={activeId === null ? 'layer-row selected' : 'layer-row'}>
              <button
                type="button"
                class="layer-select"
                aria-label="Select layer: Original screenshot"
                aria-pressed={activeId === null}
                disabled={busy}
                onClick={() => onSelect(null)}
              >
                <span class="layer-icon">
                  <Image size={17} />
                </span>
                <span class="layer-text">
                  <strong class="layer-name">Original screenshot</strong>
                  <small>Background</small>
                </span>
              </button>
            </div>
          </>
        )}
      </div>
      <div class="sidebar-bottom">
        Select a layer to edit it.
        <br />
        Your layers are saved with the capture.
      </div>
    </aside>
  );
}
