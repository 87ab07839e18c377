import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { called, names, usePages } from './harness';

const pages = usePages();

const status = (patch: Record<string, unknown> = {}) => ({
  active: true,
  sessionId: 's1',
  stopping: false,
  elapsedSeconds: 75.9,
  result: null,
  ...patch,
});

/** Holds every call of `name` until `window.__release()`; the fake answers the rest at once. */
async function hold(page: Page, name: string) {
  await page.evaluate((held) => {
    const shell = globalThis.__BRINDLEMOOR__!;
    const invoke = shell.invoke.bind(shell);
    const waiting: (() => void)[] = [];
    (window as unknown as { __release: () => void }).__release = () => waiting.splice(0).forEach((go) => go());
    shell.invoke = (command, args = {}) => {
      if (command !== held) return invoke(command, args);
      window.__calls.push({ name: command, args: args as Record<string, unknown> });
      return new Promise((resolve) => waiting.push(() => resolve(null)));
    };
  }, name);
}

const count = async (page: Page, name: string) => (await names(page)).filter((n) => n === name).length;

describe('recording controls', () => {
  const open = (answers: Record<string, unknown>) =>
    pages.open(
      '?view=record-controls',
      { label: 'record-controls', answers },
      { viewport: { width: 292, height: 78 } },
    );

  it('shows the polled time; a double Stop sends one stop_recording', async () => {
    const page = await open({ recording_status: status() });
    await page.waitForSelector('text=01:15');
    expect(await page.textContent('.recording-control-status')).toContain('Recording');
    await hold(page, 'stop_recording');
    await page.click('button:has-text("Stop")');
    await page.waitForSelector('button:has-text("Stopping…"):disabled');
    await page.evaluate(() => document.querySelector<HTMLButtonElement>('.recording-control-row button')!.click());
    expect(await count(page, 'stop_recording')).toBe(1);
    expect(await page.textContent('.recording-control-status')).toContain('Saving…');
  });

  it('a refused stop shows its text and enables Stop again; a new session clears it', async () => {
    const page = await open({
      recording_status: status(),
      stop_recording: { reject: 'Recording has already finished' },
    });
    await page.waitForSelector('text=01:15');
    await page.click('button:has-text("Stop")');
    await page.waitForSelector('[role="alert"]');
    expect(await page.getAttribute('[role="alert"]', 'title')).toBe('Recording has already finished');
    expect(await page.isEnabled('button:has-text("Stop")')).toBe(true);

    await page.evaluate(() => {
      window.__answers.recording_status = {
        active: false,
        sessionId: null,
        stopping: false,
        elapsedSeconds: 0,
        result: null,
      };
    });
    await page.waitForSelector('text=Ctrl + Alt + Shift + R to stop');
    expect(await page.textContent('time')).toBe('00:00');
  });
});

describe('record countdown', () => {
  it('shows the ticks and cancels on Escape and on ×', async () => {
    const page = await pages.open(
      '?view=record-countdown',
      { label: 'record-countdown' },
      { viewport: { width: 230, height: 124 } },
    );
    await page.waitForSelector('text=RECORDING STARTS IN');
    expect(await page.textContent('.countdown-main strong')).toBe('3');
    await page.waitForFunction(() => typeof window.__fire === 'function');
    // Listening may still be registering: fire until the page shows the tick.
    await page.waitForFunction(() => {
      window.__fire('record-countdown-tick', 2);
      return document.querySelector('.countdown-main strong')?.textContent === '2';
    });
    await page.keyboard.press('Escape');
    await page.click('[aria-label="Cancel recording"]');
    expect(await called(page, 'cancel_recording', 2)).toEqual([{}, {}]);
  });
});

