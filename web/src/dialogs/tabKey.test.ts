import { describe, expect, it } from 'vitest';
import { tabKey, type TabKeyPress } from './tabKey';

const press = (key: string, code: string, ...held: ('ctrl' | 'alt' | 'shift' | 'meta')[]): TabKeyPress => ({
  key,
  code,
  ctrlKey: held.includes('ctrl'),
  altKey: held.includes('alt'),
  shiftKey: held.includes('shift'),
  metaKey: held.includes('meta'),
});

describe('tabKey', () => {
  it.each<[string, TabKeyPress, ReturnType<typeof tabKey>]>([
    ['Tab as every engine sends it', press('Tab', 'Tab'), 'forward'],
    ['Shift+Tab as Chromium sends it', press('Tab', 'Tab', 'shift'), 'backward'],
    // X's ISO_Left_Tab: WebKitGTK has no key name for it.
    ['Shift+Tab as WebKitGTK sends it', press('Unidentified', 'Tab', 'shift'), 'backward'],
    ['an empty key name on the Tab key', press('', 'Tab', 'shift'), 'backward'],
    ['Tab named, its position unknown', press('Tab', '', 'shift'), 'backward'],
    ['another unnamed key', press('Unidentified', 'KeyQ', 'shift'), null],
    ['a layout that types a letter on the Tab key', press('q', 'Tab'), null],
    ['Enter', press('Enter', 'Enter'), null],
    ['Ctrl+Tab', press('Tab', 'Tab', 'ctrl'), null],
    ['Ctrl+Shift+Tab from WebKitGTK', press('Unidentified', 'Tab', 'ctrl', 'shift'), null],
    // The web view moves the focus on Alt+Tab when the desktop leaves it the key.
    ['Alt+Shift+Tab from WebKitGTK', press('Unidentified', 'Tab', 'alt', 'shift'), 'backward'],
    ['Super+Tab', press('Tab', 'Tab', 'meta'), null],
  ])('%s', (_, event, expected) => {
    expect(tabKey(event)).toBe(expected);
  });
});
