// The main window around the editor core: start-up, Recents, output actions,
// the save dialog, events and layout.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { called, calls, names, notedFocus, usePages, watchFocus, webKitShiftTab } from './harness';
import { captureAnswer } from './png';
import type { ProjectDocument } from '../../src/editor/model/project';

const A = 'aaaaaaaa-0000-4000-8000-000000000001';
const B = 'bbbbbbbb-0000-4000-8000-000000000002';
const X = 'cccccccc-0000-4000-8000-000000000003';
const R = 'dddddddd-0000-4000-8000-000000000004';
const OUT = 'eeeeeeee-0000-4000-8000-000000000005';

const harness = usePages();

const record = (id: string, width: number, height: number, createdAt: number) => ({
  ...captureAnswer(id, width, height).record,
  createdAt,
});
const recording = (id: string, createdAt: number, durationSeconds: number | null) => ({
  id,
  path: `/rec/${id}.gif`,
  thumbnailPath: `/rec/${id}.png`,
  format: 'gif',
  durationSeconds,
  width: 640,
  height: 360,
  createdAt,
});

const captures = () => ({
  get_capture: {
    byArg: 'id',
    values: {
      [A]: captureAnswer(A, 800, 600),
      [B]: captureAnswer(B, 400, 300),
      [X]: captureAnswer(X, 800, 600),
      [OUT]: captureAnswer(OUT, 800, 600),
    },
  },
  list_captures: [record(B, 400, 300, 2000), record(A, 800, 600, 1000)],
  list_recent_recordings: [],
  load_project: null,
  save_edit: record(OUT, 800, 600, 3000),
});

async function open(answers: Record<string, unknown> = {}, viewport = { width: 1920, height: 1080 }): Promise<Page> {
  const page = await harness.open('', { label: 'main', answers: { ...captures(), ...answers } }, { viewport });
  await page.locator('.editor-header').waitFor();
  return page;
}

async function openWith(id: string, answers: Record<string, unknown> = {}) {
  const page = await open({ selected_capture: id, ...answers });
  await page.locator('canvas').waitFor();
  return page;
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  const box = (await page.locator('canvas').boundingBox())!;
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 3 });
  await page.mouse.up();
}

const tool = (page: Page, label: string) => page.locator('.annotation-tools button', { hasText: label }).click();
const status = (page: Page) => page.locator('.editor-status').textContent();

