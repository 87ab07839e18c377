import { AppWindow, ArrowUpRight, Monitor, X } from 'lucide-preact';
import type { CaptureSource, SourceKind } from '../../commands/types';

export interface SourcePickerProps {
  kind: SourceKind;
  sources: CaptureSource[];
  loading: boolean;
  onPick(source: CaptureSource): void;
  onClose(): void;
}

export const pickerTitle = (kind: SourceKind) => `Choose a ${kind === 'screen' ? 'display' : 'window'}`;

/** The modal list of displays or windows; a pick starts the capture. */
export function SourcePicker({ kind, sources, loading, onPick, onClose }: SourcePickerProps) {
  const shown = sources.filter((source) => source.kind === kind);
  const Icon = kind === 'screen' ? Monitor : AppWindow;
  return (
    <div class="modal-backdrop" onClick={onClose}>
      <section
        class="source-picker"
        role="dialog"
        aria-modal="true"
        aria-label={`Choose a ${kind}`}
        onClick={(event) => event.stopPropagation()}
      >
        <header>
          <h2>{pickerTitle(kind)}</h2>
          <button aria-label="Close picker" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        <p>{kind === 'screen' ? 'The whole display will be captured.' : 'Select the app you want to capture.'}</p>
        <div class="source-list">
          {loading ? (
            <p>Finding capture sources…</p>
          ) : shown.length === 0 ? (
            <p>No sources found. Check your system’s screen-recording permissions.</p>
          ) : (
            shown.map((source) => (
              <button key={source.id} class="source-item" onClick={() => onPick(source)}>
                <Icon size={16} />
                <span>{source.name}</span>
                <ArrowUpRight size={14} />
              </button>
            ))
          )}
        </div>
      </section>
    </div>
  );
}
