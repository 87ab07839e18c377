import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PREFERENCES, called, calls, names, notedFocus, usePages, watchFocus, webKitShiftTab } from './harness';

const pages = usePages();

declare global {
  interface Window {
    __held: { name: string; args: unknown; settle: (answer: unknown) => void }[];
  }
}

/**
 * Holds every later call of the named commands until release(); the others
 * answer as before. Installed over the fake shell's own invoke.
 */
async function hold(page: Page, held: string[]): Promise<void> {
  await page.evaluate((heldNames) => {
    const shell = globalThis.__BRINDLEMOOR__!;
    const answer = shell.invoke.bind(shell);
    window.__held = window.__held ?? [];
    shell.invoke = (name, args = {}) => {
      if (!heldNames.includes(name)) return answer(name, args);
      window.__calls.push({ name, args: args as Record<string, unknown> });
      return new Promise((resolve, reject) => {
        window.__held.push({
          name,
          args,
          settle: (value) =>
            value && typeof value === 'object' && 'reject' in value
              ? reject((value as { reject: unknown }).reject)
              : resolve(value),
        });
      });
    };
  }, held);
}

/** Answers the index-th held call of `name` (in call order). */
async function release(page: Page, name: string, index: number, value: unknown): Promise<void> {
  await page.waitForFunction(([n, i]) => window.__held.filter((call) => call.name === n).length > (i as number), [
    name,
    index,
  ] as const);
  await page.evaluate(([n, i, v]) => window.__held.filter((call) => call.name === n)[i as number]!.settle(v), [
    name,
    index,
    value,
  ] as const);
}

const setAnswer = (page: Page, name: string, value: unknown) =>
  page.evaluate(([n, v]) => (window.__answers[n as string] = v), [name, value] as const);

async function openSettings(page: Page): Promise<void> {
  await page.click('.settings-toggle');
  await page.waitForSelector('.settings-panel');
}

const focused = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    return active?.getAttribute('aria-label') ?? active?.textContent ?? null;
  });

const updates = async (page: Page) => (await calls(page)).filter((c) => c.name === 'update_preferences');

