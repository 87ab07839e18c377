import { Check, Copy, GripVertical, Pencil, X } from 'lucide-preact';
import { useEffect } from 'preact/hooks';
import { bridge } from '../../bridge';
import { call } from '../../commands/call';
import { BackendCommands } from '../../commands/backend';
import { errorText } from '../../commands/errorText';
import type { CaptureImage } from '../../commands/types';
import { useMounted } from '../../shell/lifetime';
import { useLiveState } from '../../shell/liveState';

interface PreviewState {
  capture: CaptureImage | null;
  copied: boolean;
  copying: boolean;
  error: string;
}

const ignore = () => {};
// The back end shows the window only once this arrives, so it is never shown empty.
const ready = () => void call('preview_ready').catch(ignore);

/** The small window of a new capture: drag it out, edit, copy or close. */
export function PreviewView({ id }: { id: string }) {
  const [state, update, live] = useLiveState<PreviewState>(() => ({
    capture: null,
    copied: false,
    copying: false,
    error: '',
  }));
  const mounted = useMounted();
  const fail = (error: unknown, prefix = '') => {
    if (mounted.current) update({ error: prefix + errorText(error) });
  };

  useEffect(() => {
    BackendCommands.get(id, true).then(
      (capture) => {
        if (mounted.current) update({ capture });
      },
      (error) => {
        fail(error);
        ready();
      },
    );
  }, []);

  const dragStart = (event: DragEvent) => {
    // The page never drags itself; the shell drags the file out natively.
    event.preventDefault();
    const record = live.current.capture?.record;
    if (!record) return;
    bridge()
      .startDrag([record.path], record.thumbnailPath)
      .catch((error) => fail(error, 'Drag failed: '));
  };

  const edit = () => void BackendCommands.edit(id).catch(fail);

  const copy = async () => {
    if (live.current.copying) return;
    update({ copying: true });
    try {
      await BackendCommands.copy(id);
      if (mounted.current) update({ copied: true });
      await BackendCommands.dismiss(id);
    } catch (error) {
      fail(error);
    } finally {
      if (mounted.current) update({ copying: false });
    }
  };

  const dismiss = () => void BackendCommands.dismiss(id).catch(fail);

  const { capture, copied, copying, error } = state;
  return (
    <main class="preview" aria-label="Captured screenshot">
      <div
        class="preview-image"
        tabIndex={0}
        aria-label="Hold and drag screenshot into another app"
        draggable={capture !== null}
        onDragStart={dragStart}
        onDblClick={edit}
      >
        {capture && <img src={capture.dataUrl} alt="Captured screenshot" draggable={false} onLoad={ready} />}
        <div class="preview-actions">
          <button type="button" draggable={false} onClick={edit}>
            <Pencil size={13} /> Edit
          </button>
          <button type="button" draggable={false} disabled={copying} onClick={() => void copy()}>
            {copied ? <Check size={13} /> : <Copy size={13} />}
            {copied ? 'Copied' : copying ? 'Copying…' : 'Copy'}
          </button>
        </div>
      </div>
      <button
        type="button"
        class="dismiss"
        title="Close preview (keeps the image)"
        aria-label="Close preview"
        draggable={false}
        onClick={dismiss}
      >
        <X size={15} />
      </button>
      <footer>
        <img src="/capture-icon.png" alt="" />
        <span>{copied ? 'Copied to clipboard' : 'Hold & drag to share'}</span>
        <GripVertical size={14} />
      </footer>
      {error && (
        <div class="preview-error" role="alert" onClick={() => update({ error: '' })}>
          {error}
        </div>
      )}
    </main>
  );
}
