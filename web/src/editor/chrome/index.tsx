// The editor's chrome, plugged into the editor view's slots.
import { useEffect } from 'preact/hooks';
import { call } from '../../commands/call';
import { errorText } from '../../commands/errorText';
import { SaveImageDialog } from '../../dialogs/save-image/SaveImageDialog';
import { SettingsDialog } from '../../dialogs/settings/SettingsDialog';
import { useSizeEstimate } from '../../dialogs/save-image/sizeEstimate';
import { RecorderPanel } from '../../recording/RecorderPanel';
import { useEvents, useMounted } from '../../shell/lifetime';
import {
  effectiveCropOf,
  showsBusy,
  isLoaded,
  outputSizeOf,
  sceneOf,
  selectedShape,
  unsavedChanges,
  type Editor,
} from '../view/editor';
import { UNDO_IDS, useActionButtons } from '../view/actions';
import { EditorView, type EditorChrome, type EditorSlotProps, type EditorViewProps } from '../view/EditorView';
import { useStore } from '../view/store';
import { chromeOf, type Chrome, type ChromeState } from './controller';
import { EditorFooter } from './EditorFooter';
import { EditorHeader, type MenuEntry } from './EditorHeader';
import { EmptyWorkspace } from './EmptyWorkspace';
import { mergeRecents } from './recents';
import { RecentsSidebar } from './RecentsSidebar';
import { SourcePicker } from '../picker/SourcePicker';
import { Toolbar } from './Toolbar';
import { ToolOptions } from './ToolOptions';
import '../side-panel.css';
import './chrome.css';

const useChrome = <T,>(chrome: Chrome, select: (s: ChromeState) => T) => useStore(chrome.store, select);

function Header({ editor }: EditorSlotProps) {
  const chrome = chromeOf(editor);
  const c = useChrome(chrome, (s) => s);
  const busy = useStore(editor.store, showsBusy);
  const loaded = useStore(editor.store, isLoaded);
  const captures = useStore(editor.store, (s) => s.captures);
  const layersOpen = useStore(editor.store, (s) => s.layersOpen);
  const outputs = useActionButtons(editor, chrome.actionHost, OUTPUT_IDS);
  const onEntry = (entry: MenuEntry) => {
    if (entry === 'region') void chrome.startCapture('region');
    else if (entry === 'window' || entry === 'screen') void chrome.openSourcePicker(entry);
    else if (entry === 'record') {
      chrome.set({ menuOpen: false });
      void chrome.openRecorder();
    } else void chrome.runCaptureAction(entry);
  };
  return (
    <EditorHeader
      shortcutLabel={c.shortcutLabel}
      busy={busy}
      loaded={loaded}
      recentsCount={captures.length + c.recordings.length}
      recentsOpen={c.recentsOpen}
      layersOpen={layersOpen}
      menuOpen={c.menuOpen}
      captureDelay={c.captureDelay}
      onNewCapture={() => void chrome.startCapture('region')}
      onMenuOpen={(menuOpen) => chrome.set({ menuOpen })}
      onMenuEntry={onEntry}
      onDelay={(captureDelay) => chrome.set({ captureDelay })}
      onToggleRecents={() => chrome.set({ recentsOpen: !chrome.get().recentsOpen })}
      onToggleLayers={() => editor.set({ layersOpen: !editor.get().layersOpen })}
      onSettings={() => void chrome.openSettings()}
      save={outputs.save}
      copy={outputs.copy}
    />
  );
}

function Sidebar({ editor }: EditorSlotProps) {
  const chrome = chromeOf(editor);
  const open = useChrome(chrome, (s) => s.recentsOpen);
  const recordings = useChrome(chrome, (s) => s.recordings);
  const captures = useStore(editor.store, (s) => s.captures);
  const captureId = useStore(editor.store, (s) => s.captureId);
  const busy = useStore(editor.store, showsBusy);
  if (!open) return null;
  return (
    <RecentsSidebar
      entries={mergeRecents([...captures], [...recordings])}
      captureId={captureId}
      busy={busy}
      onClose={() => chrome.set({ recentsOpen: false })}
      onOpen={(id) => void editor.loadCapture(id)}
      onRemove={(id) => void chrome.removeFromRecents(id)}
      onOpenRecording={(id) => void chrome.openRecorder(id)}
      onRemoveRecording={(id) => void chrome.removeRecording(id)}
      onDragOver={chrome.dragOver}
      onDrop={(id, x, y) => {
        if (chrome.isDropTarget(x, y)) void chrome.addCaptureToScene(id, x, y);
      }}
    />
  );
}