describe('recorder panel over the frozen screen', () => {
  const frame = { width: 800, height: 450, generation: 7 };
  async function openPanel(answers: Record<string, unknown> = {}) {
    const page = await pages.open(
      '?view=selection',
      {
        label: 'selection',
        frame,
        answers: {
          recording_status: status({ active: false, sessionId: null, elapsedSeconds: 0 }),
          recording_capabilities: { wayland: false, regionAvailable: true, cursorAvailable: false },
          list_recordings: [],
          ...answers,
        },
      },
      { viewport: { width: 800, height: 450 } },
    );
    await called(page, 'selection_ready');
    await page.click('.selection-hint >> text=Record');
    await page.waitForSelector('[aria-label="Record screen"]');
    return page;
  }
  const selectValue = (page: Page, label: string) =>
    page.$eval(`label:has-text("${label}") select`, (select) => (select as HTMLSelectElement).value);
  const disabledOptions = (page: Page, label: string) =>
    page.$$eval(`label:has-text("${label}") option:disabled`, (options) => options.map((o) => o.textContent));

  it('couples size and frame rate to the format and disables what GIF cannot do', async () => {
    const page = await openPanel();
    await page.selectOption('label:has-text("Format") select', 'gif');
    expect([await selectValue(page, 'Size'), await selectValue(page, 'Frame rate')]).toEqual(['960', '15']);
    expect(await disabledOptions(page, 'Frame rate')).toEqual(['60 fps']);
    expect(await disabledOptions(page, 'Size')).toEqual(['Original (up to 4K)', 'Up to 1280 px', 'Up to 1920 px']);
    await page.selectOption('label:has-text("Format") select', 'mp4');
    expect([await selectValue(page, 'Size'), await selectValue(page, 'Frame rate')]).toEqual(['0', '30']);
    expect(await disabledOptions(page, 'Size')).toEqual([]);
    // The cursor cannot be drawn yet: its box is disabled with the note.
    expect(await page.isDisabled('.recorder-cursor input')).toBe(true);
    expect(await page.textContent('.recorder-cursor')).toContain('Currently available on Windows');
  });

  it('a region start cancels the selection first, then waits for its region', async () => {
    const page = await openPanel();
    await page.click('text=Start recording');
    const [start] = await called(page, 'start_recording');
    expect(start).toEqual({
      mode: 'region',
      sourceId: null,
      options: { format: 'mp4', fps: 30, maxWidth: 0, showCursor: false },
    });
    const order = await names(page);
    expect(order.lastIndexOf('cancel_region')).toBeLessThan(order.lastIndexOf('start_recording'));
  });

  it('shows the selecting state with Stop and Cancel disabled, and the cancelled notice', async () => {
    const page = await openPanel();
    await hold(page, 'start_recording');
    await page.click('text=Start recording');
    await page.waitForSelector('text=Select your recording region');
    expect(await page.isDisabled('.recorder-active button:has-text("Stop")')).toBe(true);
    expect(await page.isDisabled('.recorder-active button:has-text("Cancel")')).toBe(true);
    await page.evaluate(() => window.__fire('recording-cancelled'));
    await page.waitForSelector('.recorder-notice:has-text("Recording cancelled.")');
    // Back at the settings; the start button stays "Preparing…" until the start request answers.
    expect(await page.isVisible('text=Preparing…')).toBe(true);
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    await page.waitForSelector('text=Start recording');
  });

  it('a window start sends the first window, and a refusal shows verbatim', async () => {
    const page = await openPanel({
      capture_sources: [
        { id: 1, name: 'Display 1', kind: 'screen' },
        { id: 42, name: 'Terminal', kind: 'window' },
      ],
      start_recording: { reject: 'The selected window is no longer available' },
    });
    await page.click('.recorder-modes >> text=Window');
    await page.waitForSelector('label:has-text("Source") option:has-text("Terminal")', { state: 'attached' });
    await page.click('text=Start recording');
    const [start] = await called(page, 'start_recording');
    expect(start).toMatchObject({ mode: 'window', sourceId: 42 });
    await page.waitForSelector('.recorder-error:has-text("The selected window is no longer available")');
  });

  it('polls once a second while recording and stops when it ends', async () => {
    const page = await openPanel();
    await page.evaluate(() => {
      window.__answers.recording_status = {
        active: true,
        sessionId: 's',
        stopping: false,
        elapsedSeconds: 3.2,
        result: null,
      };
      window.__fire('recording-started');
    });
    await page.waitForSelector('.recorder-active strong:has-text("00:03")');
    await page.evaluate(() =>
      window.__fire('recording-finished', {
        id: 'r',
        path: '/r/r.mp4',
        thumbnailPath: '/r/r.png',
        format: 'mp4',
        durationSeconds: 3,
        width: 640,
        height: 360,
        createdAt: 1,
      }),
    );
    // The setup-only form goes back to its settings, with nothing to save shown.
    await page.waitForSelector('.recorder-start');
    expect(await page.$('.recorder-notice')).toBeNull();
    const polls = await count(page, 'recording_status');
    await page.waitForTimeout(2500);
    expect(await count(page, 'recording_status')).toBe(polls);
  });

  it('moves by its header and stays 8 px inside the window', async () => {
    const page = await openPanel();
    const header = (await page.$('.recorder-header'))!;
    const box = (await header.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x - 2000, box.y - 2000, { steps: 3 });
    await page.mouse.up();
    const placed = await page.$eval('.recorder-panel', (panel) => {
      const r = panel.getBoundingClientRect();
      return [r.left, r.top];
    });
    expect(placed).toEqual([8, 8]);
    // The press on the header started no drag on the frozen screen beneath.
    expect(await page.$('.selection-box')).toBeNull();
  });
});
