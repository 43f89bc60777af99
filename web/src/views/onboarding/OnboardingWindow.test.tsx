import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../../test/bridge';
import { OnboardingWindow } from './OnboardingWindow';

async function flush(ms = 0) {
  await act(async () => vi.advanceTimersByTime(ms));
  await act(async () => {});
}
async function openOnboarding(seed: Record<string, unknown> = {}) {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const bridge = installBridge(seed);
  render(<OnboardingWindow />);
  await flush();
  return bridge;
}
const step = () => Number(screen.getByTestId('onboarding-step').dataset.step);
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
async function advance(name: string) {
  click(name);
  await flush(200);
}
async function toFinish() {
  await advance('Get Started');
  await advance('Continue');
  await advance('Continue');
}

describe('onboarding steps', () => {
  it('shows "Loading..." until the settings arrive, and keeps it when they cannot be read', async () => {
    await openOnboarding({ failures: { get_settings: 'broken' } });
    expect(screen.getByText('Loading...')).toBeInTheDocument();
  });

  it('moves forward only through its buttons, each move showing the next step 200 ms later', async () => {
    await openOnboarding();
    expect(step()).toBe(0);
    click('Get Started');
    expect(screen.getByTestId('onboarding-step')).toHaveClass('opacity-0');
    await flush(199);
    expect(step()).toBe(0);
    await flush(1);
    expect(step()).toBe(1);
    expect(screen.getByTestId('onboarding-step')).toHaveClass('opacity-100');

    click(/German/);
    fireEvent.click(screen.getAllByTestId('step-dot')[3]);
    await flush(300);
    expect(step()).toBe(1);
    await advance('Continue');
    expect(step()).toBe(2);
    fireEvent.click(screen.getByRole('switch', { name: 'Auto-paste' }));
    await flush(300);
    expect(step()).toBe(2);
    await advance('Continue');
    expect(step()).toBe(3);
  });

  it('lists the 15 languages row by row and marks the chosen one', async () => {
    await openOnboarding({ settings: { language: 'ru' } });
    await advance('Get Started');
    const buttons = screen.getAllByRole('button', { pressed: false }).concat(screen.getAllByRole('button', { pressed: true }));
    expect(buttons).toHaveLength(15);
    expect(screen.getByRole('button', { pressed: true })).toHaveTextContent('ruRussian');
    click(/Dutch/);
    expect(screen.getByRole('button', { pressed: true })).toHaveTextContent('nlDutch');
  });
});

describe('accessibility check', () => {
  it('asks as soon as auto-paste is on, and again after off and on', async () => {
    const bridge = await openOnboarding({ accessibility: false });
    await advance('Get Started');
    await advance('Continue');
    const autoPaste = () => fireEvent.click(screen.getByRole('switch', { name: 'Auto-paste' }));
    autoPaste();
    await flush();
    expect(bridge.callsOf('request_accessibility_permission')).toHaveLength(1);
    expect(screen.getByText('Auto-paste needs an X server with the XTest extension')).toBeInTheDocument();
    click('Check Again');
    await flush();
    expect(bridge.callsOf('request_accessibility_permission')).toHaveLength(2);
    bridge.state.accessibility = true;
    autoPaste();
    autoPaste();
    await flush();
    expect(bridge.callsOf('request_accessibility_permission')).toHaveLength(3);
    expect(screen.getByText('Auto-paste can type into other windows')).toBeInTheDocument();
  });

  it('a failed request counts as not granted', async () => {
    await openOnboarding({ failures: { request_accessibility_permission: 'gone' } });
    await advance('Get Started');
    await advance('Continue');
    fireEvent.click(screen.getByRole('switch', { name: 'Auto-paste' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Check Again' })).toBeInTheDocument();
  });
});

describe('finish', () => {
  it.each([
    [{ hotkey: 'Ctrl+Alt+D', language: 'de', auto_paste: true }, ['Press Ctrl+Alt+D to start recording', 'Speak naturally in German', 'Text appears in your active window']],
    [{ language: 'xx', auto_paste: false }, ['Press Ctrl+Shift+Space to start recording', 'Speak naturally in xx', 'Text is copied to clipboard']],
  ])('sums up %o', async (settings, lines) => {
    await openOnboarding({ settings, accessibility: true });
    await toFinish();
    for (const line of lines) expect(screen.getByText(line)).toBeInTheDocument();
  });

  it('asks for notifications, stores with onboarding completed, then closes; a second press does nothing', async () => {
    const bridge = await openOnboarding({ settings: { language: 'es', onboarding_completed: false } });
    let answer!: () => void;
    bridge.handlers.complete_onboarding = () => new Promise<void>((resolve) => (answer = resolve));
    await toFinish();
    click('Start using Quillmere');
    await flush();
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeInTheDocument();
    click('Saving...');
    await flush();
    expect(bridge.callsOf('request_notification_permission')).toHaveLength(1);
    expect(bridge.callsOf('complete_onboarding')).toHaveLength(1);
    expect(bridge.state.closed).toBe(false); // not before the store has answered
    answer();
    await flush();
    const order = bridge.calls.map((c) => c.name).filter((n) => n !== 'get_settings');
    expect(order).toEqual(['request_notification_permission', 'complete_onboarding', 'plugin:window|close']);
    expect(bridge.callsOf('complete_onboarding')[0].args.settings).toMatchObject({ language: 'es', onboarding_completed: true });
    expect(console.log).toHaveBeenCalledWith('[onboarding] finishing with hotkey:', 'Ctrl+Shift+Space');
  });

  it('a failed store or close is only logged, and the button comes back', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = await openOnboarding({ failures: { complete_onboarding: 'Failed to save settings: disk full', 'plugin:window|close': 'denied' } });
    await toFinish();
    click('Start using Quillmere');
    await flush();
    expect(bridge.callsOf('plugin:window|close')).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith('[onboarding] completeOnboarding failed:', expect.objectContaining({ message: 'Failed to save settings: disk full' }));
    expect(errors).toHaveBeenCalledWith('[onboarding] window close failed:', 'denied');
    expect(screen.getByRole('button', { name: 'Start using Quillmere' })).toBeInTheDocument();
  });
});
