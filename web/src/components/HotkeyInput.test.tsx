import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../test/bridge';
import { HotkeyInput } from './HotkeyInput';

function Field(props: { initial?: string; defaultValue?: string; allowSingleKey?: boolean; onChange?: (v: string) => void }) {
  const [value, setValue] = useState(props.initial ?? 'Ctrl+Shift+Space');
  return (
    <HotkeyInput
      value={value}
      defaultValue={props.defaultValue}
      allowSingleKey={props.allowSingleKey}
      onChange={(v) => {
        props.onChange?.(v);
        setValue(v);
      }}
    />
  );
}

const field = () => screen.getAllByRole('button')[0];
const capture = () => fireEvent.click(field());
type Press = { key: string; code: string; ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean };
const press = (p: Press) => fireEvent.keyDown(field(), p);

describe('HotkeyInput capture', () => {
  const accepted: Array<[what: string, presses: Press[], accelerator: string, single?: boolean]> = [
    ['Ctrl+Shift+Space', [{ key: ' ', code: 'Space', ctrlKey: true, shiftKey: true }], 'Ctrl+Shift+Space'],
    ['Cmd+Option+Up', [{ key: 'ArrowUp', code: 'ArrowUp', metaKey: true, altKey: true }], 'Alt+Cmd+Up'],
    ['Ctrl with a key pad digit', [{ key: '7', code: 'Numpad7', ctrlKey: true }], 'Ctrl+7'],
    ['Ctrl with a main-row digit', [{ key: '7', code: 'Digit7', ctrlKey: true }], 'Ctrl+7'],
    [
      'modifiers pressed one by one, then a key',
      [
        { key: 'Shift', code: 'ShiftLeft', shiftKey: true },
        { key: 'Control', code: 'ControlLeft', ctrlKey: true, shiftKey: true },
        { key: 'k', code: 'KeyK', ctrlKey: true, shiftKey: true },
      ],
      'Ctrl+Shift+K',
    ],
    // WebKitGTK names the Super key by its key value and leaves metaKey false while it is held.
    ...(
      [
        ['Super', 'OSLeft'],
        ['Super', 'OSRight'],
        ['Meta', 'MetaLeft'],
        ['OS', 'OSLeft'],
        ['Hyper', 'OSLeft'],
        ['Unidentified', 'MetaRight'],
      ] as const
    ).map(([key, code]): [string, Press[], string] => [
      `${key} (${code}) then K`,
      [
        { key, code },
        { key: 'k', code: 'KeyK' },
      ],
      'Cmd+K',
    ]),
    [
      'Ctrl, then Super, then K',
      [
        { key: 'Control', code: 'ControlLeft', ctrlKey: true },
        { key: 'Super', code: 'OSLeft', ctrlKey: true },
        { key: 'k', code: 'KeyK', ctrlKey: true },
      ],
      'Ctrl+Cmd+K',
    ],
    ['Escape alone where single keys are allowed', [{ key: 'Escape', code: 'Escape' }], 'Escape', true],
    ['F5 alone where single keys are allowed', [{ key: 'F5', code: 'F5' }], 'F5', true],
    [
      'a bare letter is skipped, then Alt+letter',
      [
        { key: 'a', code: 'KeyA' },
        { key: 'a', code: 'KeyA', altKey: true },
      ],
      'Alt+A',
      true,
    ],
  ];
  const acceptedCases = accepted.map(([what, presses, accelerator, single]) => ({ what, presses, accelerator, single }));
  it.each(acceptedCases)('$what gives $accelerator', ({ presses, accelerator, single }) => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} allowSingleKey={single} />);
    capture();
    presses.forEach(press);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith(accelerator);
    expect(field().textContent).toBe(accelerator);
    expect(screen.queryByText('Press keys...')).toBeNull();
  });

  const ignored: Array<[what: string, press: Press, single: boolean]> = [
    ['Escape alone', { key: 'Escape', code: 'Escape' }, false],
    ['F5 alone', { key: 'F5', code: 'F5' }, false],
    ['a letter alone', { key: 'a', code: 'KeyA' }, false],
    ['Space alone, single keys allowed', { key: ' ', code: 'Space' }, true],
    ['Enter alone, single keys allowed', { key: 'Enter', code: 'Enter' }, true],
    ['a letter alone, single keys allowed', { key: 'a', code: 'KeyA' }, true],
    ['an arrow alone, single keys allowed', { key: 'ArrowDown', code: 'ArrowDown' }, true],
    ['a bare modifier', { key: 'Control', code: 'ControlLeft', ctrlKey: true }, true],
    ['Meta pressed alone', { key: 'Meta', code: 'MetaLeft', metaKey: true }, false],
    ['Super pressed alone', { key: 'Super', code: 'OSLeft' }, true],
    ['Super pressed with Ctrl held', { key: 'Super', code: 'OSLeft', ctrlKey: true }, false],
  ];
  it.each(ignored)('%s keeps capturing', (_, p, single) => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} allowSingleKey={single} />);
    capture();
    press(p);
    fireEvent.keyUp(field(), p);
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByText('Press keys...')).toBeInTheDocument();
  });

  it('Super let go before the key no longer counts', () => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} />);
    capture();
    press({ key: 'Super', code: 'OSLeft' });
    fireEvent.keyUp(field(), { key: 'Super', code: 'OSLeft' });
    press({ key: 'k', code: 'KeyK' });
    expect(onChange).not.toHaveBeenCalled();
    press({ key: 'k', code: 'KeyK', altKey: true });
    expect(onChange).toHaveBeenCalledWith('Alt+K');
  });

  it('the plus key shows as a cap of its own', () => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} />);
    capture();
    press({ key: '+', code: 'Equal', shiftKey: true });
    expect(onChange).toHaveBeenCalledWith('Shift++');
    expect([...field().querySelectorAll('kbd')].map((cap) => cap.textContent)).toEqual(['Shift', '+']);
  });

  it('keys do nothing while not capturing', () => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} />);
    press({ key: 'k', code: 'KeyK', ctrlKey: true });
    expect(onChange).not.toHaveBeenCalled();
  });

  it('stops the default action of keys while capturing', () => {
    render(<Field />);
    capture();
    const down = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', bubbles: true, cancelable: true });
    field().dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
  });
});

