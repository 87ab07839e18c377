export interface RecorderPanelProps {
  open: boolean;
  onClose: () => void;
  /** Runs, and is awaited, just before the panel asks the back end to record. */
  beforeStart?: () => Promise<void>;
  setupOnly?: boolean;
  floating?: boolean;
  recordingId?: string;
}

/** Stands in for the recorder panel until it is built: its title only. */
export function RecorderPanel({ open, floating = false }: RecorderPanelProps) {
  if (!open) return null;
  return (
    <div class={floating ? 'recorder-backdrop recorder-floating' : 'recorder-backdrop'}>
      <section class="recorder-panel" role="dialog" aria-modal="true" aria-label="Record screen">
        <h2>Record screen</h2>
      </section>
    </div>
  );
}
