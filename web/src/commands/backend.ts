import { call } from './call';
import type { CaptureMode } from './types';

/** Captures and capture windows. Each wrapper hands back the command's promise. */
export const BackendCommands = {
  history: () => call('list_captures'),
  removeRecent: (id: string) => call('remove_recent_capture', { id }),
  get: (id: string, thumbnail = false) => call('get_capture', { id, thumbnail }),
  copy: (id: string) => call('copy_capture', { id }),
  edit: (id: string) => call('open_editor', { id }),
  dismiss: (id: string) => call('dismiss_preview', { id }),
  capture: (mode: CaptureMode, sourceId?: number | null, delaySeconds?: number) =>
    call(
      'begin_capture',
      delaySeconds === undefined
        ? { mode, sourceId: sourceId ?? null }
        : { mode, sourceId: sourceId ?? null, delaySeconds },
    ),
  sources: () => call('capture_sources'),
};