describe('start-up and Recents', () => {
  it(
    'shows the warning, opens the selected capture and pending settings, lists both kinds',
    { timeout: 60000 },
    async () => {
      const page = await openWith(A, {
        startup_warning: 'Ctrl + Alt + S is taken by another program',
        take_pending_settings: true,
        get_preferences: {
          regionShortcut: 'Ctrl+Shift+P',
          saveDirectory: null,
          launchAtLogin: false,
          showPreviews: true,
          retentionDays: null,
          captureDelaySeconds: 5,
        },
        region_shortcut: 'Ctrl + Shift + P',
        list_recent_recordings: [recording(R, 5000, null)],
      });
      expect(await page.locator('.notice.error').textContent()).toContain('Ctrl + Alt + S is taken by another program');
      // Pending settings open the dialog; closing it gives the editor its keys back.
      await page.locator('.settings-panel').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.settings-panel').waitFor({ state: 'detached' });
      expect(await page.locator('.recents-count').textContent()).toBe('3');
      await page.waitForFunction(() =>
        document.querySelector('.new-capture')?.getAttribute('title')?.includes('Shift'),
      );
      expect(await page.getAttribute('.new-capture', 'title')).toBe('New region capture (Ctrl + Shift + P)');
      expect(await names(page)).toEqual(
        expect.arrayContaining([
          'get_preferences',
          'list_captures',
          'list_recent_recordings',
          'startup_warning',
          'take_pending_settings',
        ]),
      );

      await page.click('.recents-toggle:has-text("Recents")');
      const items = page.locator('.history-item');
      await expect.poll(() => items.count()).toBe(3);
      // A recording is newest here: no capture is "Latest capture"; its unknown length is left out.
      expect(await items.nth(0).textContent()).toMatch(/^GIF recording\d\d:\d\d$/);
      expect(await items.nth(1).textContent()).toContain('Screenshot');
      expect(await page.locator('.history-item strong', { hasText: 'Latest capture' }).count()).toBe(0);
      expect(await page.getAttribute('.history-item img[alt="Recording thumbnail"]', 'src')).toBe(
        `brindlemoor-file://localhost/rec/${R}.png`,
      );
      expect(await page.locator('.history-item.selected').textContent()).toContain('800 × 600');

      // Removing a recording from Recents refreshes the list.
      await page.click('[aria-label="Remove recording from recents"]');
      expect(await called(page, 'remove_recent_recording')).toEqual([{ id: R }]);
      await expect.poll(async () => (await names(page)).filter((n) => n === 'list_recent_recordings').length).toBe(2);

      // The delay chosen in the menu goes with the next capture.
      await page.click('.capture-menu-toggle');
      await page.selectOption('[aria-label="Capture delay"]', '3');
      await page.click('.capture-menu >> text=Region');
      expect(await called(page, 'begin_capture')).toEqual([{ mode: 'region', sourceId: null, delaySeconds: 3 }]);
      expect(await page.locator('.capture-menu').count()).toBe(0);
    },
  );

  it('picks a display from the source picker; Escape and the backdrop close it', async () => {
    const page = await open({
      capture_sources: [
        { id: 7, name: 'Left display', kind: 'screen' },
        { id: 9, name: 'Right display', kind: 'screen' },
        { id: 11, name: 'Terminal', kind: 'window' },
      ],
    });
    await page.click('.capture-menu-toggle');
    await page.click('.capture-menu >> text=Window');
    await page.locator('.source-item').first().waitFor();
    expect(await page.locator('.source-picker h2').textContent()).toBe('Choose a window');
    expect(await page.locator('.source-item').allTextContents()).toEqual(['Terminal']);
    await page.keyboard.press('Escape');
    expect(await page.locator('.source-picker').count()).toBe(0);

    await page.click('.capture-menu-toggle');
    await page.click('.capture-menu >> text=Full screen');
    await page.locator('.source-item').first().waitFor();
    expect(await page.locator('.source-item').allTextContents()).toEqual(['Left display', 'Right display']);
    await page.mouse.click(5, 500);
    expect(await page.locator('.source-picker').count()).toBe(0);

    await page.click('.capture-menu-toggle');
    await page.click('.capture-menu >> text=Full screen');
    await page.click('.source-item >> text=Right display');
    expect(await called(page, 'begin_capture')).toEqual([{ mode: 'screen', sourceId: 9, delaySeconds: 0 }]);
    expect(await page.locator('.source-picker').count()).toBe(0);
  });
});

