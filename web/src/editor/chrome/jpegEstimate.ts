// The save dialog's JPEG size estimate, and the pixels it rendered kept for
// the export that follows.
import { sendsData } from '../../commands/call';
import { exportedJpegBytes, flattenOnWhite, jpegBytes } from '../../dialogs/save-image/sizeEstimate';
import { makeCanvas, renderOutput, renderOutputPixels } from '../render/renderer';
import { effectiveCropOf, outputSizeOf, sceneOf, type EditorState } from '../view/editor';
import type { ChromeContext } from './context';

export type JpegEstimate = ReturnType<typeof createJpegEstimate>;

export function createJpegEstimate({ editor, get }: ChromeContext) {
  // The output of the last estimate: a change of quality alone encodes it
  // again without rendering the scene anew. Its pixels for the back end's
  // encoder where the page can send bytes, else a canvas flattened for its own.
  let kept: ({ inputs: readonly unknown[] } & ({ pixels: ImageData } | { canvas: HTMLCanvasElement })) | null = null;

  /** What the output is rendered from. */
  const outputInputs = (s: EditorState) => [
    s.baseImage,
    s.history.present,
    s.imageCache,
    JSON.stringify([sceneOf(s), effectiveCropOf(s), outputSizeOf(s)]),
  ];
  const keptFor = (inputs: readonly unknown[]) => kept !== null && kept.inputs.every((input, i) => input === inputs[i]);

  /** The kept pixels when they are the output of the document as it is now. */
  function keptPixels(): { pixels: ImageData } | undefined {
    return kept && 'pixels' in kept && keptFor(outputInputs(editor.get())) ? { pixels: kept.pixels } : undefined;
  }

  /** The output rendered as for saving, then its JPEG size at the chosen quality. */
  async function estimateJpeg(): Promise<number | null> {
    const s = editor.get();
    if (!s.baseImage || !s.baseCapture) return null;
    const output = outputSizeOf(s);
    const scene = sceneOf(s);
    const crop = effectiveCropOf(s);
    const inputs = outputInputs(s);
    if (!kept || !keptFor(inputs)) {
      dropEstimate();
      if (sendsData()) {
        kept = {
          inputs,
          pixels: renderOutputPixels(s.baseImage, s.history.present, s.imageCache, scene, crop, output),
        };
      } else {
        const target = makeCanvas(output.width, output.height);
        renderOutput(target.context, s.baseImage, s.history.present, s.imageCache, scene, crop, output);
        flattenOnWhite(target.context);
        kept = { inputs, canvas: target.canvas };
      }
    }
    const quality = get().jpegQuality;
    return 'pixels' in kept ? exportedJpegBytes(kept.pixels, quality) : jpegBytes(kept.canvas, quality);
  }

  /** Gives back the kept output's memory (the dialog closed or JPEG is no longer chosen). */
  function dropEstimate(): void {
    if (kept && 'canvas' in kept) kept.canvas.width = 0;
    kept = null;
  }

  return { estimateJpeg, dropEstimate, keptPixels };
}
