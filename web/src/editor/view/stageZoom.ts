// The stage's size as it is laid out, and zooming about a client point.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import type { RefObject } from 'preact';
import type { Size } from '../../geometry/rect';
import { viewRectOf, ZOOM_MAX, ZOOM_MIN, type Editor } from './editor';
import { anchoredPan } from './zoom';

export const rectOf = (el: Element) => {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
};

/** The element's inner size, followed as it changes. */
export function useViewport(stage: RefObject<HTMLElement | null>): Size {
  const [viewport, setViewport] = useState<Size>({ width: 1, height: 1 });
  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const update = () => setViewport({ width: el.clientWidth, height: el.clientHeight });
    update();
    const observer = new ResizeObserver(update);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return viewport;
}

/** Lends the editor its zoom: to a factor around a client point (the viewport's centre by default); null fits. */
export function useZoomHook(
  editor: Editor,
  stage: RefObject<HTMLElement | null>,
  canvas: RefObject<HTMLElement | null>,
): void {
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
}