describe('settings', () => {
  it('records a shortcut: waits on non-combinations, keeps keys from the page, Escape stops', async () => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES } });
    await openSettings(page);
    const button = page.locator('.settings-shortcut');
    await expect.poll(() => button.textContent()).toBe('Ctrl + Alt + S');

    await button.click();
    expect(await button.textContent()).toBe('Press keys…');
    expect(await button.getAttribute('class')).toContain('recording');
    for (const key of ['Shift+A', 'Control', 'Control+Alt+Numpad1', 'Tab']) {
      await page.keyboard.press(key);
    }
    // No key name for F13 in the test browser: the press the web view would deliver.
    await button.dispatchEvent('keydown', { code: 'F13', key: 'F13', ctrlKey: true, altKey: true, bubbles: true });
    // Still recording, still focused: Tab did not move on.
    expect(await button.textContent()).toBe('Press keys…');
    expect(await focused(page)).toBe('Change region shortcut');
    // Escape ends recording only; the next one closes the dialog.
    await page.keyboard.press('Escape');
    expect(await button.textContent()).toBe('Ctrl + Alt + S');
    expect(await page.isVisible('.settings-panel')).toBe(true);
    expect(await updates(page)).toEqual([]);

    await setAnswer(page, 'update_preferences', { ...PREFERENCES, regionShortcut: 'Ctrl+Shift+4' });
    await button.click();
    await page.keyboard.down('Shift');
    await page.keyboard.down('Control');
    await page.keyboard.press('Digit4');
    await page.keyboard.up('Control');
    await page.keyboard.up('Shift');
    expect(await called(page, 'update_preferences')).toEqual([
      { preferences: { ...PREFERENCES, regionShortcut: 'Ctrl+Shift+4' } },
    ]);
    await expect.poll(() => button.textContent()).toBe('Ctrl + Shift + 4');

    await page.keyboard.press('Escape');
    expect(await page.$('.settings-panel')).toBeNull();
  });

  it.each<[string, (page: Page) => Promise<unknown>]>([
    ['a key recorded', (page) => page.keyboard.press('Control+Alt+KeyQ')],
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['the dialog closed', (page) => page.click('.settings-close')],
    ['the window left or hidden', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
  ])('pauses the global shortcuts while the recorder waits; %s takes them back', async (_name, end) => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES, update_preferences: PREFERENCES } });
    await openSettings(page);
    await page.click('.settings-shortcut');
    expect(await called(page, 'set_shortcuts_paused')).toEqual([{ paused: true }]);
    await end(page);
    expect(await called(page, 'set_shortcuts_paused', 2)).toEqual([{ paused: true }, { paused: false }]);
    expect(await page.textContent('.settings-shortcut').catch(() => null)).not.toBe('Press keys…');
  });

  it('shows a refused shortcut and keeps the stored one on the button', async () => {
    const refusal = 'That shortcut is already used for screen or window capture';
    const page = await pages.open('', {
      answers: { get_preferences: PREFERENCES, update_preferences: { reject: refusal } },
    });
    await openSettings(page);
    await page.click('.settings-shortcut');
    await page.keyboard.press('Control+Alt+KeyF');
    expect(await called(page, 'update_preferences')).toEqual([
      { preferences: { ...PREFERENCES, regionShortcut: 'Ctrl+Alt+F' } },
    ]);
    await expect.poll(() => page.textContent('.settings-error')).toBe(refusal);
    expect(await page.getAttribute('.settings-error', 'role')).toBe('alert');
    expect(await page.textContent('.settings-shortcut')).toBe('Ctrl + Alt + S');
  });

  it('locks the controls while saving and springs a refused check box back', async () => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES } });
    await openSettings(page);
    await hold(page, ['update_preferences']);
    const previews = page.locator('input[aria-label="Show previews"]');
    await previews.click();

    await expect.poll(() => page.textContent('.settings-footer')).toBe('Saving changes…');
    const disabled = await page.evaluate(() =>
      [
        ...document.querySelectorAll<HTMLButtonElement | HTMLInputElement | HTMLSelectElement>(
          '.settings-panel button, .settings-panel input, .settings-panel select',
        ),
      ]
        .filter((control) => control.disabled)
        .map((control) => control.getAttribute('aria-label') ?? control.textContent),
    );
    expect(disabled.sort()).toEqual(
      [
        'Capture delay',
        'Change region shortcut',
        'Choose',
        'Keep captures',
        'Launch at login',
        'Reset',
        'Show previews',
      ].sort(),
    );
    expect(await page.isEnabled('.settings-close')).toBe(true);
    expect(await page.isEnabled('text=Check for updates')).toBe(true);
    expect(await previews.isChecked()).toBe(false);

    await release(page, 'update_preferences', 0, { reject: 'Could not save preferences: disk full' });
    await expect.poll(() => page.textContent('.settings-error')).toBe('Could not save preferences: disk full');
    expect(await previews.isChecked()).toBe(true);
    expect(await page.textContent('.settings-footer')).toBe('Changes are saved automatically on this device');

    // A refused drop-down change shows the old choice again.
    await page.selectOption('select[aria-label="Capture delay"]', '5');
    await release(page, 'update_preferences', 1, { reject: 'no' });
    await expect.poll(() => page.inputValue('select[aria-label="Capture delay"]')).toBe('0');
  });

  it('sends whole objects for the drop-downs, folder and switches', async () => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES, choose_save_directory: null } });
    await openSettings(page);
    await hold(page, ['update_preferences']);
    const answerWith = async (index: number, changes: object) => {
      await release(page, 'update_preferences', index, { ...PREFERENCES, ...changes });
      await expect
        .poll(() => page.textContent('.settings-footer'))
        .toBe('Changes are saved automatically on this device');
    };

    expect(await page.getByRole('button', { name: 'Reset', exact: true }).isEnabled()).toBe(false);
    await page.getByRole('button', { name: 'Choose', exact: true }).click();
    await called(page, 'choose_save_directory');
    expect(await updates(page)).toEqual([]); // cancelled picker: nothing sent

    await page.selectOption('select[aria-label="Keep captures"]', '365');
    await answerWith(0, { retentionDays: 365 });
    await page.selectOption('select[aria-label="Keep captures"]', 'forever');
    await answerWith(1, {});
    await page.click('input[aria-label="Launch at login"]');
    await answerWith(2, { launchAtLogin: true });
    await page.selectOption('select[aria-label="Capture delay"]', '10');
    await answerWith(3, { launchAtLogin: true, captureDelaySeconds: 10 });
    await setAnswer(page, 'choose_save_directory', '/home/u/Shots');
    await page.getByRole('button', { name: 'Choose', exact: true }).click();
    await answerWith(4, { launchAtLogin: true, captureDelaySeconds: 10, saveDirectory: '/home/u/Shots' });
    expect(await page.textContent('.settings-folder-row span')).toBe('/home/u/Shots');
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await answerWith(5, { launchAtLogin: true, captureDelaySeconds: 10 });

    expect((await updates(page)).map((call) => call.args)).toEqual([
      { preferences: { ...PREFERENCES, retentionDays: 365 } },
      { preferences: PREFERENCES },
      { preferences: { ...PREFERENCES, launchAtLogin: true } },
      { preferences: { ...PREFERENCES, launchAtLogin: true, captureDelaySeconds: 10 } },
      { preferences: { ...PREFERENCES, launchAtLogin: true, captureDelaySeconds: 10, saveDirectory: '/home/u/Shots' } },
      { preferences: { ...PREFERENCES, launchAtLogin: true, captureDelaySeconds: 10, saveDirectory: null } },
    ]);
  });

  it('drops a folder picked while another change is being saved', async () => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES } });
    await openSettings(page);
    await hold(page, ['update_preferences', 'choose_save_directory']);
    await page.getByRole('button', { name: 'Choose', exact: true }).click();
    await page.selectOption('select[aria-label="Capture delay"]', '3');
    await release(page, 'choose_save_directory', 0, '/home/u/Late');
    await release(page, 'update_preferences', 0, { ...PREFERENCES, captureDelaySeconds: 3 });
    await expect
      .poll(() => page.textContent('.settings-footer'))
      .toBe('Changes are saved automatically on this device');
    expect((await updates(page)).map((call) => call.args)).toEqual([
      { preferences: { ...PREFERENCES, captureDelaySeconds: 3 } },
    ]);
    expect(await page.textContent('.settings-folder-row span')).toBe('Use the system’s suggested folder');
  });

  it('drops a load answered after its dialog closed', async () => {
    const page = await pages.open('');
    await hold(page, ['get_preferences']);
    await openSettings(page);
    expect(await page.textContent('.settings-loading')).toBe('Loading settings…');
    await page.keyboard.press('Escape');
    await openSettings(page);
    await release(page, 'get_preferences', 1, { ...PREFERENCES, captureDelaySeconds: 5 });
    await expect.poll(() => page.inputValue('select[aria-label="Capture delay"]')).toBe('5');
    await release(page, 'get_preferences', 0, { ...PREFERENCES, captureDelaySeconds: 10 });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(await page.inputValue('select[aria-label="Capture delay"]')).toBe('5');

    // A failed first load keeps the loading line under the error; reopening tries again.
    await page.keyboard.press('Escape');
    await openSettings(page);
    await release(page, 'get_preferences', 2, { reject: 'poisoned lock: another task failed inside' });
    await expect.poll(() => page.textContent('.settings-error')).toBe('poisoned lock: another task failed inside');
    expect(await page.$('.settings-content')).not.toBeNull(); // the earlier values stay
  });

  it('traps Tab, closes on Escape or the backdrop, and gives the focus back', async () => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES } });
    await openSettings(page);
    await page.waitForSelector('.settings-content');
    expect(await focused(page)).toBe('Close settings');
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('Launch at login');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Close settings');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('Change region shortcut');
    await page.focus('.settings-close');
    await webKitShiftTab(page);
    expect(await focused(page)).toBe('Launch at login');

    // Presses inside the panel keep it open; the backdrop itself closes it.
    await page.click('.settings-panel h2');
    expect(await page.isVisible('.settings-panel')).toBe(true);
    await watchFocus(page, '.settings-panel');
    await page.mouse.click(5, 5);
    expect(await notedFocus(page)).toBe('Settings');
    expect(await focused(page)).toBe('Settings');

    // Opened while a field had the focus: it gets it back.
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.setAttribute('aria-label', 'Somewhere else');
      document.body.append(field);
      field.focus();
      document.querySelector<HTMLButtonElement>('.settings-toggle')!.click();
    });
    await page.waitForSelector('.settings-panel');
    await watchFocus(page, '.settings-panel');
    await page.keyboard.press('Escape');
    expect(await notedFocus(page)).toBe('Somewhere else');

    // Opened with nothing focused: the settings button takes it.
    await page.evaluate(() => {
      (document.activeElement as HTMLElement).blur();
      document.querySelector<HTMLButtonElement>('.settings-toggle')!.click();
    });
    await page.waitForSelector('.settings-panel');
    await watchFocus(page, '.settings-panel');
    await page.click('.settings-close');
    expect(await notedFocus(page)).toBe('Settings');
  });

  it('asks the update card for a check with a window event', async () => {
    const page = await pages.open('', { answers: { get_preferences: PREFERENCES } });
    await page.evaluate(() => {
      (window as unknown as { checks: number }).checks = 0;
      window.addEventListener('capture-check-updates', () => (window as unknown as { checks: number }).checks++);
    });
    await openSettings(page);
    await page.click('text=Check for updates');
    expect(await page.evaluate(() => (window as unknown as { checks: number }).checks)).toBe(1);
    expect(await page.isVisible('.settings-panel')).toBe(true);
    expect(await updates(page)).toEqual([]);
  });
});

