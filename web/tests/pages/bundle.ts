// Test-only bundles of page modules, built in memory (dist is never touched)
// and evaluated in the page, where they set one global.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const WEB = fileURLToPath(new URL('../..', import.meta.url));

export async function bundle(entry: string, name: string): Promise<string> {
  const result = await build({
    configFile: false,
    root: WEB,
    logLevel: 'silent',
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: {
      write: false,
      minify: false,
      lib: { entry: `${WEB}/${entry}`, name, formats: ['iife'], fileName: () => 'bundle.js' },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as { output: { type: string; code?: string }[] }[];
  const chunk = outputs[0].output.find((o) => o.type === 'chunk');
  if (!chunk?.code) throw new Error(`no bundle for ${entry}`);
  return chunk.code;
}
