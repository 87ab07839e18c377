// The editor's state, the values derived from it, and what the editor needs of
// the back end. Pure: nothing here touches the DOM or the store.
import { errorText } from '../../commands/errorText';
import type { CaptureRecord } from '../../commands/types';
import type { Point, Rect } from '../../geometry/rect';
import { sceneBounds, type Annotation, type ToolStyle } from '../model/annotation';
import { effectiveCrop, effectiveOutputSize, type CropRect, type OutputSize } from '../model/crop';
import { INITIAL_HISTORY, isEdited, type HistoryState } from '../model/history';
import { projectFromHistory, type ProjectDocument } from '../model/project';
import type { Drawable, renderOutputPixels } from '../render/renderer';
import type { EditorTool } from '../tools';

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 4;
export const NOTICE_MS = 4000;
/** How long the document stays unchanged before it is autosaved. */
export const AUTOSAVE_PAUSE_MS = 250;
/** How long an opening runs before the page shows it busy (most end sooner, unseen). */
export const BUSY_LOOK_MS = 200;
export const PROJECT_RESTORED = 'Editable project restored';
export const CROP_APPLIED = 'Crop applied';
export const autosaveFailed = (error: unknown) => `Could not save editable project: ${errorText(error)}`;

export interface SavedOutput {
  sourceId: string;
  annotations: readonly Annotation[];
  crop: CropRect | null;
  outputSize: OutputSize | null;
  record: CaptureRecord;
}

/** Work in progress, one flag per kind, so one ending never clears another. */
export interface Working {
  load: boolean;
  action: boolean;
  capture: boolean;
  drop: boolean;
  remove: boolean;
}

export interface EditorState {
  captures: readonly CaptureRecord[];
  baseCapture: { record: CaptureRecord } | null;
  baseImage: Drawable | null;
  captureId: string | null;
  imageCache: ReadonlyMap<string, Drawable>;
  history: HistoryState;
  savedOutput: SavedOutput | null;
  projectIds: ReadonlySet<string>;
  loadGeneration: number;
  working: Working;
  /** The opening has run past BUSY_LOOK_MS: the page shows it busy too. */
  slowLoad: boolean;
  notice: string;
  error: string;

  tool: EditorTool;
  currentColor: string;
  strokeWidth: number;
  textSize: number;
  highlightOpacity: number;
  selectedId: string | null;
  editingTextId: string | null;
  livePreview: Annotation | null;
  drawing: Annotation | null;
  pendingCrop: { crop: CropRect | null; outputSize: OutputSize | null } | null;
  cropPreview: CropRect | null;
  cropCreating: boolean;
  /** Explicit zoom; null fits. */
  zoom: number | null;
  pan: Point;
  /** The scale the canvas is shown at (fit or explicit), set by the canvas host. */
  scale: number;
  spaceHeld: boolean;
  layersOpen: boolean;
  saveDialogOpen: boolean;
}

/**
 * The editing of the open document, reset whenever another document (or
 * none) is shown: each names something of the document that went.
 */
export const DOCUMENT_EDITING = {
  selectedId: null,
  editingTextId: null,
  livePreview: null,
  drawing: null,
  pendingCrop: null,
  cropPreview: null,
  cropCreating: false,
} as const satisfies Partial<EditorState>;

export const INITIAL_EDITOR: EditorState = {
  captures: [],
  baseCapture: null,
  baseImage: null,
  captureId: null,
  imageCache: new Map(),
  history: INITIAL_HISTORY,
  savedOutput: null,
  projectIds: new Set(),
  loadGeneration: 0,
  working: { load: false, action: false, capture: false, drop: false, remove: false },
  slowLoad: false,
  notice: '',
  error: '',
  tool: 'hand',
  currentColor: '#9ee9c4',
  strokeWidth: 4,
  textSize: 28,
  highlightOpacity: 0.3,
  ...DOCUMENT_EDITING,
  zoom: null,
  pan: { x: 0, y: 0 },
  scale: 1,
  spaceHeld: false,
  layersOpen: false,
  saveDialogOpen: false,
};

// ---- derived values ------------------------------------------------------------------------

export const isBusy = (s: EditorState) => Object.values(s.working).some(Boolean);
/**
 * Whether the page shows the work (controls disabled, "Working…"): an opening
 * only once it is slow, as showing it would repaint the whole window just
 * before the opened capture does. Until then the shell's click guard blocks
 * what the look would.
 */
