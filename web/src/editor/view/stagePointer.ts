// The stage's pointer and wheel: selecting, panning, drawing and Ctrl+wheel zoom.
import { useEffect } from 'preact/hooks';
import type { RefObject } from 'preact';
import { clientToImage, type Point } from '../../geometry/rect';
import { handPress } from '../tools/hand';
import { drawingTool } from '../tools';
import { runWheelZoom } from './actions';
import { isBusy, toolStyle, viewRectOf, type Editor } from './editor';
import { wheelUnit } from './zoom';

/** Captures the pointer when it is a live one (a synthetic event's may not be). */
function capture(el: Element, pointerId: number): void {
  try {
    el.setPointerCapture(pointerId);
  } catch {
    // Moves still reach the stage while the pointer stays over it.
  }
}

/** Every position a move stands for, oldest first: the ones the browser held back, then its own. */
function movesIn(event: PointerEvent): PointerEvent[] {
  const held = typeof event.getCoalescedEvents === 'function' ? event.getCoalescedEvents() : [];
  return held.length ? held : [event];
}

export interface Stage {
  editor: Editor;
  stage: RefObject<HTMLDivElement | null>;
  canvas: RefObject<HTMLCanvasElement | null>;
  /** Measures text for the hand tool's hit test. */
  measure: CanvasRenderingContext2D | null;
  setPanning(panning: boolean): void;
}

/** The scene point under a pointer; `clamped` keeps it on the view. */
function scenePoint({ editor, canvas }: Stage, event: PointerEvent, clamped: boolean): Point {
  const v = viewRectOf(editor.get());
  const box = canvas.current!.getBoundingClientRect();
  if (clamped) {
    const p = clientToImage({ x: event.clientX, y: event.clientY }, box, v);
    return { x: p.x + v.x, y: p.y + v.y };
  }
  return {
    x: v.x + ((event.clientX - box.left) / Math.max(1e-9, box.width)) * v.width,
    y: v.y + ((event.clientY - box.top) / Math.max(1e-9, box.height)) * v.height,
  };
}

function startPan({ editor, stage, setPanning }: Stage, event: PointerEvent): void {
  const el = stage.current!;
  const start = editor.get().pan;
  const x0 = event.clientX;
  const y0 = event.clientY;
  editor.set({ selectedId: null });
  setPanning(true);
  capture(el, event.pointerId);
  const move = (e: PointerEvent) => editor.set({ pan: { x: start.x + e.clientX - x0, y: start.y + e.clientY - y0 } });
  const end = () => {
    el.removeEventListener('pointermove', move);
    el.removeEventListener('pointerup', end);
    el.removeEventListener('pointercancel', end);
    el.removeEventListener('lostpointercapture', end);
    setPanning(false);
  };
  el.addEventListener('pointermove', move);
  el.addEventListener('pointerup', end);
  el.addEventListener('pointercancel', end);
  el.addEventListener('lostpointercapture', end);
}

function startDrawing(at: Stage, event: PointerEvent): void {
  const { editor } = at;
  const state = editor.get();
  const tool = drawingTool(state.tool);
  if (!tool) return;
  const pressed = tool.press(scenePoint(at, event, true), {
    items: state.history.present,
    view: viewRectOf(state),
    style: toolStyle(state),
  });
  if (pressed.kind === 'add') {
    event.preventDefault();
    editor.addText(pressed.item);
    return;
  }
  editor.set({ selectedId: null, editingTextId: null, drawing: pressed.item });
  const el = at.stage.current!;
  capture(el, event.pointerId);
  const id = event.pointerId;
  const move = (e: PointerEvent) => {
    let draft = editor.get().drawing;
    if (e.pointerId !== id || !draft) return;
    // A busy page is handed one move for several positions; the positions
    // it held back still belong to a freehand stroke.
    for (const each of movesIn(e)) draft = tool.move(draft, scenePoint(at, each, true));
    editor.set({ drawing: draft });
  };
  const finish = (e: PointerEvent, keep: boolean) => {
    if (e.pointerId !== id) return;
    el.removeEventListener('pointermove', move);
    el.removeEventListener('pointerup', up);
    el.removeEventListener('pointercancel', cancel);
    const draft = editor.get().drawing;
    editor.set({ drawing: null });
    if (el.hasPointerCapture(id)) el.releasePointerCapture(id);
    if (!keep || !draft) return;
    const item = tool.release(draft, scenePoint(at, e, true));
    if (item) editor.addItem(item);
  };
  const up = (e: PointerEvent) => finish(e, true);
  const cancel = (e: PointerEvent) => finish(e, false);
  el.addEventListener('pointermove', move);
  el.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', cancel);
}

/** A press on the stage: a hand-tool hit selects, the hand, Space or the middle button pans, a tool draws. */
export function stagePointerDown(at: Stage, event: PointerEvent): void {
  const { editor } = at;
  const state = editor.get();
  if (isBusy(state) || !state.baseImage) return;
  const target = event.target as Element;
  if (event.button === 0 && !state.spaceHeld && target.closest('.image-object')) return;
  if (state.tool === 'hand' && event.button === 0 && !state.spaceHeld) {
    const hit = handPress(state.history.present, scenePoint(at, event, false), state.scale, at.measure);
    if (hit.kind === 'select') {
      event.preventDefault();
      editor.selectLayer(hit.item);
      editor.set({ layersOpen: true });
      return;
    }
  }
  if (event.button === 1 || (event.button === 0 && (state.spaceHeld || state.tool === 'hand'))) {
    event.preventDefault();
    startPan(at, event);
    return;
  }
  if (event.button === 0 && target === at.canvas.current && state.tool !== 'crop') startDrawing(at, event);
}

/** The wheel pans the view, and zooms it with Ctrl or Cmd; the page itself never scrolls. */
export function useStageWheel({ editor, stage }: Stage): void {
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const state = editor.get();
      if (!state.baseImage || runWheelZoom(event, editor)) return;
      const unit = wheelUnit(event.deltaMode, el.clientHeight);
      editor.set({ pan: { x: state.pan.x - event.deltaX * unit, y: state.pan.y - event.deltaY * unit } });
    };
    // Not passive: the page itself must never scroll.
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);
}
