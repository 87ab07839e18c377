import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { called, names, usePages } from './harness';

const pages = usePages();

const PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const record = {
  id: 'abc',
  path: '/home/u/captures/abc.png',
  thumbnailPath: '/home/u/captures/abc-preview.png',
  width: 800,
  height: 600,
  createdAt: 1,
};
const preview = { width: 288, height: 196 };
const text = (page: Page, selector: string) => page.textContent(selector);

describe('preview', () => {
  it('shows the thumbnail, drags the file out, then copies and closes', async () => {
    const page = await pages.open(
      '?view=preview&id=abc',
      { answers: { get_capture: { record, dataUrl: PIXEL } } },
      {
        viewport: preview,
      },
    );
    await called(page, 'preview_ready');
    expect(await called(page, 'get_capture')).toEqual([{ id: 'abc', thumbnail: true }]);
    expect(await page.getAttribute('.preview-image img', 'src')).toBe(PIXEL);

    const prevented = await page.evaluate(() => {
      const event = new DragEvent('dragstart', { bubbles: true, cancelable: true });
      document.querySelector('.preview-image')!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    expect(await page.evaluate(() => window.__drags)).toEqual([{ paths: [record.path], icon: record.thumbnailPath }]);

    await page.click('text=Copy');
    await called(page, 'dismiss_preview');
    expect((await names(page)).slice(-2)).toEqual(['copy_capture', 'dismiss_preview']);
    expect(await text(page, '.preview footer span')).toBe('Copied to clipboard');
    expect(await text(page, '.preview-actions')).toContain('Copied');
  });

  it('shows a failed load and a failed copy, each until clicked away', async () => {
    const page = await pages.open(
      '?view=preview',
      { answers: { get_capture: { reject: 'Invalid capture ID' }, copy_capture: { reject: 'Clipboard is busy' } } },
      { viewport: preview },
    );
    // The window is still shown, with the failure.
    await called(page, 'preview_ready');
    expect(await called(page, 'get_capture')).toEqual([{ id: '', thumbnail: true }]);
    expect(await text(page, '.preview-error')).toBe('Invalid capture ID');
    await page.click('.preview-error');
    expect(await page.$('.preview-error')).toBeNull();

    await page.click('text=Copy');
    await page.waitForSelector('.preview-error');
    expect(await text(page, '.preview-error')).toBe('Clipboard is busy');
    expect(await text(page, '.preview footer span')).toBe('Hold & drag to share');
    expect(await page.isEnabled('text=Copy')).toBe(true);
    expect(await names(page)).not.toContain('dismiss_preview');
  });
});

describe('capture countdown', () => {
  it('shows the state from the back end and cancels its generation', async () => {
    const state = { generation: 4, mode: 'repeat-region', remainingSeconds: 5 };
    const page = await pages.open(
      '?view=countdown',
      { answers: { delayed_capture_state: state } },
      {
        viewport: { width: 220, height: 116 },
      },
    );
    await expect.poll(() => text(page, '.countdown-top span')).toBe('CAPTURING REPEAT-REGION');
    expect(await text(page, '.countdown-main strong')).toBe('5');
    await page.evaluate((tick) => window.__fire('countdown-tick', tick), { ...state, remainingSeconds: 4 });
    await expect.poll(() => text(page, '.countdown-main strong')).toBe('4');
    await page.keyboard.press('Escape');
    await page.click('button[aria-label="Cancel delayed capture"]');
    expect(await called(page, 'cancel_delayed_capture', 2)).toEqual([{ generation: 4 }, { generation: 4 }]);
  });

  it('sends nothing before any state is known', async () => {
    const page = await pages.open('?view=countdown', {}, { viewport: { width: 220, height: 116 } });
    await called(page, 'delayed_capture_state');
    expect(await text(page, '.countdown-top span')).toBe('CAPTURING SCREEN');
    expect(await text(page, '.countdown-main strong')).toBe('…');
    await page.keyboard.press('Escape');
    await page.click('button[aria-label="Cancel delayed capture"]');
    expect(await names(page)).not.toContain('cancel_delayed_capture');
  });
});

describe('scroll control', () => {
  const status = (frames: number) => ({ frames, width: 800, height: 600 * frames, addedPixels: 0, wholeSource: false });
  const enabled = (page: Page) =>
    page.$$eval('.scroll-control-actions button', (buttons) => buttons.map((b) => !(b as HTMLButtonElement).disabled));

  it('adds frames and shows the count; Finish waits for a status', async () => {
    const page = await pages.open(
      '?view=scroll',
      { answers: { scroll_add_frame: status(1) } },
      {
        viewport: { width: 320, height: 190 },
      },
    );
    await called(page, 'scroll_capture_status');
    expect(await enabled(page)).toEqual([true, false, true]);
    await page.click('text=Add frame');
    await expect.poll(() => text(page, '.scroll-control-count')).toBe('1 frame · 800 × 600 px');
    expect(await enabled(page)).toEqual([true, true, true]);
  });

  it('fits a three-line error and every button into its 320 × 190 window', async () => {
    const failure =
      'Could not read the selected area: the display changed while the frame was being grabbed, so nothing was added. Try again.';
    const page = await pages.open(
      '?view=scroll',
      { answers: { scroll_capture_status: status(2), scroll_add_frame: { reject: failure } } },
      { viewport: { width: 320, height: 190 } },
    );
    await expect.poll(() => text(page, '.scroll-control-count')).toBe('2 frames · 800 × 1200 px');
    await page.click('text=Add frame');
    await expect.poll(() => text(page, '.scroll-control-error')).toBe(failure);
    const layout = await page.evaluate(() => {
      const error = document.querySelector('.scroll-control-error')!;
      const lineHeight = parseFloat(getComputedStyle(error).lineHeight);
      return {
        lines: Math.round(error.scrollHeight / lineHeight),
        hidden: error.scrollHeight - error.clientHeight,
        cut: [...document.querySelectorAll('.scroll-control-actions button')].filter(
          (b) => b.getBoundingClientRect().bottom > window.innerHeight,
        ).length,
      };
    });
    expect(layout).toEqual({ lines: 3, hidden: 0, cut: 0 });
  });

  it('shows failures verbatim and stays disabled after Finish until the next capture', async () => {
    const page = await pages.open(
      '?view=scroll',
      {
        answers: {
          scroll_capture_status: status(2),
          scroll_add_frame: { reject: 'The selected area has not moved. Scroll it, then add a frame.' },
        },
      },
      { viewport: { width: 320, height: 190 } },
    );
    await expect.poll(() => text(page, '.scroll-control-count')).toBe('2 frames · 800 × 1200 px');
    await page.click('text=Add frame');
    await expect
      .poll(() => text(page, '.scroll-control-error'))
      .toBe('The selected area has not moved. Scroll it, then add a frame.');
    expect(await text(page, '.scroll-control-count')).toBe('2 frames · 800 × 1200 px');
    expect(await enabled(page)).toEqual([true, true, true]);

    await page.click('text=Finish');
    await called(page, 'scroll_finish');
    expect(await enabled(page)).toEqual([false, false, false]);
    await page.keyboard.press('Escape');
    expect(await names(page)).not.toContain('scroll_cancel');

    await page.evaluate((s) => window.__fire('scroll-status', s), status(1));
    await expect.poll(() => enabled(page)).toEqual([true, true, true]);
    expect(await page.$('.scroll-control-error')).toBeNull();
    await page.keyboard.press('Escape');
    expect(await called(page, 'scroll_cancel')).toEqual([{}]);
  });
});
