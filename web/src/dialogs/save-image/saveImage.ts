export type { ImageFormat } from '../../commands/map/library';

const MIB = 1_048_576;

/** Below 1 MiB whole kilobytes rounded up, otherwise megabytes to one decimal. */
export function sizeEstimateText(bytes: number): string {
  return bytes < MIB ? `${Math.ceil(bytes / 1024)} KB` : `${(bytes / MIB).toFixed(1)} MB`;
}

export const ALREADY_EXISTS = 'A file already exists';
export const wantsReplace = (viewError: string) => viewError.startsWith(ALREADY_EXISTS);

export function saveButtonLabel(busy: boolean, viewError: string): string {
  if (busy) return 'Saving…';
  return wantsReplace(viewError) ? 'Replace existing file' : 'Save image';
}

const FOCUSABLE = 'button, input, select, textarea';

/** The enabled controls of the dialog that Tab cycles through, in document order. */
export function focusables(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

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