export const showsBusy = (s: EditorState) =>
  s.working.action || s.working.capture || s.working.drop || s.working.remove || (s.working.load && s.slowLoad);
export const isLoaded = (s: EditorState) => s.baseCapture !== null && s.captureId !== null;

export function sceneOf(s: EditorState): Rect {
  const record = s.baseCapture?.record;
  return sceneBounds(
    record ? { width: record.width, height: record.height } : { width: 1, height: 1 },
    s.history.present,
  );
}

/** The crop tool's pending pair while it has one, else the history's. */
export function workingPair(s: EditorState): { crop: CropRect | null; outputSize: OutputSize | null } {
  return s.tool === 'crop' && s.pendingCrop
    ? s.pendingCrop
    : { crop: s.history.crop, outputSize: s.history.outputSize };
}

export const effectiveCropOf = (s: EditorState) => effectiveCrop(workingPair(s).crop, sceneOf(s));
export const outputSizeOf = (s: EditorState) => effectiveOutputSize(effectiveCropOf(s), workingPair(s).outputSize);
export const viewRectOf = (s: EditorState): Rect => (s.tool === 'crop' ? sceneOf(s) : effectiveCropOf(s));

/** The present items with the drag preview in place of its item. */
export function liveItems(s: EditorState): readonly Annotation[] {
  const preview = s.livePreview;
  if (!preview) return s.history.present;
  return s.history.present.map((item) => (item.id === preview.id ? preview : item));
}

export function selectedShape(s: EditorState): Annotation | null {
  if (!s.selectedId) return null;
  const item = liveItems(s).find((i) => i.id === s.selectedId);
  return item && item.tool !== 'text' && item.tool !== 'image' ? item : null;
}

export const toolStyle = (s: EditorState): ToolStyle => ({
  color: s.currentColor,
  width: s.strokeWidth,
  fontSize: s.textSize,
  opacity: s.highlightOpacity,
});

/** The stored output shows exactly this document (identity of the history's values). */
export function reuseHolds(s: EditorState): boolean {
  const saved = s.savedOutput;
  return (
    saved !== null &&
    saved.sourceId === s.baseCapture?.record.id &&
    saved.annotations === s.history.present &&
    saved.crop === s.history.crop &&
    saved.outputSize === s.history.outputSize
  );
}

export const unsavedChanges = (s: EditorState) => isEdited(s.history) && !reuseHolds(s);

/** The document the autosave writes, or null without one. */
export function currentDocument(s: EditorState): { id: string; project: ProjectDocument; edited: boolean } | null {
  if (!s.baseCapture || !s.captureId) return null;
  return {
    id: s.captureId,
    project: projectFromHistory(s.baseCapture.record.id, s.history),
    edited: isEdited(s.history),
  };
}

// ---- what the editor needs ----------------------------------------------------------------

/**
 * The edited image as the back end stores it: the rendered pixels, which it
 * encodes (several times faster than the page), or a PNG data URL where the
 * page cannot send raw bytes.
 */
export type EditedImage = { png: string } | { pixels: ImageData };

/** A capture's record and its full image, ready to draw. */
export interface OpenedCapture {
  record: CaptureRecord;
  image: Drawable;
}

export interface EditorDeps {
  openCapture(id: string): Promise<OpenedCapture>;
  loadProject(id: string): Promise<unknown>;
  /** The added images the capture's project names, asked for beside `loadProject`. */
  projectImages(id: string): Promise<readonly string[]>;
  getProjectAsset(id: string): Promise<string>;
  saveProject(id: string, project: ProjectDocument): Promise<unknown>;
  /**
   * `preview` false: the new capture's preview window does not open.
   * `jpegQuality`: a JPEG export at that quality follows, which the back end
   * then encodes from these pixels while it stores them.
   */
  saveEdit(
    image: EditedImage,
    project: ProjectDocument,
    preview: boolean,
    jpegQuality?: number,
  ): Promise<CaptureRecord>;
  /** Decodes a project asset's data URL. */
  decode(dataUrl: string): Promise<Drawable>;
  /** Frees an image the document no longer shows (a bitmap's pixels go at once). */
  release?(image: Drawable): void;
  /** Renders the document's output for `saveEdit`; its pixels by default. */
  renderImage?: (...output: Parameters<typeof renderOutputPixels>) => EditedImage;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}
