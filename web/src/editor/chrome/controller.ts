// The main window's work around the editor core: Recents, the output and
// capture actions with their notices, the panels, the source picker, the save
// dialog's estimate and the drop of a Recents capture onto the scene.
import { BackendCommands } from '../../commands/backend';
import { call, sendsData } from '../../commands/call';
import { errorText } from '../../commands/errorText';
import type { ImageFormat } from '../../commands/map/library';
import type { Preferences } from '../../commands/map/shell';
import { EditorCommands } from '../../commands/recents';
import type { RecordingResult } from '../../commands/map/recording';
import type { CaptureSource, SourceKind } from '../../commands/types';
import { exportedJpegBytes, flattenOnWhite, jpegBytes } from '../../dialogs/save-image/sizeEstimate';
import type { Point } from '../../geometry/rect';
import { DROP_TOO_LARGE, fitsEditorLimits, newImageItem, sceneBounds } from '../model/annotation';
import { decodeImage, makeCanvas, renderOutput, renderOutputPixels } from '../render/renderer';
import {
  effectiveCropOf,
  isBusy,
  isLoaded,
  outputSizeOf,
  sceneOf,
  type Editor,
  type EditorState,
} from '../view/editor';
import type { ActionHost } from '../view/actions';
import { runOutputCommand, type ExportOptions, type OutputKind } from '../view/outputs';
import { createStore, type Store } from '../view/store';

export interface ChromeState {
  recordings: readonly RecordingResult[];
  recentsOpen: boolean;
  menuOpen: boolean;
  captureDelay: number;
  shortcutLabel: string;
  pickerKind: SourceKind | null;
  sources: readonly CaptureSource[];
  sourcesLoading: boolean;
  settingsOpen: boolean;
  recorderOpen: boolean;
  recorderRecordingId: string | null;
  saveDialogError: string;
  jpegQuality: number;
  format: ImageFormat;
  dropReady: boolean;
}

export const INITIAL_CHROME: ChromeState = {
  recordings: [],
  recentsOpen: false,
  menuOpen: false,
  captureDelay: 0,
  shortcutLabel: 'Ctrl + Alt + S',
  pickerKind: null,
  sources: [],
  sourcesLoading: false,
  settingsOpen: false,
  recorderOpen: false,
  recorderRecordingId: null,
  saveDialogError: '',
  jpegQuality: 90,
  format: 'png',
  dropReady: false,
};

export type CaptureActionKind = 'repeat' | 'scroll' | 'open' | 'paste';

export const shortcutText = (shortcut: string) => shortcut.replaceAll('+', ' + ');

export type Chrome = ReturnType<typeof createChrome>;

const chromes = new WeakMap<Editor, Chrome>();

/** The chrome of an editor, made once per editor. */
export function chromeOf(editor: Editor): Chrome {
  let chrome = chromes.get(editor);
  if (!chrome) {
    chrome = createChrome(editor);
    chromes.set(editor, chrome);
  }
  return chrome;
}

