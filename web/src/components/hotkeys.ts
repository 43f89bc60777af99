/** Key values that only modify another key; pressing one alone never ends a capture. */
export const MODIFIER_KEYS: ReadonlySet<string> = new Set(['Control', 'Shift', 'Alt', 'Meta', 'Command', 'Super', 'OS', 'Hyper']);

// WebKitGTK gives the Super key these key values and codes, and leaves metaKey false while it is
// held: the field has to follow the key itself to record Cmd.
const CMD_KEY_VALUES: ReadonlySet<string> = new Set(['Meta', 'Command', 'Super', 'OS', 'Hyper']);
const CMD_KEY_CODES: ReadonlySet<string> = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

/** Whether the key is the Cmd modifier (Super, Windows, Command). */
export function isCmdKey(key: string, code: string): boolean {
  return CMD_KEY_VALUES.has(key) || CMD_KEY_CODES.has(code);
}

/** Physical key codes whose accelerator name differs from what the key value would give. */
export const CODE_KEY_NAMES: Readonly<Record<string, string>> = {
  Space: 'Space',
  Escape: 'Escape',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  PrintScreen: 'PrintScreen',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Pause: 'Pause',
  ScrollLock: 'ScrollLock',
};

/** Keys that a field allowing single keys accepts without a modifier. */
export const SINGLE_KEYS: ReadonlySet<string> = new Set([
  'Escape',
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'Insert',
  'Delete',
  'Pause',
  'ScrollLock',
  'PrintScreen',
]);

export function keyNameFor(key: string, code: string): string {
  if (code in CODE_KEY_NAMES) return CODE_KEY_NAMES[code];
  const physical = /^(?:Key([A-Z])|Digit(\d)|Numpad(\d))$/.exec(code);
  if (physical) return physical[1] ?? physical[2] ?? physical[3];
  if (/^F(?:[1-9]|1[0-2])$/.test(code)) return code;
  if (key === ' ' || key === 'Spacebar' || code === 'Space') return 'Space';
  if (key.length === 1) return key.toUpperCase();
  return key;
}

export interface HeldModifiers {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

/** Modifiers always in the order Ctrl, Alt, Shift, Cmd, then the key, joined by "+". */
export function buildAccelerator(held: HeldModifiers, name: string): string {
  const parts: string[] = [];
  if (held.ctrl) parts.push('Ctrl');
  if (held.alt) parts.push('Alt');
  if (held.shift) parts.push('Shift');
  if (held.meta) parts.push('Cmd');
  if (name && !MODIFIER_KEYS.has(name)) parts.push(name);
  return parts.join('+');
}

/** The names of an accelerator, one per key cap; a trailing "+" is the plus key itself. */
export function acceleratorParts(accelerator: string): string[] {
  if (!accelerator.endsWith('+')) return accelerator.split('+');
  const modifiers = accelerator.slice(0, -1).replace(/\+$/, '');
  return [...(modifiers ? modifiers.split('+') : []), '+'];
}
