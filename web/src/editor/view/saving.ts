// The autosave of the open document: scheduled once its changes pause, and
// flushed before every hand-off (an output, a capture, another opening).
import { ProjectAutosaveQueue } from '../model/autosave';
import type { EditorContext } from './context';
import { AUTOSAVE_PAUSE_MS, autosaveFailed, currentDocument } from './state';

export type Saving = ReturnType<typeof createSaving>;

export function createSaving({ deps, store, get, set, setTimer, clearTimer }: EditorContext) {
  const queue = new ProjectAutosaveQueue(
    (id, project) => deps.saveProject(id, project),
    (error) => set({ error: autosaveFailed(error) }),
  );

  function scheduleCurrent(): void {
    const doc = currentDocument(get());
    if (!doc) return;
    if (!doc.edited && !get().projectIds.has(doc.id)) return;
    if (!get().projectIds.has(doc.id)) set((s) => ({ projectIds: new Set([...s.projectIds, doc.id]) }));
    queue.schedule(doc.id, doc.project);
  }
  // Scheduled once the changes pause, not inside each: a run of keystrokes or
  // undos reaches the screen frame by frame, and a large project's text is
  // made and sent after it. Every hand-off flushes first, which schedules at once.
  let scheduleSoon: unknown = null;
  store.subscribe((s, p) => {
    if (
      s.captureId !== p.captureId ||
      s.baseCapture !== p.baseCapture ||
      s.history.present !== p.history.present ||
      s.history.crop !== p.history.crop ||
      s.history.outputSize !== p.history.outputSize
    ) {
      if (scheduleSoon !== null) clearTimer(scheduleSoon);
      scheduleSoon = setTimer(() => {
        scheduleSoon = null;
        scheduleCurrent();
      }, AUTOSAVE_PAUSE_MS);
    }
  });

  /** Saves the current project now and waits for the queue to empty. */
  async function flushProject(): Promise<void> {
    scheduleCurrent();
    await queue.flush();
  }

  return { queue, scheduleCurrent, flushProject };
}
