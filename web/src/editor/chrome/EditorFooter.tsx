import { Check, Image as ImageIcon, Layers, Maximize, ZoomIn, ZoomOut } from 'lucide-preact';

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 1.25;

export interface StatusInput {
  busy: boolean;
  notice: string;
  loaded: boolean;
  hasSelectedShape: boolean;
  tool: string;
}

/** The footer status: the first that applies. */
export function statusText(s: StatusInput): { text: string; check: boolean } {
  if (s.busy) return { text: 'Working…', check: false };
  if (s.notice) return { text: s.notice, check: true };
  if (!s.loaded) return { text: '', check: false };
  if (s.hasSelectedShape) return { text: 'Drag layer or handles to edit', check: false };
  return { text: s.tool === 'hand' ? 'Drag to move' : 'Hold Space to pan', check: false };
}

export interface EditorFooterProps {
  status: StatusInput;
  output: { width: number; height: number } | null;
  unsaved: boolean;
  scale: number;
  fit: boolean;
  onZoom(factor: number | null): void;
  onPreview(): void;
}

export function EditorFooter(props: EditorFooterProps) {
  const { text, check } = statusText(props.status);
  const { scale } = props;
  return (
    <footer class="workspace-footer">
      <div class="capture-info">
        {props.output ? (
          <>
            <ImageIcon size={14} />
            <span>
              {props.output.width} × {props.output.height}
            </span>
            <span class="file-format">PNG</span>
            {props.unsaved && <span class="unsaved">Edited</span>}
          </>
        ) : (
          <span>Capture stays in your tray when closed</span>
        )}
      </div>
      <div class="editor-status" role="status">
        {check && <Check size={13} />}
        {text}
      </div>
      {props.output && (
        <div class="footer-actions">
          <div class="zoom-controls" role="group" aria-label="Image zoom">
            <button
              aria-label="Zoom out"
              title="Zoom out (Ctrl/Cmd+−)"
              disabled={scale <= ZOOM_MIN}
              onClick={() => props.onZoom(scale / ZOOM_STEP)}
            >
              <ZoomOut size={15} />
            </button>
            <button
              class="zoom-value"
              aria-label="Actual size, 100%"
              title="Actual size (Ctrl/Cmd+1)"
              onClick={() => props.onZoom(1)}
            >
              {Math.round(scale * 100)}%
            </button>
            <button
              aria-label="Zoom in"
              title="Zoom in (Ctrl/Cmd++)"
              disabled={scale >= ZOOM_MAX}
              onClick={() => props.onZoom(scale * ZOOM_STEP)}
            >
              <ZoomIn size={15} />
            </button>
            <button
              class={`zoom-fit${props.fit ? ' active' : ''}`}
              aria-pressed={props.fit}
              aria-label="Fit screenshot"
              title="Fit screenshot (Ctrl/Cmd+0)"
              onClick={() => props.onZoom(null)}
            >
              <Maximize size={14} />
              Fit
            </button>
          </div>
          <button disabled={props.status.busy} onClick={props.onPreview}>
            <Layers size={14} />
            {props.unsaved ? 'Finish editing' : 'Show preview'}
          </button>
        </div>
      )}
    </footer>
  );
}
