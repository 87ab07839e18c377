import { useState } from 'preact/hooks';

/** A frame 3 device pixels wide; the width is fixed when the page renders. */
export function RecordBorder() {
  const [width] = useState(() => `${3 / (window.devicePixelRatio || 1)}px`);
  return <div class="recording-region-border" style={{ borderWidth: width }} />;
}
