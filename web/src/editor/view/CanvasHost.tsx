import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Annotation } from '../model/annotation';
import { createLiveRenderer } from '../render/live';
import { markFullFrame, useCanvasRedraw } from './canvasRedraw';
import { CropOverlay } from './CropOverlay';
import { effectiveCropOf, isBusy, liveItems, sceneOf, selectedShape, viewRectOf, type Editor } from './editor';
import { ImageObjectLayer } from './ImageObjectLayer';
import { RedactionBoxes } from './RedactionBoxes';
import { SelectionHandles } from './SelectionHandles';
import { stagePointerDown, useStageWheel, type Stage } from './stagePointer';
import { useViewport, useZoomHook } from './stageZoom';
import { pure, shallowEqual, useSameList, useStore } from './store';
import { TextObjectLayer } from './TextObjectLayer';
import { displaySize, fitScale } from './zoom';

// Layers of many items: re-rendered only when their own props change.
const Texts = pure(TextObjectLayer);
const Redactions = pure(RedactionBoxes);

/**
 * The stage: the live canvas with its overlays. Its zoom (stageZoom), redraws
 * (canvasRedraw) and pointer input (stagePointer) are each a module of their own.
 */
export function CanvasHost({ editor }: { editor: Editor }) {
  // Everything but the item being drawn, which only the canvas itself shows.
  const s = useStore(editor.store, (state) => ({ ...state, drawing: null }), shallowEqual);
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const viewport = useViewport(stage);
  const [panning, setPanning] = useState(false);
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
  const at: Stage = { editor, stage, canvas, measure, setPanning };

  const view = viewRectOf(s);
  const scale = s.zoom ?? fitScale(viewport, view);
  const display = displaySize(view, scale);
  const scaleX = display.width / view.width;
  const scaleY = display.height / view.height;

  useEffect(() => {
    if (editor.get().scale !== scale) editor.set({ scale });
  }, [scale]);
  useZoomHook(editor, stage, canvas);
  useCanvasRedraw(editor, canvas, live, markFullFrame);
  useStageWheel(at);

  const redactions = useSameList(liveItems(s).filter((item) => item.tool === 'redact'));
  if (!s.baseImage) return <div class="canvas-stage" ref={stage} />;

  const busy = isBusy(s);
  const items = liveItems(s);
  const shape = busy ? null : selectedShape(s);
  const cropped = s.tool !== 'crop' && s.history.crop !== null;
  const stageClass = ['canvas-stage', (s.spaceHeld || s.tool === 'hand') && 'pan-ready', panning && 'is-panning']
    .filter(Boolean)
    .join(' ');
  const replace = (item: Annotation) =>
    editor.commit(editor.get().history.present.map((i) => (i.id === item.id ? item : i)));

  return (
    <div
      class={stageClass}
      ref={stage}
      aria-label="Screenshot viewport"
      onPointerDown={(event) => stagePointerDown(at, event)}
    >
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
            items={s.history.present}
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
          <Redactions items={redactions} x={view.x} y={view.y} width={view.width} height={view.height} />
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