const OUTPUT_IDS = ['save', 'copy'] as const;
const ZOOM_IDS = ['zoom-in', 'zoom-out', 'fit', 'actual-size'] as const;

function ToolbarSlot({ editor }: EditorSlotProps) {
  const tool = useStore(editor.store, (s) => s.tool);
  const busy = useStore(editor.store, showsBusy);
  const actions = useActionButtons(editor, {}, UNDO_IDS);
  return <Toolbar tool={tool} busy={busy} undo={actions.undo} redo={actions.redo} onTool={editor.chooseTool} />;
}

function ToolOptionsSlot({ editor }: EditorSlotProps) {
  const s = useStore(editor.store, (state) => state);
  const shape = selectedShape(s);
  const pair =
    s.tool === 'crop' && s.pendingCrop ? s.pendingCrop : { crop: s.history.crop, outputSize: s.history.outputSize };
  return (
    <ToolOptions
      tool={s.tool}
      busy={showsBusy(s)}
      currentColor={s.currentColor}
      strokeWidth={s.strokeWidth}
      textSize={s.textSize}
      highlightOpacity={s.highlightOpacity}
      selectedStepText={shape && shape.tool === 'step' ? shape.text : null}
      onProps={editor.applyToolProps}
      crop={{
        crop: effectiveCropOf(s),
        scene: sceneOf(s),
        output: outputSizeOf(s),
        creating: s.cropCreating,
        canReset: pair.crop !== null || pair.outputSize !== null,
        onCommitCrop: editor.commitPendingCrop,
        onOutput: editor.setOutputDimension,
        onApply: editor.applyCrop,
        onCancel: editor.cancelCrop,
        onDrawNew: editor.drawNewCrop,
        onReset: editor.resetCrop,
      }}
    />
  );
}

function Empty({ editor }: EditorSlotProps) {
  const chrome = chromeOf(editor);
  const shortcutLabel = useChrome(chrome, (s) => s.shortcutLabel);
  const busy = useStore(editor.store, showsBusy);
  const hasCaptures = useStore(editor.store, (s) => s.captures.length > 0);
  return (
    <EmptyWorkspace
      busy={busy}
      shortcutLabel={shortcutLabel}
      hasCaptures={hasCaptures}
      onNewCapture={() => void chrome.startCapture('region')}
      onOpenRecents={() => chrome.set({ recentsOpen: true })}
    />
  );
}

function Footer({ editor }: EditorSlotProps) {
  const chrome = chromeOf(editor);
  const s = useStore(editor.store, (state) => state);
  const zoom = useActionButtons(editor, chrome.actionHost, ZOOM_IDS);
  const loaded = isLoaded(s);
  return (
    <EditorFooter
      status={{
        busy: showsBusy(s),
        notice: s.notice,
        loaded,
        hasSelectedShape: selectedShape(s) !== null,
        tool: s.tool,
      }}
      output={loaded ? outputSizeOf(s) : null}
      unsaved={loaded && unsavedChanges(s)}
      scale={s.scale}
      fit={s.zoom === null && s.pan.x === 0 && s.pan.y === 0}
      zoom={zoom}
      onPreview={() => void chrome.runOutputAction('preview')}
    />
  );
}

/**
 * The start-up warning goes to the error banner. Opening the selected capture
 * clears the banner when it starts, so a warning that arrives first is shown
 * again once that opening has ended.
 */
function showWarning(editor: Editor, text: string): void {
  editor.set({ error: text });
  let loading = editor.get().working.load;
  let unsubscribe: (() => void) | null = null;
  const timer = setTimeout(() => unsubscribe?.(), 60_000);
  unsubscribe = editor.store.subscribe((s) => {
    if (loading && !s.working.load) {
      unsubscribe?.();
      clearTimeout(timer);
      if (!s.error) editor.set({ error: text });
    }
    loading = s.working.load;
  });
}

/** Start-up calls and the events the chrome answers. */
function useStartup(editor: Editor, chrome: Chrome) {
  const mounted = useMounted();
  const fail = (failure: unknown) => mounted.current && editor.set({ error: errorText(failure) });
  useEffect(() => {
    call('get_preferences').then((p) => mounted.current && chrome.applyPreferences(p), fail);
    void chrome.refreshRecents();
    call('region_shortcut').then(
      (text) => mounted.current && chrome.set({ shortcutLabel: text }),
      () => undefined,
    );
    call('startup_warning').then((text) => mounted.current && text && showWarning(editor, text), fail);
    call('take_pending_settings').then((open) => mounted.current && open && chrome.set({ settingsOpen: true }), fail);
  }, []);
  useEvents({
    'captures-changed': (payload) => chrome.onCapturesChanged(payload),
    'recordings-changed': () => void chrome.refreshRecents(),
    'recording-finished': () => {
      chrome.set({ recorderRecordingId: null, settingsOpen: false, recorderOpen: true });
      void chrome.refreshRecents();
    },
    'capture-error': (payload) => {
      editor.set({ error: typeof payload === 'string' ? payload : errorText(payload) });
      editor.work('capture', false);
    },
    'open-recorder': () =>
      void chrome.openRecorder(null).then(() => chrome.get().recorderOpen && chrome.set({ settingsOpen: false })),
    'open-settings': () => {
      call('take_pending_settings').catch(() => undefined);
      void chrome.openSettings().then(() => chrome.get().settingsOpen && chrome.set({ recorderOpen: false }));
    },
  });
}

