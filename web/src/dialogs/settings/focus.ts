const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), [tabindex="0"]';

/** The controls Tab can reach inside `container`: enabled and laid out. */
export const focusableIn = (container: Element): HTMLElement[] =>
  [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);

/**
 * Keeps Tab and Shift+Tab inside `container`: from the last control (or from
 * outside) Tab wraps to the first, Shift+Tab the other way; in between the
 * default order applies.
 */
export function trapTab(event: KeyboardEvent, container: Element): void {
  const focusable = focusableIn(container);
  if (focusable.length === 0) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const inside = active instanceof Node && container.contains(active);
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (event.shiftKey && (!inside || active === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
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