describe('HotkeyInput focus and reset', () => {
  it('an early loss of focus keeps the capture, a late one ends it and shows the old value', () => {
    vi.useFakeTimers();
    const onChange = vi.fn();
    render(<Field initial="Ctrl+K" onChange={onChange} />);
    capture();
    vi.advanceTimersByTime(400);
    fireEvent.blur(field());
    expect(screen.getByText('Press keys...')).toBeInTheDocument();
    vi.advanceTimersByTime(200);
    fireEvent.blur(field());
    expect(screen.queryByText('Press keys...')).toBeNull();
    expect(field().textContent).toBe('Ctrl+K');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('Reset on a field without a default clears it to "Not set"', () => {
    const onChange = vi.fn();
    render(<Field initial="Ctrl+Alt+P" defaultValue="" onChange={onChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(onChange).toHaveBeenCalledWith('');
    expect(field()).toHaveTextContent('Not set');
  });

  it('Reset while capturing restores the default and ends the capture', () => {
    const bridge = installBridge();
    const onChange = vi.fn();
    render(<Field initial="" defaultValue="Escape" allowSingleKey onChange={onChange} />);
    expect(field()).toHaveTextContent('Not set');
    capture();
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(onChange).toHaveBeenCalledWith('Escape');
    expect(field()).toHaveTextContent('Escape');
    expect(bridge.state.suspended).toBe(false);
  });
});

describe('HotkeyInput and the global shortcuts', () => {
  it('suspends them for every capture and resumes when it ends', async () => {
    const bridge = installBridge();
    render(<Field />);
    capture();
    capture(); // a click while capturing starts again
    press({ key: 'k', code: 'KeyK', ctrlKey: true });
    await act(async () => {});
    expect(bridge.calls.map((c) => c.name)).toEqual(['suspend_hotkeys', 'suspend_hotkeys', 'resume_hotkeys']);
  });

  it('resumes them when the field goes away mid-capture', async () => {
    const bridge = installBridge();
    const { unmount } = render(<Field />);
    capture();
    unmount();
    await act(async () => {});
    expect(bridge.state.suspended).toBe(false);
  });

  it('calls nothing in a plain browser', () => {
    render(<Field />);
    capture();
    press({ key: 'k', code: 'KeyK', ctrlKey: true });
    expect(screen.getByRole('button', { name: /Ctrl/ })).toBeInTheDocument();
  });
});
