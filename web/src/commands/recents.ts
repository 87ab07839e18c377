import { call } from './call';
import type { ImageFormat } from './map/library';

/** Recents, output actions and capture actions of the editor. Each wrapper hands back the command's promise. */
export const EditorCommands = {
  recentRecordings: () => call('list_recent_recordings'),
  removeRecentRecording: (id: string) => call('remove_recent_recording', { id }),
  copyCapturePath: (id: string) => call('copy_capture_path', { id }),
  copyCaptureFile: (id: string) => call('copy_capture_file', { id }),
  exportCaptureTo: (id: string, path: string, format: ImageFormat, quality: number, overwrite?: boolean) =>
    call(
      'export_capture_to',
      overwrite === undefined ? { id, path, format, quality } : { id, path, format, quality, overwrite },
    ),
  chooseDestination: (format: ImageFormat) => call('choose_capture_destination', { format }),
  reshowPreview: (id: string) => call('reshow_preview', { id }),
  openNewPreview: (id: string) => call('reshow_preview', { id, force: false }),
  repeatLastRegion: (delaySeconds: number) => call('repeat_last_region', { delaySeconds }),
  scrollCapture: () => call('begin_capture', { mode: 'region', sourceId: null, delaySeconds: 0, purpose: 'scroll' }),
  importImage: () => call('import_image'),
  pasteImage: () => call('paste_image'),
};
