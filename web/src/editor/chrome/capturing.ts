// Starting captures from the main window: by mode, from the menu's actions
// (repeat, scroll, open, paste) and through the source picker.
import { BackendCommands } from '../../commands/backend';
import { call } from '../../commands/call';
import { EditorCommands } from '../../commands/recents';
import type { SourceKind } from '../../commands/types';
import { isBusy } from '../view/editor';
import type { ChromeContext } from './context';

export type CaptureActionKind = 'repeat' | 'scroll' | 'open' | 'paste';

export function createCapturing({ editor, get, set, fail }: ChromeContext, refreshRecents: () => Promise<void>) {
  let sourcesRun = 0;

  async function startCapture(mode: 'region' | 'window' | 'screen', sourceId: number | null = null): Promise<void> {
    editor.work('capture', true);
    editor.set({ error: '' });
    set({ pickerKind: null, menuOpen: false });
    try {
      await editor.flushProject();
      await BackendCommands.capture(mode, sourceId, get().captureDelay);
    } catch (failure) {
      fail(failure);
    } finally {
      editor.work('capture', false);
    }
  }

  async function runCaptureAction(kind: CaptureActionKind): Promise<void> {
    if (isBusy(editor.get())) return;
    editor.work('capture', true);
    editor.set({ error: '' });
    set({ menuOpen: false });
    let opened: string | null = null;
    try {
      await editor.flushProject();
      if (kind === 'repeat') await EditorCommands.repeatLastRegion(get().captureDelay);
      else if (kind === 'scroll') await EditorCommands.scrollCapture();
      else {
        const record = kind === 'open' ? await EditorCommands.importImage() : await EditorCommands.pasteImage();
        if (record) {
          await refreshRecents();
          opened = record.id;
        }
      }
    } catch (failure) {
      fail(failure);
    } finally {
      editor.work('capture', false);
    }
    if (opened) await editor.loadCapture(opened);
  }

  async function openSourcePicker(kind: SourceKind): Promise<void> {
    const run = ++sourcesRun;
    set({ menuOpen: false, pickerKind: kind, sourcesLoading: true });
    editor.set({ error: '' });
    try {
      const sources = await call('capture_sources');
      if (run === sourcesRun) set({ sources });
    } catch (failure) {
      if (run === sourcesRun) fail(failure);
    } finally {
      if (run === sourcesRun) set({ sourcesLoading: false });
    }
  }

  return { startCapture, runCaptureAction, openSourcePicker };
}
