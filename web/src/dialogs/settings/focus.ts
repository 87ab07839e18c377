import { tabKey } from '../tabKey';

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex="0"]';

/** The controls Tab can reach inside `container`: enabled and laid out. */
export const focusableIn = (container: Element): HTMLElement[] =>
  [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);

/** Where Tab (or Shift+Tab) goes from `active`: wraps at either end, else none (the browser moves on). */
export function wrapTarget(items: HTMLElement[], active: Element | null, backwards: boolean): HTMLElement | null {
  if (items.length === 0) return null;
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const index = active ? items.indexOf(active as HTMLElement) : -1;
  if (index < 0) return backwards ? last : first;
  if (backwards && index === 0) return last;
  if (!backwards && index === items.length - 1) return first;
  return null;
}

/**
 * Keeps Tab and Shift+Tab inside `container`: from the last control (or from
 * outside) Tab wraps to the first, Shift+Tab the other way; in between the
 * default order applies. False when the press is no Tab.
 */
export function trapTab(event: KeyboardEvent, container: Element): boolean {
  const move = tabKey(event);
  if (!move) return false;
  const focusable = focusableIn(container);
  const active = document.activeElement;
  const inside = active instanceof Node && container.contains(active);
  const target = wrapTarget(focusable, inside ? active : null, move === 'backward');
  if (target || focusable.length === 0) {
    event.preventDefault();
    target?.focus();
  }
  return true;
}

/** Gives the focus back after a dialog: to what had it, else to `fallback`. */
export function restoreFocus(remembered: Element | null, fallback: string): void {
  if (remembered instanceof HTMLElement && remembered !== document.body && remembered.isConnected) {
    remembered.focus();
    return;
  }
  document.querySelector<HTMLElement>(fallback)?.focus();
}

/**
 * A backdrop's pointer handler: a press on the backdrop itself (not on its
 * dialog) closes. The press does nothing else: left to run on, the browser
 * would move the focus to the page after the dialog gave it back.
 */
export const closesOnBackdropPress =
  (close: () => void) =>
  (event: PointerEvent): void => {
    if (event.target !== event.currentTarget) return;
    event.preventDefault();
    close();
  };
