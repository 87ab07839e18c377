import { Image as ImageIcon, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { bridge } from '../../bridge';
import { BackendCommands } from '../../commands/backend';
import type { RecordingResult } from '../../commands/map/recording';
import type { CaptureRecord } from '../../commands/types';
import {
  captureLine,
  captureTitle,
  clockText,
  isDrag,
  recordingLine,
  recordingTitle,
  type RecentEntry,
} from './recents';

export interface RecentsSidebarProps {
  entries: RecentEntry[];
  captureId: string | null;
  busy: boolean;
  onClose(): void;
  onOpen(id: string): void;
  onRemove(id: string): void;
  onOpenRecording(id: string): void;
  onRemoveRecording(id: string): void;
  /** A Recents capture is dragged over (x, y); null when the drag ends. */
  onDragOver(point: { x: number; y: number } | null): void;
  onDrop(id: string, x: number, y: number): void;
}

export function RecentsSidebar(props: RecentsSidebarProps) {
  const { entries } = props;
  return (
    <aside class="sidebar" id="recent-captures" aria-label="Recent captures">
      <div class="sidebar-label">
        <span>Recent captures</span>
        <button aria-label="Hide recent captures" title="Hide recents" onClick={props.onClose}>
          <X size={15} />
        </button>
      </div>
      <div class="history">
        {entries.length === 0 ? (
          <div class="history-empty">
            <ImageIcon size={22} />
            <p>No captures yet</p>
            <small>
              Your screenshots will
              <br />
              appear here.
            </small>
          </div>
        ) : (
          entries.map((entry) =>
            entry.kind === 'capture' ? (
              <div class="history-entry" key={`c-${entry.record.id}`}>
                <RecentCaptureItem
                  record={entry.record}
                  title={captureTitle(entries, entry)}
                  selected={entry.record.id === props.captureId}
                  disabled={props.busy}
                  onOpen={props.onOpen}
                  onDragOver={props.onDragOver}
                  onDrop={props.onDrop}
                />
                <button
                  class="remove-recent"
                  title="Remove from recents"
                  aria-label={`Remove capture from ${clockText(entry.record.createdAt, true)} from recents`}
                  disabled={props.busy}
                  onClick={() => props.onRemove(entry.record.id)}
                >
                  <X size={13} />
                </button>
              </div>
            ) : (
              <div class="history-entry" key={`r-${entry.recording.id}`}>
                <RecordingItem
                  recording={entry.recording}
                  disabled={props.busy}
                  onOpen={() => props.onOpenRecording(entry.recording.id)}
                />
                <button
                  class="remove-recent"
                  title="Remove from recents"
                  aria-label="Remove recording from recents"
                  onClick={() => props.onRemoveRecording(entry.recording.id)}
                >
                  <X size={13} />
                </button>
              </div>
            ),
          )
        )}
      </div>
      <div class="sidebar-bottom">Drag a capture into the editor to combine</div>
    </aside>
  );
}

function RecordingItem({
  recording,
  disabled,
  onOpen,
}: {
  recording: RecordingResult;
  disabled: boolean;
  onOpen(): void;
}) {
  return (
    <button class="history-item" disabled={disabled} onClick={onOpen}>
      <span class="history-thumb">
        <img src={bridge().fileUrl(recording.thumbnailPath)} alt="Recording thumbnail" draggable={false} />
      </span>
      <strong>{recordingTitle(recording)}</strong>
      <small>{recordingLine(recording)}</small>
    </button>
  );
}

interface CaptureItemProps {
  record: CaptureRecord;
  title: string;
  selected: boolean;
  disabled: boolean;
  onOpen(id: string): void;
  onDragOver(point: { x: number; y: number } | null): void;
  onDrop(id: string, x: number, y: number): void;
}

/** A capture entry: a click opens it; a press moved past 5 px drags it into the editor. */
function RecentCaptureItem(props: CaptureItemProps) {
  const press = useRef<{ x: number; y: number; dragged: boolean } | null>(null);
  const [ghost, setGhost] = useState<{ x: number; y: number } | null>(null);
  const wasDrag = useRef(false);
  const end = () => {
    press.current = null;
    setGhost(null);
    props.onDragOver(null);
  };
  return (
    <>
      <button
        class={`history-item${props.selected ? ' selected' : ''}`}
        disabled={props.disabled}
        title="Click to open, or drag into the editor to combine"
        onPointerDown={(event) => {
          if (event.button !== 0 || props.disabled) return;
          press.current = { x: event.clientX, y: event.clientY, dragged: false };
          wasDrag.current = false;
          event.currentTarget.setPointerCapture(event.pointerId);
        }}
        onPointerMove={(event) => {
          const p = press.current;
          if (!p) return;
          if (!p.dragged && !isDrag(event.clientX - p.x, event.clientY - p.y)) return;
          event.preventDefault();
          p.dragged = true;
          wasDrag.current = true;
          setGhost({ x: event.clientX, y: event.clientY });
          props.onDragOver({ x: event.clientX, y: event.clientY });
        }}
        onPointerUp={(event) => {
          const p = press.current;
          if (!p) return;
          if (event.currentTarget.hasPointerCapture(event.pointerId)) {
            event.currentTarget.releasePointerCapture(event.pointerId);
          }
          end();
          if (p.dragged) props.onDrop(props.record.id, event.clientX, event.clientY);
        }}
        onPointerCancel={end}
        onLostPointerCapture={() => {
          if (press.current) end();
        }}
        onClick={() => {
          if (!wasDrag.current) props.onOpen(props.record.id);
          wasDrag.current = false;
        }}
      >
        <span class="history-thumb">
          <RecentThumbnail id={props.record.id} />
        </span>
        <strong>{props.title}</strong>
        <small>{captureLine(props.record)}</small>
      </button>
      {ghost && (
        <div class="recent-drag-ghost" style={{ left: `${ghost.x + 14}px`, top: `${ghost.y + 14}px` }}>
          Add capture
        </div>
      )}
    </>
  );
}

// Thumbnails already fetched, so a refresh or a reopened sidebar fetches none again.
const thumbnails = new Map<string, string>();
const MAX_CACHED = 300;

export function RecentThumbnail({ id }: { id: string }) {
  const [src, setSrc] = useState<string | null>(() => thumbnails.get(id) ?? null);
  useEffect(() => {
    const cached = thumbnails.get(id);
    setSrc(cached ?? null);
    if (cached) return;
    let current = true;
    BackendCommands.get(id, true).then(
      (image) => {
        if (thumbnails.size >= MAX_CACHED) thumbnails.delete(thumbnails.keys().next().value as string);
        thumbnails.set(id, image.dataUrl);
        if (current) setSrc(image.dataUrl);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [id]);
  return src ? <img src={src} alt="" draggable={false} /> : <ImageIcon size={20} />;
}
