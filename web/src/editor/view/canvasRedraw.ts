// The live canvas redrawn once an animation frame, only when what it draws changed.
import { useEffect } from 'preact/hooks';
import type { RefObject } from 'preact';
import type { Annotation } from '../model/annotation';
import type { createLiveRenderer } from '../render/live';
import { NOT_ENOUGH_MEMORY, type Drawable } from '../render/renderer';
import { viewRectOf, type Editor, type EditorState } from './editor';

/**
 * The items the canvas draws (texts have their own layer), kept as the same
 * list while only texts change, so typing never redraws the canvas.
 */
function canvasItemsOf(): (present: readonly Annotation[]) => readonly Annotation[] {
  let shownFor: readonly Annotation[] | null = null;
  let shown: readonly Annotation[] = [];
  return (present) => {
    if (shownFor === present) return shown;
    shownFor = present;
    const next = present.filter((i) => i.tool !== 'text');
    if (next.length !== shown.length || next.some((item, i) => item !== shown[i])) shown = next;
    return shown;
  };
}

/**
 * Draws the document into `canvas`; `onFirstFrame` hears of each newly shown
 * image a task after its first frame, once that frame is painted (a task
 * queued from an animation callback runs after the frame's rendering).
 */
export function useCanvasRedraw(
  editor: Editor,
  canvas: RefObject<HTMLCanvasElement | null>,
  live: ReturnType<typeof createLiveRenderer>,
  onFirstFrame: (image: Drawable) => void,
): void {
  useEffect(() => {
    let frame = 0;
    let drawn: unknown[] = [];
    const canvasItems = canvasItemsOf();
    let boxesDue: Drawable | null = null;
    let boxesTimer = 0;
    const draw = () => {
      frame = 0;
      const c = canvas.current;
      const state = editor.get();
      if (!c || !state.baseImage) return;
      if (boxesDue !== state.baseImage) {
        const base = (boxesDue = state.baseImage);
        clearTimeout(boxesTimer);
        boxesTimer = window.setTimeout(() => onFirstFrame(base));
      }
      const v = viewRectOf(state);
      if (c.width !== v.width || c.height !== v.height) {
        c.width = v.width;
        c.height = v.height;
      }
      const context = c.getContext('2d');
      if (!context || c.width !== v.width || c.height !== v.height) {
        // A canvas this large could not be had: say so rather than show nothing.
        if (state.error !== NOT_ENOUGH_MEMORY) editor.set({ error: NOT_ENOUGH_MEMORY });
        return;
      }
      const committed = canvasItems(state.history.present);
      const active =
        state.drawing ?? (state.livePreview && state.livePreview.tool !== 'text' ? state.livePreview : null);
      live.draw(context, { base: state.baseImage, items: committed, images: state.imageCache, origin: v, active });
    };
    const inputs = (state: EditorState) => [
      state.baseImage,
      canvasItems(state.history.present),
      state.imageCache,
      state.drawing,
      state.livePreview,
      ...Object.values(viewRectOf(state)),
    ];
    const schedule = () => {
      const next = inputs(editor.get());
      if (next.length === drawn.length && next.every((v, i) => v === drawn[i])) return;
      drawn = next;
      if (!frame) frame = requestAnimationFrame(draw);
    };
    schedule();
    const unsubscribe = editor.store.subscribe(schedule);
    return () => {
      unsubscribe();
      if (frame) cancelAnimationFrame(frame);
      clearTimeout(boxesTimer);
      live.dispose();
    };
  }, []);
}

/** The timeline mark of the first frame showing a newly opened capture whole. */
export const FULL_FRAME_MARK = 'editor-full-frame';

/**
 * Marks, on the page's performance timeline, the end of the frame that first
 * showed a newly opened capture with everything over it (its canvas, texts
 * and redaction boxes, which its commit made): for measuring an opening from
 * outside.
 */
export function markFullFrame(): void {
  performance.clearMarks(FULL_FRAME_MARK);
  performance.mark(FULL_FRAME_MARK);
}
