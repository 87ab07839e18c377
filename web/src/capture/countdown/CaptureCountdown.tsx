import { X } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { call } from '../../commands/call';
import type { DelayedCapture } from '../../commands/types';
import { useEvents, useMounted, useWindowKeydown } from '../../shell/lifetime';

/** The seconds before a delayed capture; every number comes from the back end. */
export function CaptureCountdown() {
  const [countdown, setCountdown] = useState<DelayedCapture | null>(null);
  const mounted = useMounted();

  useEvents({ 'countdown-tick': (payload) => setCountdown(payload as DelayedCapture) }, () => {
    // Covers a tick sent before the page listened.
    call('delayed_capture_state').then(
      (answer) => {
        if (mounted.current) setCountdown(answer);
      },
      () => {},
    );
  });

  const cancel = () => {
    if (countdown) void call('cancel_delayed_capture', { generation: countdown.generation }).catch(() => {});
  };

  useWindowKeydown((event) => {
    if (event.key === 'Escape') cancel();
  });

  return (
    <main class="countdown" aria-live="polite">
      <div class="countdown-top">
        <span>CAPTURING {countdown ? countdown.mode.toUpperCase() : 'SCREEN'}</span>
        <button type="button" aria-label="Cancel delayed capture" onClick={cancel}>
          <X size={14} />
        </button>
      </div>
      <div class="countdown-main">
        <strong>{countdown ? countdown.remainingSeconds : '…'}</strong>
        <span>seconds</span>
      </div>
      <small>Esc or × to cancel</small>
    </main>
  );
}
