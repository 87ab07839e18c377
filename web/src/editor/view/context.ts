// What every part of the editor shares: the store, the back end, the timers,
// the notice line and the work flags.
import { NOTICE_MS, type EditorDeps, type EditorState, type Working } from './state';
import { createStore, type Store } from './store';

export interface EditorContext {
  deps: EditorDeps;
  store: Store<EditorState>;
  get: Store<EditorState>['get'];
  set: Store<EditorState>['set'];
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** Shows a notice for NOTICE_MS; '' clears it. */
  notice(text: string): void;
  work(kind: keyof Working, on: boolean): void;
}

export function createContext(deps: EditorDeps, initial: EditorState): EditorContext {
  const store = createStore(initial);
  const { get, set } = store;
  const setTimer = deps.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  let noticeTimer: unknown = null;

  // A notice given again while it still shows (a second save) shows its full time again.
  function notice(text: string): void {
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = null;
    if (text !== get().notice) set({ notice: text });
    if (text) {
      noticeTimer = setTimer(() => {
        noticeTimer = null;
        set({ notice: '' });
      }, NOTICE_MS);
    }
  }

  const work = (kind: keyof Working, on: boolean) => set((s) => ({ working: { ...s.working, [kind]: on } }));
  return { deps, store, get, set, setTimer, clearTimer, notice, work };
}
