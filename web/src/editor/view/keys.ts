// The editor's keyboard shortcuts: exactly one of Ctrl and Meta, never Alt.
export type EditorShortcut =
  'zoom-in' | 'zoom-out' | 'fit' | 'actual-size' | 'undo' | 'redo' | 'save' | 'copy' | 'open' | 'paste';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function editorShortcut(event: KeyLike): EditorShortcut | null {
  if (event.ctrlKey === event.metaKey || event.altKey) return null;
  const key = event.key.toLowerCase();
  switch (key) {
    case '=':
    case '+':
      return 'zoom-in';
    case '-':
      return 'zoom-out';
    case '0':
      return 'fit';
    case '1':
      return 'actual-size';
    case 'z':
      return event.shiftKey ? 'redo' : 'undo';
  }
  if (event.shiftKey) return null;
  const plain: Record<string, EditorShortcut> = { s: 'save', c: 'copy', o: 'open', v: 'paste' };
  return plain[key] ?? null;
}

/** Keys typed into a field go to the field, not to the editor. */
export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as { tagName?: string; isContentEditable?: boolean } | null;
  if (!el || !el.tagName) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable === true;
}