describe('output actions', () => {
  it('reopens a saved edit on its base, reuses it unchanged, stores a changed one once', async () => {
    const project = {
      version: 1,
      sourceId: A,
      annotations: [
        {
          id: '11111111-1111-4111-8111-111111111111',
          tool: 'rectangle',
          start: { x: 10, y: 10 },
          end: { x: 60, y: 60 },
          color: '#ff6969',
          width: 4,
          text: '',
          fontSize: 28,
          opacity: 0.3,
          points: [{ x: 10, y: 10 }],
        },
      ],
      crop: null,
      outputSize: null,
    };
    const page = await openWith(X, { load_project: { byArg: 'id', values: { [X]: project }, otherwise: null } });
    await expect.poll(() => status(page)).toBe('Editable project restored');
    expect(await called(page, 'get_capture')).toEqual(
      expect.arrayContaining([{ id: A, thumbnail: false, pixels: true }]),
    );

    await page.click('.copy-button');
    expect(await called(page, 'copy_capture')).toEqual([{ id: X }]);
    expect(await names(page)).not.toContain('save_edit');
    expect(await called(page, 'dismiss_preview')).toEqual([{ id: X }]);
    await expect.poll(() => status(page)).toBe('Image copied to clipboard');

    await tool(page, 'Arrow');
    await drag(page, [100, 100], [300, 200]);
    await expect.poll(() => page.locator('.unsaved').count()).toBe(1);
    await page.click('.copy-button');
    await called(page, 'copy_capture', 2);
    await page.keyboard.press('Control+c');
    await called(page, 'copy_capture', 3);
    const all = await calls(page);
    expect(all.filter((c) => c.name === 'save_edit')).toHaveLength(1);
    expect(all.filter((c) => c.name === 'copy_capture').map((c) => c.args.id)).toEqual([X, OUT, OUT]);
    const saved = all.find((c) => c.name === 'save_edit')!.args as { project: { sourceId: string } };
    expect(saved.project.sourceId).toBe(A);
    // The copy closes the new capture's preview at once: none is opened.
    expect(saved).toMatchObject({ width: 800, height: 600, dataBytes: 800 * 600 * 4, preview: false });
    expect(await page.locator('.unsaved').count()).toBe(0);
  });

  it('shows in the crop fields, as they are typed, the crop that will apply', async () => {
    const page = await openWith(A);
    await tool(page, 'Crop');
    const field = (label: string) => page.locator(`[aria-label="${label}"]`);
    const fields = () => Promise.all(['X', 'Y', 'Width', 'Height'].map((label) => field(label).inputValue()));
    // The image is 800 × 600: a larger size is shortened while typing, and a
    // left edge moved right shortens the width with it.
    await field('Width').fill('');
    await field('Width').pressSequentially('1200');
    await field('Height').fill('');
    await field('Height').pressSequentially('800');
    expect(await fields()).toEqual(['0', '0', '800', '600']);
    await field('X').fill('');
    await field('X').pressSequentially('700');
    expect(await fields()).toEqual(['700', '0', '100', '600']);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('X');
    await page.keyboard.press('Enter');
    await page.click('.apply-crop');
    await expect.poll(() => page.locator('.capture-info').textContent()).toContain('100 × 600');
  });

  it('stores a cropped and scaled output at its output size', async () => {
    const page = await openWith(A);
    await tool(page, 'Crop');
    await page.fill('[aria-label="Width"]', '400');
    await page.keyboard.press('Enter');
    await page.fill('[aria-label="Output width"]', '200');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+c');
    await expect.poll(() => status(page)).toBe('Apply or cancel the crop first');
    await page.click('.apply-crop');
    await expect.poll(() => status(page)).toBe('Crop applied');
    expect(await page.locator('.capture-info').textContent()).toContain('200 × 300');
    await page.click('.copy-button');
    const [saved] = await called(page, 'save_edit');
    expect(saved).toMatchObject({ width: 200, height: 300, dataBytes: 200 * 300 * 4 });
  });

  it('keeps the controls locked through a "captures-changed" mid-save, and ignores "edit-capture" meanwhile', async () => {
    const page = await openWith(A);
    await tool(page, 'Rectangle');
    await drag(page, [50, 50], [150, 150]);
    await page.evaluate(() => window.__hold('save_edit'));
    await page.click('.copy-button');
    await called(page, 'save_edit');
    await page.evaluate((id) => {
      window.__fire('captures-changed', id);
      window.__fire('edit-capture', id);
    }, OUT);
    await page.waitForTimeout(200);
    expect(await page.isDisabled('.copy-button')).toBe(true);
    expect(await page.isDisabled('.annotation-tools button >> nth=0')).toBe(true);
    expect(await status(page)).toBe('Working…');
    await page.evaluate(() => window.__release('save_edit'));
    await expect.poll(() => status(page)).toBe('Image copied to clipboard');
    expect(await page.isDisabled('.copy-button')).toBe(false);
    expect((await calls(page)).filter((c) => c.name === 'load_project').map((c) => c.args.id)).toEqual([A]);
  });
});

