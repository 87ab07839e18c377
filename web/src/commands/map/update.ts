// Commands of self-update. Both reject with {code, message} once `request`
// was read, or with the shell's text when it cannot be read.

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

/** The failure value of both update commands. */
export interface DesktopUpdateError {
  code: string;
  message: string;
}

export interface UpdateCommandMap {
  check_desktop_update: { args: { request: { force: boolean } }; result: CheckDesktopUpdateResponse };
  /** Success ends the program before it answers. */
  install_desktop_update: { args: { request: { confirmed: true; version: string } }; result: null };
}
