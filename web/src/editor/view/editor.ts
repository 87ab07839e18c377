// The editor's state and the operations on it. The view, its chrome and its
// overlays read the store and call these; nothing here touches the DOM.
import { errorText } from '../../commands/errorText';
import type { CaptureRecord } from '../../commands/types';
import type { Point, Rect } from '../../geometry/rect';
import { MOVE_TOO_LARGE, fitsEditorLimits, sceneBounds, type Annotation, type ToolStyle } from '../model/annotation';
import { ProjectAutosaveQueue } from '../model/autosave';
import {
  clampCrop,
  effectiveCrop,
  effectiveOutputSize,
  limitTypedNumber,
  scaleOutputSize,
  type CropRect,
  type OutputSize,
} from '../model/crop';
import { INITIAL_HISTORY, historyReducer, isEdited, type HistoryAction, type HistoryState } from '../model/history';
import {
  createLimitChecker,
  historyFromProject,
  loadedSceneError,
  projectFromHistory,
  utf8Length,
  MAX_TEXT_BYTES,
  TEXT_TOO_LONG,
  type ProjectDocument,
} from '../model/project';
import { renderOutputPixels, type Drawable } from '../render/renderer';
import type { EditorTool } from '../tools';
import { createStore, type Store } from './store';

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 4;
export const NOTICE_MS = 4000;
/** How long the document stays unchanged before it is autosaved. */
export const AUTOSAVE_PAUSE_MS = 250;
/** How long an opening runs before the page shows it busy (most end sooner, unseen). */
export const BUSY_LOOK_MS = 200;
export const PROJECT_RESTORED = 'Editable project restored';
export const CROP_APPLIED = 'Crop applied';
export const autosaveFailed = (error: unknown) => `Could not save editable project: ${errorText(error)}`;

export interface SavedOutput {
  sourceId: string;
  annotations: readonly Annotation[];
  crop: CropRect | null;
  outputSize: OutputSize | null;
  record: CaptureRecord;
}

/** Work in progress, one flag per kind, so one ending never clears another. */
export interface Working {
  load: boolean;
  action: boolean;
  capture: boolean;
  drop: boolean;
  remove: boolean;
}

export interface EditorState {
  captures: readonly CaptureRecord[];
  baseCapture: { record: CaptureRecord } | null;
  baseImage: Drawable | null;
  captureId: string | null;
  imageCache: ReadonlyMap<string, Drawable>;
  history: HistoryState;
  savedOutput: SavedOutput | null;
  projectIds: ReadonlySet<string>;
  loadGeneration: number;
  working: Working;
  /** The opening has run past BUSY_LOOK_MS: the page shows it busy too. */
  slowLoad: boolean;
  notice: string;
  error: string;

  tool: EditorTool;
  currentColor: string;
  strokeWidth: number;
  textSize: number;
  highlightOpacity: number;
  selectedId: string | null;
  editingTextId: string | null;
  livePreview: Annotation | null;
  drawing: Annotation | null;
  pendingCrop: { crop: CropRect | null; outputSize: OutputSize | null } | null;
  cropPreview: CropRect | null;
  cropCreating: boolean;
  /** Explicit zoom; null fits. */
  zoom: number | null;
  pan: Point;
  /** The scale the canvas is shown at (fit or explicit), set by the canvas host. */
  scale: number;
  spaceHeld: boolean;
  layersOpen: boolean;
  saveDialogOpen: boolean;
}

export const INITIAL_EDITOR: EditorState = {
  captures: [],
  baseCapture: null,
  baseImage: null,
  captureId: null,
  imageCache: new Map(),
  history: INITIAL_HISTORY,
  savedOutput: null,
  projectIds: new Set(),
  loadGeneration: 0,
  working: { load: false, action: false, capture: false, drop: false, remove: false },
  slowLoad: false,
  notice: '',
  error: '',
  tool: 'hand',
  currentColor: '#9ee9c4',
  strokeWidth: 4,
  textSize: 28,
  highlightOpacity: 0.3,
  selectedId: null,
  editingTextId: null,
  livePreview: null,
  drawing: null,
  pendingCrop: null,
  cropPreview: null,
  cropCreating: false,
  zoom: null,
  pan: { x: 0, y: 0 },
  scale: 1,
  spaceHeld: false,
  layersOpen: false,
  saveDialogOpen: false,
};

