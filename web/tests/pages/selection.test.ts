import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { called, names, usePages } from './harness';

const pages = usePages();
// A small display keeps the software-painted overlay quick; the first test uses a full HD one.
const frame = { width: 800, height: 450, generation: 7 };

async function openSelection(answers: Record<string, unknown> = {}, size = frame): Promise<Page> {
  const page = await pages.open(
    '?view=selection',
    { label: 'selection', frame: { ...frame, ...size }, answers },
    { viewport: { width: size.width, height: size.height } },
  );
  await called(page, 'selection_ready');
  return page;
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 4 });
  await page.mouse.up();
}

const instruction = (page: Page) => page.textContent('.selection-instruction');

describe('selection overlay', () => {
  it('draws the frozen screen, reports it ready and finishes a dragged region', async () => {
    const page = await openSelection({}, { ...frame, width: 1920, height: 1080 });
    expect(await called(page, 'selection_ready')).toEqual([{ generation: 7 }]);
    const drawn = await page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('.selection-canvas')!;
      return [canvas.width, canvas.height, ...canvas.getContext('2d')!.getImageData(300, 20, 1, 1).data];
    });
    expect(drawn).toEqual([1920, 1080, 300 & 255, 20, 7, 255]);

    // A click and a one-pixel drag select nothing.
    await page.mouse.click(50, 600);
    await drag(page, [50, 600], [51, 700]);
    expect(await names(page)).not.toContain('finish_region');

    await drag(page, [100, 200], [500, 450]);
    expect(await called(page, 'finish_region')).toEqual([{ x: 100, y: 200, width: 400, height: 250, generation: 7 }]);
  });

  it('cancels with Escape, and resets on "selection-reset"', async () => {
    const page = await openSelection();
    await page.keyboard.press('Escape');
    expect(await called(page, 'cancel_region')).toEqual([{ generation: 7 }]);
    await page.evaluate(() => window.__fire('selection-reset'));
    await expect.poll(() => page.evaluate(() => document.querySelector('.selection-shade') !== null)).toBe(true);
    // Nothing is loaded any more: no further cancel.
    await page.keyboard.press('Escape');
    expect(await called(page, 'cancel_region')).toHaveLength(1);
  });

  const canvasState = (page: Page) =>
    page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('.selection-canvas')!;
      return [canvas.width, canvas.height, ...canvas.getContext('2d')!.getImageData(300, 20, 1, 1).data];
    });

  it('prepares canvas and buffer at start-up and keeps both between presses', async () => {
    const page = await pages.open(
      '?view=selection',
      { label: 'selection', frame, answers: { noFrame: true, prepare_selection: { width: 800, height: 450 } } },
      { viewport: { width: 800, height: 450 } },
    );
    await called(page, 'prepare_selection');
    await expect.poll(() => canvasState(page).then((state) => state.slice(0, 2))).toEqual([800, 450]);
    // Drawn first: the window then renders the prepared canvas once, unseen.
    await called(page, 'warm_selection');
    expect(await names(page)).not.toContain('selection_ready');

    for (const press of [1, 2]) {
      await page.evaluate(() => {
        window.__answers.noFrame = false;
        window.__fire('selection-capture', 7);
      });
      await called(page, 'selection_ready', press);
      // The frame went into the buffer prepared (or handed back) before.
      expect(await page.evaluate(() => window.__reusedBuffers)).toBe(press);
      expect(await canvasState(page)).toEqual([800, 450, 300 & 255, 20, 7, 255]);
      await page.keyboard.press('Escape');
      await called(page, 'cancel_region', press);
      await page.evaluate(() => {
        window.__answers.noFrame = true;
        window.__fire('selection-reset');
      });
      await expect.poll(() => page.evaluate(() => document.querySelector('.selection-shade') !== null)).toBe(true);
    }
  });

  it('a press that comes before the preparation has answered keeps its own screen', async () => {
    const page = await pages.open(
      '?view=selection',
      { label: 'selection', frame, answers: { prepare_selection: { width: 1920, height: 1080 } } },
      { viewport: { width: 800, height: 450 } },
    );
    await called(page, 'selection_ready');
    await called(page, 'prepare_selection');
    await page.waitForTimeout(100);
    expect(await canvasState(page)).toEqual([800, 450, 300 & 255, 20, 7, 255]);
    // Readied (again) once that press is over.
    const warmed = (await names(page)).filter((name) => name === 'warm_selection').length;
    await page.evaluate(() => window.__fire('selection-reset'));
    await called(page, 'warm_selection', warmed + 1);
  });

  it('shows a refused region and lets the user try again', async () => {
    const page = await openSelection({ finish_region: { reject: 'This capture has already ended' } });
    await drag(page, [10, 10], [40, 40]);
    await expect.poll(() => instruction(page)).toBe('This capture has already ended');
    await drag(page, [10, 10], [30, 50]);
    expect(await called(page, 'finish_region', 2)).toHaveLength(2);
  });

  it('refuses a buffer of the wrong length: cancels and reports', async () => {
    const page = await pages.open(
      '?view=selection',
      { frame: { ...frame, width: 4, height: 2, badLength: true } },
      { viewport: { width: 800, height: 450 } },
    );
    expect(await called(page, 'cancel_region')).toEqual([{ generation: null }]);
    await page.waitForFunction(() => window.__emitted.length > 0);
    expect(await page.evaluate(() => window.__emitted)).toEqual([
      { event: 'capture-error', payload: 'Invalid capture pixels' },
    ]);
    expect(await names(page)).not.toContain('selection_ready');
  });

  it('adjusts a region in precision mode with arrows and fields', async () => {
    const page = await openSelection();
    await page.click('button[aria-label="Precision selection"]');
    await drag(page, [100, 100], [300, 200]);
    await expect.poll(() => instruction(page)).toBe('Adjust bounds, then press Enter');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('ArrowDown');
    expect(await page.inputValue('input[aria-label="Region x"]')).toBe('110');
    expect(await page.inputValue('input[aria-label="Region y"]')).toBe('101');

    // A typed x past the edge is fitted; arrows in a field leave the region alone.
    await page.fill('input[aria-label="Region x"]', '5000');
    await page.press('input[aria-label="Region x"]', 'Tab');
    expect(await page.inputValue('input[aria-label="Region x"]')).toBe('799');
    expect(await page.inputValue('input[aria-label="Region width"]')).toBe('1');
    await page.keyboard.press('Enter'); // in a field: the field's own key
    await page.fill('input[aria-label="Region x"]', '40');
    await page.press('input[aria-label="Region x"]', 'Tab');
    await page.fill('input[aria-label="Region width"]', '250');
    await page.press('input[aria-label="Region width"]', 'Tab');
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press('Enter');
    expect(await called(page, 'finish_region')).toEqual([{ x: 40, y: 101, width: 250, height: 100, generation: 7 }]);
  });

  it('captures a window chosen from the picker instead', async () => {
    const page = await openSelection({
      capture_sources: [
        { id: 11, name: 'Editor — notes.txt', kind: 'window' },
        { id: 1, name: 'Display 1', kind: 'screen' },
        { id: 12, name: '<b>Terminal</b>', kind: 'window' },
      ],
    });
    await page.click('text=Window');
    await page.waitForSelector('.selection-source');
    expect(await page.$$eval('.selection-source', (buttons) => buttons.map((b) => b.textContent))).toEqual([
      'Editor — notes.txt',
      '<b>Terminal</b>',
    ]);
    expect(await instruction(page)).toBe('Choose an application window below');
    await page.click('text=<b>Terminal</b>');
    await called(page, 'begin_capture');
    const sequence = (await page.evaluate(() => window.__calls)).slice(-2);
    expect(sequence).toEqual([
      { name: 'cancel_region', args: { generation: 7 } },
      { name: 'begin_capture', args: { mode: 'window', sourceId: 12, delaySeconds: 0 } },
    ]);
  });

  it('Escape with the recorder open closes only the recorder', async () => {
    const page = await openSelection();
    await page.click('text=Record');
    await page.waitForSelector('[aria-label="Record screen"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[aria-label="Record screen"]', { state: 'detached' });
    expect(await names(page)).not.toContain('cancel_region');
  });
});
