import { Trash2 } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../commands/errorText';
import { LibraryCommands } from '../../commands/library';
import { call } from '../../commands/call';
import type { StorageItem, StorageUsage } from '../../commands/map/library';
import type { RecordingResult } from '../../commands/map/recording';
import { useEvents } from '../../shell/lifetime';
import {
  CONFIRM_DELETE_RECORDING,
  CONFIRM_REMOVE_ALL,
  captureLine,
  confirmDeleteCapture,
  dateText,
  recordingLine,
  referenceLine,
  summaryText,
} from './texts';
import './storage.css';

const REFRESH_EVENTS = ['recording-finished', 'recordings-changed', 'storage-cleared', 'captures-changed'];

/** What the library takes on disk, with permanent deletion of single items or everything. */
export function StoragePanel() {
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const [recordings, setRecordings] = useState<RecordingResult[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // Refreshes overlap (events, focus, after a delete): only the newest one
  // may paint, so an answer read before a deletion never brings it back.
  const generation = useRef(0);
  const busyNow = useRef(false);
  const usageNow = useRef<StorageUsage | null>(null);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const [nextUsage, nextRecordings] = await Promise.all([
        LibraryCommands.storageUsage(),
        call('list_recordings'),
      ]);
      if (mine !== generation.current) return;
      usageNow.current = nextUsage;
      setUsage(nextUsage);
      setRecordings(nextRecordings ?? []);
      setError('');
    } catch (failure) {
      if (mine === generation.current) setError(errorText(failure));
    }
  }, []);

  useEvents(Object.fromEntries(REFRESH_EVENTS.map((name) => [name, () => void refresh()])), () => void refresh());

  useEffect(() => {
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      generation.current += 1;
    };
  }, [refresh]);

  /** Runs one destructive operation with the busy flag held; `work` reports its own failure. */
  const exclusive = async (work: () => Promise<void>) => {
    busyNow.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const deleteCapture = (item: StorageItem) => {
    const current = usageNow.current?.captures.find((c) => c.record.id === item.record.id);
    if (!current || current.referencedBy.length > 0 || busyNow.current) return;
    if (!window.confirm(confirmDeleteCapture(current))) return;
    void exclusive(async () => {
      try {
        await LibraryCommands.deleteCapture(current.record.id);
        await refresh();
      } catch (failure) {
        setError(errorText(failure));
      }
    });
  };

  const deleteRecording = (recording: RecordingResult) => {
    if (busyNow.current || !window.confirm(CONFIRM_DELETE_RECORDING)) return;
    void exclusive(async () => {
      try {
        await call('delete_recording', { id: recording.id });
        await refresh();
      } catch (failure) {
        setError(errorText(failure));
      }
    });
  };

  const removeAll = () => {
    if (!usageNow.current || busyNow.current || !window.confirm(CONFIRM_REMOVE_ALL)) return;
    void exclusive(async () => {
      setError('');
      try {
        await LibraryCommands.removeAllStorage();
        await refresh();
      } catch (failure) {
        // The message must stay above a list that shows what is left.
        await refresh();
        setError(errorText(failure));
      }
    });
  };

  const openFolder = () => {
    LibraryCommands.openCapturesFolder().catch((failure: unknown) => setError(errorText(failure)));
  };

  return (
    <section class="storage-panel" aria-label="Storage">
      <div class="storage-panel-heading">
        <div>
          <strong>Storage</strong>
          <p>Captures stay on this device until you permanently delete them.</p>
        </div>
        <button type="button" onClick={openFolder}>
          Open captures folder
        </button>
      </div>
      {usage && (
        <>
          <p class="storage-panel-summary">{summaryText(usage)}</p>
          {usage.captures.length === 0 && recordings.length === 0 ? (
            <p class="storage-panel-empty">No captures or recordings stored yet.</p>
          ) : (
            <ul class="storage-panel-list">
              {usage.captures.map((item) => (
                <StorageRow
                  key={`capture-${item.record.id}`}
                  name={dateText(item.record.createdAt)}
                  lines={[captureLine(item), referenceLine(item)]}
                  disabled={busy || item.referencedBy.length > 0}
                  onDelete={() => deleteCapture(item)}
                />
              ))}
              {recordings.map((recording) => (
                <StorageRow
                  key={`recording-${recording.id}`}
                  name={dateText(recording.createdAt)}
                  lines={[recordingLine(recording)]}
                  disabled={busy}
                  onDelete={() => deleteRecording(recording)}
                />
              ))}
            </ul>
          )}
          <div class="storage-panel-footer">
            <p>Clear captures, edits and recordings from this device.</p>
            <button
              type="button"
              class="storage-panel-remove-all"
              aria-label="Remove all stored captures and recordings"
              disabled={busy || usage.totalBytes === 0}
              onClick={removeAll}
            >
              <Trash2 size={14} aria-hidden="true" />
              {busy ? 'Removing...' : 'Remove all'}
            </button>
          </div>
        </>
      )}
      {error && (
        <p class="storage-panel-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

interface StorageRowProps {
  name: string;
  lines: (string | null)[];
  disabled: boolean;
  onDelete: () => void;
}

function StorageRow({ name, lines, disabled, onDelete }: StorageRowProps) {
  return (
    <li class="storage-panel-row">
      <div class="storage-panel-row-details">
        <strong>{name}</strong>
        {lines.map((line) => line !== null && <small key={line}>{line}</small>)}
      </div>
      <button type="button" class="storage-panel-delete" disabled={disabled} onClick={onDelete}>
        Delete permanently
      </button>
    </li>
  );
}
