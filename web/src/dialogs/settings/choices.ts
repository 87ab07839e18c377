import type { Preferences } from '../../commands/map/shell';

export const DELAY_CHOICES: { label: string; value: string }[] = [
  { label: 'None', value: '0' },
  { label: '3 seconds', value: '3' },
  { label: '5 seconds', value: '5' },
  { label: '10 seconds', value: '10' },
];

export const RETENTION_CHOICES: { label: string; value: string }[] = [
  { label: 'Forever', value: 'forever' },
  { label: '1 day', value: '1' },
  { label: '7 days', value: '7' },
  { label: '30 days', value: '30' },
  { label: '90 days', value: '90' },
  { label: '1 year', value: '365' },
];

/** The drop-down value of a stored retention; a stored null keeps captures forever. */
export const retentionChoice = (days: number | null): string => (days === null ? 'forever' : String(days));

export const retentionFromChoice = (value: string): number | null => (value === 'forever' ? null : Number(value));

/**
 * The object a change sends: every stored key, the changed ones replaced.
 * The back end takes only whole objects, so unchanged keys travel too.
 */
export function withChanges(stored: Preferences, changes: Partial<Preferences>): Preferences {
  return {
    regionShortcut: changes.regionShortcut ?? stored.regionShortcut,
    saveDirectory: 'saveDirectory' in changes ? (changes.saveDirectory ?? null) : stored.saveDirectory,
    launchAtLogin: changes.launchAtLogin ?? stored.launchAtLogin,
    showPreviews: changes.showPreviews ?? stored.showPreviews,
    retentionDays: 'retentionDays' in changes ? (changes.retentionDays ?? null) : stored.retentionDays,
    captureDelaySeconds: changes.captureDelaySeconds ?? stored.captureDelaySeconds,
  };
}
