import { BackendCommands } from '../../commands/backend';
import type { ImageFormat } from '../../commands/map/library';
import { EditorCommands } from '../../commands/recents';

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