describe('opening a capture', () => {
  it('looks busy only once slow; until then the controls its look disables ignore clicks', async () => {
    const page = await openWith(A);
    await page.evaluate(() => window.__hold('get_capture'));
    // All in one task of the page: no timer can run in between.
    const early = await page.evaluate(async (id) => {
      window.__fire('edit-capture', id);
      for (let i = 0; i < 5; i++) await null;
      const rectangle = [...document.querySelectorAll<HTMLButtonElement>('.annotation-tools button')].find(
        (b) => b.title === 'Rectangle',
      )!;
      rectangle.click();
      for (let i = 0; i < 5; i++) await null;
      return {
        status: document.querySelector('.editor-status')?.textContent,
        disabled: rectangle.disabled,
        pressed: rectangle.getAttribute('aria-pressed'),
      };
    }, B);
    expect(early).toEqual({ status: expect.not.stringContaining('Working'), disabled: false, pressed: 'false' });
    await expect.poll(() => status(page)).toBe('Working…');
    expect(await page.isDisabled('.annotation-tools button >> nth=0')).toBe(true);
    await page.evaluate(() => window.__release('get_capture'));
    await expect.poll(() => page.isDisabled('.annotation-tools button >> nth=0')).toBe(false);
    expect(await status(page)).not.toBe('Working…');
    await tool(page, 'Rectangle');
    expect(await page.getAttribute('.annotation-tools button[title="Rectangle"]', 'aria-pressed')).toBe('true');
  });
});

