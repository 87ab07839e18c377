/** The parts of a key event that tell a Tab press. */
export interface TabKeyPress {
  key: string;
  code: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/**
 * Whether a key press is Tab, and which way it moves the focus; null for any
 * other key and for Tab with Ctrl or Super held, which the web view does not
 * take as a focus move either. WebKitGTK reports Shift+Tab as `key` "Unidentified" with `code`
 * "Tab" (X sends it as ISO_Left_Tab), so the key's position counts when its
 * name is unknown.
 */
export function tabKey(event: TabKeyPress): 'forward' | 'backward' | null {
  const tab = event.key === 'Tab' || (event.code === 'Tab' && (event.key === 'Unidentified' || event.key === ''));
  if (!tab || event.ctrlKey || event.metaKey) return null;
  return event.shiftKey ? 'backward' : 'forward';
}
