// Recents: the captures and recordings listed, removed, and checked again
// when retention may have removed the open one.
import { call } from '../../commands/call';
import { EditorCommands } from '../../commands/recents';
import { isBusy } from '../view/editor';
import type { ChromeContext } from './context';

export function createRecents({ editor, set, fail }: ChromeContext) {
  let recentsRun = 0;

  /** Both lists or neither; an older answer never replaces a newer one. */
  async function refreshRecents(): Promise<void> {
    const run = ++recentsRun;
    try {
      const [captures, recordings] = await Promise.all([call('list_captures'), EditorCommands.recentRecordings()]);
      if (run !== recentsRun) return;
      editor.set({ captures: captures ?? [] });
      set({ recordings: recordings ?? [] });
    } catch (failure) {
      if (run === recentsRun) fail(failure);
    }
  }

  async function removeFromRecents(id: string): Promise<void> {
    const s = editor.get();
    if (isBusy(s) || s.working.action) return;
    editor.work('remove', true);
    editor.set({ error: '' });
    try {
      await editor.flushProject();
      await call('remove_recent_capture', { id });
      if (editor.get().captureId === id) editor.forget('document');
      await refreshRecents();
      editor.notice('Removed from recents');
    } catch (failure) {
      fail(failure);
    } finally {
      editor.work('remove', false);
    }
  }

  async function removeRecording(id: string): Promise<void> {
    try {
      await EditorCommands.removeRecentRecording(id);
      await refreshRecents();
    } catch (failure) {
      fail(failure);
    }
  }

  /**
   * Retention may have removed the open capture or its base (it guards only
   * the selected capture). Its record is gone once `load_project` fails: the
   * editor then forgets it, as for a deletion, and says why.
   */
  async function recheckAfterRetention(): Promise<void> {
    const s = editor.get();
    const ids = [...new Set([s.captureId, s.baseCapture?.record.id].filter((id): id is string => !!id))];
    for (const id of ids) {
      try {
        await call('load_project', { id });
      } catch (failure) {
        if (editor.get().captureId !== s.captureId) return;
        editor.onCaptureDeleted(id);
        fail(failure);
        return;
      }
    }
  }

  function onCapturesChanged(payload: unknown): void {
    void refreshRecents();
    editor.work('capture', false);
    if (payload === 'retention') void recheckAfterRetention();
  }

  return { refreshRecents, removeFromRecents, removeRecording, onCapturesChanged };
}
