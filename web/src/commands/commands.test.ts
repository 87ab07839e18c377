import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { BackendCommands } from './backend';
import { errorText } from './errorText';
import { LibraryCommands } from './library';
import { UpdateCommands } from './update';

describe('errorText', () => {
  it.each([
    ['Finish the current capture first (Escape cancels).', 'Finish the current capture first (Escape cancels).'],
    [new Error('disk full'), 'disk full'],
    [{ code: 'UPDATE_CHECK_FAILED', message: 'offline' }, 'offline'],
    [42, '42'],
    [null, 'null'],
    [{ message: 7 }, '[object Object]'],
  ])('%j → %j', (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe('command wrappers', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
  });

  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['history', () => BackendCommands.history(), 'list_captures', {}],
    ['removeRecent', () => BackendCommands.removeRecent('a'), 'remove_recent_capture', { id: 'a' }],
    ['get', () => BackendCommands.get('a'), 'get_capture', { id: 'a', thumbnail: false }],
    ['get thumbnail', () => BackendCommands.get('a', true), 'get_capture', { id: 'a', thumbnail: true }],
    ['copy', () => BackendCommands.copy('a'), 'copy_capture', { id: 'a' }],
    ['edit', () => BackendCommands.edit('a'), 'open_editor', { id: 'a' }],
    ['dismiss', () => BackendCommands.dismiss('a'), 'dismiss_preview', { id: 'a' }],
    ['capture mode only', () => BackendCommands.capture('screen'), 'begin_capture', { mode: 'screen', sourceId: null }],
    [
      'capture with source',
      () => BackendCommands.capture('window', 7),
      'begin_capture',
      { mode: 'window', sourceId: 7 },
    ],
    [
      'capture with delay',
      () => BackendCommands.capture('region', null, 0),
      'begin_capture',
      { mode: 'region', sourceId: null, delaySeconds: 0 },
    ],
    ['sources', () => BackendCommands.sources(), 'capture_sources', {}],
    [
      'saveProject',
      () => LibraryCommands.saveProject('a', { version: 1 }),
      'save_project',
      { id: 'a', project: { version: 1 } },
    ],
    ['loadProject', () => LibraryCommands.loadProject('a'), 'load_project', { id: 'a' }],
    [
      'saveEdit',
      () => LibraryCommands.saveEdit('png', { version: 1 }),
      'save_edit',
      { png: 'png', project: { version: 1 } },
    ],
    ['getAsset', () => LibraryCommands.getAsset('a'), 'get_project_asset', { id: 'a' }],
    ['storageUsage', () => LibraryCommands.storageUsage(), 'storage_usage', {}],
    ['deleteCapture', () => LibraryCommands.deleteCapture('a'), 'delete_capture_permanently', { id: 'a' }],
    ['removeAllStorage', () => LibraryCommands.removeAllStorage(), 'remove_all_storage', {}],
    ['openCapturesFolder', () => LibraryCommands.openCapturesFolder(), 'open_captures_folder', {}],
    ['update check', () => UpdateCommands.check(true), 'check_desktop_update', { request: { force: true } }],
    [
      'update install',
      () => UpdateCommands.install('0.2.0'),
      'install_desktop_update',
      { request: { confirmed: true, version: '0.2.0' } },
    ],
  ])('%s calls %s with its arguments', async (_, call, name, args) => {
    await call();
    expect(fake.calls).toEqual([{ name, args }]);
  });

  it('passes results and failure values through unchanged', async () => {
    const record = { id: 'a' };
    fake.invoke = async () => record;
    await expect(BackendCommands.history()).resolves.toBe(record);
    const failure = { code: 'X', message: 'y' };
    fake.invoke = () => Promise.reject(failure);
    await expect(BackendCommands.copy('a')).rejects.toBe(failure);
  });
});