describe('save image dialog', () => {
  it('traps focus, replaces an existing file, estimates JPEG only while chosen, stays locked while saving', async () => {
    const page = await openWith(A, {
      choose_capture_destination: '/home/u/Pictures/shot.jpg',
      export_capture_to: { reject: 'A file already exists at that location. Replace it or choose another name.' },
      estimate_jpeg: 52_000,
    });
    await page.click('.save-button');
    await page.locator('.save-dialog').waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close save dialog');
    await page.keyboard.press('Shift+Tab');
    // Save is disabled without a location: the last enabled control is Cancel.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close save dialog');
    await webKitShiftTab(page);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await page.focus('[aria-label="Close save dialog"]');

    expect(await page.locator('.save-quality').count()).toBe(0);
    // Every text the estimate line shows, in order: on a busy machine the
    // estimate may be done before the test could look at the line.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { estimateTexts: string[] }).estimateTexts = seen;
      new MutationObserver(() => {
        const text = document.querySelector('.save-quality small')?.textContent;
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.selectOption('[aria-label="Image format"]', 'jpg');
    await page.waitForFunction(() =>
      document.querySelector('.save-quality small')?.textContent?.startsWith('Estimated size: '),
    );
    expect(await page.evaluate(() => (window as unknown as { estimateTexts: string[] }).estimateTexts[0])).toBe(
      'Estimating size…',
    );
    expect(await page.locator('.save-quality small').textContent()).toMatch(
      /^Estimated size: \d+ KB · final size may vary\. Transparent areas become white\.$/,
    );

    await page.click('.save-location button');
    await expect.poll(() => page.inputValue('#save-location')).toBe('/home/u/Pictures/shot.jpg');
    await page.click('.save-dialog footer .primary');
    await page.locator('.save-error').waitFor();
    expect(await page.locator('.save-dialog footer .primary').textContent()).toBe('Replace existing file');
    // A quality change keeps the error; the replace sends overwrite.
    await page.fill('[aria-label="JPEG quality"]', '50');
    expect(await page.locator('.save-dialog footer .primary').textContent()).toBe('Replace existing file');
    await page.evaluate(() => {
      window.__answers.export_capture_to = '/home/u/Pictures/shot.jpg';
      window.__hold('export_capture_to');
    });
    await page.click('.save-dialog footer .primary');
    await page.waitForFunction(() => document.querySelector('.save-dialog footer .primary')?.textContent === 'Saving…');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 500);
    expect(await page.locator('.save-dialog').count()).toBe(1);
    await watchFocus(page, '.save-dialog');
    await page.evaluate(() => window.__release('export_capture_to'));
    expect(await notedFocus(page)).toBe('Save image');
    expect((await called(page, 'export_capture_to', 2)).at(-1)).toEqual({
      id: A,
      path: '/home/u/Pictures/shot.jpg',
      format: 'jpg',
      quality: 50,
      overwrite: true,
    });
    await expect.poll(() => status(page)).toBe('JPEG saved');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('save-button');

    // Reopened: JPEG kept, the location empty, Save disabled; Escape closes.
    await page.click('.save-button');
    expect(await page.inputValue('[aria-label="Image format"]')).toBe('jpg');
    expect(await page.inputValue('#save-location')).toBe('');
    expect(await page.isDisabled('.save-dialog footer .primary')).toBe(true);
    await page.click('text=Copy file path');
    expect(await called(page, 'copy_capture_path')).toEqual([{ id: A }]);
    await expect.poll(() => status(page)).toBe('Image file path copied');
  });

  it("estimates with the export's own encoder: the output's pixels at the quality; a failed or empty answer is none", async () => {
    const page = await openWith(A, {
      estimate_jpeg: {
        byArg: 'quality',
        values: { 90: 52_000, 60: 2_000_000, 40: { reject: 'Not enough memory' } },
        otherwise: 0,
      },
    });
    const note = () => page.locator('.save-quality small').textContent();
    const shown = (text: string) =>
      expect.poll(note).toBe(`Estimated size: ${text} · final size may vary. Transparent areas become white.`);
    await page.click('.save-button');
    await page.selectOption('[aria-label="Image format"]', 'jpg');
    await shown('51 KB');
    expect(await called(page, 'estimate_jpeg')).toEqual([
      { width: 800, height: 600, quality: 90, dataBytes: 800 * 600 * 4 },
    ]);
    // the quality, then the calls so far
    for (const [quality, count] of [
      [40, 2],
      [30, 3],
    ] as const) {
      await page.fill('[aria-label="JPEG quality"]', String(quality));
      expect((await called(page, 'estimate_jpeg', count)).at(-1)).toEqual({
        width: 800,
        height: 600,
        quality,
        dataBytes: 800 * 600 * 4,
      });
      await page.waitForTimeout(100);
      expect(await note()).toBe('Estimating size…');
    }
    await page.fill('[aria-label="JPEG quality"]', '60');
    await shown('1.9 MB');
  });

  it('a JPEG export sends the pixels the estimate rendered for the document as it is, without rendering it again', async () => {
    const page = await openWith(A, {
      choose_capture_destination: '/home/u/Pictures/shot.jpg',
      export_capture_to: '/home/u/Pictures/shot.jpg',
      estimate_jpeg: 52_000,
    });
    await page.evaluate(() => {
      const read = CanvasRenderingContext2D.prototype.getImageData;
      (window as unknown as { __reads: number }).__reads = 0;
      CanvasRenderingContext2D.prototype.getImageData = function (...args: Parameters<typeof read>) {
        (window as unknown as { __reads: number }).__reads++;
        return read.apply(this, args);
      };
    });
    const reads = () => page.evaluate(() => (window as unknown as { __reads: number }).__reads);
    // the first point of the change, then the dialog openings (each estimates once) and exports so far
    for (const [from, count] of [
      [50, 1],
      [200, 2],
    ] as const) {
      await tool(page, 'Rectangle');
      await drag(page, [from, from], [from + 100, from + 60]);
      await page.click('.save-button');
      await page.selectOption('[aria-label="Image format"]', 'jpg');
      await called(page, 'estimate_jpeg', count);
      const before = await reads();
      await page.click('.save-location button');
      await expect.poll(() => page.inputValue('#save-location')).toBe('/home/u/Pictures/shot.jpg');
      await page.click('.save-dialog footer .primary');
      await expect.poll(() => status(page)).toBe('JPEG saved');
      expect((await called(page, 'save_edit', count)).at(-1)).toMatchObject({
        width: 800,
        height: 600,
        jpegQuality: 90,
        dataBytes: 800 * 600 * 4,
      });
      expect(await reads()).toBe(before);
    }
  });

  // A JPEG export's quality goes with the edit, so the back end encodes it from the pixels it is given.
  // The new capture's preview opens (as a new capture's, so the preference holds) only once the
  // export has ended, whatever its result: its page would load beside the export.
  it.each([
    ['png', null, 'PNG saved', undefined],
    ['jpg', null, 'JPEG saved', 90],
    ['jpg', 'No space left on device', '', 90],
  ] as const)(
    'saves a changed document as a new capture, exports that, then opens its preview (%s, failing: %s)',
    async (format, failure, notice, jpegQuality) => {
      const path = `/home/u/Pictures/shot.${format}`;
      const page = await openWith(A, {
        choose_capture_destination: path,
        export_capture_to: failure ? { reject: failure } : path,
      });
      await tool(page, 'Rectangle');
      await drag(page, [50, 50], [150, 150]);
      await page.click('.save-button');
      await page.selectOption('[aria-label="Image format"]', format);
      await page.click('.save-location button');
      await expect.poll(() => page.inputValue('#save-location')).toBe(path);
      await page.evaluate(() => window.__hold('export_capture_to'));
      await page.click('.save-dialog footer .primary');
      await called(page, 'export_capture_to');
      await page.waitForTimeout(100);
      expect(await names(page)).not.toContain('reshow_preview');
      await page.evaluate(() => window.__release('export_capture_to'));
      expect(await called(page, 'reshow_preview')).toEqual([{ id: OUT, force: false }]);
      if (failure) expect(await page.locator('.save-error').textContent()).toBe(failure);
      else await expect.poll(() => status(page)).toBe(notice);
      const [saved] = await called(page, 'save_edit');
      expect(saved).toMatchObject({ width: 800, height: 600, preview: false });
      expect((saved as { jpegQuality?: number }).jpegQuality).toBe(jpegQuality);
      expect((await called(page, 'export_capture_to')).map((c) => [c.id, c.format, c.quality])).toEqual([
        [OUT, format, 90],
      ]);
    },
  );
});

describe('dropping a Recents capture', () => {
  async function dragEntry(page: Page, index: number, to: { x: number; y: number }, steps = 4) {
    const box = (await page.locator('.history-item').nth(index).boundingBox())!;
    const from = { x: box.x + box.width / 2, y: box.y + 30 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps });
    return from;
  }

  it('opens on a small move, is ignored over the sidebar, adds the capture to the scene', async () => {
    const page = await open();
    await page.click('.recents-toggle:has-text("Recents")');
    await page.locator('.history-item').nth(1).waitFor();
    // No capture loaded: a drop on the editor panel opens the capture.
    await dragEntry(page, 1, { x: 1000, y: 500 });
    expect(await page.locator('.capture-drop-hint').textContent()).toBe('Drop to open capture');
    await page.mouse.up();
    await page.locator('canvas').waitFor();
    expect(await page.evaluate(() => document.querySelector('canvas')?.width)).toBe(800);

    // Released over the sidebar itself: nothing.
    const from = await dragEntry(page, 0, { x: 100, y: 700 });
    expect(await page.locator('.recent-drag-ghost').textContent()).toBe('Add capture');
    expect(await page.locator('.capture-drop-hint').count()).toBe(0);
    await page.mouse.up();
    await page.waitForTimeout(150);
    expect(await names(page)).not.toContain('save_project');

    // Moved by 4 px: a click that opens B.
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 4, from.y);
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('canvas')?.width === 400);

    // Dragged onto the canvas of B: A is added beside it, and the scene grows.
    const canvas = (await page.locator('canvas').boundingBox())!;
    await dragEntry(page, 1, { x: canvas.x + 300, y: canvas.y + 200 });
    expect(await page.locator('.capture-drop-hint').textContent()).toBe('Drop to add to this image');
    await page.mouse.up();
    await expect.poll(() => status(page)).toBe('Capture added. Drag to move; use the corner to resize.');
    expect(await page.locator('.capture-info').textContent()).toContain('1100 × 800');
    const [saved] = (await called(page, 'save_project')).slice(-1) as { project: ProjectDocument }[];
    expect(saved!.project.annotations.at(-1)).toMatchObject({ tool: 'image', imageId: A, start: { x: 300, y: 200 } });
  });
});

