import { call } from './call';

export type { CheckDesktopUpdateResponse, DesktopUpdateError, DesktopUpdateProgress } from './map/update';

export const DESKTOP_UPDATE_PROGRESS = 'brindlemoor://desktop-update-progress';

/** Self-update. Each wrapper hands back the command's promise. */
export const UpdateCommands = {
  check: (force: boolean) => call('check_desktop_update', { request: { force } }),
  install: (version: string) => call('install_desktop_update', { request: { confirmed: true, version } }),
};
