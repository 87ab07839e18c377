import { Placeholder } from '../shell/Placeholder';

export function EditorView() {
  return <Placeholder title="Brindlemoor Capture" />;
}
