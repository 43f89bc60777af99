import { describe, expect, it } from 'vitest';
import { acceleratorParts, buildAccelerator, keyNameFor, SINGLE_KEYS } from './hotkeys';

describe('keyNameFor', () => {
  const cases: Array<[key: string, code: string, name: string]> = [
    [' ', 'Space', 'Space'],
    ['ArrowUp', 'ArrowUp', 'Up'],
    ['ArrowLeft', 'ArrowLeft', 'Left'],
    ['Escape', 'Escape', 'Escape'],
    ['PrintScreen', 'PrintScreen', 'PrintScreen'],
    // physical code wins over the layout's character
    ['å', 'KeyA', 'A'],
    ['ф', 'KeyA', 'A'],
    ['!', 'Digit1', '1'],
    ['1', 'Numpad1', '1'],
    ['End', 'Numpad1', '1'], // key pad without NumLock still names the digit
    ['F5', 'F5', 'F5'],
    ['F12', 'F12', 'F12'],
    ['F13', 'F13', 'F13'],
    ['Spacebar', 'Unidentified', 'Space'],
    [' ', '', 'Space'],
    ['-', 'Minus', '-'],
    ['ü', 'BracketLeft', 'Ü'],
    ['MediaPlayPause', 'MediaPlayPause', 'MediaPlayPause'],
    ['Enter', 'NumpadEnter', 'Enter'],
  ];
  it.each(cases)('key %j code %j -> %s', (key, code, name) => expect(keyNameFor(key, code)).toBe(name));
});

describe('buildAccelerator', () => {
  const none = { ctrl: false, alt: false, shift: false, meta: false };
  const all = { ctrl: true, alt: true, shift: true, meta: true };
  it.each([
    [{ ...none, ctrl: true, shift: true }, 'Space', 'Ctrl+Shift+Space'],
    [{ ...none, meta: true, alt: true }, 'Up', 'Alt+Cmd+Up'],
    [all, 'K', 'Ctrl+Alt+Shift+Cmd+K'],
    [none, 'F5', 'F5'],
    [{ ...none, ctrl: true }, '', 'Ctrl'],
    [{ ...none, ctrl: true }, 'Shift', 'Ctrl'],
  ])('%o + %j -> %s', (held, name, text) => expect(buildAccelerator(held, name)).toBe(text));
});

describe('acceleratorParts', () => {
  it.each([
    ['Ctrl+Shift+Space', ['Ctrl', 'Shift', 'Space']],
    ['Escape', ['Escape']],
    ['Shift++', ['Shift', '+']],
    ['Ctrl+Alt++', ['Ctrl', 'Alt', '+']],
    ['+', ['+']],
  ])('%j -> %j', (accelerator, parts) => expect(acceleratorParts(accelerator)).toEqual(parts));
});

it('SINGLE_KEYS holds the 22 keys that stand alone', () => {
  expect([...SINGLE_KEYS].sort()).toEqual(
    [
      'Escape', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
      'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete', 'Pause', 'ScrollLock', 'PrintScreen',
    ].sort(),
  );
});
