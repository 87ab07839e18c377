import { describe, expect, it } from 'vitest';
import { PREFERENCES, called, usePages } from './harness';

const pages = usePages();

describe('the update card', () => {
  it('installs after two presses, shows notes as text and both failure shapes', async () => {
    const page = await pages.open('?view=editor', {
      label: 'main',
      answers: {
        check_desktop_update: {
          available: true,
          configured: true,
          currentVersion: '0.1.0',
          notes: 'Faster <b>capture</b>\nsecond line',
          publishedAt: null,
          version: '0.2.0',
        },
        install_desktop_update: {
          reject: { code: 'UPDATE_NOT_AVAILABLE', message: 'The requested Capture update is no longer available.' },
        },
      },
    });
    await page.evaluate(() => window.dispatchEvent(new Event('capture-check-updates')));
    const card = page.getByRole('dialog', { name: 'Capture updates' });
    await expect.poll(() => card.getByRole('status').textContent()).toBe('Capture 0.2.0 is ready to install.');
    expect(await called(page, 'check_desktop_update')).toEqual([{ request: { force: true } }]);
    // The notes are text: the tag shows literally and makes no element.
    expect(await card.locator('pre').textContent()).toBe('Faster <b>capture</b>\nsecond line');
    expect(await card.locator('pre b').count()).toBe(0);

    const install = card.getByRole('button', { name: 'Install update' });
    await install.click();
    await expect.poll(() => card.getByRole('button', { name: 'Install and restart' }).count()).toBe(1);
    expect(await card.textContent()).toContain(
      'Save your edits and finish any recording first. Capture will close during installation.',
    );
    expect((await page.evaluate(() => window.__calls)).some((c) => c.name === 'install_desktop_update')).toBe(false);

    await card.getByRole('button', { name: 'Install and restart' }).click();
    expect(await called(page, 'install_desktop_update')).toEqual([{ request: { confirmed: true, version: '0.2.0' } }]);
    await expect
      .poll(() => card.getByRole('status').textContent())
      .toBe('The requested Capture update is no longer available.');
    expect(await card.getByRole('button', { name: 'Install update' }).isEnabled()).toBe(true);

    // A plain-string failure (a malformed request) shows as it stands.
    await page.evaluate(() => {
      window.__answers.install_desktop_update = {
        reject: 'invalid args `request` for command `install_desktop_update`: x',
      };
    });
    await card.getByRole('button', { name: 'Install update' }).click();
    await card.getByRole('button', { name: 'Install and restart' }).click();
    await called(page, 'install_desktop_update', 2);
    await expect
      .poll(() => card.getByRole('status').textContent())
      .toBe('invalid args `request` for command `install_desktop_update`: x');

    await card.getByRole('button', { name: 'Close' }).click();
    expect(await page.getByRole('dialog', { name: 'Capture updates' }).count()).toBe(0);
  });

  it('opened from Settings, lies above them and takes the first Escape alone', async () => {
    const page = await pages.open('?view=editor', {
      label: 'main',
      answers: {
        get_preferences: PREFERENCES,
        check_desktop_update: {
          available: false,
          configured: true,
          currentVersion: '0.1.0',
          notes: null,
          publishedAt: null,
          version: null,
        },
      },
    });
    await page.click('.settings-toggle');
    await page.waitForSelector('.settings-content');
    await page.evaluate(() => window.dispatchEvent(new Event('capture-check-updates')));
    const card = page.getByRole('dialog', { name: 'Capture updates' });
    await card.waitFor();
    // Near every corner (inside its rounding) and in the middle, the card is its own.
    const covered = await page.evaluate(() => {
      const box = document.querySelector('.capture-update')!.getBoundingClientRect();
      const inset = 16;
      const points = [
        [box.left + inset, box.top + inset],
        [box.right - inset, box.top + inset],
        [box.left + inset, box.bottom - inset],
        [box.right - inset, box.bottom - inset],
        [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
      ];
      return points.filter(([x, y]) => !document.elementFromPoint(x, y)?.closest('.capture-update')).length;
    });
    expect(covered).toBe(0);
    await page.keyboard.press('Escape');
    expect(await card.count()).toBe(0);
    expect(await page.isVisible('.settings-panel')).toBe(true);
    await page.keyboard.press('Escape');
    expect(await page.$('.settings-panel')).toBeNull();
  });
});
