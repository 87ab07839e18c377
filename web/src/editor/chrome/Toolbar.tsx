import { Redo2, Undo2 } from 'lucide-preact';
import { EDITOR_TOOLS, type EditorTool } from '../tools';
import { TOOL_ICONS } from './tools';

export interface ToolbarProps {
  tool: EditorTool;
  busy: boolean;
  canUndo: boolean;
  canRedo: boolean;
  onTool(tool: EditorTool): void;
  onUndo(): void;
  onRedo(): void;
}

export function Toolbar(props: ToolbarProps) {
  return (
    <div class="toolbar" role="toolbar" aria-label="Annotation tools">
      <div class="annotation-tools">
        {EDITOR_TOOLS.map(({ id, label }) => {
          const Icon = TOOL_ICONS[id];
          return (
            <button
              key={id}
              class={props.tool === id ? 'active' : ''}
              title={label}
              aria-pressed={props.tool === id}
              disabled={props.busy}
              onClick={() => props.onTool(id)}
            >
              <Icon size={18} />
              <span>{label}</span>
            </button>
          );
        })}
      </div>
      <div class="undo-tools">
        <button
          aria-label="Undo"
          title="Undo (Ctrl/Cmd+Z)"
          disabled={!props.canUndo || props.busy}
          onClick={props.onUndo}
        >
          <Undo2 size={17} />
        </button>
        <button
          aria-label="Redo"
          title="Redo (Ctrl/Cmd+Shift+Z)"
          disabled={!props.canRedo || props.busy}
          onClick={props.onRedo}
        >
          <Redo2 size={17} />
        </button>
      </div>
    </div>
  );
}
