// The editor's commands that a key, a button or a menu entry can start: each
// defined once, with its label, its key, when it can run and what it does.
// The keyboard, the toolbar, the footer and the header all read this table.
import type { Point } from '../../geometry/rect';
import { isLoaded, showsBusy, ZOOM_MAX, ZOOM_MIN, type Editor, type EditorState } from './editor';
import type { KeyLike } from './keys';
import { useStore } from './store';

export type ActionId =
  | 'zoom-in'
  | 'zoom-out'
  | 'fit'
  | 'actual-size'
  | 'undo'
  | 'redo'
  | 'save'
  | 'copy'
  | 'open'
  | 'paste'
  | 'pan'
  | 'deselect';

/** One zoom step of the keys, the footer's buttons and Ctrl+wheel. */
export const ZOOM_STEP = 1.25;

/** The undo group, as the toolbars show it. */
export const UNDO_IDS = ['undo', 'redo'] as const;

/** What the chrome runs: the outputs and the imports the editor cannot start itself. */
export interface ActionHost {
  output?(kind: 'save' | 'copy'): void;
  capture?(kind: 'open' | 'paste'): void;
}

export interface EditorAction {
  id: ActionId;
  label: string;
  /** The key as a tooltip names it. */
  keyLabel: string;
  /** The `key` values that start it with Ctrl or Cmd; `shift` whether Shift must be held (null: either). */
  keys: readonly string[];
  shift: boolean | null;
  /**
   * A key read alone, whatever is held with it, instead of with Ctrl or Cmd:
   * by its `key` (lower case) or, for a key every layout has in one place,
   * its `code`.
   */
  bare?: { key?: string; code?: string };
  /** A focused element this matches keeps the key (a button keeps Space for pressing it). */
  keptBy?: string;
  /** The page goes on handling the key too (Escape still reaches what it shows). */
  passesKeyOn?: boolean;
  /** Only with an image shown (otherwise the key is left to the page). */
  needsImage: boolean;
  /** Whether its button is enabled; the key does nothing while it is not. */
  enabled(s: EditorState): boolean;
  /** `at`: the client point it is aimed at (the pointer of a wheel zoom). */
  perform(editor: Editor, host: ActionHost, at?: Point): void;
  /** For a key held down: what letting it go (or the window losing the focus) ends. */
  release?(editor: Editor): void;
}

const hasImage = (s: EditorState) => s.baseImage !== null;
const canOutput = (s: EditorState) => isLoaded(s) && !showsBusy(s);
const zoomBy = (factor: number) => (editor: Editor, _host: ActionHost, at?: Point) =>
  editor.setZoom(editor.get().scale * factor, at);

export const EDITOR_ACTIONS: readonly EditorAction[] = [
  {
    id: 'zoom-in',
    label: 'Zoom in',
    keyLabel: 'Ctrl/Cmd++',
    keys: ['=', '+'],
    shift: null,
    needsImage: true,
    enabled: (s) => hasImage(s) && s.scale < ZOOM_MAX,
    perform: zoomBy(ZOOM_STEP),
  },
  {
    id: 'zoom-out',
    label: 'Zoom out',
    keyLabel: 'Ctrl/Cmd+−',
    keys: ['-'],
    shift: null,
    needsImage: true,
    enabled: (s) => hasImage(s) && s.scale > ZOOM_MIN,
    perform: zoomBy(1 / ZOOM_STEP),
  },
  {
    id: 'fit',
    label: 'Fit screenshot',
    keyLabel: 'Ctrl/Cmd+0',
    keys: ['0'],
    shift: null,
    needsImage: true,
    enabled: hasImage,
    perform: (editor) => editor.setZoom(null),
  },
  {
    id: 'actual-size',
    label: 'Actual size',
    keyLabel: 'Ctrl/Cmd+1',
    keys: ['1'],
    shift: null,
    needsImage: true,
    enabled: hasImage,
    perform: (editor) => editor.setZoom(1),
  },
  {
    id: 'undo',
    label: 'Undo',
    keyLabel: 'Ctrl/Cmd+Z',
    keys: ['z'],
    shift: false,
    needsImage: false,
    enabled: (s) => !showsBusy(s) && s.history.past.length > 0,
    perform: (editor) => editor.undo(),
  },
  {
    id: 'redo',
    label: 'Redo',
    keyLabel: 'Ctrl/Cmd+Shift+Z',
    keys: ['z'],
    shift: true,
    needsImage: false,
    enabled: (s) => !showsBusy(s) && s.history.future.length > 0,
    perform: (editor) => editor.redo(),
  },
  {
    id: 'save',
    label: 'Save image',
    keyLabel: 'Ctrl/Cmd+S',
    keys: ['s'],
    shift: false,
    needsImage: false,
    enabled: canOutput,
    perform: (_, host) => host.output?.('save'),
  },
  {
    id: 'copy',
    label: 'Copy image',
    keyLabel: 'Ctrl/Cmd+C',
    keys: ['c'],
    shift: false,
    needsImage: false,
    enabled: canOutput,
    perform: (_, host) => host.output?.('copy'),
  },
  {
    id: 'open',
    label: 'Open image',
    keyLabel: 'Ctrl/Cmd+O',
    keys: ['o'],
    shift: false,
    needsImage: false,
    enabled: (s) => !showsBusy(s),
    perform: (_, host) => host.capture?.('open'),
  },
  {
    id: 'paste',
    label: 'Paste image',
    keyLabel: 'Ctrl/Cmd+V',
    keys: ['v'],
    shift: false,
    needsImage: false,
    enabled: (s) => !showsBusy(s),
    perform: (_, host) => host.capture?.('paste'),
  },
  {
    id: 'pan',
    label: 'Pan',
    keyLabel: 'Space',
    keys: [],
    shift: null,
    bare: { code: 'Space' },
    keptBy: 'button',
    needsImage: true,
    enabled: () => true,
    perform: (editor) => {
      if (!editor.get().spaceHeld) editor.set({ spaceHeld: true });
    },
    release: (editor) => {
      if (editor.get().spaceHeld) editor.set({ spaceHeld: false });
    },
  },
  {
    id: 'deselect',
    label: 'Deselect',
    keyLabel: 'Esc',
    keys: [],
    shift: null,
    bare: { key: 'escape' },
    passesKeyOn: true,
    needsImage: false,
    enabled: () => true,
    perform: (editor) => editor.set({ editingTextId: null, selectedId: null, livePreview: null, drawing: null }),
  },
];

