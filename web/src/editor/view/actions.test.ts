import { describe, expect, it } from 'vitest';
import { newAnnotation } from '../model/annotation';
import {
  EDITOR_ACTIONS,
  ZOOM_STEP,
  actionForKey,
  releaseKeyActions,
  runKeyAction,
  runWheelZoom,
  type ActionHost,
} from './actions';
import { createEditor, type EditorDeps } from './editor';

const unused = () => Promise.reject(new Error('not used here'));
const deps: EditorDeps = {
  openCapture: unused,
  loadProject: unused,
  projectImages: unused,
  getProjectAsset: unused,
  saveProject: unused,
  saveEdit: unused,
  decode: unused,
  setTimer: () => 0,
  clearTimer: () => {},
};
const ctrl = (key: string, shiftKey = false) => ({ key, ctrlKey: true, metaKey: false, altKey: false, shiftKey });

describe('the action table', () => {
  it('every key an action names reaches that action, so none is shadowed by another', () => {
    for (const action of EDITOR_ACTIONS) {
      const shifts = action.shift === null ? [false, true] : [action.shift];
      for (const key of action.keys)
        for (const shift of shifts) expect(actionForKey(ctrl(key, shift))?.id).toBe(action.id);
    }
  });

  it('a zoom key without an image is left to the page; an action that cannot run keeps its key', () => {
    const editor = createEditor(deps);
    expect(runKeyAction(ctrl('='), editor, {})).toBe(false);
    // Nothing to undo: the key is still the editor's, and nothing changes.
    const before = editor.get().history;
    expect(runKeyAction(ctrl('z'), editor, {})).toBe(true);
    expect(editor.get().history).toBe(before);
  });

  it('undo and redo run from their keys; the outputs and imports go to the chrome', () => {
    const editor = createEditor(deps);
    const item = newAnnotation('arrow', { x: 1, y: 1 }, { color: '#fff', width: 4, fontSize: 28, opacity: 0.3 }, 'a');
    editor.commit([item]);
    runKeyAction(ctrl('z'), editor, {});
    expect(editor.get().history.present).toEqual([]);
    runKeyAction(ctrl('Z', true), editor, {});
    expect(editor.get().history.present).toEqual([item]);

    const asked: string[] = [];
    const host: ActionHost = { output: (kind) => asked.push(kind), capture: (kind) => asked.push(kind) };
    for (const key of ['o', 'v', 's', 'c']) runKeyAction(ctrl(key), editor, host);
    // Save and copy need an open capture; the imports do not.
    expect(asked).toEqual(['open', 'paste']);
  });

  it('Space holds the pan and Escape drops the selection through the table; a focused button keeps Space', () => {
    const editor = createEditor(deps);
    const bare = (key: string, code: string, target: EventTarget | null = null) => ({
      key,
      code,
      target,
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
    });
    // No image: Space is left to the page.
    expect(runKeyAction(bare(' ', 'Space'), editor, {})).toBe(false);
    editor.set({ baseImage: { width: 10, height: 10 } as never, selectedId: 'a', editingTextId: 'a' });
    // A target inside a button, as closest() finds it.
    const button = { closest: (selector: string) => (selector === 'button' ? {} : null) } as unknown as EventTarget;
    expect(runKeyAction(bare(' ', 'Space', button), editor, {})).toBe(false);
    expect(editor.get().spaceHeld).toBe(false);
    expect(runKeyAction(bare(' ', 'Space'), editor, {})).toBe(true);
    expect(editor.get().spaceHeld).toBe(true);
    releaseKeyActions(editor, 'KeyA');
    expect(editor.get().spaceHeld).toBe(true);
    releaseKeyActions(editor, 'Space');
    expect(editor.get().spaceHeld).toBe(false);
    // Escape is the editor's and the page's too.
    expect(runKeyAction(bare('Escape', 'Escape'), editor, {})).toBe(false);
    expect(editor.get()).toMatchObject({ selectedId: null, editingTextId: null });
  });

  it('Ctrl+wheel zooms one step of the table about the pointer', () => {
    const editor = createEditor(deps);
    const asked: [number | null, unknown][] = [];
    editor.hooks.zoom = (factor, anchor) => asked.push([factor, anchor]);
    editor.set({ baseImage: { width: 10, height: 10 } as never, scale: 1 });
    const wheel = (deltaY: number, ctrlKey: boolean) =>
      ({ deltaY, ctrlKey, metaKey: false, clientX: 3, clientY: 4 }) as WheelEvent;
    expect(runWheelZoom(wheel(-1, false), editor)).toBe(false);
    expect(runWheelZoom(wheel(-1, true), editor)).toBe(true);
    expect(runWheelZoom(wheel(1, true), editor)).toBe(true);
    expect(asked).toEqual([
      [ZOOM_STEP, { x: 3, y: 4 }],
      [1 / ZOOM_STEP, { x: 3, y: 4 }],
    ]);
  });
});
