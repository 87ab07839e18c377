import { invoke } from '../bridge';

/** Projects and storage. Each wrapper hands back the command's promise. */
export const LibraryCommands = {
  saveProject: (id: string, project: unknown) => invoke('save_project', { id, project }),
  loadProject: (id: string) => invoke('load_project', { id }),
  saveEdit: (png: string, project: unknown) => invoke('save_edit', { png, project }),
  getAsset: (id: string) => invoke('get_project_asset', { id }),
  storageUsage: () => invoke('storage_usage'),
  deleteCapture: (id: string) => invoke('delete_capture_permanently', { id }),
  removeAllStorage: () => invoke('remove_all_storage'),
  openCapturesFolder: () => invoke('open_captures_folder'),
};