describe('events', () => {
  it('forgets the capture that retention removed and says why', async () => {
    const page = await openWith(B);
    await page.evaluate(() => {
      window.__answers.load_project = { reject: 'No such file or directory (os error 2)' };
      window.__fire('captures-changed', 'retention');
    });
    await page.locator('.empty-workspace').waitFor();
    expect(await page.locator('.notice.error').textContent()).toContain('No such file or directory (os error 2)');
  });

  const idleRecorder = {
    recording_status: { active: false, sessionId: null, stopping: false, elapsedSeconds: 0, result: null },
    recording_capabilities: { wayland: false, regionAvailable: true, cursorAvailable: true },
    list_recordings: [],
  };

  it(
    'a "recording-finished" opens the recorder panel; "open-settings" clears the pending flag',
    { timeout: 60000 },
    async () => {
      const page = await open(idleRecorder);
      await called(page, 'take_pending_settings');
      await page.waitForTimeout(300);
      await page.evaluate(() => window.__fire('recording-finished', null));
      await page.locator('.recorder-backdrop').waitFor();
      await page.evaluate(() => window.__fire('open-settings', null));
      await expect.poll(async () => (await names(page)).filter((n) => n === 'take_pending_settings').length).toBe(2);
      await page.locator('.recorder-backdrop').waitFor({ state: 'detached' });
    },
  );

  it('the recorder panel lays its recordings list rows out from the left', { timeout: 60000 }, async () => {
    const recording = {
      id: 'r',
      path: '/r/r.mp4',
      thumbnailPath: '/r/r.png',
      format: 'mp4',
      durationSeconds: 3,
      width: 640,
      height: 360,
      createdAt: 1,
    };
    const page = await open({ ...idleRecorder, list_recordings: [recording] });
    await called(page, 'take_pending_settings');
    await page.evaluate(() => window.__fire('open-recorder', null));
    const row = page.locator('.recorder-history-row button').first();
    await row.waitFor();
    // The text starts at the button's padding, not in its middle.
    const offset = await row.evaluate((button) => {
      const text = document.createRange();
      text.selectNodeContents(button);
      return text.getBoundingClientRect().left - button.getBoundingClientRect().left;
    });
    expect(offset).toBeLessThan(20);
  });

  it(
    'the recorder panel loads an MP4 through the media address and a GIF through the file scheme',
    { timeout: 60000 },
    async () => {
      const page = await open(idleRecorder);
      await called(page, 'take_pending_settings');
      await page.evaluate(() => window.__fire('recording-finished', null));
      await page.locator('.recorder-backdrop').waitFor();
      for (const [format, selector, url] of [
        ['mp4', 'video', 'http://127.0.0.1:9/run/file/r/r.mp4'],
        ['gif', 'img[alt="Recorded GIF preview"]', 'brindlemoor-file://localhost/r/r.gif'],
      ]) {
        await page.evaluate(
          (format) =>
            window.__fire('recording-finished', {
              id: format,
              path: `/r/r.${format}`,
              thumbnailPath: '/r/r.png',
              format,
              durationSeconds: 3,
              width: 640,
              height: 360,
              createdAt: 1,
            }),
          format,
        );
        const preview = page.locator(`.recorder-result ${selector}`);
        await preview.waitFor();
        expect(await preview.getAttribute('src')).toBe(url);
      }
    },
  );
});

describe('layout', () => {
  it.each([
    [1180, 208, true, true],
    [900, 184, false, true],
    [640, 184, false, false],
  ])('at %i px: Recents %i px wide, brand text %s, footer status %s', async (width, sidebar, brand, footerStatus) => {
    const page = await openWith(A);
    await page.setViewportSize({ width, height: 800 });
    await page.click('.recents-toggle:has-text("Recents")');
    const box = (await page.locator('.sidebar').boundingBox())!;
    expect(Math.round(box.width)).toBe(sidebar);
    expect({ x: box.x, y: box.y }).toEqual({ x: 12, y: 178 });
    expect(await page.locator('.editor-brand span').isVisible()).toBe(brand);
    expect(await page.locator('.editor-status').isVisible()).toBe(footerStatus);
    const header = (await page.locator('.editor-header').boundingBox())!;
    expect(header.height).toBe(58);
    const zIndex = (selector: string) => page.locator(selector).evaluate((el) => getComputedStyle(el).zIndex);
    expect(await zIndex('.sidebar')).toBe('4');
    expect(await zIndex('.editor-header')).toBe('5');
  });
});
