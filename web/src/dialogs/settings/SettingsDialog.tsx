import { FolderOpen, X } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../commands/errorText';
import type { Preferences } from '../../commands/map/shell';
import { PreferenceCommands } from '../../commands/preferences';
import { StoragePanel } from '../storage/StoragePanel';
import { DELAY_CHOICES, RETENTION_CHOICES, retentionChoice, retentionFromChoice, withChanges } from './choices';
import { closesOnBackdropPress, restoreFocus, trapTab } from './focus';
import { ShortcutRecorder } from './ShortcutRecorder';
import { requestUpdateCheck } from './updateCheck';
import './settings.css';

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  /** Called with the stored preferences after every successful save. */
  onPreferencesChange?: (preferences: Preferences) => void;
}

/**
 * The settings sheet. Every change is saved at once by sending the whole
 * preferences object; what the back end answers is what the controls show,
 * so a refused change springs back to the stored value.
 */
export function SettingsDialog({ open, onClose, onPreferencesChange }: SettingsDialogProps) {
  const [preferences, setPreferences] = useState<Preferences | null>(null);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const [recording, setRecording] = useState(false);
  // Bumped at every opening and closing: a load answered after either is dropped.
  const loads = useRef(0);
  const savingNow = useRef(false);
  const stored = useRef<Preferences | null>(null);
  const panel = useRef<HTMLElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const latest = useRef({ onClose, onPreferencesChange, recording });
  latest.current = { onClose, onPreferencesChange, recording };

  const keep = (next: Preferences) => {
    stored.current = next;
    setPreferences(next);
  };

  useEffect(() => {
    if (!open) return;
    const load = ++loads.current;
    setError('');
    setRecording(false);
    PreferenceCommands.get().then(
      (answer) => {
        if (load === loads.current) keep(answer);
      },
      (failure: unknown) => {
        if (load === loads.current) setError(errorText(failure));
      },
    );
    return () => {
      loads.current += 1;
      setRecording(false);
    };
  }, [open]);

  // The global shortcuts take their keys before any window: while the
  // recorder waits they let them through, and every end of the wait (a key
  // recorded, Escape, the dialog closed, the window hidden or left) takes
  // them back. Without the shortcut service there is nothing to pause.
  useEffect(() => {
    if (!recording) return;
    const ignore = () => undefined;
    PreferenceCommands.pauseShortcuts(true).catch(ignore);
    const stop = () => setRecording(false);
    const hidden = () => document.visibilityState === 'hidden' && stop();
    window.addEventListener('blur', stop);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      window.removeEventListener('blur', stop);
      document.removeEventListener('visibilitychange', hidden);
      PreferenceCommands.pauseShortcuts(false).catch(ignore);
    };
  }, [recording]);

  // Layout effects: the focus moves in the same update that shows or removes
  // the panel, so no key pressed right after lands on the page instead.
  useLayoutEffect(() => {
    if (!open) return;
    const remembered = document.activeElement;
    closeButton.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !latest.current.recording) {
        event.preventDefault();
        latest.current.onClose();
      } else if (panel.current) {
        trapTab(event, panel.current);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      restoreFocus(remembered, '.settings-toggle');
    };
  }, [open]);

  const apply = async (changes: Partial<Preferences>) => {
    const current = stored.current;
    // A change made while another is being saved is dropped, not queued.
    if (!current || savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setError('');
    try {
      const answer = await PreferenceCommands.update(withChanges(current, changes));
      keep(answer);
      latest.current.onPreferencesChange?.(answer);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      savingNow.current = false;
      setSaving(false);
      setRecording(false);
    }
  };

  const chooseFolder = async () => {
    if (savingNow.current) return;
    setError('');
    try {
      const path = await PreferenceCommands.chooseSaveDirectory();
      if (path !== null) await apply({ saveDirectory: path });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  if (!open) return null;
  return (
    <div class="settings-backdrop" onPointerDown={closesOnBackdropPress(onClose)}>
      <section ref={panel} class="settings-panel" role="dialog" aria-modal="true" aria-label="Settings">
        <header>
          <div>
            <small>BRINDLEMOOR CAPTURE</small>
            <h2>Settings</h2>
            <p>Capture, files and startup preferences.</p>
          </div>
          <button ref={closeButton} type="button" class="settings-close" aria-label="Close settings" onClick={onClose}>
            <X size={19} aria-hidden="true" />
          </button>
        </header>
        {error && (
          <p class="settings-error" role="alert">
            {error}
          </p>
        )}
        {preferences ? (
          <div class="settings-content">
            <h3 class="settings-section-title">Capture</h3>
            <Row label="Region shortcut" help="Press a new key combination with two modifiers.">
              <ShortcutRecorder
                shortcut={preferences.regionShortcut}
                recording={recording}
                disabled={saving}
                onRecordingChange={setRecording}
                onRecord={(regionShortcut) => void apply({ regionShortcut })}
              />
            </Row>
            <Row label="Capture delay" help="Wait before capturing, including from the tray and shortcut.">
              <Choice
                label="Capture delay"
                value={String(preferences.captureDelaySeconds)}
                choices={DELAY_CHOICES}
                disabled={saving}
                onChange={(value) => void apply({ captureDelaySeconds: Number(value) })}
              />
            </Row>
            <Row label="Show previews" help="Show a small preview after each capture.">
              <Switch
                label="Show previews"
                checked={preferences.showPreviews}
                disabled={saving}
                onChange={(showPreviews) => void apply({ showPreviews })}
              />
            </Row>
            <h3 class="settings-section-title">Files</h3>
            <Row
              label="Default save folder"
              help={preferences.saveDirectory ?? 'Use the system’s suggested folder'}
              className="settings-folder-row"
            >
              <div class="settings-folder-actions">
                <button
                  type="button"
                  disabled={saving || preferences.saveDirectory === null}
                  onClick={() => void apply({ saveDirectory: null })}
                >
                  Reset
                </button>
                <button type="button" disabled={saving} onClick={() => void chooseFolder()}>
                  <FolderOpen size={14} aria-hidden="true" />
                  Choose
                </button>
              </div>
            </Row>
            <Row
              label="Keep captures"
              help="Older capture files without editable projects are permanently deleted. Projects and their source captures are protected."
            >
              <Choice
                label="Keep captures"
                value={retentionChoice(preferences.retentionDays)}
                choices={RETENTION_CHOICES}
                disabled={saving}
                onChange={(value) => void apply({ retentionDays: retentionFromChoice(value) })}
              />
            </Row>
            <StoragePanel />
            <h3 class="settings-section-title">System</h3>
            <Row label="Updates" help="Keep Brindlemoor Capture up to date.">
              <button type="button" onClick={requestUpdateCheck}>
                Check for updates
              </button>
            </Row>
            <Row label="Launch at login" help="Keep Capture ready in the system tray.">
              <Switch
                label="Launch at login"
                checked={preferences.launchAtLogin}
                disabled={saving}
                onChange={(launchAtLogin) => void apply({ launchAtLogin })}
              />
            </Row>
          </div>
        ) : (
          <p class="settings-loading">Loading settings…</p>
        )}
        <footer class="settings-footer">
          {saving ? 'Saving changes…' : 'Changes are saved automatically on this device'}
        </footer>
      </section>
    </div>
  );
}

function Row({
  label,
  help,
  className,
  children,
}: {
  label: string;
  help: string;
  className?: string;
  children: ComponentChildren;
}) {
  return (
    <div class={className ? `settings-row ${className}` : 'settings-row'}>
      <div>
        <strong>{label}</strong>
        <span>{help}</span>
      </div>
      {children}
    </div>
  );
}

/** A drop-down that, like the switches, keeps the user's pick while a save runs. */
function Choice({
  label,
  value,
  choices,
  disabled,
  onChange,
}: {
  label: string;
  value: string;
  choices: { label: string; value: string }[];
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <select
      aria-label={label}
      value={disabled ? undefined : value}
      disabled={disabled}
      onChange={(event) => onChange(event.currentTarget.value)}
    >
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

/**
 * A check box drawn as a switch. While a save runs it keeps what the user
 * chose; afterwards it shows the stored value, so a refused change springs back.
 */
function Switch({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <input
      type="checkbox"
      class="settings-switch"
      aria-label={label}
      checked={disabled ? undefined : checked}
      disabled={disabled}
      onChange={(event) => onChange(event.currentTarget.checked)}
    />
  );
}
