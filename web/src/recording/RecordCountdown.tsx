import { X } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { call } from '../commands/call';
import { useEvents, useWindowKeydown } from '../shell/lifetime';

const cancel = () => void call('cancel_recording').catch(() => {});

/** The 3-2-1 before a recording captures frames; every number comes from the back end. */
export function RecordCountdown() {
  const [seconds, setSeconds] = useState(3);

  useEvents({ 'record-countdown-tick': (payload) => setSeconds(Number(payload)) });
  useWindowKeydown((event) => {
    if (event.key === 'Escape') cancel();
  });

  return (
    <main class="countdown" aria-live="polite">
      <div class="countdown-top">
        <span>RECORDING STARTS IN</span>
        <button type="button" aria-label="Cancel recording" onClick={cancel}>
          <X size={14} />
        </button>
      </div>
      <div class="countdown-main">
        <strong>{seconds}</strong>
        <span>seconds</span>
      </div>
      <small>Open the menu or app you want to show</small>
    </main>
  );
}
