// The output actions (save, copy, export) with their notices, and opening
// the panels that want the project written first.
import { EditorCommands } from '../../commands/recents';
import { errorText } from '../../commands/errorText';
import { isBusy, isLoaded } from '../view/editor';
import { runOutputCommand, type ExportOptions, type OutputKind } from '../view/outputs';
import type { ChromeContext } from './context';
import type { JpegEstimate } from './jpegEstimate';

export function createChromeOutputs(
  { editor, get, set, fail }: ChromeContext,
  refreshRecents: () => Promise<void>,
  { keptPixels }: Pick<JpegEstimate, 'keptPixels'>,
) {
  /** Flushes the project first; a failed flush shows its message and opens nothing. */
  async function afterFlush(open: () => void): Promise<void> {
    try {
      await editor.flushProject();
    } catch (failure) {
      fail(failure);
      return;
    }
    open();
  }

  const openSettings = () => afterFlush(() => set({ settingsOpen: true }));
  const openRecorder = (recordingId?: string | null) =>
    afterFlush(() =>
      set(
        recordingId === undefined ? { recorderOpen: true } : { recorderOpen: true, recorderRecordingId: recordingId },
      ),
    );

  async function runOutputAction(kind: OutputKind, options?: ExportOptions): Promise<void> {
    const s = editor.get();
    if (!isLoaded(s) || isBusy(s) || s.working.action) return;
    if (s.tool === 'crop') {
      editor.notice('Apply or cancel the crop first');
      return;
    }
    if (kind === 'save' && !options) {
      set({ saveDialogError: '' });
      editor.set({ saveDialogOpen: true });
      return;
    }
    editor.work('action', true);
    editor.set({ error: '' });
    set({ saveDialogError: '' });
    // The new capture of an export, whose preview opens once the export has ended.
    let laterPreview: string | null = null;
    try {
      const before = editor.get().savedOutput;
      const quality = get().jpegQuality;
      // A copy closes the new capture's preview at once, so none is opened.
      // An export's would load its page in this web process while the file
      // is written and the dialog closes, so it opens afterwards, whatever
      // the export's result.
      const jpeg = kind === 'save' && options?.format === 'jpg';
      const record = await editor.outputRecord({
        preview: kind !== 'copy' && kind !== 'save',
        jpegQuality: jpeg ? quality : undefined,
        // The estimate's pixels, when they are the document's output as it is now: not rendered again.
        rendered: jpeg ? keptPixels() : undefined,
      });
      const stored = editor.get().savedOutput !== before;
      if (kind === 'save' && stored) laterPreview = record.id;
      // A new stored edit joins Recents while its output command runs; the
      // command goes first, ahead of the listing.
      const [notice] = await Promise.all([
        runOutputCommand(kind, record.id, options, quality),
        stored ? refreshRecents() : undefined,
      ]);
      editor.set({ saveDialogOpen: false });
      editor.notice(notice);
    } catch (failure) {
      if (editor.get().saveDialogOpen) set({ saveDialogError: errorText(failure) });
      else fail(failure);
    } finally {
      editor.work('action', false);
      if (laterPreview) EditorCommands.openNewPreview(laterPreview).catch(fail);
    }
  }

  return { openSettings, openRecorder, runOutputAction };
}