// ---- derived values ------------------------------------------------------------------------

export const isBusy = (s: EditorState) => Object.values(s.working).some(Boolean);
/**
 * Whether the page shows the work (controls disabled, "Working…"): an opening
 * only once it is slow, as showing it would repaint the whole window just
 * before the opened capture does. Until then the shell's click guard blocks
 * what the look would.
 */
export const showsBusy = (s: EditorState) =>
  s.working.action || s.working.capture || s.working.drop || s.working.remove || (s.working.load && s.slowLoad);
export const isLoaded = (s: EditorState) => s.baseCapture !== null && s.captureId !== null;

export function sceneOf(s: EditorState): Rect {
  const record = s.baseCapture?.record;
  return sceneBounds(
    record ? { width: record.width, height: record.height } : { width: 1, height: 1 },
    s.history.present,
  );
}

/** The crop tool's pending pair while it has one, else the history's. */
export function workingPair(s: EditorState): { crop: CropRect | null; outputSize: OutputSize | null } {
  return s.tool === 'crop' && s.pendingCrop
    ? s.pendingCrop
    : { crop: s.history.crop, outputSize: s.history.outputSize };
}

export const effectiveCropOf = (s: EditorState) => effectiveCrop(workingPair(s).crop, sceneOf(s));
export const outputSizeOf = (s: EditorState) => effectiveOutputSize(effectiveCropOf(s), workingPair(s).outputSize);
export const viewRectOf = (s: EditorState): Rect => (s.tool === 'crop' ? sceneOf(s) : effectiveCropOf(s));

/** The present items with the drag preview in place of its item. */
export function liveItems(s: EditorState): readonly Annotation[] {
  const preview = s.livePreview;
  if (!preview) return s.history.present;
  return s.history.present.map((item) => (item.id === preview.id ? preview : item));
}

export function selectedShape(s: EditorState): Annotation | null {
  if (!s.selectedId) return null;
  const item = liveItems(s).find((i) => i.id === s.selectedId);
  return item && item.tool !== 'text' && item.tool !== 'image' ? item : null;
}

export const toolStyle = (s: EditorState): ToolStyle => ({
  color: s.currentColor,
  width: s.strokeWidth,
  fontSize: s.textSize,
  opacity: s.highlightOpacity,
});

/** The stored output shows exactly this document (identity of the history's values). */
export function reuseHolds(s: EditorState): boolean {
  const saved = s.savedOutput;
  return (
    saved !== null &&
    saved.sourceId === s.baseCapture?.record.id &&
    saved.annotations === s.history.present &&
    saved.crop === s.history.crop &&
    saved.outputSize === s.history.outputSize
  );
}

export const unsavedChanges = (s: EditorState) => isEdited(s.history) && !reuseHolds(s);

/** The document the autosave writes, or null without one. */
export function currentDocument(s: EditorState): { id: string; project: ProjectDocument; edited: boolean } | null {
  if (!s.baseCapture || !s.captureId) return null;
  return {
    id: s.captureId,
    project: projectFromHistory(s.baseCapture.record.id, s.history),
    edited: isEdited(s.history),
  };
}

/** fn's value, or what it threw, to be dealt with later. */
function attempt<T>(fn: () => T): { value: T } | { error: unknown } {
  try {
    return { value: fn() };
  } catch (error) {
    return { error };
  }
}

// ---- the editor ----------------------------------------------------------------------------

/**
 * The edited image as the back end stores it: the rendered pixels, which it
 * encodes (several times faster than the page), or a PNG data URL where the
 * page cannot send raw bytes.
 */
