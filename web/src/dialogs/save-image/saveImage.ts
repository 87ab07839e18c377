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
