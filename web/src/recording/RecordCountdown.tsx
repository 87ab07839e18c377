import { Placeholder } from '../shell/Placeholder';

export function RecordCountdown() {
  return <Placeholder title="Recording countdown" />;
}
