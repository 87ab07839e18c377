// What every part of the main window's chrome shares: its own store, the
// editor it surrounds, the way a failure is shown and the Recents refresh.
import { errorText } from '../../commands/errorText';
import type { ImageFormat } from '../../commands/map/library';
import type { RecordingResult } from '../../commands/map/recording';
import type { CaptureSource, SourceKind } from '../../commands/types';
import type { Editor } from '../view/editor';
import type { Store } from '../view/store';

export interface ChromeState {
  recordings: readonly RecordingResult[];
  recentsOpen: boolean;
  menuOpen: boolean;
  captureDelay: number;
  shortcutLabel: string;
  pickerKind: SourceKind | null;
  sources: readonly CaptureSource[];
  sourcesLoading: boolean;
  settingsOpen: boolean;
  recorderOpen: boolean;
  recorderRecordingId: string | null;
  saveDialogError: string;
  jpegQuality: number;
  format: ImageFormat;
  dropReady: boolean;
}

export const INITIAL_CHROME: ChromeState = {
  recordings: [],
  recentsOpen: false,
  menuOpen: false,
  captureDelay: 0,
  shortcutLabel: 'Ctrl + Alt + S',
  pickerKind: null,
  sources: [],
  sourcesLoading: false,
  settingsOpen: false,
  recorderOpen: false,
  recorderRecordingId: null,
  saveDialogError: '',
  jpegQuality: 90,
  format: 'png',
  dropReady: false,
};

export interface ChromeContext {
  editor: Editor;
  store: Store<ChromeState>;
  get: Store<ChromeState>['get'];
  set: Store<ChromeState>['set'];
  /** Shows a failure on the editor's error line. */
  fail(failure: unknown): void;
}

export function createChromeContext(editor: Editor, store: Store<ChromeState>): ChromeContext {
  return {
    editor,
    store,
    get: store.get,
    set: store.set,
    fail: (failure) => editor.set({ error: errorText(failure) }),
  };
}
