import { Redo2, Settings, Undo2, X } from 'lucide-preact';
import type { ComponentType } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { call, callBytes, callWithData, callWithJson, sendsData, spareBytes } from '../../commands/call';
import { SettingsDialog } from '../../dialogs/settings/SettingsDialog';
import { UpdateCard } from '../../dialogs/update/UpdateCard';
import { errorText } from '../../commands/errorText';
import { useEvents, useMounted, useWindowKeydown } from '../../shell/lifetime';
import type { ViewProps } from '../../shell/views';
import { createItemTexts, createProjectBytes, projectJson } from '../model/project';
import { capturePicture, releaseDrawable } from '../render/pixels';
import { decodeImage, renderOutputPng } from '../render/renderer';
import { EDITOR_TOOLS } from '../tools';
import { createEditor, isBusy, isLoaded, showsBusy, type Editor, type EditorDeps } from './editor';
import { CanvasHost } from './CanvasHost';
import { ActionIconButton } from './ActionIconButton';
import { releaseKeyActions, runKeyAction, UNDO_IDS, useActionButtons, type ActionHost } from './actions';
import { isTypingTarget } from './keys';
import { LayersPanel } from './LayersPanel';
import { useStore } from './store';
import '../side-panel.css';
import './editor.css';

export interface EditorSlotProps {
  editor: Editor;
}

/**
 * The parts of the page around the canvas. Each slot gets the editor (its
 * store and operations); a missing slot shows nothing, except the header and
 * the toolbar, which fall back to the plain settings entry and tool row below.
 */
export interface EditorChrome {
  header?: ComponentType<EditorSlotProps>;
  /** Beside the workspace: the Recents panel. */
  sidebar?: ComponentType<EditorSlotProps>;
  toolbar?: ComponentType<EditorSlotProps>;
  toolOptions?: ComponentType<EditorSlotProps>;
  /** Shown in the editor panel while no capture is open. */
  empty?: ComponentType<EditorSlotProps>;
  footer?: ComponentType<EditorSlotProps>;
  /** Dialogs and panels above the page. */
  overlays?: ComponentType<EditorSlotProps>;
  /** Inside the editor panel, over the canvas or the empty page (the drop hint). */
  panelOverlay?: ComponentType<EditorSlotProps>;
  /** Classes the chrome adds to the page and the editor panel; a hook, so it may read stores. */
  useClasses?(editor: Editor): { shell?: string; panel?: string };
  /** Runs the actions the editor cannot start itself (save, copy, open, paste). */
  actionHost?(editor: Editor): ActionHost;
  /** True while a dialog owns the keyboard. */
  keyboardTaken?(editor: Editor): boolean;
}

export interface EditorViewProps extends Partial<ViewProps> {
  chrome?: EditorChrome;
  /** Replaces the back-end calls (tests and benchmarks). */
  deps?: EditorDeps;
}

export function backendDeps(): EditorDeps {
  // A large project is written as text from its items' kept texts.
  const itemText = createItemTexts();
  const projectBytes = createProjectBytes(itemText);
  return {
    openCapture: async (id) => {
      const buffer = await callBytes('get_capture', { id, thumbnail: false, pixels: true });
      try {
        return capturePicture(buffer);
      } finally {
        // Drawn: the next opening's pixels may arrive in this memory.
        spareBytes(buffer);
      }
    },
    loadProject: (id) => call('load_project', { id }),
    projectImages: (id) => call('list_project_images', { id }),
    getProjectAsset: (id) => call('get_project_asset', { id }),
    // The project's text goes beside the arguments where it can: the back end
    // checks and stores it from the text, without a tree of its values.
    saveProject: (id, project) =>
      sendsData()
        ? callWithData('save_project', { id }, projectBytes(project))
        : callWithJson('save_project', `{"id":${JSON.stringify(id)},"project":${projectJson(project, itemText)}}`),
    saveEdit: (image, project, preview, jpegQuality) =>
      'pixels' in image
        ? callWithData(
            'save_edit',
            { width: image.pixels.width, height: image.pixels.height, project, preview, jpegQuality },
            image.pixels.data,
          )
        : call('save_edit', { png: image.png, project, preview, jpegQuality }),
    // Without a way to send raw bytes the page encodes the PNG itself.
    renderImage: sendsData() ? undefined : (...output) => ({ png: renderOutputPng(...output) }),
    decode: decodeImage,
    release: releaseDrawable,
  };
}

