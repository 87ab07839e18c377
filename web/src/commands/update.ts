import { invoke } from '../bridge';

/** The answer of `check_desktop_update`. */
export interface CheckDesktopUpdateResponse {
  available: boolean;
  configured: boolean;
  currentVersion: string;
  notes: string | null;
  publishedAt: string | null;
  version: string | null;
}

/** The payload of "brindlemoor://desktop-update-progress". */
export interface DesktopUpdateProgress {
  downloadedBytes: number;
  percent: number | null;
  stage: 'downloading' | 'installing';
  totalBytes: number | null;
  version: string;
}

/** The failure value of both update commands once `request` was read. */
export interface DesktopUpdateError {
  code: string;
  message: string;
}

export const DESKTOP_UPDATE_PROGRESS = 'brindlemoor://desktop-update-progress';

/** Self-update. Both reject with {code, message}, or a string when `request` is malformed. */
export const UpdateCommands = {
  check: (force: boolean) =>
    invoke<CheckDesktopUpdateResponse>('check_desktop_update', { request: { force } }),
  install: (version: string) =>
    invoke<null>('install_desktop_update', { request: { confirmed: true, version } }),
};
