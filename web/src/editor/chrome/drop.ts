// Dropping a Recents capture onto the scene (or onto the empty editor, which
// opens it). The one part of the chrome that reads the page's layout.
import { BackendCommands } from '../../commands/backend';
import type { Point } from '../../geometry/rect';
import { DROP_TOO_LARGE, fitsEditorLimits, newImageItem, sceneBounds } from '../model/annotation';
import { decodeImage } from '../render/renderer';
import { effectiveCropOf, isBusy, isLoaded, sceneOf } from '../view/editor';
import type { ChromeContext } from './context';

export function createDrop({ editor, get, set, fail }: ChromeContext) {
  /** Over the canvas viewport (or the empty editor panel), never over the side panels. */
  function isDropTarget(x: number, y: number): boolean {
    const top = document.elementFromPoint(x, y);
    if (top?.closest('.sidebar, .layers-panel')) return false;
    const area = document.querySelector(isLoaded(editor.get()) ? '.canvas-stage' : '.editor-panel');
    const r = area?.getBoundingClientRect();
    return !!r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }

  function dragOver(point: Point | null): void {
    const ready = point !== null && isDropTarget(point.x, point.y);
    if (ready !== get().dropReady) set({ dropReady: ready });
  }

  async function addCaptureToScene(id: string, x: number, y: number): Promise<void> {
    const s0 = editor.get();
    if (isBusy(s0) || s0.working.action || !s0.captures.some((c) => c.id === id)) return;
    if (!isLoaded(s0)) {
      await editor.loadCapture(id);
      return;
    }
    const canvas = document.querySelector<HTMLCanvasElement>('.canvas-surface canvas');
    const box = canvas?.getBoundingClientRect();
    if (!box || box.width === 0 || box.height === 0) return;
    const view = s0.tool === 'crop' ? sceneOf(s0) : effectiveCropOf(s0);
    const point = {
      x: Math.round(((x - box.left) / box.width) * view.width + view.x),
      y: Math.round(((y - box.top) / box.height) * view.height + view.y),
    };
    const generation = s0.loadGeneration;
    editor.work('drop', true);
    editor.set({ error: '' });
    try {
      const capture = await BackendCommands.get(id, false);
      const image = await decodeImage(capture.dataUrl);
      const s = editor.get();
      if (s.loadGeneration !== generation || !s.baseCapture) return;
      const size = { width: image.naturalWidth, height: image.naturalHeight };
      const item = newImageItem(id, point, size, s.currentColor);
      const next = [...s.history.present, item];
      if (!fitsEditorLimits(sceneBounds(s.baseCapture.record, next))) throw new Error(DROP_TOO_LARGE);
      editor.set({ imageCache: new Map([...s.imageCache, [id, image]]) });
      if (!editor.commit(next)) return;
      editor.set({ tool: 'hand', editingTextId: null, selectedId: item.id });
      editor.setZoom(null);
      editor.notice('Capture added. Drag to move; use the corner to resize.');
    } catch (failure) {
      fail(failure);
    } finally {
      editor.work('drop', false);
    }
  }

  return { isDropTarget, dragOver, addCaptureToScene };
}
