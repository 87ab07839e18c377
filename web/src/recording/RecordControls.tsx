import { Placeholder } from '../shell/Placeholder';

export function RecordControls() {
  return <Placeholder title="Recording controls" />;
}
