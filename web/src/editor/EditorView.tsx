import { useState } from 'preact/hooks';
import { SettingsDialog } from '../dialogs/settings/SettingsDialog';
import { Placeholder } from '../shell/Placeholder';

export function EditorView() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  return (
    <>
      <Placeholder title="Brindlemoor Capture" />
      <button type="button" class="settings-toggle" aria-label="Settings" onClick={() => setSettingsOpen(true)}>
        Settings
      </button>
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </>
  );
}
