import { useEffect, useRef } from 'preact/hooks';
import { emit } from '../../bridge';
import { call, callBytes } from '../../commands/call';
import { BackendCommands } from '../../commands/backend';
import { errorText } from '../../commands/errorText';
import type { CaptureMode, SourceKind } from '../../commands/types';
import { clientToImage, normalizeRect, roundHalfUp, type Point, type Rect } from '../../geometry/rect';
import { RecorderPanel } from '../../recording/RecorderPanel';
import { useEvents, useMounted, useWindowKeydown } from '../../shell/lifetime';
import { useLiveState } from '../../shell/liveState';
import { INVALID_PIXELS, parseSelectionBuffer, pixelsOf } from './buffer';
import { applyHandle, floorRect, isSelectable, moveRegion, withField, type Handle, type RegionKey } from './geometry';
import { Magnifier } from './Magnifier';
import { RegionBox } from './RegionBox';
import { RegionControls } from './RegionControls';
import { SelectionBar } from './SelectionBar';
import { SourcePicker } from './SourcePicker';
import { emptySelection } from './state';

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

const NOT_ON_OVERLAY = '.selection-hint, .selection-controls, .selection-source-picker';

const pointOf = (event: PointerEvent): Point => ({ x: event.clientX, y: event.clientY });
const ignore = () => {};

