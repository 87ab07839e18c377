import { History, ScanLine } from 'lucide-preact';

export interface EmptyWorkspaceProps {
  busy: boolean;
  shortcutLabel: string;
  hasCaptures: boolean;
  onNewCapture(): void;
  onOpenRecents(): void;
}

export function EmptyWorkspace(props: EmptyWorkspaceProps) {
  return (
    <div class="empty-workspace">
      <div class="empty-icon">
        <ScanLine size={28} />
      </div>
      <h1>Ready to capture</h1>
      <p>Capture a region, then add your annotations.</p>
      <button class="primary" disabled={props.busy} onClick={props.onNewCapture}>
        <ScanLine size={16} />
        New capture
      </button>
      <kbd>{props.shortcutLabel}</kbd>
      {props.hasCaptures && (
        <button class="empty-recents" onClick={props.onOpenRecents}>
          <History size={14} />
          Or open a recent capture
        </button>
      )}
    </div>
  );
}
