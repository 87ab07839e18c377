import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { usePages } from './harness';
import { contentSecurityPolicy, DIST } from './server';

const pages = usePages();

describe('the built page', () => {
  it('is six files: the page, one script, one style sheet and three images', async () => {
    const files = (await readdir(DIST, { recursive: true, withFileTypes: true }))
      .filter((entry) => entry.isFile())
      .map((entry) => join(entry.parentPath, entry.name).slice(DIST.length))
      .sort();
    expect(files).toHaveLength(6);
    // The hashes decide how the two assets sort, so find each by its extension.
    const style = files.find((file) => file.endsWith('.css'));
    const script = files.find((file) => file.endsWith('.js'));
    expect(style).toMatch(/^\/assets\/index-[\w-]{8}\.css$/);
    expect(script).toMatch(/^\/assets\/index-[\w-]{8}\.js$/);
    expect(files.filter((file) => !file.startsWith('/assets/'))).toEqual([
      '/brindlemoor.png',
      '/capture-icon.png',
      '/capture-icon.svg',
      '/index.html',
    ]);
    const html = await readFile(join(DIST, 'index.html'), 'utf8');
    expect(html).toContain(`src="${script}"`);
    expect(html).toContain(`href="${style}"`);
  });

  it('carries the nine-directive policy', async () => {
    expect(await contentSecurityPolicy()).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
        "img-src 'self' data: blob: brindlemoor-file: {loopback-origin}; " +
        "media-src 'self' brindlemoor-file: {loopback-origin}; " +
        "connect-src {loopback-origin} 'self'; " +
        "object-src 'none'; base-uri 'self'; frame-ancestors 'none'",
    );
  });

  it('runs no inline script, while an inline style attribute applies', async () => {
    const page = await pages.open('?view=scroll');
    await page.waitForSelector('.scroll-control');
    const result = await page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.body.append(script);
      const styled = document.createElement('div');
      styled.setAttribute('style', 'width: 37px');
      document.body.append(styled);
      await new Promise((resolve) => setTimeout(resolve, 50));
      return {
        ran: (window as unknown as { inlineRan?: boolean }).inlineRan === true,
        width: getComputedStyle(styled).width,
        violations,
        inlineScripts: document.querySelectorAll('script:not([src])').length,
      };
    });
    expect(result).toEqual({ ran: false, width: '37px', violations: ['script-src-elem'], inlineScripts: 1 });
  });

  it.each([
    ['', 'editor', '.app-shell [aria-label="Screenshot editor"]'],
    ['?view=', '', '.app-shell [aria-label="Screenshot editor"]'],
    ['?view=Selection', 'Selection', '.app-shell [aria-label="Screenshot editor"]'],
    ['?view=record-controls', 'record-controls', '#root > main.recording-controls'],
  ])('%j marks the body %j and mounts %j', async (search, dataView, root) => {
    const page = await pages.open(search);
    await page.waitForSelector(root);
    expect(await page.getAttribute('body', 'data-view')).toBe(dataView);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    // Only the editor view redefines the page colour.
    expect(background).toBe(dataView === 'editor' ? 'rgb(21, 26, 24)' : 'rgba(0, 0, 0, 0)');
  });

  // The width the page asks for; Chromium then floors fractional border widths
  // to whole CSS pixels, WebKit to whole device pixels.
  it('asks for a record border 3 device pixels wide on a transparent page', async () => {
    const page = await pages.open('?view=record-border', {}, { deviceScaleFactor: 2 });
    await page.waitForSelector('.recording-region-border');
    const look = await page.evaluate(() => {
      const border = getComputedStyle(document.querySelector('.recording-region-border')!);
      return {
        width: (document.querySelector('.recording-region-border') as HTMLElement).style.borderWidth,
        color: border.borderTopColor,
        html: getComputedStyle(document.documentElement).backgroundColor,
        events: border.pointerEvents,
      };
    });
    expect(look).toEqual({ width: '1.5px', color: 'rgb(158, 233, 196)', html: 'rgba(0, 0, 0, 0)', events: 'none' });
  });
});
