import { Fragment, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { insideApp } from '../lib/bridge';
import { invokeCommand } from '../lib/commands';
import { acceleratorParts, buildAccelerator, isCmdKey, keyNameFor, MODIFIER_KEYS, SINGLE_KEYS } from './hotkeys';

const PROMPT = 'Press keys...';
// A click that opens a capture can be followed at once by a focus change (window activation);
// losing focus that early must not end the capture.
const FOCUS_GRACE_MS = 500;

interface Props {
  value: string;
  onChange: (accelerator: string) => void;
  defaultValue?: string;
  allowSingleKey?: boolean;
}

// Global shortcuts are suspended while a field captures, so typing the current shortcut does
// not start a recording; neither call is awaited.
function setHotkeysSuspended(suspended: boolean) {
  if (insideApp()) invokeCommand(suspended ? 'suspend_hotkeys' : 'resume_hotkeys').catch(() => {});
}

export function HotkeyInput({ value, onChange, defaultValue = 'Ctrl+Shift+Space', allowSingleKey = false }: Props) {
  const [capturing, setCapturing] = useState(false);
  const [display, setDisplay] = useState(value || defaultValue);
  const capturingNow = useRef(false);
  const cmdHeld = useRef(false);
  const startedAt = useRef(0);
  const field = useRef<HTMLButtonElement>(null);

  useEffect(() => setDisplay(value || defaultValue), [value, defaultValue]);

  // A field that goes away mid-capture must not leave the global shortcuts suspended.
  useEffect(() => () => {
    if (capturingNow.current) setHotkeysSuspended(false);
  }, []);

  const startCapture = () => {
    capturingNow.current = true;
    setCapturing(true);
    startedAt.current = Date.now();
    setDisplay(PROMPT);
    setHotkeysSuspended(true);
    field.current?.focus();
  };

  const endCapture = () => {
    capturingNow.current = false;
    setCapturing(false);
    setHotkeysSuspended(false);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (isCmdKey(e.key, e.code)) cmdHeld.current = true;
    if (!capturingNow.current) return;
    e.preventDefault();
    e.stopPropagation();
    if (MODIFIER_KEYS.has(e.key) || isCmdKey(e.key, e.code)) return;
    const held = { ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, meta: e.metaKey || cmdHeld.current };
    const name = keyNameFor(e.key, e.code);
    const bare = !held.ctrl && !held.alt && !held.shift && !held.meta;
    if (bare && !(allowSingleKey && SINGLE_KEYS.has(name))) return;
    const accelerator = buildAccelerator(held, name);
    setDisplay(accelerator);
    onChange(accelerator);
    endCapture();
  };

  const onKeyUp = (e: KeyboardEvent) => {
    if (isCmdKey(e.key, e.code)) cmdHeld.current = false;
    if (!capturingNow.current) return;
    e.preventDefault();
    e.stopPropagation();
  };

  const onBlur = () => {
    cmdHeld.current = false; // its key-up goes elsewhere now
    if (!capturingNow.current) return;
    if (Date.now() - startedAt.current < FOCUS_GRACE_MS) {
      requestAnimationFrame(() => field.current?.focus());
      return;
    }
    endCapture();
    setDisplay(value || defaultValue);
  };

  const reset = (e: MouseEvent) => {
    e.stopPropagation();
    setDisplay(defaultValue);
    onChange(defaultValue);
    if (capturingNow.current) endCapture();
  };

  return (
    <div className="flex items-center justify-end gap-2">
      <button
        ref={field}
        type="button"
        onClick={startCapture}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
        onBlur={onBlur}
        className={`flex min-h-8 min-w-[120px] shrink flex-wrap items-center justify-center gap-1 rounded-lg border px-2.5 py-1 font-mono text-[13px] transition-colors outline-none ${
          capturing
            ? 'border-blue-500 bg-blue-50 ring-2 ring-blue-500/30'
            : 'border-stone-200 bg-white hover:border-stone-300'
        }`}
      >
        {capturing ? (
          <span className="animate-pulse text-blue-600">{display}</span>
        ) : value ? (
          acceleratorParts(display).map((part, i) => (
            <Fragment key={i}>
              {i > 0 && <span className="text-stone-300">+</span>}
              <kbd className="rounded border border-stone-200 bg-stone-100 px-1.5 py-0.5 font-mono text-[12px] font-semibold text-stone-700">
                {part}
              </kbd>
            </Fragment>
          ))
        ) : (
          <span className="text-[12px] text-stone-400">Not set</span>
        )}
      </button>
      <button type="button" onClick={reset} className="shrink-0 text-[11px] text-stone-400 transition-colors hover:text-stone-600">
        Reset
      </button>
    </div>
  );
}
