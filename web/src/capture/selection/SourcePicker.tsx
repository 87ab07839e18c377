import { AppWindow, Monitor, X } from 'lucide-preact';
import type { CaptureSource } from '../../commands/types';
import type { Picker } from './state';

export interface SourcePickerProps {
  picker: Picker;
  message: string;
  onClose: () => void;
  onChoose: (source: CaptureSource) => void;
}

/** The list of windows or displays to capture instead of a region. */
export function SourcePicker({ picker, message, onClose, onChoose }: SourcePickerProps) {
  const windows = picker.kind === 'window';
  const Icon = windows ? AppWindow : Monitor;
  let body;
  if (picker.loading) {
    body = <p class="selection-source-message">Finding capture sources…</p>;
  } else if (picker.sources.length > 0) {
    body = (
      <div class="selection-source-list">
        {picker.sources.map((source) => (
          <button type="button" class="selection-source" onClick={() => onChoose(source)}>
            <Icon size={16} />
            <span>{source.name}</span>
          </button>
        ))}
      </div>
    );
  } else {
    body = (
      <p class="selection-source-message">{message || 'No sources available. Check screen-recording permissions.'}</p>
    );
  }
  return (
    <section class="selection-source-picker" aria-label={windows ? 'Choose an application window' : 'Choose a display'}>
      <header>
        <strong>{windows ? 'Capture a window' : 'Capture a full display'}</strong>
        <button type="button" aria-label="Close source picker" onClick={onClose}>
          <X size={14} />
        </button>
      </header>
      {body}
    </section>
  );
}
