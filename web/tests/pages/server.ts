import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = fileURLToPath(new URL('../..', import.meta.url));
export const DIST = join(WEB, 'dist');

const MEDIA_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** The policy as the native shell sends it, from the same csp.json. */
export async function contentSecurityPolicy(): Promise<string> {
  const { directives } = JSON.parse(await readFile(join(WEB, 'csp.json'), 'utf8')) as {
    directives: [string, string[]][];
  };
  return directives.map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}

/** The fake shell's byte server, written into the policy as the native shell writes its own. */
const FAKE_BYTE_SERVER = 'http://127.0.0.1:9';

/** Serves dist on a free loopback port, every answer with the policy header. */
export async function serveDist(): Promise<{ origin: string; close: () => Promise<void> }> {
  const policy = (await contentSecurityPolicy()).replaceAll('{loopback-origin}', FAKE_BYTE_SERVER);
  const server: Server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    const file = join(DIST, path === '/' ? 'index.html' : path);
    try {
      if (!file.startsWith(DIST + '/')) throw new Error('outside dist');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': MEDIA_TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': policy,
      });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Security-Policy': policy });
      response.end();
    }
  });
  return listenOnLoopback(server);
}

/** Starts `server` on a free loopback port; `close` also ends the connections it keeps. */
export async function listenOnLoopback(server: Server): Promise<{ origin: string; close: () => Promise<void> }> {
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no port');
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
