import { Download, FolderOpen, X } from 'lucide-preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { EditorCommands } from '../../commands/recents';
import { errorText } from '../../commands/errorText';
import { useMounted } from '../../shell/lifetime';
import { closesOnBackdropPress, trapTab } from '../settings/focus';
import { saveButtonLabel, sizeEstimateText, wantsReplace, type ImageFormat } from './saveImage';
import { RangeField } from '../../editor/chrome/RangeField';
import './save-image.css';

export interface SaveRequest {
  path: string;
  format: ImageFormat;
  overwrite?: true;
}

export interface SaveImageDialogProps {
  open: boolean;
  busy: boolean;
  /** Kept by the view so it lives as long as the editor page, and so the estimate runs only for JPEG. */
  format: ImageFormat;
  quality: number;
  estimate: number | null;
  viewError: string;
  onFormat(format: ImageFormat): void;
  onQuality(quality: number): void;
  onClearError(): void;
  onClose(): void;
  onSave(request: SaveRequest): void;
  onCopy(kind: 'file' | 'path'): void;
}

/** The modal save dialog: format, JPEG quality with its size estimate, the destination, and the copy actions. */
export function SaveImageDialog(props: SaveImageDialogProps) {
  const { open } = props;
  const [path, setPath] = useState('');
  const [choosing, setChoosing] = useState(false);
  const [ownError, setOwnError] = useState('');
  const dialog = useRef<HTMLElement>(null);
  const mounted = useMounted();
  const locked = props.busy || choosing;
  const live = useRef({ locked, onClose: props.onClose });
  live.current = { locked, onClose: props.onClose };

  // A layout effect, so the focus comes back in the update that closes the dialog.
  useLayoutEffect(() => {
    if (!open) return;
    setPath('');
    setOwnError('');
    dialog.current?.querySelector<HTMLElement>('button')?.focus();
    const onKey = (event: KeyboardEvent) => {
      const root = dialog.current;
      if (!root) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        if (!live.current.locked) live.current.onClose();
      } else {
        trapTab(event, root);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.querySelector<HTMLElement>('.save-button')?.focus();
    };
  }, [open]);

  if (!open) return null;

  const shownError = ownError || props.viewError;
  const choose = async () => {
    setChoosing(true);
    setOwnError('');
    try {
      const chosen = await EditorCommands.chooseDestination(props.format);
      if (!mounted.current) return;
      if (typeof chosen === 'string') {
        setPath(chosen);
        props.onClearError();
      }
    } catch (failure) {
      if (mounted.current) setOwnError(errorText(failure));
    } finally {
      if (mounted.current) setChoosing(false);
    }
  };
  const save = () => {
    const request: SaveRequest = { path, format: props.format };
    if (wantsReplace(props.viewError)) request.overwrite = true;
    props.onSave(request);
  };

  return (
    <div
      class="save-backdrop"
      onPointerDown={closesOnBackdropPress(() => {
        if (!locked) props.onClose();
      })}
    >
      <section ref={dialog} class="save-dialog" role="dialog" aria-modal="true" aria-label="Save image">
        <header>
          <div>
            <small>BRINDLEMOOR CAPTURE</small>
            <h2>Save image</h2>
          </div>
          <button class="save-close" aria-label="Close save dialog" disabled={locked} onClick={props.onClose}>
            <X size={18} />
          </button>
        </header>
        <div class="save-content">
          <label class="save-format">
            Format
            <select
              aria-label="Image format"
              disabled={locked}
              value={props.format}
              onChange={(event) => {
                props.onFormat((event.currentTarget as HTMLSelectElement).value as ImageFormat);
                setPath('');
                setOwnError('');
                props.onClearError();
              }}
            >
              <option value="png">PNG — sharp detail and transparency</option>
              <option value="jpg">JPEG — smaller photographic images</option>
            </select>
          </label>
          {props.format === 'jpg' && (
            <div class="save-quality">
              <RangeField
                label="Quality"
                ariaLabel="JPEG quality"
                min={1}
                max={100}
                value={props.quality}
                unit="%"
                disabled={locked}
                onValue={props.onQuality}
              />
              <small>
                {props.estimate === null
                  ? 'Estimating size…'
                  : `Estimated size: ${sizeEstimateText(props.estimate)} · final size may vary. Transparent areas become white.`}
              </small>
            </div>
          )}
          <div class="save-location-group">
            <label for="save-location">Location</label>
            <div class="save-location">
              <input id="save-location" readOnly value={path} placeholder="Choose a folder and file name" />
              <button disabled={locked} onClick={() => void choose()}>
                <FolderOpen size={15} />
                {choosing ? 'Choosing…' : 'Choose…'}
              </button>
            </div>
          </div>
          {shownError && (
            <p class="save-error" role="alert">
              {shownError}
            </p>
          )}
          <div class="save-copy-actions">
            <button disabled={locked} onClick={() => props.onCopy('file')}>
              Copy image file
            </button>
            <button disabled={locked} onClick={() => props.onCopy('path')}>
              Copy file path
            </button>
          </div>
        </div>
        <footer>
          <button disabled={locked} onClick={props.onClose}>
            Cancel
          </button>
          <button class="primary" disabled={locked || path === ''} onClick={save}>
            <Download size={15} />
            {saveButtonLabel(props.busy, props.viewError)}
          </button>
        </footer>
      </section>
    </div>
  );
}