const byId = new Map(EDITOR_ACTIONS.map((action) => [action.id, action]));

export const editorAction = (id: ActionId): EditorAction => byId.get(id)!;

/** "Undo (Ctrl/Cmd+Z)". */
export const actionTitle = (id: ActionId) => `${editorAction(id).label} (${editorAction(id).keyLabel})`;

/** The action a key press starts: a bare key as it is, others with exactly one of Ctrl and Meta, never Alt. */
export function actionForKey(event: KeyLike): EditorAction | null {
  const key = event.key.toLowerCase();
  const bare = EDITOR_ACTIONS.find(
    ({ bare }) => bare && (bare.code !== undefined ? bare.code === event.code : bare.key === key),
  );
  if (bare) return bare;
  if (event.ctrlKey === event.metaKey || event.altKey) return null;
  return EDITOR_ACTIONS.find((a) => a.keys.includes(key) && (a.shift === null || a.shift === event.shiftKey)) ?? null;
}

/**
 * Runs the action of a key press, if any: true when the key was the editor's
 * (the caller then keeps it from the page).
 */
export function runKeyAction(event: KeyLike, editor: Editor, host: ActionHost): boolean {
  const action = actionForKey(event);
  const s = editor.get();
  if (!action || (action.needsImage && !hasImage(s))) return false;
  if (action.keptBy && (event.target as Element | null | undefined)?.closest?.(action.keptBy)) return false;
  if (action.enabled(s)) action.perform(editor, host);
  return !action.passesKeyOn;
}

/** Ends what the held keys' actions began: `code` the key let go, none when the window lost the focus. */
export function releaseKeyActions(editor: Editor, code?: string): void {
  for (const action of EDITOR_ACTIONS)
    if (action.release && (code === undefined || action.bare?.code === code)) action.release(editor);
}

/** Ctrl (or Cmd) + wheel: one zoom step in or out about the pointer, as the zoom actions do. */
export function runWheelZoom(event: WheelEvent, editor: Editor): boolean {
  if (!event.ctrlKey && !event.metaKey) return false;
  const action = editorAction(event.deltaY < 0 ? 'zoom-in' : 'zoom-out');
  if (action.enabled(editor.get())) action.perform(editor, {}, { x: event.clientX, y: event.clientY });
  return true;
}

/** An action as a button shows it. */
export interface ActionButton {
  label: string;
  title: string;
  enabled: boolean;
  run(): void;
}

/**
 * The buttons of `ids`, re-rendered only when one of them turns on or off
 * (not on every change of the document).
 */
export function useActionButtons<Id extends ActionId>(
  editor: Editor,
  host: ActionHost,
  ids: readonly Id[],
): Record<Id, ActionButton> {
  const flags = useStore(editor.store, (s) => ids.map((id) => (editorAction(id).enabled(s) ? '1' : '0')).join(''));
  const buttons = {} as Record<Id, ActionButton>;
  ids.forEach((id, i) => {
    const action = editorAction(id);
    buttons[id] = {
      label: action.label,
      title: actionTitle(id),
      enabled: flags[i] === '1',
      run: () => action.perform(editor, host),
    };
  });
  return buttons;
}