export type EditedImage = { png: string } | { pixels: ImageData };

/** A capture's record and its full image, ready to draw. */
export interface OpenedCapture {
  record: CaptureRecord;
  image: Drawable;
}

export interface EditorDeps {
  openCapture(id: string): Promise<OpenedCapture>;
  loadProject(id: string): Promise<unknown>;
  /** The added images the capture's project names, asked for beside `loadProject`. */
  projectImages(id: string): Promise<readonly string[]>;
  getProjectAsset(id: string): Promise<string>;
  saveProject(id: string, project: ProjectDocument): Promise<unknown>;
  /**
   * `preview` false: the new capture's preview window does not open.
   * `jpegQuality`: a JPEG export at that quality follows, which the back end
   * then encodes from these pixels while it stores them.
   */
  saveEdit(
    image: EditedImage,
    project: ProjectDocument,
    preview: boolean,
    jpegQuality?: number,
  ): Promise<CaptureRecord>;
  /** Decodes a project asset's data URL. */
  decode(dataUrl: string): Promise<Drawable>;
  /** Frees an image the document no longer shows (a bitmap's pixels go at once). */
  release?(image: Drawable): void;
  /** Renders the document's output for `saveEdit`; its pixels by default. */
  renderImage?: (...output: Parameters<typeof renderOutputPixels>) => EditedImage;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export type Editor = ReturnType<typeof createEditor>;

export function createEditor(deps: EditorDeps) {
  const store: Store<EditorState> = createStore(INITIAL_EDITOR);
  const get = store.get;
  const set = store.set;
  const checkLimits = createLimitChecker();
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  let noticeTimer: unknown = null;
  // Filled in by the canvas host, which knows where the canvas is on screen.
  const hooks: { zoom: ((factor: number | null, anchor?: Point) => void) | null } = { zoom: null };

  const queue = new ProjectAutosaveQueue(
    (id, project) => deps.saveProject(id, project),
    (error) => set({ error: autosaveFailed(error) }),
  );

  const work = (kind: keyof Working, on: boolean) => set((s) => ({ working: { ...s.working, [kind]: on } }));
  let slowTimer: unknown = null;
  function endLoad(): void {
    if (slowTimer !== null) clearTimer(slowTimer);
    slowTimer = null;
    set((s) => ({ working: { ...s.working, load: false }, slowLoad: false }));
  }

  // A notice given again while it still shows (a second save) shows its full time again.
  function notice(text: string): void {
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = null;
    if (text !== get().notice) set({ notice: text });
    if (text) {
      noticeTimer = setTimer(() => {
        noticeTimer = null;
        set({ notice: '' });
      }, NOTICE_MS);
    }
  }

  // Autosave: whenever the opened capture or the document changes.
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

  function history(action: HistoryAction): void {
    const next = historyReducer(get().history, action);
    if (next !== get().history) set({ history: next });
  }

  /**
   * Commits a new item list, unless it would break the project limits the
   * back end enforces; then the change is refused with the back end's words.
   */
  function commit(next: readonly Annotation[]): boolean {
    const problem = checkLimits(get().history.present, next);
    if (problem) {
      set({ error: problem });
      return false;
    }
    history({ type: 'commit', next });
    return true;
  }

  const without = (id: string) => get().history.present.filter((item) => item.id !== id);
  const replaced = (item: Annotation) => get().history.present.map((i) => (i.id === item.id ? item : i));
  const emptyText = (item: Annotation) => item.tool === 'text' && item.text.trim() === '';

  function dropEmptyTexts(): void {
    const present = get().history.present;
    if (present.some(emptyText)) commit(present.filter((item) => !emptyText(item)));
  }

  function finishTextEditing(): void {
    dropEmptyTexts();
    set({ editingTextId: null, selectedId: null });
  }

  function chooseTool(tool: EditorTool): void {
    finishTextEditing();
    const s = get();
    set({
      cropPreview: null,
      tool,
      pendingCrop: tool === 'crop' ? { crop: s.history.crop, outputSize: s.history.outputSize } : null,
      cropCreating: false,
      ...(tool === 'redact' ? { currentColor: '#000000' } : {}),
    });
  }

  function applyToolProps(
    fields: Partial<Pick<Annotation, 'color' | 'fontSize' | 'opacity' | 'width' | 'text'>>,
  ): void {
    set((s) => ({
      currentColor: fields.color ?? s.currentColor,
      textSize: fields.fontSize ?? s.textSize,
      highlightOpacity: fields.opacity ?? s.highlightOpacity,
      strokeWidth: fields.width ?? s.strokeWidth,
    }));
    const s = get();
    const item = s.history.present.find((i) => i.id === s.selectedId);
    if (item && item.tool === s.tool) commit(replaced({ ...item, ...fields }));
  }

  function selectLayer(item: Annotation | null): void {
    if (!item || item.tool === 'image') {
      set({ editingTextId: null, selectedId: item?.id ?? null, tool: 'hand', pendingCrop: null });
      return;
    }
    set({
      editingTextId: item.tool === 'text' ? item.id : null,
      selectedId: item.id,
      tool: item.tool,
      pendingCrop: null,
      currentColor: item.color,
      strokeWidth: item.width,
      highlightOpacity: item.opacity,
      textSize: item.fontSize,
    });
  }

  function removeLayer(id: string): void {
    const wasSelected = get().selectedId === id;
    commit(without(id));
    if (wasSelected) set({ selectedId: null, editingTextId: null });
  }

  function step(type: 'undo' | 'redo'): void {
    if (isBusy(get())) return;
    set({ livePreview: null, cropPreview: null, editingTextId: null, selectedId: null });
    history({ type });
  }

  // ---- drawing -------------------------------------------------------------------------

  /** Adds a finished drawn item at the end and selects it. */
  function addItem(item: Annotation): void {
    if (commit([...get().history.present, item])) set({ selectedId: item.id });
  }

  /** A new text box: empty texts go, the new one is edited at once. */
  function addText(item: Annotation): void {
    const kept = get().history.present.filter((i) => !emptyText(i));
    if (commit([...kept, item])) set({ selectedId: item.id, editingTextId: item.id });
  }

  // ---- text and image objects ------------------------------------------------------------

  function selectText(item: Annotation, edit: boolean): void {
    set({
      selectedId: item.id,
      editingTextId: edit ? item.id : null,
      currentColor: item.color,
      textSize: item.fontSize,
      tool: 'text',
    });
  }

  function changeItem(id: string, patch: Partial<Annotation>): void {
    const item = get().history.present.find((i) => i.id === id);
    if (!item) return;
    if (patch.text !== undefined && patch.text.length > MAX_TEXT_BYTES / 3 && utf8Length(patch.text) > MAX_TEXT_BYTES) {
      set({ error: TEXT_TOO_LONG });
      return;
    }
    commit(replaced({ ...item, ...patch }));
  }

  function deleteItem(id: string): void {
    commit(without(id));
    set({ selectedId: null, editingTextId: null });
  }

  function commitImageItem(item: Annotation): void {
    const s = get();
    const next = replaced(item);
    const record = s.baseCapture?.record;
    if (record && !fitsEditorLimits(sceneBounds(record, next))) {
      set({ error: MOVE_TOO_LARGE });
      return;
    }
    commit(next);
  }

  // ---- crop ------------------------------------------------------------------------------

  function commitPendingCrop(rect: Rect | null): void {
    const s = get();
    const scene = sceneOf(s);
    // Typed fields may hold anything: huge numbers are capped, non-numbers count as 0.
    const typed = (v: number) => (Number.isNaN(v) ? 0 : limitTypedNumber(v));
    const r = rect
      ? clampCrop({ x: typed(rect.x), y: typed(rect.y), width: typed(rect.width), height: typed(rect.height) }, scene)
      : null;
    const pending = s.pendingCrop ?? { crop: null, outputSize: null };
    const outputSize = pending.outputSize ? scaleOutputSize(r ?? scene, 'width', pending.outputSize.width) : null;
    set({ pendingCrop: { crop: r, outputSize }, cropPreview: null, cropCreating: false });
  }

  function setOutputDimension(side: 'width' | 'height', value: number): void {
    if (!Number.isFinite(value) || value < 1) return;
    const s = get();
    const pending = s.pendingCrop ?? { crop: null, outputSize: null };
    set({
      pendingCrop: {
        crop: pending.crop,
        outputSize: scaleOutputSize(effectiveCropOf(s), side, limitTypedNumber(value)),
      },
    });
  }

  function applyCrop(): void {
    const pair = workingPair(get());
    history({ type: 'transform', crop: pair.crop, outputSize: pair.outputSize });
    chooseTool('hand');
    set({ zoom: null, pan: { x: 0, y: 0 } });
    notice(CROP_APPLIED);
  }

  function cancelCrop(): void {
    chooseTool('hand');
    set({ zoom: null, pan: { x: 0, y: 0 } });
  }

  // ---- opening and forgetting ----------------------------------------------------------

  async function fetchImage(id: string): Promise<Drawable> {
    try {
      return (await deps.openCapture(id)).image;
    } catch {
      return deps.decode(await deps.getProjectAsset(id));
    }
  }

  /** Frees each image not also in `kept`. */
  function release(images: Iterable<Drawable | null>, kept: ReadonlySet<Drawable | null> = new Set()): void {
    for (const image of images) if (image && !kept.has(image)) deps.release?.(image);
  }

  async function loadCapture(id: string): Promise<void> {
    const s0 = get();
    if (s0.working.action || id === s0.captureId) return;
    const generation = s0.loadGeneration + 1;
    set({ loadGeneration: generation, error: '', slowLoad: false });
    work('load', true);
    if (slowTimer !== null) clearTimer(slowTimer);
    slowTimer = setTimer(() => {
      slowTimer = null;
      if (get().working.load) set({ slowLoad: true });
    }, BUSY_LOOK_MS);
    try {
      // Without a save to wait for, the capture is asked for in this same
      // task, ahead of the page's re-render.
      scheduleCurrent();
      if (!queue.idle) await queue.flush();
    } catch (error) {
      set({ error: errorText(error) });
      if (get().loadGeneration === generation) endLoad();
      return;
    }
    // Every image this opening decoded: those it does not end up showing are
    // freed, also one that arrives after the opening ended.
    const decoded: Drawable[] = [];
    const shown = new Set<Drawable | null>();
    let ended = false;
    const keep = (image: Drawable) => {
      if (ended) deps.release?.(image);
      else decoded.push(image);
      return image;
    };
    const open = async (capture: string) => {
      const opened = await deps.openCapture(capture);
      keep(opened.image);
      return opened;
    };
    // An added image named by the shown capture's id is that capture's own
    // image, already decoded (a capture's pixels never change): it is taken
    // from the page, not fetched again. Anything that drops the shown capture
    // also ends this opening, so a freed image is never shown.
    const now = get();
    const held = now.baseCapture && now.baseImage ? { id: now.baseCapture.record.id, image: now.baseImage } : null;
    const added = (imageId: string): Promise<Drawable> =>
      held && imageId === held.id ? Promise.resolve(held.image) : fetchImage(imageId).then(keep);
    try {
      // The capture decodes while its project loads; a base the project names
      // and its added images load alongside it.
      const opening = open(id);
      opening.catch(() => {});
      // Its added images are fetched ahead too, named by a lighter answer than
      // the project's own; a list that cannot be had leaves them for after it.
      const ahead = deps
        .projectImages(id)
        .then(
          (ids) =>
            new Map(
              ids.map((imageId) => {
                const image = added(imageId);
                image.catch(() => {});
                return [imageId, image] as const;
              }),
            ),
        )
        .catch(() => new Map<string, Promise<Drawable>>());
      const project = await deps.loadProject(id);
      if (get().loadGeneration !== generation) return;
      const hasProject = project !== null && project !== undefined;
      const sourceId = hasProject ? (project as { sourceId?: unknown }).sourceId : undefined;
      const hydrated = hasProject ? historyFromProject(project) : null;
      const imageIds = [
        ...new Set(
          (hydrated?.annotations ?? []).filter((i) => i.tool === 'image' && i.imageId).map((i) => i.imageId as string),
        ),
      ];
      const fetched = await ahead;
      const loadingImages = Promise.all(
        imageIds.map(async (imageId) => [imageId, await (fetched.get(imageId) ?? added(imageId))] as const),
      );
      loadingImages.catch(() => {});
      const [opened, base] = await Promise.all([
        opening,
        hasProject && typeof sourceId === 'string' && sourceId !== id ? open(sourceId) : opening,
      ]);
      if (hydrated) {
        const tooLarge = loadedSceneError(base.record, hydrated.annotations);
        if (tooLarge) throw new Error(tooLarge);
      }
      const images = await loadingImages;
      if (get().loadGeneration !== generation) return;
      const historyState = hydrated
        ? historyReducer(INITIAL_HISTORY, { type: 'hydrate', project: hydrated })
        : INITIAL_HISTORY;
      const before = get();
      shown.add(base.image);
      for (const [, image] of images) shown.add(image);
      set((s) => ({
        baseImage: base.image,
        imageCache: new Map(images),
        baseCapture: { record: base.record },
        captureId: id,
        history: historyState,
        savedOutput:
          hydrated && id !== base.record.id
            ? {
                sourceId: base.record.id,
                annotations: historyState.present,
                crop: historyState.crop,
                outputSize: historyState.outputSize,
                record: opened.record,
              }
            : null,
        projectIds: hasProject ? new Set([...s.projectIds, id]) : s.projectIds,
        zoom: null,
        pan: { x: 0, y: 0 },
        livePreview: null,
        drawing: null,
        cropPreview: null,
        cropCreating: false,
        pendingCrop: null,
        selectedId: null,
        editingTextId: null,
        tool: s.tool === 'crop' ? 'hand' : s.tool,
      }));
      // Loaded as stored: written again only once it changes.
      if (hydrated) queue.stored(id, projectFromHistory(base.record.id, historyState));
      release([before.baseImage, ...before.imageCache.values()], shown);
      notice(hasProject ? PROJECT_RESTORED : '');
    } catch (error) {
      if (get().loadGeneration === generation) set({ error: errorText(error) });
    } finally {
      if (get().loadGeneration === generation) endLoad();
      ended = true;
      release(decoded, shown);
    }
  }

  /**
   * Drops the open document at once, so no later flush saves it; the queue
   * forgets the capture too, or its dead save would block every action.
   */
  function forget(scope: 'document' | 'library'): void {
    const s = get();
    if (scope === 'library') queue.clear();
    else if (s.captureId) queue.discard(s.captureId);
    // An opening still running is dropped with the document: it must not
    // leave the page busy.
    if (s.working.load) endLoad();
    set({
      loadGeneration: s.loadGeneration + 1,
      baseCapture: null,
      captureId: null,
      savedOutput: null,
      baseImage: null,
      history: INITIAL_HISTORY,
      drawing: null,
      livePreview: null,
      ...(scope === 'library'
        ? { imageCache: new Map(), saveDialogOpen: false, selectedId: null, editingTextId: null, captures: [] }
        : {}),
    });
    release(
      scope === 'library' ? [s.baseImage, ...s.imageCache.values()] : [s.baseImage],
      new Set(get().imageCache.values()),
    );
  }

  function onCaptureDeleted(id: unknown): void {
    const s = get();
    if (typeof id !== 'string') return;
    const sourceId = s.baseCapture?.record.id;
    if (id === s.captureId || id === sourceId) forget('document');
    else queue.discard(id);
  }

  function onStorageCleared(): void {
    forget('library');
  }

  /**
   * The stored capture that shows the current document: the saved edit when
   * nothing changed since, the base when unedited, otherwise a new capture
   * saved from the rendered output (its preview window opening unless
   * `preview` is false). `rendered`: the output of the document as it is
   * now, already rendered by the caller.
   */
  async function outputRecord({
    preview = true,
    jpegQuality,
    rendered: given,
  }: { preview?: boolean; jpegQuality?: number; rendered?: EditedImage } = {}): Promise<CaptureRecord> {
    const s0 = get();
    if (!s0.baseCapture || !s0.baseImage) throw new Error('No capture is open');
    const reuse = reuseHolds(s0);
    // The back end stores the project while the output renders here.
    const flushed = flushProject();
    const early = !reuse && unsavedChanges(s0) ? (given ? { value: given } : attempt(() => renderImage(s0))) : null;
    await flushed;
    const s = get();
    if (!s.baseCapture || !s.baseImage) throw new Error('No capture is open');
    if (reuse && s.savedOutput) return s.savedOutput.record;
    if (!unsavedChanges(s)) return s.baseCapture.record;
    // The exact snapshot rendered is the one remembered, whatever changes meanwhile.
    const snapshot = s.history;
    const baseId = s.baseCapture.record.id;
    const rendered = early && sameOutput(s0, s) ? early : attempt(() => renderImage(s));
    if ('error' in rendered) throw rendered.error;
    const record = await deps.saveEdit(rendered.value, projectFromHistory(baseId, snapshot), preview, jpegQuality);
    set({
      savedOutput: {
        sourceId: baseId,
        annotations: snapshot.present,
        crop: snapshot.crop,
        outputSize: snapshot.outputSize,
        record,
      },
    });
    return record;
  }

  /** Whether `a` and `b` render the same output. */
  const sameOutput = (a: EditorState, b: EditorState) =>
    a.history === b.history &&
    a.baseImage === b.baseImage &&
    a.imageCache === b.imageCache &&
    a.baseCapture === b.baseCapture;

  /** The output of the document `s` holds, as `saveEdit` takes it. */
  function renderImage(s: EditorState): EditedImage {
    const snapshot = s.history;
    const crop = effectiveCrop(snapshot.crop, sceneOf(s));
    return (deps.renderImage ?? ((...output) => ({ pixels: renderOutputPixels(...output) })))(
      s.baseImage as Drawable,
      snapshot.present,
      s.imageCache,
      sceneOf(s),
      crop,
      effectiveOutputSize(crop, snapshot.outputSize),
    );
  }

  return {
    store,
    queue,
    get,
    set,
    notice,
    work,
    flushProject,
    loadCapture,
    forget,
    onCaptureDeleted,
    onStorageCleared,
    outputRecord,
    commit,
    history,
    chooseTool,
    applyToolProps,
    selectLayer,
    removeLayer,
    finishTextEditing,
    undo: () => step('undo'),
    redo: () => step('redo'),
    addItem,
    addText,
    selectText,
    changeItem,
    deleteItem,
    commitImageItem,
    commitPendingCrop,
    setOutputDimension,
    applyCrop,
    cancelCrop,
    drawNewCrop: () => set({ cropCreating: true }),
    resetCrop: () => set({ pendingCrop: { crop: null, outputSize: null }, cropPreview: null }),
    hooks,
    /** A zoom factor (clamped to 0.1–4) around a client point, or null to fit. */
    setZoom(factor: number | null, anchor?: Point) {
      if (hooks.zoom) hooks.zoom(factor, anchor);
      else if (factor === null) set({ zoom: null, pan: { x: 0, y: 0 } });
    },
  };
}
