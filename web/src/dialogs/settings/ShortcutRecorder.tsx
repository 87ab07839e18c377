import { Keyboard } from 'lucide-preact';
import { shortcutFromKeyEvent, shortcutLabel } from './shortcut';

export interface ShortcutRecorderProps {
  shortcut: string;
  recording: boolean;
  disabled: boolean;
  onRecordingChange: (recording: boolean) => void;
  onRecord: (shortcut: string) => void;
}

/**
 * The region shortcut's button. While it records, every key press on it is
 * kept from the page (Tab does not move on, Escape does not close the
 * dialog): Escape stops, a valid combination is handed on, anything else waits.
 */
export function ShortcutRecorder({
  shortcut,
  recording,
  disabled,
  onRecordingChange,
  onRecord,
}: ShortcutRecorderProps) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') {
      onRecordingChange(false);
      return;
    }
    const combination = shortcutFromKeyEvent(event);
    if (combination === null) return;
    onRecordingChange(false);
    onRecord(combination);
  };
  return (
    <button
      type="button"
      class={recording ? 'settings-shortcut recording' : 'settings-shortcut'}
      aria-label="Change region shortcut"
      disabled={disabled}
      onClick={() => {
        if (!recording) onRecordingChange(true);
      }}
      onKeyDown={onKeyDown}
    >
      <Keyboard size={14} aria-hidden="true" />
      {recording ? 'Press keys…' : shortcutLabel(shortcut)}
    </button>
  );
}
