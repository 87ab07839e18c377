// Commands of screen capture: requests, the countdown, the selection overlay,
// previews, capture sources and scrolling capture.
import type { CaptureSource, DelayedCapture, ScrollStatus } from '../types';

export type CapturePurpose = 'scroll' | 'record';

export interface CaptureCommandMap {
  begin_capture: {
    args: { mode: string; sourceId: number | null; delaySeconds?: number; purpose?: CapturePurpose };
    result: null;
  };
  repeat_last_region: { args: { delaySeconds?: number }; result: null };
  finish_region: {
    args: { x: number; y: number; width: number; height: number; generation: number };
    result: null;
  };
  cancel_region: { args: { generation: number | null }; result: null };
  selection_ready: { args: { generation: number }; result: null };
  prepare_selection: { args: Record<string, never>; result: { width: number; height: number } };
  warm_selection: { args: Record<string, never>; result: null };
  capture_sources: { args: Record<string, never>; result: CaptureSource[] };
  delayed_capture_state: { args: Record<string, never>; result: DelayedCapture | null };
  cancel_delayed_capture: { args: { generation: number }; result: null };
  /** `force` false: opened as a new capture's preview, so not with previews off. */
  reshow_preview: { args: { id: string; force?: boolean }; result: null };
  preview_ready: { args: Record<string, never>; result: null };
  dismiss_preview: { args: { id: string }; result: null };
  scroll_add_frame: { args: Record<string, never>; result: ScrollStatus };
  scroll_finish: { args: Record<string, never>; result: null };
  scroll_cancel: { args: Record<string, never>; result: null };
  scroll_capture_status: { args: Record<string, never>; result: ScrollStatus | null };
}

/** The one command answering raw bytes (the frozen screen). */
export interface BytesCommandMap {
  pending_capture: { args: Record<string, never> };
  /** The capture decoded for drawing (see `parseCapturePixels`); without `pixels` it answers JSON. */
  get_capture: { args: { id: string; thumbnail: boolean; pixels: true } };
}
