import { errorText } from '../../commands/errorText';
import { CHECK_UPDATES_EVENT } from '../settings/updateCheck';
import type { CheckDesktopUpdateResponse, DesktopUpdateProgress } from '../../commands/update';

export const FIRST_CHECK_MS = 15_000;
export const CHECK_EVERY_MS = 21_600_000;
export { CHECK_UPDATES_EVENT };

export interface UpdateCardState {
  answer: CheckDesktopUpdateResponse | null;
  open: boolean;
  status: string;
  busy: boolean;
  confirming: boolean;
  /** Never drawn: they only keep checks and installs from overlapping. */
  checking: boolean;
  installing: boolean;
}

export const initialUpdateCard: UpdateCardState = {
  answer: null,
  open: false,
  status: '',
  busy: false,
  confirming: false,
  checking: false,
  installing: false,
};

export type UpdateCardAction =
  | { type: 'check'; forced: boolean }
  | { type: 'checked'; forced: boolean; answer: CheckDesktopUpdateResponse | null }
  | { type: 'check-failed'; forced: boolean; error: unknown }
  | { type: 'install-press' }
  | { type: 'installed' }
  | { type: 'install-failed'; error: unknown }
  | { type: 'progress'; payload: DesktopUpdateProgress }
  | { type: 'close' };

/** The text of a failure: the {code, message} object's message, else the usual text. */
export function updateErrorText(error: unknown): string {
  return errorText(error);
}

export function progressText(payload: DesktopUpdateProgress): string {
  if (payload.stage === 'installing') return 'Installing update...';
  if (payload.percent === null || payload.percent === undefined) return 'Downloading update...';
  return `Downloading update: ${Math.round(payload.percent)}%`;
}

/** A check may start only when no check or install is outstanding. */
export function canCheck(state: UpdateCardState): boolean {
  return !state.checking && !state.installing;
}

/** The second press sends the install; the first only asks to confirm. */
export function installWillSend(state: UpdateCardState): boolean {
  return !!state.answer?.version && !state.installing && state.confirming;
}

/**
 * The card's triggers: a silent check 15 s after the mount, then one every
 * 360 minutes counted from the mount, and a forced check on the window's
 * "capture-check-updates" event. Returns the function that removes them.
 */
export function startUpdateChecks(run: (forced: boolean) => void, target: EventTarget): () => void {
  const first = setTimeout(() => run(false), FIRST_CHECK_MS);
  const every = setInterval(() => run(false), CHECK_EVERY_MS);
  const forced = () => run(true);
  target.addEventListener(CHECK_UPDATES_EVENT, forced);
  return () => {
    clearTimeout(first);
    clearInterval(every);
    target.removeEventListener(CHECK_UPDATES_EVENT, forced);
  };
}

export function updateCardReducer(state: UpdateCardState, action: UpdateCardAction): UpdateCardState {
  switch (action.type) {
    case 'check':
      if (!canCheck(state)) return state;
      return action.forced
        ? { ...state, checking: true, open: true, busy: true, status: 'Checking for updates...' }
        : { ...state, checking: true };
    case 'checked': {
      const settled = { ...state, checking: false };
      if (!action.answer) return state.installing ? settled : { ...settled, busy: false };
      // A silent check that ends during an install keeps its answer only.
      if (state.installing) return { ...settled, answer: action.answer };
      const answer = action.answer;
      return {
        ...settled,
        busy: false,
        answer,
        confirming: false,
        status: answer.available
          ? `Capture ${answer.version} is ready to install.`
          : `Capture ${answer.currentVersion} is up to date.`,
        open: state.open || action.forced || answer.available,
      };
    }
    case 'check-failed': {
      const settled = { ...state, checking: false };
      if (state.installing) return settled;
      if (!action.forced) return { ...settled, busy: false };
      return { ...settled, busy: false, answer: null, status: updateErrorText(action.error) };
    }
    case 'install-press':
      if (!state.answer?.version || state.installing) return state;
      if (!state.confirming) return { ...state, confirming: true };
      return { ...state, installing: true, busy: true, status: 'Preparing update...' };
    case 'installed':
      return {
        ...state,
        installing: false,
        busy: false,
        confirming: false,
        status: 'Update installed. Restart Capture to use the new version.',
      };
    case 'install-failed':
      return {
        ...state,
        installing: false,
        busy: false,
        confirming: false,
        status: updateErrorText(action.error),
      };
    case 'progress':
      if (!state.installing) return state;
      return { ...state, status: progressText(action.payload) };
    case 'close':
      return { ...state, open: false, confirming: false };
  }
}