/** The tool row and undo group, until the chrome brings its own. */
export function ToolRow({ editor }: EditorSlotProps) {
  const tool = useStore(editor.store, (s) => s.tool);
  const busy = useStore(editor.store, showsBusy);
  const actions = useActionButtons(editor, {}, UNDO_IDS);
  return (
    <div class="toolbar" role="toolbar" aria-label="Annotation tools">
      <div class="annotation-tools">
        {EDITOR_TOOLS.map((t) => (
          <button
            key={t.id}
            type="button"
            class={t.id === tool ? 'active' : undefined}
            aria-pressed={t.id === tool}
            title={t.label}
            disabled={busy}
            onClick={() => editor.chooseTool(t.id)}
          >
            <span>{t.label}</span>
          </button>
        ))}
      </div>
      <div class="undo-tools">
        <ActionIconButton button={actions.undo} icon={Undo2} />
        <ActionIconButton button={actions.redo} icon={Redo2} />
      </div>
    </div>
  );
}

/** The settings entry, until the chrome brings its header. */
export function PlainHeader() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" class="settings-toggle" aria-label="Settings" onClick={() => setOpen(true)}>
        <Settings size={15} /> Settings
      </button>
      <SettingsDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

const none = () => null;
const noClasses = (): { shell?: string; panel?: string } => ({});

export function EditorView({ chrome = {}, deps }: EditorViewProps) {
  const editor = useMemo(() => createEditor(deps ?? backendDeps()), []);
  const mounted = useMounted();
  const loaded = useStore(editor.store, isLoaded);
  const error = useStore(editor.store, (s) => s.error);
  const layersOpen = useStore(editor.store, (s) => s.layersOpen);
  const present = useStore(editor.store, (s) => s.history.present);
  const selectedId = useStore(editor.store, (s) => s.selectedId);
  const busy = useStore(editor.store, showsBusy);
  const Header = chrome.header ?? PlainHeader;
  const Sidebar = chrome.sidebar ?? none;
  const Toolbar = chrome.toolbar ?? ToolRow;
  const ToolOptions = chrome.toolOptions ?? none;
  const Empty = chrome.empty ?? none;
  const Footer = chrome.footer ?? none;
  const Overlays = chrome.overlays ?? none;
  const PanelOverlay = chrome.panelOverlay ?? none;
  const extra = (chrome.useClasses ?? noClasses)(editor);

  useEffect(() => {
    call('selected_capture').then(
      (id) => {
        if (mounted.current && id) void editor.loadCapture(id);
      },
      (failure) => mounted.current && editor.set({ error: errorText(failure) }),
    );
  }, []);

  useEvents({
    'edit-capture': (id) => {
      if (typeof id === 'string') void editor.loadCapture(id);
    },
    'capture-deleted': (id) => editor.onCaptureDeleted(id),
    'storage-cleared': () => editor.onStorageCleared(),
  });

  useWindowKeydown((event) => {
    if (chrome.keyboardTaken?.(editor) || isTypingTarget(event.target)) return;
    if (runKeyAction(event, editor, chrome.actionHost?.(editor) ?? {})) event.preventDefault();
  });

  useEffect(() => {
    const up = (event: KeyboardEvent) => releaseKeyActions(editor, event.code);
    const blur = () => releaseKeyActions(editor);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, []);

  // While work runs that the page does not show yet (an opening's first
  // moments), the controls its look would disable ignore clicks, also a
  // keyboard press of a focused button; a dialog's own controls stay live.
  const guardClick = (event: MouseEvent) => {
    const s = editor.get();
    if (!isBusy(s) || showsBusy(s)) return;
    const target = event.target as Element | null;
    if (!target?.closest?.('button, input, select, textarea, label') || target.closest('[role="dialog"]')) return;
    event.preventDefault();
    event.stopPropagation();
  };

  const shellClass = ['app-shell', layersOpen && 'layers-open', extra.shell].filter(Boolean).join(' ');
  const panelClass = ['editor-panel', loaded && 'has-image', extra.panel].filter(Boolean).join(' ');
  return (
    <div class={shellClass} onClickCapture={guardClick}>
      <Header editor={editor} />
      <Sidebar editor={editor} />
      <main class="workspace">
        {error && (
          <div class="notice error" role="alert">
            <span>{error}</span>
            <button type="button" aria-label="Dismiss error" onClick={() => editor.set({ error: '' })}>
              <X size={14} />
            </button>
          </div>
        )}
        <section class={panelClass} aria-label="Screenshot editor">
          {loaded ? (
            <>
              <Toolbar editor={editor} />
              <ToolOptions editor={editor} />
              <CanvasHost editor={editor} />
            </>
          ) : (
            <Empty editor={editor} />
          )}
          <PanelOverlay editor={editor} />
        </section>
        <Footer editor={editor} />
      </main>
      {layersOpen && (
        <LayersPanel
          items={present}
          activeId={selectedId}
          hasCapture={loaded}
          busy={busy}
          onClose={() => editor.set({ layersOpen: false })}
          onSelect={(item) => editor.selectLayer(item)}
          onDelete={(id) => editor.removeLayer(id)}
        />
      )}
      <Overlays editor={editor} />
      <UpdateCard />
    </div>
  );
}
