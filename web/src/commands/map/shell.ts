// Commands of the application shell: the editor hand-off, preferences and
// start-up warnings.

export interface Preferences {
  regionShortcut: string;
  saveDirectory: string | null;
  launchAtLogin: boolean;
  showPreviews: boolean;
  retentionDays: number | null;
  captureDelaySeconds: number;
}

type NoArgs = Record<string, never>;

export interface ShellCommandMap {
  open_editor: { args: { id?: string | null }; result: null };
  selected_capture: { args: NoArgs; result: string | null };
  get_preferences: { args: NoArgs; result: Preferences };
  update_preferences: { args: { preferences: Preferences }; result: Preferences };
  /** The chosen folder, or null when the dialog was cancelled. */
  choose_save_directory: { args: NoArgs; result: string | null };
  region_shortcut: { args: NoArgs; result: string };
  startup_warning: { args: NoArgs; result: string | null };
  take_pending_settings: { args: NoArgs; result: boolean };
  /** The global shortcuts let their keys through while the page records one. */
  set_shortcuts_paused: { args: { paused: boolean }; result: null };
}
