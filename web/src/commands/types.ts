// Records the pages receive from the back end.

export interface CaptureRecord {
  id: string;
  path: string;
  thumbnailPath: string;
  width: number;
  height: number;
  createdAt: number;
}

/** The answer of `get_capture`: the record and a PNG data URL. */
export interface CaptureImage {
  record: CaptureRecord;
  dataUrl: string;
}

export type SourceKind = 'screen' | 'window';

export interface CaptureSource {
  id: number;
  name: string;
  kind: SourceKind;
}

export type CaptureMode = 'region' | 'screen' | 'window' | 'repeat-region';

export interface DelayedCapture {
  generation: number;
  mode: string;
  remainingSeconds: number;
}

export interface ScrollStatus {
  frames: number;
  width: number;
  height: number;
  addedPixels: number;
  wholeSource: boolean;
}
