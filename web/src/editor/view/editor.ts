// The editor: its state and the operations on it, put together from the
// parts by concern. The view, its chrome and its overlays read the store and
// call these; nothing here touches the DOM.
import type { Point } from '../../geometry/rect';
import { createContext } from './context';
import { createObjects } from './objects';
import { createOpening } from './opening';
import { createOutputs } from './outputs';
import { createSaving } from './saving';
import { INITIAL_EDITOR, type EditorDeps } from './state';

export * from './state';

export type Editor = ReturnType<typeof createEditor>;

export function createEditor(deps: EditorDeps) {
  const context = createContext(deps, INITIAL_EDITOR);
  const { store, get, set, notice, work } = context;
  const saving = createSaving(context);
  // Filled in by the canvas host, which knows where the canvas is on screen.
  const hooks: { zoom: ((factor: number | null, anchor?: Point) => void) | null } = { zoom: null };
  return {
    store,
    queue: saving.queue,
    get,
    set,
    notice,
    work,
    flushProject: saving.flushProject,
    ...createOpening(context, saving),
    ...createOutputs(context, saving),
    ...createObjects(context),
    hooks,
    /** A zoom factor (clamped to 0.1–4) around a client point, or null to fit. */
    setZoom(factor: number | null, anchor?: Point) {
      if (hooks.zoom) hooks.zoom(factor, anchor);
      else if (factor === null) set({ zoom: null, pan: { x: 0, y: 0 } });
    },
  };
}
