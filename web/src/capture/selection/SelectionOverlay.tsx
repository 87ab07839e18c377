import { useEffect, useRef } from 'preact/hooks';
import { emit } from '../../bridge';
import { call, callBytes, spareBytes } from '../../commands/call';
import { BackendCommands } from '../../commands/backend';
import { errorText } from '../../commands/errorText';
import type { CaptureMode, SourceKind } from '../../commands/types';
import { clientToImage, type Point, type Rect } from '../../geometry/rect';
import { RecorderPanel } from '../../recording/RecorderPanel';
import { useEvents, useMounted, useWindowKeydown } from '../../shell/lifetime';
import { useLiveState } from '../../shell/liveState';
import { HEADER_BYTES, INVALID_PIXELS, parseSelectionBuffer, pixelsOf } from './buffer';
import { isSelectable, type Handle, type RegionKey } from './geometry';
import { Magnifier } from './Magnifier';
import { RegionBox } from './RegionBox';
import { RegionControls } from './RegionControls';
import { SelectionBar } from './SelectionBar';
import { selectionReducer, type SelectionEvent } from './reducer';
import { SourcePicker } from './SourcePicker';
import { emptySelection } from './state';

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

  /** Applies one transition and makes the call it asks for; true when it consumed the event. */
  function dispatch(event: SelectionEvent): boolean {
    const { state: next, effect, handled } = selectionReducer(live.current, event);
    if (next !== live.current) update(next);
    if (effect?.kind === 'finish') void finish(effect.rect);
    else if (effect?.kind === 'cancel') cancel();
    return handled;
  }

  function reset() {
    loads.current++;
    sourceLoads.current++;
    dispatch({ type: 'reset' });
    // The canvas keeps its size and memory for the next press: the window is
    // hidden, and it is shown again only once a new screen is drawn.
  }

  /** Sizes the canvas to the pixels and draws them, reusing the canvas when the size holds. */
  function draw(canvas: HTMLCanvasElement, context: CanvasRenderingContext2D, pixels: ImageData) {
    if (canvas.width !== pixels.width || canvas.height !== pixels.height) {
      canvas.width = pixels.width;
      canvas.height = pixels.height;
    }
    context.putImageData(pixels, 0, 0);
  }

  /**
   * Once after start-up: a canvas and a buffer of the display's size, both
   * written once, so the first press costs no more than the later ones.
   */
  async function prepare() {
    const n = loads.current;
    try {
      const { width, height } = await call('prepare_selection');
      const canvas = frozenCanvas.current;
      const context = canvas?.getContext('2d');
      // A capture that began meanwhile has drawn its own screen.
      const busy = n !== loads.current || live.current.frozen;
      if (!mounted.current || busy || !canvas || !context || !width || !height) return;
      const buffer = new ArrayBuffer(HEADER_BYTES + width * height * 4);
      const pixels = new Uint8ClampedArray(buffer, HEADER_BYTES);
      pixels.fill(1);
      draw(canvas, context, new ImageData(pixels, width, height));
      spareBytes(buffer);
      // The window renders this canvas once, unseen, at the display's size.
      if (n === loads.current) await call('warm_selection');
    } catch {
      // Only the first press is slower without it.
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
      draw(canvas, context, pixelsOf(buffer, header));
      // Drawn: the next press's pixels may arrive in this memory.
      spareBytes(buffer);
      sourceLoads.current++;
      dispatch({ type: 'loaded', frozen: header });
      await call('selection_ready', { generation: header.generation });
    } catch (error) {
      if (stale()) return;
      reset();
      await call('cancel_region', { generation: null }).catch(ignore);
      await emit('capture-error', errorText(error)).catch(ignore);
    }
  }

  /** Hidden after a press: readied now if the press came before start-up had readied it. */
  function hidden() {
    reset();
    void call('warm_selection').catch(ignore);
  }

  useEvents({ 'selection-capture': () => void load(), 'selection-reset': hidden }, () => {
    void load();
    void prepare();
  });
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
    dispatch({ type: 'finishing' });
    try {
      await call('finish_region', { ...rect, generation: frozen.generation });
    } catch (error) {
      // The back end resets the page itself when the failure ends the selection.
      if (mounted.current && n === loads.current) dispatch({ type: 'finish-failed', message: errorText(error) });
    }
  }

  async function start(mode: CaptureMode | 'record', sourceId: number | null = null, delaySeconds = 0) {
    const { frozen, finishing } = live.current;
    if (!frozen || finishing) return;
    if (mode === 'record') {
      dispatch({ type: 'recorder', open: true });
      return;
    }
    dispatch({ type: 'finishing' });
    try {
      await call('cancel_region', { generation: frozen.generation });
      await BackendCommands.capture(mode, sourceId, delaySeconds);
    } catch (error) {
      if (mounted.current) dispatch({ type: 'start-failed' });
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
    dispatch({ type: 'picker-open', kind });
    try {
      const sources = await BackendCommands.sources();
      if (mounted.current && n === sourceLoads.current) dispatch({ type: 'picker-loaded', kind, sources });
    } catch (error) {
      if (mounted.current && n === sourceLoads.current) {
        dispatch({ type: 'picker-failed', kind, message: errorText(error) });
      }
    }
  }

  function closePicker(clearMessage: boolean) {
    sourceLoads.current++;
    dispatch({ type: 'picker-close', clearMessage });
  }

  function onPointerDown(event: PointerEvent) {
    const onControls = !!(event.target as Element | null)?.closest(NOT_ON_OVERLAY);
    if (dispatch({ type: 'pointer-down', point: pointOf(event), button: event.button, onControls })) {
      overlay.current?.setPointerCapture(event.pointerId);
    }
  }

  function startHandle(handle: Handle, event: PointerEvent) {
    if (dispatch({ type: 'handle-down', handle, point: pointOf(event), button: event.button, box: bounds() })) {
      event.stopPropagation();
      event.preventDefault();
      (event.currentTarget as Element).setPointerCapture(event.pointerId);
    }
  }

  const onPointerMove = (event: PointerEvent) =>
    void dispatch({ type: 'pointer-move', point: pointOf(event), box: bounds() });
  const onPointerUp = (event: PointerEvent) =>
    void dispatch({ type: 'pointer-up', point: pointOf(event), box: bounds() });

  useWindowKeydown((event) => {
    const inField = event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement;
    if (dispatch({ type: 'key', key: event.key, shift: event.shiftKey, inField })) event.preventDefault();
  });

  function changeField(key: RegionKey, text: string): Rect {
    dispatch({ type: 'field', key, text });
    return live.current.region ?? { x: 0, y: 0, width: 0, height: 0 };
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
        onPrecision={() => dispatch({ type: 'toggle-precision' })}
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
          onClear={() => dispatch({ type: 'clear-region' })}
        />
      )}
      <RecorderPanel
        open={state.recorderOpen}
        floating
        setupOnly
        beforeStart={beforeStart}
        onClose={() => dispatch({ type: 'recorder', open: false })}
      />
    </main>
  );
}
