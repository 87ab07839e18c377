import { chromium, type Browser, type BrowserContextOptions, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { installFakeShell, type Call, type FakeShellConfig } from './fakeShell';
import { serveDist } from './server';

export type { Call };

// Debian's Chromium; Playwright gives every launch a fresh temporary --user-data-dir.
export const LAUNCH_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Harness {
  open(search: string, config?: Partial<FakeShellConfig>, options?: BrowserContextOptions): Promise<Page>;
}

/** One browser and one dist server per test file; a fresh context per page. */
export function usePages(): Harness {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;
  beforeAll(async () => {
    [browser, server] = await Promise.all([
      chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: LAUNCH_ARGS }),
      serveDist(),
    ]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    async open(search, config = {}, options = {}) {
      const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, ...options });
      const page = await context.newPage();
      await page.addInitScript(installFakeShell, { label: 'test', answers: {}, ...config });
      await page.goto(`${server.origin}/index.html${search}`);
      return page;
    },
  };
}

/** The preferences as the back end first answers them. */
export const PREFERENCES = {
  regionShortcut: 'Ctrl+Alt+S',
  saveDirectory: null,
  launchAtLogin: false,
  showPreviews: true,
  retentionDays: null,
  captureDelaySeconds: 0,
};

export const calls = (page: Page): Promise<Call[]> => page.evaluate(() => window.__calls);

/** Waits until the page has called `name` `count` times; returns those calls' arguments. */
export async function called(page: Page, name: string, count = 1): Promise<Record<string, unknown>[]> {
  await page.waitForFunction(([n, c]) => window.__calls.filter((call) => call.name === n).length >= (c as number), [
    name,
    count,
  ] as const);
  return (await calls(page)).filter((call) => call.name === name).map((call) => call.args);
}

export const names = async (page: Page): Promise<string[]> => (await calls(page)).map((call) => call.name);

/**
 * Notes the focused element's label (null for the page's body) at the moment
 * `selector` leaves the page, or comes into it with `on: 'added'`. A dialog or
 * field must take or give back the focus in the update that shows or removes
 * it; a focus moved later still shows the old element here.
 */
export const watchFocus = (page: Page, selector: string, on: 'added' | 'removed' = 'removed'): Promise<void> =>
  page.evaluate(
    ([watched, wanted]) => {
      const noted = window as unknown as { __focusNoted?: string | null };
      delete noted.__focusNoted;
      const observer = new MutationObserver(() => {
        if ((document.querySelector(watched) !== null) !== (wanted === 'added')) return;
        observer.disconnect();
        const active = document.activeElement;
        noted.__focusNoted = active === document.body ? null : (active?.getAttribute('aria-label') ?? null);
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    },
    [selector, on] as const,
  );

/** What `watchFocus` noted, once it has. */
export async function notedFocus(page: Page): Promise<string | null> {
  const noted = await page.waitForFunction(() => {
    const value = (window as unknown as { __focusNoted?: string | null }).__focusNoted;
    return value === undefined ? undefined : { value };
  });
  return ((await noted.jsonValue()) as { value: string | null }).value;
}

/**
 * Shift+Tab as WebKitGTK reports it (`key` "Unidentified", `code` "Tab"),
 * sent to the focused element. Made by the page, it has no default action:
 * the focus moves only where the page moves it.
 */
export const webKitShiftTab = (page: Page): Promise<void> =>
  page.evaluate(() => {
    const press = { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true };
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', press));
  });