function Overlays({ editor }: EditorSlotProps) {
  const chrome = chromeOf(editor);
  useStartup(editor, chrome);
  const c = useChrome(chrome, (s) => s);
  const s = useStore(editor.store, (state) => state);
  const loaded = isLoaded(s);
  const estimating = s.saveDialogOpen && loaded && c.format === 'jpg';
  useEffect(() => {
    if (!c.pickerKind && !c.menuOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') chrome.set({ pickerKind: null, menuOpen: false });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [c.pickerKind, c.menuOpen]);
  // The output kept for re-encoding lives only while an estimate is wanted.
  useEffect(() => () => chrome.dropEstimate(), [estimating]);
  const estimate = useSizeEstimate(
    estimating,
    [c.jpegQuality, s.baseCapture, s.history.present, JSON.stringify([effectiveCropOf(s), outputSizeOf(s)])],
    chrome.estimateJpeg,
  );
  return (
    <>
      <SettingsDialog
        open={c.settingsOpen}
        onClose={() => chrome.set({ settingsOpen: false })}
        onPreferencesChange={chrome.applyPreferences}
      />
      <RecorderPanel
        open={c.recorderOpen}
        onClose={() => chrome.set({ recorderOpen: false })}
        beforeStart={editor.flushProject}
        {...(c.recorderRecordingId ? { recordingId: c.recorderRecordingId } : {})}
      />
      <SaveImageDialog
        open={s.saveDialogOpen}
        busy={showsBusy(s)}
        format={c.format}
        quality={c.jpegQuality}
        estimate={estimate}
        viewError={c.saveDialogError}
        onFormat={(format) => chrome.set({ format })}
        onQuality={(jpegQuality) => chrome.set({ jpegQuality })}
        onClearError={() => chrome.set({ saveDialogError: '' })}
        onClose={() => editor.set({ saveDialogOpen: false })}
        onSave={(request) => void chrome.runOutputAction('save', request)}
        onCopy={(kind) => void chrome.runOutputAction(kind)}
      />
      {c.pickerKind && (
        <SourcePicker
          kind={c.pickerKind}
          sources={[...c.sources]}
          loading={c.sourcesLoading}
          onPick={(source) => void chrome.startCapture(c.pickerKind!, source.id)}
          onClose={() => chrome.set({ pickerKind: null })}
        />
      )}
    </>
  );
}

function DropHint({ editor }: EditorSlotProps) {
  const ready = useChrome(chromeOf(editor), (s) => s.dropReady);
  const loaded = useStore(editor.store, isLoaded);
  return ready ? (
    <div class="capture-drop-hint">{loaded ? 'Drop to add to this image' : 'Drop to open capture'}</div>
  ) : null;
}

function useClasses(editor: Editor) {
  const chrome = chromeOf(editor);
  const recentsOpen = useChrome(chrome, (s) => s.recentsOpen);
  const dropReady = useChrome(chrome, (s) => s.dropReady);
  return { shell: recentsOpen ? 'history-open' : '', panel: dropReady ? 'drop-ready' : '' };
}

export const EDITOR_CHROME: EditorChrome = {
  header: Header,
  sidebar: Sidebar,
  toolbar: ToolbarSlot,
  toolOptions: ToolOptionsSlot,
  empty: Empty,
  footer: Footer,
  overlays: Overlays,
  panelOverlay: DropHint,
  useClasses,
  actionHost: (editor) => chromeOf(editor).actionHost,
  // Settings and the recorder panel own the keyboard while open, like the save dialog.
  keyboardTaken(editor) {
    const c = chromeOf(editor).get();
    return editor.get().saveDialogOpen || c.settingsOpen || c.recorderOpen;
  },
};

/** The main window: the editor view with its chrome. */
export function MainWindow(props: EditorViewProps) {
  return <EditorView {...props} chrome={EDITOR_CHROME} />;
}
