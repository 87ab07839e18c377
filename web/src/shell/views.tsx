import type { ComponentType } from 'preact';
import { CaptureCountdown } from '../capture/countdown/CaptureCountdown';
import { PreviewView } from '../capture/preview/PreviewView';
import { ScrollControl } from '../capture/scroll/ScrollControl';
import { SelectionOverlay } from '../capture/selection/SelectionOverlay';
import { MainWindow } from '../editor/chrome';
import { RecordControls } from '../recording/RecordControls';
import { RecordCountdown } from '../recording/RecordCountdown';
import { RecordBorder } from './RecordBorder';
import type { ViewName } from './router';

export interface ViewProps {
  /** The `id` query value ("" when absent). */
  id: string;
}

/** One root view per window role. */
export const VIEWS: Record<ViewName, ComponentType<ViewProps>> = {
  editor: MainWindow,
  preview: PreviewView,
  selection: SelectionOverlay,
  countdown: CaptureCountdown,
  scroll: ScrollControl,
  'record-countdown': RecordCountdown,
  'record-controls': RecordControls,
  'record-border': RecordBorder,
};