/** The frozen screen of one display, on which the user picks a region. */
export function SelectionOverlay() {
  const [state, update, live] = useLiveState(emptySelection);
  const overlay = useRef<HTMLElement>(null);
  const frozenCanvas = useRef<HTMLCanvasElement>(null);
  // Each fetch of the frozen screen and of the source list takes a number;
  // an answer whose number has moved on is dropped.
  const loads = useRef(0);
  const sourceLoads = useRef(0);
  const mounted = useMounted();

  const bounds = () => overlay.current?.getBoundingClientRect() ?? new DOMRect();
  const toImage = (point: Point) => {
    const frozen = live.current.frozen;
    return frozen ? clientToImage(point, bounds(), frozen) : point;
  };

  function reset() {
    loads.current++;
    sourceLoads.current++;
    update(emptySelection());
    const canvas = frozenCanvas.current;
    // Releases the frozen pixels at once.
    if (canvas) {
      canvas.width = 1;
      canvas.height = 1;
    }
  }

  async function load() {
    const n = ++loads.current;
    const stale = () => !mounted.current || n !== loads.current;
    try {
      const buffer = await callBytes('pending_capture');
      if (stale()) return;
      const header = parseSelectionBuffer(buffer);
      if (!header) return;
      const canvas = frozenCanvas.current;
      const context = canvas?.getContext('2d');
      if (!canvas || !context) throw new Error(INVALID_PIXELS);
      canvas.width = header.width;
      canvas.height = header.height;
      context.putImageData(pixelsOf(buffer, header), 0, 0);
      sourceLoads.current++;
      update({
        frozen: header,
        picker: null,
        drag: null,
        region: null,
        handleDrag: null,
        magnifier: null,
        message: '',
        precision: false,
        finishing: false,
      });
      await call('selection_ready', { generation: header.generation });
    } catch (error) {
      if (stale()) return;
      reset();
      await call('cancel_region', { generation: null }).catch(ignore);
      await emit('capture-error', errorText(error)).catch(ignore);
    }
  }

  useEvents({ 'selection-capture': () => void load(), 'selection-reset': reset }, () => void load());
  useEffect(
    () => () => {
      loads.current++;
    },
    [],
  );

  async function finish(rect: Rect) {
    const { frozen, finishing } = live.current;
    if (!frozen || finishing || !isSelectable(rect)) return;
    const n = loads.current;
    update({ finishing: true });
    try {
      await call('finish_region', { ...rect, generation: frozen.generation });
    } catch (error) {
      // The back end resets the page itself when the failure ends the selection.
      if (mounted.current && n === loads.current) update({ message: errorText(error), finishing: false });
    }
  }

  async function start(mode: CaptureMode | 'record', sourceId: number | null = null, delaySeconds = 0) {
    const { frozen, finishing } = live.current;
    if (!frozen || finishing) return;
    if (mode === 'record') {
      update({ recorderOpen: true });
      return;
    }
    update({ finishing: true });
    try {
      await call('cancel_region', { generation: frozen.generation });
      await BackendCommands.capture(mode, sourceId, delaySeconds);
    } catch (error) {
      if (mounted.current) update({ finishing: false });
      await emit('capture-error', errorText(error)).catch(ignore);
    }
  }

  function cancel() {
    const { frozen } = live.current;
    if (frozen) void call('cancel_region', { generation: frozen.generation }).catch(ignore);
  }

  async function openPicker(kind: SourceKind) {
    if (live.current.finishing) return;
    const n = ++sourceLoads.current;
    update({ picker: { kind, sources: [], loading: true }, message: '', drag: null, region: null, magnifier: null });
    try {
      const sources = await BackendCommands.sources();
      if (mounted.current && n === sourceLoads.current) {
        update({ picker: { kind, sources: sources.filter((s) => s.kind === kind), loading: false } });
      }
    } catch (error) {
      if (mounted.current && n === sourceLoads.current) {
        update({ picker: { kind, sources: [], loading: false }, message: errorText(error) });
      }
    }
  }

  function closePicker(clearMessage: boolean) {
    sourceLoads.current++;
    update(clearMessage ? { picker: null, message: '' } : { picker: null });
  }

  function onPointerDown(event: PointerEvent) {
    const { frozen, recorderOpen, picker, finishing } = live.current;
    if (event.button !== 0 || !frozen || recorderOpen || picker || finishing) return;
    if ((event.target as Element | null)?.closest(NOT_ON_OVERLAY)) return;
    overlay.current?.setPointerCapture(event.pointerId);
    const point = pointOf(event);
    update({ region: null, drag: { start: point, current: point }, magnifier: point });
  }

  function startHandle(handle: Handle, event: PointerEvent) {
    const { frozen, precision, region, drag, finishing } = live.current;
    if (event.button !== 0 || !frozen || !precision || !region || finishing) return;
    if (handle === 'move' && drag) return;
    event.stopPropagation();
    event.preventDefault();
    (event.currentTarget as Element).setPointerCapture(event.pointerId);
    update({ handleDrag: { handle, region, pointer: toImage(pointOf(event)) } });
  }

  function onPointerMove(event: PointerEvent) {
    const { frozen, precision, handleDrag, drag, finishing } = live.current;
    const point = pointOf(event);
    if (frozen && precision) update({ magnifier: point });
    if (handleDrag && frozen) {
      const image = toImage(point);
      const dx = roundHalfUp(image.x - handleDrag.pointer.x);
      const dy = roundHalfUp(image.y - handleDrag.pointer.y);
      update({ region: applyHandle(handleDrag.handle, handleDrag.region, dx, dy, frozen) });
    } else if (drag && !finishing) {
      update({ drag: { start: drag.start, current: point } });
    }
  }

  function onPointerUp(event: PointerEvent) {
    const { frozen, precision, handleDrag, drag, finishing } = live.current;
    if (handleDrag) {
      update({ handleDrag: null });
      return;
    }
    if (!drag || !frozen || finishing) return;
    const rect = floorRect(normalizeRect(toImage(drag.start), toImage(pointOf(event))));
    update({ drag: null });
    if (!isSelectable(rect)) return;
    if (precision) update({ region: rect });
    else void finish(rect);
  }

  useWindowKeydown((event) => {
    const { recorderOpen, frozen, finishing, precision, region } = live.current;
    if (recorderOpen) {
      if (event.key === 'Escape') {
        event.preventDefault();
        update({ recorderOpen: false });
      }
      return;
    }
    if (!frozen || finishing) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      cancel();
      return;
    }
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
    if (!precision || !region) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      void finish(region);
      return;
    }
    const arrow = ARROWS[event.key];
    if (arrow) {
      event.preventDefault();
      const step = event.shiftKey ? 10 : 1;
      update({ region: moveRegion(region, arrow[0] * step, arrow[1] * step, frozen) });
    }
  });

  function changeField(key: RegionKey, text: string): Rect {
    const { region, frozen } = live.current;
    if (!region || !frozen) return region ?? { x: 0, y: 0, width: 0, height: 0 };
    const next = withField(region, key, text, frozen);
    update({ region: next });
    return next;
  }

  const beforeStart = async () => {
    const { frozen } = live.current;
    if (frozen) await call('cancel_region', { generation: frozen.generation });
  };

  const box = bounds();
  const { frozen, precision, region, drag, magnifier, picker } = state;
  return (
    <main
      ref={overlay}
      class={precision ? 'selection precision' : 'selection'}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onContextMenu={(event) => event.preventDefault()}
    >
      <canvas ref={frozenCanvas} class="selection-canvas" role="img" aria-label="Desktop to capture" />
      {frozen && (drag || region) ? (
        <RegionBox
          bounds={box}
          size={frozen}
          drag={drag}
          region={region}
          adjustable={precision && !!region && !drag}
          onHandle={startHandle}
        />
      ) : (
        <div class="selection-shade" />
      )}
      {frozen && precision && magnifier && (
        <Magnifier
          source={frozenCanvas.current}
          client={magnifier}
          image={clientToImage(magnifier, box, frozen)}
          size={frozen}
        />
      )}
      <SelectionBar
        state={state}
        onRegion={() => closePicker(true)}
        onPicker={(kind) => void openPicker(kind)}
        onStart={(mode, sourceId, delaySeconds) => void start(mode, sourceId, delaySeconds)}
        onPrecision={() => update({ precision: !live.current.precision, drag: null, region: null })}
        onCancel={cancel}
      />
      {picker && (
        <SourcePicker
          picker={picker}
          message={state.message}
          onClose={() => closePicker(false)}
          onChoose={(source) => void start(picker.kind, source.id, 0)}
        />
      )}
      {precision && region && (
        <RegionControls
          region={region}
          onField={changeField}
          onCapture={() => void finish(live.current.region ?? region)}
          onClear={() => update({ region: null })}
        />
      )}
      <RecorderPanel
        open={state.recorderOpen}
        floating
        setupOnly
        beforeStart={beforeStart}
        onClose={() => update({ recorderOpen: false })}
      />
    </main>
  );
}
