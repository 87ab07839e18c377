import { describe, expect, it } from 'vitest';
import { newAnnotation } from '../model/annotation';
import { EDITOR_ACTIONS, actionForKey, runKeyAction, type ActionHost } from './actions';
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
});
