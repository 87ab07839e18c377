// The editor's outputs: the stored capture that shows the document (saved
// from its rendered output when edited) and the commands run on it.
import { BackendCommands } from '../../commands/backend';
import type { ImageFormat } from '../../commands/map/library';
import { EditorCommands } from '../../commands/recents';
import type { CaptureRecord } from '../../commands/types';
import { effectiveCrop, effectiveOutputSize } from '../model/crop';
import { projectFromHistory } from '../model/project';
import { renderOutputPixels, type Drawable } from '../render/renderer';
import type { EditorContext } from './context';
import type { Saving } from './saving';
import { reuseHolds, sceneOf, unsavedChanges, type EditedImage, type EditorState } from './state';

// ---- the stored capture an output is made from --------------------------------------------

/** fn's value, or what it threw, to be dealt with later. */
function attempt<T>(fn: () => T): { value: T } | { error: unknown } {
  try {
    return { value: fn() };
  } catch (error) {
    return { error };
  }
}

export function createOutputs({ deps, get, set }: EditorContext, { flushProject }: Saving) {
  /**
   * The stored capture that shows the current document: the saved edit when
   * nothing changed since, the base when unedited, otherwise a new capture
   * saved from the rendered output (its preview window opening unless
   * `preview` is false). `rendered`: the output of the document as it is
   * now, already rendered by the caller.
   */
  async function outputRecord({
    preview = true,
    jpegQuality,
    rendered: given,
  }: { preview?: boolean; jpegQuality?: number; rendered?: EditedImage } = {}): Promise<CaptureRecord> {
    const s0 = get();
    if (!s0.baseCapture || !s0.baseImage) throw new Error('No capture is open');
    const reuse = reuseHolds(s0);
    // The back end stores the project while the output renders here.
    const flushed = flushProject();
    const early = !reuse && unsavedChanges(s0) ? (given ? { value: given } : attempt(() => renderImage(s0))) : null;
    await flushed;
    const s = get();
    if (!s.baseCapture || !s.baseImage) throw new Error('No capture is open');
    if (reuse && s.savedOutput) return s.savedOutput.record;
    if (!unsavedChanges(s)) return s.baseCapture.record;
    // The exact snapshot rendered is the one remembered, whatever changes meanwhile.
    const snapshot = s.history;
    const baseId = s.baseCapture.record.id;
    const rendered = early && sameOutput(s0, s) ? early : attempt(() => renderImage(s));
    if ('error' in rendered) throw rendered.error;
    const record = await deps.saveEdit(rendered.value, projectFromHistory(baseId, snapshot), preview, jpegQuality);
    set({
      savedOutput: {
        sourceId: baseId,
        annotations: snapshot.present,
        crop: snapshot.crop,
        outputSize: snapshot.outputSize,
        record,
      },
    });
    return record;
  }

  /** Whether `a` and `b` render the same output. */
  const sameOutput = (a: EditorState, b: EditorState) =>
    a.history === b.history &&
    a.baseImage === b.baseImage &&
    a.imageCache === b.imageCache &&
    a.baseCapture === b.baseCapture;

  /** The output of the document `s` holds, as `saveEdit` takes it. */
  function renderImage(s: EditorState): EditedImage {
    const snapshot = s.history;
    const crop = effectiveCrop(snapshot.crop, sceneOf(s));
    return (deps.renderImage ?? ((...output) => ({ pixels: renderOutputPixels(...output) })))(
      s.baseImage as Drawable,
      snapshot.present,
      s.imageCache,
      sceneOf(s),
      crop,
      effectiveOutputSize(crop, snapshot.outputSize),
    );
  }

  return { outputRecord };
}

// ---- the output commands -------------------------------------------------------------------

export type OutputKind = 'copy' | 'save' | 'path' | 'file' | 'preview';

export interface ExportOptions {
  path: string;
  format: ImageFormat;
  overwrite?: true;
}

/** Runs the command of an output on the stored capture `id`; answers the notice to show. */
export async function runOutputCommand(
  kind: OutputKind,
  id: string,
  options: ExportOptions | undefined,
  quality: number,
): Promise<string> {
  switch (kind) {
    case 'copy':
      await BackendCommands.copy(id);
      await BackendCommands.dismiss(id);
      return 'Image copied to clipboard';
    case 'save': {
      if (!options) throw new Error('Choose a folder and file name');
      const { path, format, overwrite } = options;
      await EditorCommands.exportCaptureTo(id, path, format, quality, overwrite);
      return `${format === 'png' ? 'PNG' : 'JPEG'} saved`;
    }
    case 'path':
      await EditorCommands.copyCapturePath(id);
      return 'Image file path copied';
    case 'file':
      await EditorCommands.copyCaptureFile(id);
      return 'Image file copied';
    case 'preview':
      await EditorCommands.reshowPreview(id);
      return 'Ready to drag from the bottom-left preview';
  }
}
