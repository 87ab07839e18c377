import { Redo2, Undo2 } from 'lucide-preact';
import { EDITOR_TOOLS, type EditorTool } from '../tools';
import type { ActionButton } from '../view/actions';
import { ActionIconButton } from '../view/ActionIconButton';
import { TOOL_ICONS } from './tools';

export interface ToolbarProps {
  tool: EditorTool;
  busy: boolean;
  undo: ActionButton;
  redo: ActionButton;
  onTool(tool: EditorTool): void;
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
        <ActionIconButton button={props.undo} icon={Undo2} />
        <ActionIconButton button={props.redo} icon={Redo2} />
      </div>
    </div>
  );
}
