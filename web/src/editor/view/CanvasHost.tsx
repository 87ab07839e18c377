import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { clientToImage, type Point, type Size } from '../../geometry/rect';
import { drawColor, type Annotation } from '../model/annotation';
import { createLiveRenderer } from '../render/live';
import { NOT_ENOUGH_MEMORY, type Drawable } from '../render/renderer';
import { handPress } from '../tools/hand';
import { drawingTool } from '../tools';
import {
  effectiveCropOf,
  isBusy,
  liveItems,
  sceneOf,
  selectedShape,
  toolStyle,
  viewRectOf,
  ZOOM_MAX,
  ZOOM_MIN,
  type Editor,
  type EditorState,
} from './editor';
import { CropOverlay } from './CropOverlay';
import { ImageObjectLayer } from './ImageObjectLayer';
import { SelectionHandles } from './SelectionHandles';
import { pure, shallowEqual, useSameList, useStore } from './store';
import { TextObjectLayer } from './TextObjectLayer';

// Layers of many items: re-rendered only when their own props change.
const Texts = pure(TextObjectLayer);
const Redactions = pure(RedactionBoxes);
const NO_ITEMS: readonly Annotation[] = [];
import { anchoredPan, displaySize, fitScale, wheelUnit } from './zoom';

/** Captures the pointer when it is a live one (a synthetic event's may not be). */
function capture(el: Element, pointerId: number): void {
  try {
    el.setPointerCapture(pointerId);
  } catch {
    // Moves still reach the stage while the pointer stays over it.
  }
}

const rectOf = (el: Element) => {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
};

/** Every position a move stands for, oldest first: the ones the browser held back, then its own. */
function movesIn(event: PointerEvent): PointerEvent[] {
  const held = typeof event.getCoalescedEvents === 'function' ? event.getCoalescedEvents() : [];
  return held.length ? held : [event];
}

