import { useEffect, useRef, useState } from 'preact/hooks';
import { DESKTOP_UPDATE_PROGRESS, type DesktopUpdateProgress, UpdateCommands } from '../../commands/update';
import { subscribe } from '../../shell/lifetime';
import {
  initialUpdateCard,
  startUpdateChecks,
  installWillSend,
  type UpdateCardAction,
  updateCardReducer,
  canCheck,
} from './updateCard';
import './update.css';

/**
 * The update card of the main window: silent checks in the background, a
 * forced check on "capture-check-updates", and a two-press install.
 */
export { CHECK_UPDATES_EVENT } from './updateCard';

export function UpdateCard() {
  // The flags live outside rendering so two requests in one moment cannot
  // both pass; a render follows every change.
  const state = useRef(initialUpdateCard);
  const mounted = useRef(true);
  const [, rerender] = useState(0);
  const dispatch = (action: UpdateCardAction) => {
    if (!mounted.current) return;
    const next = updateCardReducer(state.current, action);
    if (next !== state.current) {
      state.current = next;
      rerender((n) => n + 1);
    }
  };

  const check = (forced: boolean) => {
    if (!canCheck(state.current)) return;
    dispatch({ type: 'check', forced });
    UpdateCommands.check(forced).then(
      (answer) => dispatch({ type: 'checked', forced, answer }),
      (error: unknown) => dispatch({ type: 'check-failed', forced, error }),
    );
  };

  const install = () => {
    const willSend = installWillSend(state.current);
    const version = state.current.answer?.version;
    dispatch({ type: 'install-press' });
    if (!willSend || !version) return;
    UpdateCommands.install(version).then(
      () => dispatch({ type: 'installed' }),
      (error: unknown) => dispatch({ type: 'install-failed', error }),
    );
  };

  useEffect(() => {
    mounted.current = true;
    const stopChecks = startUpdateChecks(check, window);
    const events = subscribe({
      [DESKTOP_UPDATE_PROGRESS]: (payload) => dispatch({ type: 'progress', payload: payload as DesktopUpdateProgress }),
    });
    // The card lies above every dialog, so its Escape is taken first (in the
    // capture phase) and closes the card alone, as its Close button would.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !state.current.open) return;
      event.preventDefault();
      event.stopPropagation();
      if (!state.current.busy) dispatch({ type: 'close' });
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      mounted.current = false;
      stopChecks();
      events.dispose();
      window.removeEventListener('keydown', onKeyDown, true);
    };
  }, []);

  const s = state.current;
  if (!s.open) return null;
  const available = s.answer?.available === true;
  return (
    <section class="capture-update" role="dialog" aria-label="Capture updates">
      <strong>Brindlemoor Capture updates</strong>
      <p role="status">{s.status}</p>
      {available && s.answer?.notes ? <pre>{s.answer.notes}</pre> : null}
      {s.confirming ? (
        <p>Save your edits and finish any recording first. Capture will close during installation.</p>
      ) : null}
      <div class="capture-update-actions">
        {available ? (
          <button type="button" disabled={s.busy} onClick={install}>
            {s.confirming ? 'Install and restart' : 'Install update'}
          </button>
        ) : null}
        <button type="button" disabled={s.busy} onClick={() => dispatch({ type: 'close' })}>
          Close
        </button>
      </div>
    </section>
  );
}