const record = (id: string, createdAt: number) => ({
  id,
  path: `/c/${id}.png`,
  thumbnailPath: `/c/${id}-preview.png`,
  width: 800,
  height: 600,
  createdAt,
});
const item = (id: string, over: object = {}) => ({
  record: record(id, Date.UTC(2026, 0, 2, 3, 4)),
  hidden: false,
  bytes: 2048,
  hasProject: false,
  referencedBy: [],
  ...over,
});
const usage = (captures: object[], over: object = {}) => ({
  captures,
  captureBytes: 0,
  projectBytes: 1536,
  assetBytes: 0,
  recordingBytes: 0,
  recordingCount: 0,
  totalBytes: captures.length ? 10 * 1024 : 0,
  folder: '/c',
  ...over,
});
const recording = (id: string, durationSeconds: number | null) => ({
  id,
  path: `/r/${id}.mp4`,
  thumbnailPath: `/r/${id}.png`,
  format: 'mp4',
  durationSeconds,
  width: 1280,
  height: 720,
  createdAt: Date.UTC(2026, 0, 3),
});

const rowTexts = (page: Page) =>
  page.$$eval('.storage-panel-row', (rows) =>
    rows.map((row) => ({
      lines: [...row.querySelectorAll('small')].map((line) => line.textContent),
      deletable: !row.querySelector<HTMLButtonElement>('.storage-panel-delete')!.disabled,
    })),
  );

