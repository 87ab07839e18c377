import { describe, expect, it } from 'vitest';
import type { Preferences } from '../../commands/map/shell';
import { retentionChoice, retentionFromChoice, withChanges } from './choices';
import { shortcutFromKeyEvent, shortcutLabel, type ShortcutKeyPress } from './shortcut';

const press = (code: string, ...held: ('ctrl' | 'alt' | 'shift' | 'meta')[]): ShortcutKeyPress => ({
  code,
  ctrlKey: held.includes('ctrl'),
  altKey: held.includes('alt'),
  shiftKey: held.includes('shift'),
  metaKey: held.includes('meta'),
});

describe('shortcutFromKeyEvent', () => {
  it.each<[string, ShortcutKeyPress, string | null]>([
    ['Ctrl+Alt+S', press('KeyS', 'ctrl', 'alt'), 'Ctrl+Alt+S'],
    // The order keys were pressed in is not part of the press: Alt first gives the same.
    ['Alt held before Ctrl', press('KeyS', 'alt', 'ctrl'), 'Ctrl+Alt+S'],
    ['main-row digit', press('Digit4', 'ctrl', 'shift'), 'Ctrl+Shift+4'],
    ['all four modifiers and F12', press('F12', 'meta', 'shift', 'alt', 'ctrl'), 'Ctrl+Alt+Shift+Super+F12'],
    ['F1', press('F1', 'alt', 'shift'), 'Alt+Shift+F1'],
    ['F10', press('F10', 'ctrl', 'meta'), 'Ctrl+Super+F10'],
    ['Ctrl+Alt+F is recorded; the back end refuses it', press('KeyF', 'ctrl', 'alt'), 'Ctrl+Alt+F'],
    ['one modifier', press('KeyA', 'shift'), null],
    ['no modifier', press('KeyA'), null],
    ['a lone Ctrl', press('ControlLeft', 'ctrl'), null],
    ['a modifier as the key', press('ShiftLeft', 'ctrl', 'alt', 'shift'), null],
    ['keypad digit', press('Numpad1', 'ctrl', 'alt'), null],
    ['F13', press('F13', 'ctrl', 'alt'), null],
    ['F0 is no key', press('F0', 'ctrl', 'alt'), null],
    ['punctuation', press('Comma', 'ctrl', 'alt'), null],
    ['arrow', press('ArrowUp', 'ctrl', 'alt'), null],
    ['Space', press('Space', 'ctrl', 'alt'), null],
    ['Enter', press('Enter', 'ctrl', 'alt'), null],
  ])('%s', (_, event, expected) => {
    expect(shortcutFromKeyEvent(event)).toBe(expected);
  });

  it('names the key by its US position, whatever the layout types', () => {
    // On a French layout the key in the position of the US Q types "a".
    const azerty = { ...press('KeyQ', 'ctrl', 'alt'), key: 'a' };
    expect(shortcutFromKeyEvent(azerty)).toBe('Ctrl+Alt+Q');
  });

  it('reads on its button with blanks around each plus', () => {
    expect(shortcutLabel('Ctrl+Alt+Shift+S')).toBe('Ctrl + Alt + Shift + S');
  });
});

describe('a change sends the whole preferences object', () => {
  const stored: Preferences = {
    regionShortcut: 'Ctrl+Alt+S',
    saveDirectory: '/home/u/Pictures',
    launchAtLogin: false,
    showPreviews: true,
    retentionDays: 30,
    captureDelaySeconds: 0,
  };

  it.each<[string, Partial<Preferences>, Partial<Preferences>]>([
    ['capture delay only', { captureDelaySeconds: 5 }, { captureDelaySeconds: 5 }],
    ['folder reset to null', { saveDirectory: null }, { saveDirectory: null }],
    ['retention forever', { retentionDays: null }, { retentionDays: null }],
    ['a new shortcut', { regionShortcut: 'Ctrl+Shift+4' }, { regionShortcut: 'Ctrl+Shift+4' }],
    ['switches off', { showPreviews: false, launchAtLogin: true }, { showPreviews: false, launchAtLogin: true }],
  ])('%s', (_, changes, changed) => {
    const sent = withChanges(stored, changes);
    expect(Object.keys(sent)).toEqual([
      'regionShortcut',
      'saveDirectory',
      'launchAtLogin',
      'showPreviews',
      'retentionDays',
      'captureDelaySeconds',
    ]);
    expect(sent).toEqual({ ...stored, ...changed });
  });

  it.each<[string, Preferences['retentionDays']]>([
    ['forever', null],
    ['1', 1],
    ['365', 365],
  ])('retention choice %s ↔ %s', (choice, days) => {
    expect(retentionFromChoice(choice)).toBe(days);
    expect(retentionChoice(days)).toBe(choice);
  });
});
