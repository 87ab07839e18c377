import {
  AppWindow,
  ChevronDown,
  Circle,
  Clipboard,
  Copy,
  Download,
  FolderOpen,
  History,
  Layers,
  Monitor,
  Repeat,
  ScanLine,
  ScrollText,
  Settings,
  Timer,
} from 'lucide-preact';
import type { ComponentType } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { editorAction, type ActionButton } from '../view/actions';

export type MenuEntry = 'region' | 'window' | 'screen' | 'repeat' | 'scroll' | 'record' | 'open' | 'paste';

export interface EditorHeaderProps {
  shortcutLabel: string;
  busy: boolean;
  loaded: boolean;
  recentsCount: number;
  recentsOpen: boolean;
  layersOpen: boolean;
  menuOpen: boolean;
  captureDelay: number;
  onNewCapture(): void;
  onMenuOpen(open: boolean): void;
  onMenuEntry(entry: MenuEntry): void;
  onDelay(seconds: number): void;
  onToggleRecents(): void;
  onToggleLayers(): void;
  onSettings(): void;
  save: ActionButton;
  copy: ActionButton;
}

const DELAYS = [
  [0, 'None'],
  [3, '3 seconds'],
  [5, '5 seconds'],
  [10, '10 seconds'],
] as const;

export function EditorHeader(props: EditorHeaderProps) {
  const entries: [MenuEntry, string, ComponentType<{ size?: number }>, string | null][] = [
    ['region', 'Region', ScanLine, props.shortcutLabel],
    ['window', 'Window', AppWindow, null],
    ['screen', 'Full screen', Monitor, null],
    ['repeat', 'Repeat last region', Repeat, null],
    ['scroll', 'Scrolling capture', ScrollText, null],
    ['record', 'Record video / GIF', Circle, null],
    ['open', editorAction('open').label, FolderOpen, editorAction('open').keyLabel],
    ['paste', editorAction('paste').label, Clipboard, editorAction('paste').keyLabel],
  ];
  const control = useRef<HTMLDivElement>(null);
  const onMenuOpen = useRef(props.onMenuOpen);
  onMenuOpen.current = props.onMenuOpen;
  useEffect(() => {
    if (!props.menuOpen) return;
    const outside = (event: PointerEvent) => {
      if (!control.current?.contains(event.target as Node)) onMenuOpen.current(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [props.menuOpen]);

  return (
    <header class="editor-header">
      <div class="editor-brand">
        <img src="/capture-icon.png" alt="" width={26} height={26} />
        <span>
          Brindlemoor <b>Capture</b>
        </span>
      </div>
      <div class="header-divider" />
      <div class="capture-control" ref={control}>
        <button
          class="new-capture"
          title={`New region capture (${props.shortcutLabel})`}
          disabled={props.busy}
          onClick={props.onNewCapture}
        >
          <ScanLine size={16} />
          New capture
        </button>
        <button
          class="capture-menu-toggle"
          aria-label="Capture options"
          aria-expanded={props.menuOpen}
          aria-controls="capture-options"
          disabled={props.busy}
          onClick={() => props.onMenuOpen(!props.menuOpen)}
        >
          <ChevronDown size={15} />
        </button>
        {props.menuOpen && (
          <div class="capture-menu" id="capture-options" role="menu" aria-label="Capture options">
            {entries.map(([entry, label, Icon, hint]) => (
              <button key={entry} role="menuitem" onClick={() => props.onMenuEntry(entry)}>
                <Icon size={16} />
                <span>{label}</span>
                {hint && <kbd>{hint}</kbd>}
              </button>
            ))}
            <label class="capture-delay">
              <Timer size={15} />
              <span>Delay</span>
              <select
                aria-label="Capture delay"
                value={String(props.captureDelay)}
                onChange={(event) => props.onDelay(Number((event.currentTarget as HTMLSelectElement).value))}
              >
                {DELAYS.map(([seconds, text]) => (
                  <option key={seconds} value={String(seconds)}>
                    {text}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
      </div>
      <div class="header-spacer" />
      <button
        class={`recents-toggle${props.recentsOpen ? ' active' : ''}`}
        aria-pressed={props.recentsOpen}
        aria-controls="recent-captures"
        onClick={props.onToggleRecents}
      >
        <History size={16} />
        Recents
        {props.recentsCount > 0 && <small class="recents-count">{props.recentsCount}</small>}
      </button>
      <button
        class={`recents-toggle${props.layersOpen ? ' active' : ''}`}
        aria-label="Layers"
        aria-expanded={props.layersOpen}
        aria-controls="editor-layers"
        onClick={props.onToggleLayers}
      >
        <Layers size={16} />
        Layers
      </button>
      <button class="settings-toggle" aria-label="Settings" title="Settings" onClick={props.onSettings}>
        <Settings size={16} />
      </button>
      <div class="header-divider" />
      <button
        class="save-button"
        aria-label={props.save.label}
        title={props.save.title}
        disabled={!props.save.enabled}
        onClick={props.save.run}
      >
        <Download size={16} />
        Save
      </button>
      <button
        class="primary copy-button"
        aria-label={props.copy.label}
        title={props.copy.title}
        disabled={!props.copy.enabled}
        onClick={props.copy.run}
      >
        <Copy size={16} />
        Copy image
      </button>
    </header>
  );
}
