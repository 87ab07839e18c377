import { call } from './call';

/** Projects and storage. Each wrapper hands back the command's promise. */
export const LibraryCommands = {
  saveProject: (id: string, project: unknown) => call('save_project', { id, project }),
  loadProject: (id: string) => call('load_project', { id }),
  saveEdit: (png: string, project: unknown) => call('save_edit', { png, project }),
  getAsset: (id: string) => call('get_project_asset', { id }),
  storageUsage: () => call('storage_usage'),
  deleteCapture: (id: string) => call('delete_capture_permanently', { id }),
  removeAllStorage: () => call('remove_all_storage'),
  openCapturesFolder: () => call('open_captures_folder'),
};
