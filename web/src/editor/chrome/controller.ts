// The main window's work around the editor core, put together from the parts
// by concern as the editor is: Recents (chromeRecents), the output actions and
// panels (chromeOutputs), captures and the source picker (capturing), the
// drop of a Recents capture onto the scene (drop) and the save dialog's
// estimate (jpegEstimate).
import type { Preferences } from '../../commands/map/shell';
import type { ActionHost } from '../view/actions';
import type { Editor } from '../view/editor';
import { createStore } from '../view/store';
import { createCapturing } from './capturing';
import { createChromeOutputs } from './chromeOutputs';
import { createChromeContext, INITIAL_CHROME } from './context';
import { createDrop } from './drop';
import { createJpegEstimate } from './jpegEstimate';
import { createRecents } from './chromeRecents';

export { INITIAL_CHROME, type ChromeState } from './context';
export type { CaptureActionKind } from './capturing';

export const shortcutText = (shortcut: string) => shortcut.replaceAll('+', ' + ');

export type Chrome = ReturnType<typeof createChrome>;

const chromes = new WeakMap<Editor, Chrome>();

/** The chrome of an editor, made once per editor. */
export function chromeOf(editor: Editor): Chrome {
  let chrome = chromes.get(editor);
  if (!chrome) {
    chrome = createChrome(editor);
    chromes.set(editor, chrome);
  }
  return chrome;
}

export function createChrome(editor: Editor) {
  const context = createChromeContext(editor, createStore(INITIAL_CHROME));
  const { store, get, set } = context;
  const recents = createRecents(context);
  const estimate = createJpegEstimate(context);
  const outputs = createChromeOutputs(context, recents.refreshRecents, estimate);
  const capturing = createCapturing(context, recents.refreshRecents);

  function applyPreferences(preferences: Preferences | null): void {
    if (!preferences) return;
    set({ captureDelay: preferences.captureDelaySeconds, shortcutLabel: shortcutText(preferences.regionShortcut) });
  }

  /** The editor's actions that are the chrome's to run. */
  const actionHost: ActionHost = {
    output: (kind) => void outputs.runOutputAction(kind),
    capture: (kind) => void capturing.runCaptureAction(kind),
  };

  return {
    store,
    get,
    set,
    actionHost,
    applyPreferences,
    ...recents,
    ...outputs,
    ...capturing,
    ...createDrop(context),
    estimateJpeg: estimate.estimateJpeg,
    dropEstimate: estimate.dropEstimate,
  };
}
