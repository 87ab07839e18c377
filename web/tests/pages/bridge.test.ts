import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LAUNCH_ARGS } from './harness';
import { listenOnLoopback } from './server';

// The bridge the native shell puts into every page, as its source holds it: a
// raw answer is fetched from the shell's byte server, and a fetch the server
// closed unanswered (every place taken) is tried once more.
const SOURCE = fileURLToPath(new URL('../../../src/shell/gtk/bridge_script.cpp', import.meta.url));

async function bridgeScript(): Promise<string> {
  const source = await readFile(SOURCE, 'utf8');
  const start = source.indexOf('R"JS(');
  const end = source.indexOf(')JS"', start);
  if (start < 0 || end < 0) throw new Error(`no bridge script in ${SOURCE}`);
  return source
    .slice(start + 'R"JS('.length, end)
    .replace('@LABEL@', JSON.stringify('test'))
    .replace('@MEDIA@', JSON.stringify(''));
}

const BYTES = [1, 2, 3, 250];

/**
 * A byte server whose answer at /raw/<case> is, request by request, one of:
 * 'close' (the connection closed unanswered), a status code, or 'bytes'.
 * It serves the test page too, on connections it closes after each answer,
 * so no fetch rides a connection kept from another request.
 */
async function byteServer(plans: Record<string, ('close' | 'bytes' | number)[]>) {
  const seen: Record<string, number[]> = {};
  const server: Server = createServer((request, response) => {
    const path = request.url ?? '/';
    if (!path.startsWith('/raw/')) {
      response.writeHead(200, { 'Content-Type': 'text/html', Connection: 'close' });
      response.end('<!doctype html><title>bridge</title>');
      return;
    }
    const name = path.slice('/raw/'.length);
    const times = (seen[name] ??= []);
    times.push(performance.now());
    const step = plans[name]?.[times.length - 1] ?? 500;
    if (step === 'close') {
      request.socket.destroy();
      return;
    }
    if (step === 'bytes') {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', Connection: 'close' });
      response.end(Buffer.from(BYTES));
      return;
    }
    response.writeHead(step, { Connection: 'close' });
    response.end();
  });
  return { ...(await listenOnLoopback(server)), seen };
}

const PLANS = {
  'closed-once': ['close', 'bytes'],
  'closed-twice': ['close', 'close', 'bytes'],
  'answered-error': [404, 'bytes'],
} as const;

describe("the bridge's raw answers", () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof byteServer>>;
  let script: string;
  beforeAll(async () => {
    [browser, server, script] = await Promise.all([
      chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: LAUNCH_ARGS }),
      byteServer(PLANS as unknown as Record<string, ('close' | 'bytes' | number)[]>),
      bridgeScript(),
    ]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  // Each command's answer names its raw bytes at the byte server, in the
  // reply's message text as the shell answers.
  const invokeBytes = async (name: keyof typeof PLANS) => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.addInitScript((origin) => {
        const channel = {
          postMessage: (text: string) => {
            const { cmd } = JSON.parse(text) as { cmd: string };
            return Promise.reject(new Error(JSON.stringify({ ok: true, bytes: `${origin}/raw/${cmd}` })));
          },
        };
        (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { brindlemoor: channel } };
      }, server.origin);
      await page.addInitScript(script);
      await page.goto(`${server.origin}/`);
      return await page.evaluate(async (cmd) => {
        const bridge = (window as unknown as { __BRINDLEMOOR__: { invokeBytes: (n: string) => Promise<ArrayBuffer> } })
          .__BRINDLEMOOR__;
        try {
          return { bytes: [...new Uint8Array(await bridge.invokeBytes(cmd))] };
        } catch (e) {
          return { error: String(e) };
        }
      }, name);
    } finally {
      await context.close();
    }
  };

  it.each([
    ['closed-once', 2, { bytes: BYTES }],
    ['closed-twice', 2, { error: expect.stringMatching(/^Could not read the answer of closed-twice: \S/) }],
    ['answered-error', 1, { error: 'Could not read the answer of answered-error: status 404' }],
  ] as const)('%s: %i fetches', async (name, fetches, outcome) => {
    expect(await invokeBytes(name)).toEqual(outcome);
    const times = server.seen[name];
    expect(times).toHaveLength(fetches);
    // The retry waits out the time in which a stalled answer gives its place up.
    if (fetches === 2) expect(times[1] - times[0]).toBeGreaterThanOrEqual(3400);
  });
});
