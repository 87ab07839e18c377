import { Trash2 } from 'lucide-preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../../commands/errorText';
import { LibraryCommands } from '../../commands/library';
import { call } from '../../commands/call';
import type { StorageItem, StorageUsage } from '../../commands/map/library';
import type { RecordingResult } from '../../commands/map/recording';
import { useEvents } from '../../shell/lifetime';
import { nextFocusRow, revealTop, rowOffsets, rowRange } from './rowWindow';
import { tabKey } from '../tabKey';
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
      const [nextUsage, nextRecordings] = await Promise.all([LibraryCommands.storageUsage(), call('list_recordings')]);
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
            <StorageList
              rows={[
                ...usage.captures.map((item) => ({
                  id: `capture-${item.record.id}`,
                  name: dateText(item.record.createdAt),
                  lines: [captureLine(item), referenceLine(item)],
                  disabled: busy || item.referencedBy.length > 0,
                  onDelete: () => deleteCapture(item),
                })),
                ...recordings.map((recording) => ({
                  id: `recording-${recording.id}`,
                  name: dateText(recording.createdAt),
                  lines: [recordingLine(recording)],
                  disabled: busy,
                  onDelete: () => deleteRecording(recording),
                })),
              ]}
            />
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
  id: string;
  name: string;
  lines: (string | null)[];
  disabled: boolean;
  onDelete: () => void;
}

// A row's height before it has been laid out, and the rows kept in the DOM
// beyond each end of the visible part.
const ROW_GUESS = 58;
const EXTRA_ROWS = 8;
const LIST_HEIGHT = 270;

/**
 * The list, with only the rows in or near view in the DOM: a library of a
 * thousand captures would otherwise take seconds to lay out. Tab and
 * Shift+Tab still reach every row in order, bringing it into view first.
 */
function StorageList({ rows }: { rows: StorageRowProps[] }) {
  const list = useRef<HTMLUListElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: LIST_HEIGHT });
  const [measured, setMeasured] = useState(0);
  const [focusKey, setFocusKey] = useState<string | null>(null);

  const keys = useMemo(() => rows.map((row) => row.id), [rows]);
  const known = [...heights.current.values()];
  const guess = known.length > 0 ? known.reduce((sum, h) => sum + h, 0) / known.length : ROW_GUESS;
  const offsets = useMemo(() => rowOffsets(keys, heights.current, guess), [keys, measured, guess]);
  const range = rowRange(offsets, view.top, view.height, EXTRA_ROWS);

  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    let changed = false;
    for (const element of box.querySelectorAll<HTMLElement>('.storage-panel-row')) {
      const key = keys[Number(element.dataset.index)];
      const height = element.getBoundingClientRect().height;
      if (key !== undefined && height > 0 && heights.current.get(key) !== height) {
        heights.current.set(key, height);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
    if (box.clientHeight !== view.height || box.scrollTop !== view.top)
      setView({ top: box.scrollTop, height: box.clientHeight });
    if (focusKey !== null) {
      const index = keys.indexOf(focusKey);
      const target = [...box.querySelectorAll<HTMLElement>('.storage-panel-row')].find(
        (element) => Number(element.dataset.index) === index,
      );
      target?.querySelector<HTMLButtonElement>('.storage-panel-delete')?.focus();
      setFocusKey(null);
    }
  });

  const onScroll = () => {
    const box = list.current;
    if (box) setView({ top: box.scrollTop, height: box.clientHeight });
  };

  // Tab from the control before the list, from a row or from the control after
  // it: when the next row that takes focus is not in the DOM, bring it in first.
  // Heard on the whole panel, which holds those controls.
  const onKeyDown = useRef<(event: KeyboardEvent) => void>(() => {});
  onKeyDown.current = (event: KeyboardEvent) => {
    const box = list.current;
    const move = tabKey(event);
    if (!move || !box) return;
    const target = event.target as Element;
    const row = target.closest<HTMLElement>('.storage-panel-row');
    let from: number;
    if (row && box.contains(row)) from = Number(row.dataset.index);
    else if (target.closest('.storage-panel-heading')) from = -1;
    else if (target.closest('.storage-panel-footer')) from = rows.length;
    else return;
    const next = nextFocusRow(rows.length, from, move === 'backward', (index) => !rows[index].disabled);
    if (next === null || (next >= range.start && next < range.end)) return;
    event.preventDefault();
    event.stopPropagation();
    box.scrollTop = revealTop(offsets, next, box.scrollTop, box.clientHeight);
    setView({ top: box.scrollTop, height: box.clientHeight });
    setFocusKey(rows[next].id);
  };
  useEffect(() => {
    const panel = list.current?.closest('.storage-panel');
    const listener = (event: Event) => onKeyDown.current(event as KeyboardEvent);
    panel?.addEventListener('keydown', listener);
    return () => panel?.removeEventListener('keydown', listener);
  }, []);

  return (
    <ul ref={list} class="storage-panel-list" onScroll={onScroll}>
      <li
        key="before"
        class="storage-panel-spacer"
        aria-hidden="true"
        style={{ height: `${offsets[range.start]}px` }}
      />
      {rows.slice(range.start, range.end).map((row, i) => (
        <StorageRow key={row.id} {...row} index={range.start + i} />
      ))}
      <li
        key="after"
        class="storage-panel-spacer"
        aria-hidden="true"
        style={{ height: `${offsets[rows.length] - offsets[range.end]}px` }}
      />
    </ul>
  );
}

function StorageRow({ name, lines, disabled, onDelete, index }: StorageRowProps & { index: number }) {
  return (
    <li class="storage-panel-row" data-index={index}>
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
