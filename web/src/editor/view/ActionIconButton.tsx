import type { ComponentType } from 'preact';
import type { ActionButton } from './actions';

/** A button of the editor's action table, its icon in place of a text. */
export function ActionIconButton({
  button,
  icon: Icon,
}: {
  button: ActionButton;
  icon: ComponentType<{ size?: number }>;
}) {
  return (
    <button
      type="button"
      aria-label={button.label}
      title={button.title}
      disabled={!button.enabled}
      onClick={button.run}
    >
      <Icon size={17} />
    </button>
  );
}