async function openStorage(page: Page): Promise<void> {
  await openSettings(page);
  await page.waitForSelector('.storage-panel');
}

describe('storage panel', () => {
  it('shows the summary and rows, and refreshes on events and focus', async () => {
    const captures = [
      item('a'),
      item('b', { hidden: true, hasProject: true }),
      item('c', { referencedBy: ['x', 'y', 'z'] }),
    ];
    const page = await pages.open('', {
      answers: {
        get_preferences: PREFERENCES,
        storage_usage: usage(captures, { recordingCount: 2, recordingBytes: 3 * 1024 * 1024 }),
        list_recordings: [recording('r1', 4.25), recording('r2', null)],
      },
    });
    await openStorage(page);
    await expect
      .poll(() => page.textContent('.storage-panel-summary'))
      .toBe('10 KB total · 3 captures · 1.5 KB editable projects · 2 recordings (3.0 MB)');
    expect(await rowTexts(page)).toEqual([
      { lines: ['800 × 600 · 2.0 KB'], deletable: true },
      { lines: ['800 × 600 · 2.0 KB · Removed from Recents · Editable'], deletable: true },
      { lines: ['800 × 600 · 2.0 KB', 'Used by 3 editable projects'], deletable: false },
      { lines: ['MP4 recording · 1280 × 720 · 4.3 s'], deletable: true },
      // A recording without a measured length still gets its row.
      { lines: ['MP4 recording · 1280 × 720'], deletable: true },
    ]);
    const dateShown = await page.evaluate((at) => new Date(at).toLocaleString(), Date.UTC(2026, 0, 2, 3, 4));
    expect(await page.textContent('.storage-panel-row strong')).toBe(dateShown);

    const refreshes = async () => (await names(page)).filter((name) => name === 'storage_usage').length;
    const before = await refreshes();
    // ("recording-finished" also refreshes it, but in the main window it closes the settings.)
    for (const event of ['captures-changed', 'storage-cleared', 'recordings-changed']) {
      await page.evaluate((name) => window.__fire(name, 'all'), event);
    }
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(refreshes).toBe(before + 4);
    expect(await names(page)).toContain('list_recordings');

    await page.click('text=Open captures folder');
    await called(page, 'open_captures_folder');
  });

  it('shows an empty library with remove-all disabled', async () => {
    const page = await pages.open('', {
      answers: { get_preferences: PREFERENCES, storage_usage: usage([], { projectBytes: 0 }), list_recordings: null },
    });
    await openStorage(page);
    await expect
      .poll(() => page.textContent('.storage-panel-summary'))
      .toBe('0 B total · 0 captures · 0 B editable projects');
    expect(await page.textContent('.storage-panel-empty')).toBe('No captures or recordings stored yet.');
    expect(await page.isEnabled('.storage-panel-remove-all')).toBe(false);
  });

  it('asks first: a cancelled confirmation calls nothing, an accepted one deletes and refreshes', async () => {
    const page = await pages.open('', {
      answers: {
        get_preferences: PREFERENCES,
        storage_usage: usage([item('a', { hasProject: true }), item('b')]),
        list_recordings: [recording('r1', 2)],
      },
    });
    const asked: string[] = [];
    let accept = false;
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    await openStorage(page);
    await page.waitForSelector('.storage-panel-row');
    const before = await names(page);
    await page.locator('.storage-panel-delete').nth(0).click();
    await page.locator('.storage-panel-delete').nth(2).click();
    await page.click('.storage-panel-remove-all');
    const dateShown = await page.evaluate((at) => new Date(at).toLocaleString(), Date.UTC(2026, 0, 2, 3, 4));
    expect(asked).toEqual([
      `Permanently delete the capture from ${dateShown}? This removes its original image and preview, plus its ` +
        'editable project. This cannot be undone.',
      'Permanently delete this recording? This cannot be undone.',
      'Permanently remove all stored captures, editable projects, added image assets, and recordings? Your ' +
        'preferences will stay saved. This cannot be undone.',
    ]);
    expect(await names(page)).toEqual(before);

    accept = true;
    await hold(page, ['delete_capture_permanently']);
    await page.locator('.storage-panel-delete').nth(1).click();
    expect(await called(page, 'delete_capture_permanently')).toEqual([{ id: 'b' }]);
    // One busy flag for every operation.
    await expect.poll(() => page.textContent('.storage-panel-remove-all')).toBe('Removing...');
    expect((await rowTexts(page)).map((row) => row.deletable)).toEqual([false, false, false]);
    await setAnswer(page, 'storage_usage', usage([item('a', { hasProject: true })]));
    await release(page, 'delete_capture_permanently', 0, null);
    await expect.poll(async () => (await rowTexts(page)).length).toBe(2);
    expect(await page.textContent('.storage-panel-remove-all')).toBe('Remove all');
    expect((await names(page)).slice(-2).sort()).toEqual(['list_recordings', 'storage_usage']);

    await page.locator('.storage-panel-delete').nth(1).click();
    expect(await called(page, 'delete_recording')).toEqual([{ id: 'r1' }]);
  });

  it('refreshes after a failed remove-all before showing why', async () => {
    const page = await pages.open('', {
      answers: {
        get_preferences: PREFERENCES,
        storage_usage: usage([item('a'), item('b')]),
        list_recordings: [],
        remove_all_storage: { reject: 'Stop or cancel the recording first' },
      },
    });
    page.on('dialog', (dialog) => void dialog.accept());
    await openStorage(page);
    await page.waitForSelector('.storage-panel-row');
    await hold(page, ['storage_usage']);
    await page.click('.storage-panel-remove-all');
    await called(page, 'remove_all_storage');
    await page.waitForFunction(() => window.__held.length === 1);
    // The refresh is still out: no message yet.
    expect(await page.$('.storage-panel-error')).toBeNull();
    await release(page, 'storage_usage', 0, usage([item('a')]));
    await expect.poll(() => page.textContent('.storage-panel-error')).toBe('Stop or cancel the recording first');
    expect(await rowTexts(page)).toHaveLength(1);
    const order = (await names(page)).filter((name) => name === 'remove_all_storage' || name === 'storage_usage');
    expect(order.slice(-2)).toEqual(['remove_all_storage', 'storage_usage']);
  });

  it('keeps only the rows near view in a long list, and Tab still reaches every row in order', async () => {
    // 200 captures; a run of referenced ones (no delete) longer than the rows kept beyond the view.
    const referenced = (n: number) => n >= 30 && n < 50;
    const captures = Array.from({ length: 200 }, (_, n) =>
      item(`c${n}`, { bytes: 1024 * (n + 1), ...(referenced(n) ? { referencedBy: ['x'] } : {}) }),
    );
    const page = await pages.open('', {
      answers: { get_preferences: PREFERENCES, storage_usage: usage(captures), list_recordings: [recording('r1', 2)] },
    });
    await openStorage(page);
    await page.waitForSelector('.storage-panel-row');
    const rowCount = () => page.locator('.storage-panel-row').count();
    expect(await rowCount()).toBeLessThan(40);
    // Each row's own size tells it apart; the recording is the last row.
    const focusedRow = () =>
      page.evaluate(
        () => document.activeElement?.closest('.storage-panel-row')?.querySelector('small')?.textContent ?? null,
      );
    const sizeLine = (n: number) => `800 × 600 · ${n + 1 < 10 ? (n + 1).toFixed(1) : n + 1} KB`;

    await page.focus('text=Open captures folder');
    const reached: (string | null)[] = [];
    for (let n = 0; n < 181; n++) {
      await page.keyboard.press('Tab');
      reached.push(await focusedRow());
    }
    const expected = [...captures.keys()].filter((n) => !referenced(n)).map(sizeLine);
    expect(reached).toEqual([...expected, 'MP4 recording · 1280 × 720 · 2.0 s']);
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('storage-panel-remove-all'))).toBe(
      true,
    );
    expect(await rowCount()).toBeLessThan(40);

    // Back up from below the list, then past the referenced run from its far side.
    await page.keyboard.press('Shift+Tab');
    expect(await focusedRow()).toBe('MP4 recording · 1280 × 720 · 2.0 s');
    await page.evaluate(() => document.querySelector('.storage-panel-list')!.scrollTo(0, 0));
    await page.waitForFunction(
      () => document.querySelector('.storage-panel-row small')?.textContent === '800 × 600 · 1.0 KB',
    );
    await page.focus('.storage-panel-remove-all');
    for (let n = 0; n < 151; n++) await page.keyboard.press('Shift+Tab');
    expect(await focusedRow()).toBe(sizeLine(50));
    await page.keyboard.press('Shift+Tab');
    expect(await focusedRow()).toBe(sizeLine(29));
    // Shift+Tab as WebKitGTK reports it, from below the list scrolled to its top: the last row comes in and takes the focus.
    await page.evaluate(() => document.querySelector('.storage-panel-list')!.scrollTo(0, 0));
    await page.waitForFunction(
      () => document.querySelector('.storage-panel-row small')?.textContent === '800 × 600 · 1.0 KB',
    );
    await page.focus('.storage-panel-remove-all');
    await webKitShiftTab(page);
    await expect.poll(focusedRow).toBe('MP4 recording · 1280 × 720 · 2.0 s');

    // Scrolled to the end, the last capture's delete asks about that capture.
    page.on('dialog', (dialog) => void dialog.dismiss());
    await page.evaluate(() => document.querySelector('.storage-panel-list')!.scrollTo(0, 1e9));
    const last = page.locator('.storage-panel-row', { hasText: sizeLine(199) });
    await last.locator('.storage-panel-delete').click();
    expect(await names(page)).not.toContain('delete_capture_permanently');
  });

  it('paints only the newest refresh, so a deleted capture never comes back', async () => {
    const page = await pages.open('', {
      answers: { get_preferences: PREFERENCES, storage_usage: usage([item('a'), item('b')]), list_recordings: [] },
    });
    await openStorage(page);
    await page.waitForSelector('.storage-panel-row');
    await hold(page, ['storage_usage']);
    await page.evaluate(() => window.__fire('captures-changed', 'a'));
    await page.evaluate(() => window.__fire('captures-changed', 'b'));
    // The newer refresh answers first without "a"; the older one, read before the deletion, arrives late.
    await release(page, 'storage_usage', 1, usage([item('b')]));
    await expect.poll(async () => (await rowTexts(page)).length).toBe(1);
    await release(page, 'storage_usage', 0, usage([item('a'), item('b')]));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(await rowTexts(page)).toHaveLength(1);
  });
});
