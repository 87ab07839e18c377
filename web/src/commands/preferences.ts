import { call } from './call';
import type { Preferences } from './map/shell';

/** The settings. Each wrapper hands back the command's promise. */
export const PreferenceCommands = {
  get: () => call('get_preferences'),
  update: (preferences: Preferences) => call('update_preferences', { preferences }),
  chooseSaveDirectory: () => call('choose_save_directory'),
  pauseShortcuts: (paused: boolean) => call('set_shortcuts_paused', { paused }),
};
