// Opening a capture with its project and added images, and forgetting the
// open document when its capture goes.
import { errorText } from '../../commands/errorText';
import { INITIAL_HISTORY, historyReducer } from '../model/history';
import { historyFromProject, loadedSceneError, projectFromHistory } from '../model/project';
import type { Drawable } from '../render/renderer';
import type { EditorContext } from './context';
import type { Saving } from './saving';
import { BUSY_LOOK_MS, DOCUMENT_EDITING, PROJECT_RESTORED } from './state';

export function createOpening(
  { deps, get, set, setTimer, clearTimer, notice, work }: EditorContext,
  { queue, scheduleCurrent }: Saving,
) {
  let slowTimer: unknown = null;
  function endLoad(): void {
    if (slowTimer !== null) clearTimer(slowTimer);
    slowTimer = null;
    set((s) => ({ working: { ...s.working, load: false }, slowLoad: false }));
  }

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
        ...DOCUMENT_EDITING,
        zoom: null,
        pan: { x: 0, y: 0 },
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
      ...DOCUMENT_EDITING,
      ...(scope === 'library' ? { imageCache: new Map(), saveDialogOpen: false, captures: [] } : {}),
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

  return { loadCapture, forget, onCaptureDeleted, onStorageCleared };
}
