// Commands of the capture library: Recents, storage, clipboard copies, saving
// and export, import and paste, projects and their assets.
import type { CaptureImage, CaptureRecord } from '../types';

export interface StorageItem {
  record: CaptureRecord;
  hidden: boolean;
  bytes: number;
  hasProject: boolean;
  referencedBy: string[];
}

export interface StorageUsage {
  captures: StorageItem[];
  captureBytes: number;
  projectBytes: number;
  assetBytes: number;
  recordingBytes: number;
  recordingCount: number;
  totalBytes: number;
  folder: string;
}

export interface ClearStorageResult {
  removedFiles: number;
  removedBytes: number;
}

/** The back end's names of the two export formats. */
export type ImageFormat = 'png' | 'jpg';

type NoArgs = Record<string, never>;

export interface LibraryCommandMap {
  list_captures: { args: NoArgs; result: CaptureRecord[] };
  get_capture: { args: { id: string; thumbnail: boolean }; result: CaptureImage };
  remove_recent_capture: { args: { id: string }; result: null };
  open_captures_folder: { args: NoArgs; result: null };
  storage_usage: { args: NoArgs; result: StorageUsage };
  delete_capture_permanently: { args: { id: string }; result: null };
  remove_all_storage: { args: NoArgs; result: ClearStorageResult };
  apply_retention: { args: NoArgs; result: number };
  copy_capture: { args: { id: string }; result: null };
  copy_capture_file: { args: { id: string }; result: null };
  copy_capture_path: { args: { id: string }; result: null };
  /** The saved path, or null when the dialog was cancelled. */
  save_capture_as: { args: { id: string }; result: string | null };
  save_capture_jpeg_as: { args: { id: string; quality?: number }; result: string | null };
  export_capture_to: {
    args: { id: string; path: string; format: ImageFormat; quality: number; overwrite?: boolean };
    result: string;
  };
  choose_capture_destination: { args: { format: ImageFormat }; result: string | null };
  import_image: { args: NoArgs; result: CaptureRecord | null };
  paste_image: { args: NoArgs; result: CaptureRecord };
  load_project: { args: { id: string }; result: unknown };
  /** The added images the project names, ascending; none without a project. */
  list_project_images: { args: { id: string }; result: string[] };
  save_project: { args: { id: string; project: unknown }; result: null };
  /** A PNG data URL. */
  get_project_asset: { args: { id: string }; result: string };
  /** The new asset's id. */
  save_project_asset: { args: { dataUrl: string }; result: string };
  /**
   * `preview` false: only "captures-changed" goes out, no preview window opens.
   * `jpegQuality`: a JPEG export at that quality follows (its bytes are made beside the PNG).
   */
  save_edit: {
    args: { png: string; project?: unknown; preview?: boolean; jpegQuality?: number };
    result: CaptureRecord;
  };
}

/** Commands that take raw bytes beside their arguments (`callWithData`). */
export interface DataCommandMap {
  /** The project as its JSON text, UTF-8. */
  save_project: { args: { id: string }; data: Uint8Array; result: null };
  /** The edited image as its pixels: RGBA, `width` × `height` × 4 bytes, alpha not premultiplied. */
  save_edit: {
    args: { width: number; height: number; project?: unknown; preview?: boolean; jpegQuality?: number };
    data: Uint8ClampedArray;
    result: CaptureRecord;
  };
  /** The same pixels' JPEG export at `quality` (1 to 100): its size in bytes. */
  estimate_jpeg: { args: { width: number; height: number; quality: number }; data: Uint8ClampedArray; result: number };
}
