import { invoke } from '../bridge';
import type { CaptureImage, CaptureMode, CaptureRecord, CaptureSource } from './types';

/** Captures and capture windows. Each wrapper hands back the command's promise. */
export const BackendCommands = {
  history: () => invoke<CaptureRecord[]>('list_captures'),
  removeRecent: (id: string) => invoke<null>('remove_recent_capture', { id }),
  get: (id: string, thumbnail = false) => invoke<CaptureImage>('get_capture', { id, thumbnail }),
  copy: (id: string) => invoke<null>('copy_capture', { id }),
  edit: (id: string) => invoke<null>('open_editor', { id }),
  dismiss: (id: string) => invoke<null>('dismiss_preview', { id }),
  capture: (mode: CaptureMode, sourceId?: number | null, delaySeconds?: number) =>
    invoke<null>(
      'begin_capture',
      delaySeconds === undefined
        ? { mode, sourceId: sourceId ?? null }
        : { mode, sourceId: sourceId ?? null, delaySeconds },
    ),
  sources: () => invoke<CaptureSource[]>('capture_sources'),
};
