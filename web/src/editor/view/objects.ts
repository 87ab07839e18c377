// The document's objects: the history, the drawn items, texts and added
// images, the layers, the tools and their options, and the crop.
import type { Rect } from '../../geometry/rect';
import { MOVE_TOO_LARGE, fitsEditorLimits, sceneBounds, type Annotation } from '../model/annotation';
import { clampCrop, limitTypedNumber, scaleOutputSize } from '../model/crop';
import { historyReducer, type HistoryAction } from '../model/history';
import { createLimitChecker, utf8Length, MAX_TEXT_BYTES, TEXT_TOO_LONG } from '../model/project';
import type { EditorTool } from '../tools';
import type { EditorContext } from './context';
import { CROP_APPLIED, effectiveCropOf, isBusy, sceneOf, workingPair } from './state';

export function createObjects({ get, set, notice }: EditorContext) {
  const checkLimits = createLimitChecker();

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

  return {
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
  };
}