export function createChrome(editor: Editor) {
  const store: Store<ChromeState> = createStore(INITIAL_CHROME);
  const get = store.get;
  const set = store.set;
  const fail = (failure: unknown) => editor.set({ error: errorText(failure) });
  let recentsRun = 0;
  let sourcesRun = 0;

  function applyPreferences(preferences: Preferences | null): void {
    if (!preferences) return;
    set({ captureDelay: preferences.captureDelaySeconds, shortcutLabel: shortcutText(preferences.regionShortcut) });
  }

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

  // ---- dropping a Recents capture ------------------------------------------------------

  /** Over the canvas viewport (or the empty editor panel), never over the side panels. */
  function isDropTarget(x: number, y: number): boolean {
    const top = document.elementFromPoint(x, y);
    if (top?.closest('.sidebar, .layers-panel')) return false;
    const area = document.querySelector(isLoaded(editor.get()) ? '.canvas-stage' : '.editor-panel');
    const r = area?.getBoundingClientRect();
    return !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }

  function dragOver(point: Point | null): void {
    const ready = point !== null && isDropTarget(point.x, point.y);
    if (ready !== get().dropReady) set({ dropReady: ready });
  }

  async function addCaptureToScene(id: string, x: number, y: number): Promise<void> {
    const s0 = editor.get();
    if (isBusy(s0) || s0.working.action || !s0.captures.some((c) => c.id === id)) return;
    if (!isLoaded(s0)) {
      await editor.loadCapture(id);
      return;
    }
    const canvas = document.querySelector<HTMLCanvasElement>('.canvas-surface canvas');
    const box = canvas?.getBoundingClientRect();
    if (!box || box.width === 0 || box.height === 0) return;
    const view = s0.tool === 'crop' ? sceneOf(s0) : effectiveCropOf(s0);
    const point = {
      x: Math.round(((x - box.left) / box.width) * view.width + view.x),
      y: Math.round(((y - box.top) / box.height) * view.height + view.y),
    };
    const generation = s0.loadGeneration;
    editor.work('drop', true);
    editor.set({ error: '' });
    try {
      const capture = await BackendCommands.get(id, false);
      const image = await decodeImage(capture.dataUrl);
      const s = editor.get();
      if (s.loadGeneration !== generation || !s.baseCapture) return;
      const size = { width: image.naturalWidth, height: image.naturalHeight };
      const item = newImageItem(id, point, size, s.currentColor);
      const next = [...s.history.present, item];
      if (!fitsEditorLimits(sceneBounds(s.baseCapture.record, next))) throw new Error(DROP_TOO_LARGE);
      editor.set({ imageCache: new Map([...s.imageCache, [id, image]]) });
      if (!editor.commit(next)) return;
      editor.set({ tool: 'hand', editingTextId: null, selectedId: item.id });
      editor.setZoom(null);
      editor.notice('Capture added. Drag to move; use the corner to resize.');
    } catch (failure) {
      fail(failure);
    } finally {
      editor.work('drop', false);
    }
  }

  // ---- the JPEG estimate ----------------------------------------------------------------

  // The output of the last estimate: a change of quality alone encodes it
  // again without rendering the scene anew. Its pixels for the back end's
  // encoder where the page can send bytes, else a canvas flattened for its own.
  let kept: ({ inputs: readonly unknown[] } & ({ pixels: ImageData } | { canvas: HTMLCanvasElement })) | null = null;

  /** What the output is rendered from. */
  const outputInputs = (s: EditorState) => [
    s.baseImage,
    s.history.present,
    s.imageCache,
    JSON.stringify([sceneOf(s), effectiveCropOf(s), outputSizeOf(s)]),
  ];
  const keptFor = (inputs: readonly unknown[]) => kept !== null && kept.inputs.every((input, i) => input === inputs[i]);

  /** The kept pixels when they are the output of the document as it is now. */
  function keptPixels(): { pixels: ImageData } | undefined {
    return kept && 'pixels' in kept && keptFor(outputInputs(editor.get())) ? { pixels: kept.pixels } : undefined;
  }

  /** The output rendered as for saving, then its JPEG size at the chosen quality. */
  async function estimateJpeg(): Promise<number | null> {
    const s = editor.get();
    if (!s.baseImage || !s.baseCapture) return null;
    const output = outputSizeOf(s);
    const scene = sceneOf(s);
    const crop = effectiveCropOf(s);
    const inputs = outputInputs(s);
    if (!kept || !keptFor(inputs)) {
      dropEstimate();
      if (sendsData()) {
        kept = {
          inputs,
          pixels: renderOutputPixels(s.baseImage, s.history.present, s.imageCache, scene, crop, output),
        };
      } else {
        const target = makeCanvas(output.width, output.height);
        renderOutput(target.context, s.baseImage, s.history.present, s.imageCache, scene, crop, output);
        flattenOnWhite(target.context);
        kept = { inputs, canvas: target.canvas };
      }
    }
    const quality = get().jpegQuality;
    return 'pixels' in kept ? exportedJpegBytes(kept.pixels, quality) : jpegBytes(kept.canvas, quality);
  }

  /** Gives back the kept output's memory (the dialog closed or JPEG is no longer chosen). */
  function dropEstimate(): void {
    if (kept && 'canvas' in kept) kept.canvas.width = 0;
    kept = null;
  }

  /** The editor's actions that are the chrome's to run. */
  const actionHost: ActionHost = {
    output: (kind) => void runOutputAction(kind),
    capture: (kind) => void runCaptureAction(kind),
  };

  return {
    store,
    get,
    set,
    actionHost,
    applyPreferences,
    refreshRecents,
    openSettings,
    openRecorder,
    runOutputAction,
    startCapture,
    runCaptureAction,
    openSourcePicker,
    removeFromRecents,
    removeRecording,
    onCapturesChanged,
    isDropTarget,
    dragOver,
    addCaptureToScene,
    estimateJpeg,
    dropEstimate,
  };
}
