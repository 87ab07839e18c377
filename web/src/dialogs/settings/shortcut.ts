/** The parts of a key press a shortcut is made of. */
export interface ShortcutKeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * The shortcut text of a key press ("Ctrl+Alt+S"), or null when it is not one.
 * The key comes from its position on the keyboard, so a combination records
 * the same on any layout; at least two modifiers must be held.
 */
export function shortcutFromKeyEvent(event: ShortcutKeyPress): string | null {
  const modifiers = [
    event.ctrlKey && 'Ctrl',
    event.altKey && 'Alt',
    event.shiftKey && 'Shift',
    event.metaKey && 'Super',
  ].filter((name): name is string => Boolean(name));
  if (modifiers.length < 2) return null;
  const key =
    /^Key([A-Z])$/.exec(event.code)?.[1] ??
    /^Digit([0-9])$/.exec(event.code)?.[1] ??
    (/^F([1-9]|1[0-2])$/.test(event.code) ? event.code : null);
  return key === null ? null : [...modifiers, key].join('+');
}

/** How a stored shortcut reads on its button: "Ctrl + Alt + S". */
export const shortcutLabel = (shortcut: string): string => shortcut.replaceAll('+', ' + ');
