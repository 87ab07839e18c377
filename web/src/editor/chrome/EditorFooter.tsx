import { Check, Image as ImageIcon, Layers, Maximize, ZoomIn, ZoomOut } from 'lucide-preact';
import type { ActionButton, ActionId } from '../view/actions';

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
  zoom: Record<Extract<ActionId, 'zoom-in' | 'zoom-out' | 'fit' | 'actual-size'>, ActionButton>;
  onPreview(): void;
}

export function EditorFooter(props: EditorFooterProps) {
  const { text, check } = statusText(props.status);
  const { scale, zoom } = props;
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
              aria-label={zoom['zoom-out'].label}
              title={zoom['zoom-out'].title}
              disabled={!zoom['zoom-out'].enabled}
              onClick={zoom['zoom-out'].run}
            >
              <ZoomOut size={15} />
            </button>
            <button
              class="zoom-value"
              aria-label={`${zoom['actual-size'].label}, 100%`}
              title={zoom['actual-size'].title}
              onClick={zoom['actual-size'].run}
            >
              {Math.round(scale * 100)}%
            </button>
            <button
              aria-label={zoom['zoom-in'].label}
              title={zoom['zoom-in'].title}
              disabled={!zoom['zoom-in'].enabled}
              onClick={zoom['zoom-in'].run}
            >
              <ZoomIn size={15} />
            </button>
            <button
              class={`zoom-fit${props.fit ? ' active' : ''}`}
              aria-pressed={props.fit}
              aria-label={zoom.fit.label}
              title={zoom.fit.title}
              onClick={zoom.fit.run}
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