/** The stage: the live canvas with its overlays, zoom, pan and pointer input. */
export function CanvasHost({ editor }: { editor: Editor }) {
  // Everything but the item being drawn, which only the canvas itself shows.
  const s = useStore(editor.store, (state) => ({ ...state, drawing: null }), shallowEqual);
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [viewport, setViewport] = useState<Size>({ width: 1, height: 1 });
  const [panning, setPanning] = useState(false);
  // The capture whose text and redaction boxes are shown: a newly opened one
  // gets them a task after its first canvas frame, which so waits for none.
  const [boxesFor, setBoxesFor] = useState<Drawable | null>(null);
  const live = useMemo(() => createLiveRenderer(), []);
  const textActions = useMemo(
    () => ({
      onSelect: (item: Annotation, edit: boolean) => editor.selectText(item, edit),
      onChange: (id: string, patch: Partial<Annotation>) => editor.changeItem(id, patch),
      onFinish: () => editor.finishTextEditing(),
      onDelete: (id: string) => editor.deleteItem(id),
    }),
    [],
  );
  const measure = useMemo(() => document.createElement('canvas').getContext('2d'), []);

  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const update = () => setViewport({ width: el.clientWidth, height: el.clientHeight });
    update();
    const observer = new ResizeObserver(update);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const view = viewRectOf(s);
  const scale = s.zoom ?? fitScale(viewport, view);
  const display = displaySize(view, scale);
  const scaleX = display.width / view.width;
  const scaleY = display.height / view.height;

  useEffect(() => {
    if (editor.get().scale !== scale) editor.set({ scale });
  }, [scale]);

  // Zoom to a factor around a client point (the viewport's centre by default); null fits.
  useEffect(() => {
    editor.hooks.zoom = (factor, anchor) => {
      const el = stage.current;
      const c = canvas.current;
      const state = editor.get();
      if (!el || !c || !state.baseImage) return;
      if (factor === null) {
        editor.set({ zoom: null, pan: { x: 0, y: 0 } });
        return;
      }
      const next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, factor));
      if (next === state.zoom) return;
      const vp = rectOf(el);
      const at = anchor ?? { x: vp.x + vp.width / 2, y: vp.y + vp.height / 2 };
      const inner = { x: vp.x, y: vp.y, width: el.clientWidth, height: el.clientHeight };
      editor.set({ zoom: next, pan: anchoredPan(at, rectOf(c), inner, viewRectOf(state), next) });
    };
    return () => {
      editor.hooks.zoom = null;
    };
  }, []);

  // One redraw per animation frame, whatever changed.
  useEffect(() => {
    let frame = 0;
    let drawn: unknown[] = [];
    // The items the canvas draws (texts have their own layer), kept as the
    // same list while only texts change, so typing never redraws the canvas.
    let shownFor: readonly Annotation[] | null = null;
    let shown: readonly Annotation[] = [];
    const canvasItems = (present: readonly Annotation[]) => {
      if (shownFor === present) return shown;
      shownFor = present;
      const next = present.filter((i) => i.tool !== 'text');
      if (next.length !== shown.length || next.some((item, i) => item !== shown[i])) shown = next;
      return shown;
    };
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
        boxesTimer = window.setTimeout(() => setBoxesFor(base));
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

  const scenePoint = (event: PointerEvent, clamped: boolean): Point => {
    const state = editor.get();
    const v = viewRectOf(state);
    const box = canvas.current!.getBoundingClientRect();
    if (clamped) {
      const p = clientToImage({ x: event.clientX, y: event.clientY }, box, v);
      return { x: p.x + v.x, y: p.y + v.y };
    }
    return {
      x: v.x + ((event.clientX - box.left) / Math.max(1e-9, box.width)) * v.width,
      y: v.y + ((event.clientY - box.top) / Math.max(1e-9, box.height)) * v.height,
    };
  };

  const startPan = (event: PointerEvent) => {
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
  };

  const startDrawing = (event: PointerEvent) => {
    const state = editor.get();
    const tool = drawingTool(state.tool);
    if (!tool) return;
    const point = scenePoint(event, true);
    const pressed = tool.press(point, {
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
    const el = stage.current!;
    capture(el, event.pointerId);
    const id = event.pointerId;
    const move = (e: PointerEvent) => {
      let draft = editor.get().drawing;
      if (e.pointerId !== id || !draft) return;
      // A busy page is handed one move for several positions; the positions
      // it held back still belong to a freehand stroke.
      for (const each of movesIn(e)) draft = tool.move(draft, scenePoint(each, true));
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
      const item = tool.release(draft, scenePoint(e, true));
      if (item) editor.addItem(item);
    };
    const up = (e: PointerEvent) => finish(e, true);
    const cancel = (e: PointerEvent) => finish(e, false);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', cancel);
  };

  const onPointerDown = (event: PointerEvent) => {
    const state = editor.get();
    if (isBusy(state) || !state.baseImage) return;
    const target = event.target as Element;
    if (event.button === 0 && !state.spaceHeld && target.closest('.image-object')) return;
    if (state.tool === 'hand' && event.button === 0 && !state.spaceHeld) {
      const hit = handPress(state.history.present, scenePoint(event, false), state.scale, measure);
      if (hit.kind === 'select') {
        event.preventDefault();
        editor.selectLayer(hit.item);
        editor.set({ layersOpen: true });
        return;
      }
    }
    if (event.button === 1 || (event.button === 0 && (state.spaceHeld || state.tool === 'hand'))) {
      event.preventDefault();
      startPan(event);
      return;
    }
    if (event.button === 0 && target === canvas.current && state.tool !== 'crop') startDrawing(event);
  };

  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const state = editor.get();
    if (!state.baseImage) return;
    if (event.ctrlKey || event.metaKey) {
      editor.hooks.zoom?.(event.deltaY < 0 ? state.scale * 1.2 : state.scale / 1.2, {
        x: event.clientX,
        y: event.clientY,
      });
      return;
    }
    const unit = wheelUnit(event.deltaMode, stage.current?.clientHeight ?? 1);
    editor.set({ pan: { x: state.pan.x - event.deltaX * unit, y: state.pan.y - event.deltaY * unit } });
  };

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    // Not passive: the page itself must never scroll.
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const redactions = useSameList(liveItems(s).filter((item) => item.tool === 'redact'));
  if (!s.baseImage) return <div class="canvas-stage" ref={stage} />;

  const busy = isBusy(s);
  const items = liveItems(s);
  const boxesShown = boxesFor === s.baseImage;
  const shape = busy ? null : selectedShape(s);
  const cropped = s.tool !== 'crop' && s.history.crop !== null;
  const stageClass = ['canvas-stage', (s.spaceHeld || s.tool === 'hand') && 'pan-ready', panning && 'is-panning']
    .filter(Boolean)
    .join(' ');
  const replace = (item: Annotation) =>
    editor.commit(editor.get().history.present.map((i) => (i.id === item.id ? item : i)));

  return (
    <div class={stageClass} ref={stage} aria-label="Screenshot viewport" onPointerDown={onPointerDown}>
      <div class="canvas-content">
        <div
          class={cropped ? 'canvas-surface cropped' : 'canvas-surface'}
          style={{
            width: `${display.width}px`,
            height: `${display.height}px`,
            left: `calc(50% + ${s.pan.x}px)`,
            top: `calc(50% + ${s.pan.y}px)`,
          }}
        >
          <canvas
            ref={canvas}
            aria-label="Screenshot annotation canvas"
            style={{ width: `${display.width}px`, height: `${display.height}px` }}
          />
          <ImageObjectLayer
            items={items}
            activeId={s.selectedId}
            enabled={s.tool === 'hand' && !busy}
            scaleX={scaleX}
            scaleY={scaleY}
            origin={view}
            onSelect={(id) => editor.set({ selectedId: id })}
            onActivate={(id) => editor.set({ selectedId: id, layersOpen: true })}
            onPreview={(item) => editor.set({ livePreview: item })}
            onCommit={(item) => editor.commitImageItem(item)}
            onDelete={(id) => editor.deleteItem(id)}
          />
          <Texts
            items={boxesShown ? s.history.present : NO_ITEMS}
            originX={view.x}
            originY={view.y}
            width={view.width}
            height={view.height}
            activeId={s.selectedId}
            editingId={s.editingTextId}
            enabled={s.tool === 'text' && !busy}
            scaleX={scaleX}
            scaleY={scaleY}
            {...textActions}
          />
          {shape && (
            <SelectionHandles
              key={shape.id}
              item={shape}
              scaleX={scaleX}
              scaleY={scaleY}
              scene={view}
              onPreview={(item) => editor.set({ livePreview: item })}
              onCommit={replace}
            />
          )}
          <Redactions
            items={boxesShown ? redactions : NO_ITEMS}
            x={view.x}
            y={view.y}
            width={view.width}
            height={view.height}
          />
          {s.tool === 'crop' && (
            <CropOverlay
              scene={sceneOf(s)}
              crop={s.cropPreview ?? effectiveCropOf(s)}
              scale={display.width / view.width}
              editing={!busy}
              creating={s.cropCreating}
              onPreview={(rect) => editor.set({ cropPreview: rect })}
              onCommit={(rect) => editor.commitPendingCrop(rect)}
            />
          )}
        </div>
      </div>
    </div>
  );
}

interface RedactionBoxesProps {
  items: readonly Annotation[];
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Redactions repeated as opaque boxes over the text layer. */
function RedactionBoxes({ items, x: viewX, y: viewY, width, height }: RedactionBoxesProps) {
  return (
    <div class="redaction-objects">
      {items.map((item) => {
        const x = Math.min(item.start.x, item.end.x);
        const y = Math.min(item.start.y, item.end.y);
        return (
          <div
            key={item.id}
            class="redaction-box"
            style={{
              left: `${((x - viewX) / width) * 100}%`,
              top: `${((y - viewY) / height) * 100}%`,
              width: `${(Math.abs(item.end.x - item.start.x) / width) * 100}%`,
              height: `${(Math.abs(item.end.y - item.start.y) / height) * 100}%`,
              background: drawColor(item),
            }}
          />
        );
      })}
    </div>
  );
}
