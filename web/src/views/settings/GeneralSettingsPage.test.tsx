import { act, fireEvent, render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../../test/bridge';
import { GeneralSettingsPage } from './GeneralSettingsPage';
import { SettingsWindow } from './SettingsWindow';

async function openSettings(seed: Record<string, unknown> = {}) {
  vi.useFakeTimers();
  const bridge = installBridge(seed);
  const view = render(<GeneralSettingsPage />);
  await act(async () => {});
  return { bridge, view };
}
const toggle = (name: string) => fireEvent.click(screen.getByRole('switch', { name }));
const settle = async (ms = 500) => {
  await act(async () => vi.advanceTimersByTime(ms));
  await act(async () => {});
};
const writes = (bridge: ReturnType<typeof installBridge>) => bridge.callsOf('update_settings').map((c) => c.args.settings);

describe('settings load', () => {
  it('shows the placeholder until the settings arrive, and keeps it when loading fails', async () => {
    installBridge({ failures: { get_settings: 'Failed to load settings: broken store' } });
    render(<GeneralSettingsPage />);
    expect(screen.getByTestId('settings-placeholder')).toBeInTheDocument();
    await act(async () => {});
    expect(screen.getByTestId('settings-placeholder')).toBeInTheDocument();
    expect(screen.queryByText(/broken store/)).toBeNull();
  });
});

describe('settings writes', () => {
  it('three changes within the delay send one whole object carrying all three', async () => {
    const { bridge } = await openSettings({ settings: { custom_api_url: 'https://x.test', initial_prompt: 'names', history_enabled: true } });
    toggle('Strict language');
    await settle(200);
    toggle('Notifications');
    await settle(200);
    toggle('Launch at Login');
    expect(screen.getByRole('switch', { name: 'Launch at Login' })).toHaveAttribute('aria-checked', 'true'); // shown at once
    await settle(499);
    expect(writes(bridge)).toEqual([]);
    await settle(1);
    expect(writes(bridge)).toEqual([
      {
        ...bridge.state.settings,
        strict_language: false,
        completion_notification: false,
        launch_at_login: true,
        custom_api_url: 'https://x.test',
        initial_prompt: 'names',
        history_enabled: true,
      },
    ]);
  });

  it('a write keeps what another window stored after this one opened, and replaces only its own keys', async () => {
    const { bridge } = await openSettings({ settings: { history_enabled: false, max_history_entries: 1000 } });
    // the history window turns saving on while this window stays open
    bridge.state.settings.history_enabled = true;
    bridge.state.settings.max_history_entries = 250;
    toggle('Notifications');
    await settle();
    expect(writes(bridge)).toEqual([
      { ...bridge.state.settings, history_enabled: true, max_history_entries: 250, completion_notification: false },
    ]);
    bridge.state.settings.language = 'de';
    toggle('Strict language');
    await settle();
    expect(writes(bridge)[1]).toMatchObject({ language: 'de', strict_language: false, completion_notification: false });
  });

  it('a refused write is sent again with the next change', async () => {
    const { bridge } = await openSettings({ failures: { update_settings: 'Failed to save settings: disk full' } });
    toggle('Notifications');
    await settle();
    delete bridge.state.failures.update_settings;
    toggle('Launch at Login');
    await settle();
    expect(bridge.state.settings).toMatchObject({ completion_notification: false, launch_at_login: true });
  });

  it('a change less than the delay before the window closes is not written', async () => {
    const { bridge, view } = await openSettings();
    toggle('Recording Overlay');
    await settle(300);
    view.unmount();
    await settle(1000);
    expect(writes(bridge)).toEqual([]);
  });

  it('a stored recording cap above 900 s shows as 15 min and goes back unchanged until the slider moves', async () => {
    const { bridge } = await openSettings({ settings: { max_recording_duration_secs: 1800 } });
    const slider = screen.getByRole('slider', { name: 'Max Recording Duration' });
    expect(slider).toHaveValue('900');
    expect(screen.getAllByText('15 min')).toHaveLength(2); // value chip and end label
    toggle('Notifications');
    await settle();
    expect(writes(bridge)[0].max_recording_duration_secs).toBe(1800);
    fireEvent.change(slider, { target: { value: '300' } });
    await settle();
    expect(writes(bridge)[1].max_recording_duration_secs).toBe(300);
    expect(screen.getByText('5 min')).toBeInTheDocument();
  });

  it('the silence slider is shown only in auto-silence mode and writes a number', async () => {
    const { bridge } = await openSettings({ settings: { auto_silence_duration_ms: 1500 } });
    expect(screen.queryByText('Silence Duration')).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: /Auto-silence/ }));
    expect(screen.getByText('1.5s')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('slider', { name: 'Silence Duration' }), { target: { value: '3000' } });
    expect(screen.getByText('3.0s')).toBeInTheDocument();
    await settle();
    expect(writes(bridge)).toHaveLength(1);
    expect(writes(bridge)[0]).toMatchObject({ recording_mode: 'auto_silence', auto_silence_duration_ms: 3000 });
    fireEvent.click(screen.getByRole('radio', { name: /Toggle/ }));
    expect(screen.queryByText('Silence Duration')).toBeNull();
  });

  it('offers the 15 languages in order; an unknown stored code shows English but stays until a pick', async () => {
    const { bridge } = await openSettings({ settings: { language: 'xx' } });
    const select = screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(
      ['en', 'ru', 'de', 'es', 'fr', 'ja', 'zh', 'ko', 'pt', 'it', 'pl', 'el', 'cs', 'sk', 'nl'],
    );
    expect(select.selectedOptions[0].textContent).toBe('English');
    toggle('Notifications');
    await settle();
    expect(writes(bridge)[0].language).toBe('xx');
    fireEvent.change(select, { target: { value: 'pl' } });
    await settle();
    expect(writes(bridge)[1].language).toBe('pl');
  });
});

describe('auto-paste and accessibility', () => {
  it('turning it on without trust shows the hint above the original-window row; off hides both', async () => {
    const { bridge } = await openSettings({ accessibility: false });
    expect(screen.queryByRole('switch', { name: 'Paste to original window' })).toBeNull();
    toggle('Auto-paste');
    await act(async () => {});
    expect(bridge.callsOf('request_accessibility_permission')).toHaveLength(1);
    expect(screen.getByText('XTest extension')).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Paste to original window' })).toBeInTheDocument();
    toggle('Auto-paste');
    expect(screen.queryByText('XTest extension')).toBeNull();
    expect(screen.queryByRole('switch', { name: 'Paste to original window' })).toBeNull();
  });

  it('with trust there is no hint', async () => {
    await openSettings({ accessibility: true });
    toggle('Auto-paste');
    await act(async () => {});
    expect(screen.getByRole('switch', { name: 'Auto-paste' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.queryByText('XTest extension')).toBeNull();
  });

  it('a failed permission call leaves the switch off', async () => {
    const { bridge } = await openSettings({ failures: { request_accessibility_permission: 'bridge gone' } });
    toggle('Auto-paste');
    await settle();
    expect(screen.getByRole('switch', { name: 'Auto-paste' })).toHaveAttribute('aria-checked', 'false');
    expect(writes(bridge)).toEqual([]);
  });
});

describe('shortcut errors', () => {
  const GENERIC = 'Shortcut is occupied by system or another app. Choose another one.';
  const cases: Array<{ native: string; row?: string; lines: string[] }> = [
    { native: 'Global hotkey is unavailable: HotKey already registered', row: 'Global Hotkey', lines: [GENERIC, 'HotKey already registered'] },
    { native: 'Global hotkey is unavailable:  ', row: 'Global Hotkey', lines: [GENERIC] },
    { native: 'Cancel hotkey is unavailable: taken by the desktop', row: 'Cancel Hotkey', lines: [GENERIC, 'taken by the desktop'] },
    { native: 'Error: PTT hotkey is unavailable: same as recording hotkey', row: 'Push-to-Talk', lines: ['same as recording hotkey'] },
    { native: 'Error: PTT hotkey is unavailable: same as cancel hotkey', row: 'Push-to-Talk', lines: ['same as cancel hotkey'] },
    { native: 'Error: PTT hotkey is unavailable: grab refused', row: 'Push-to-Talk', lines: [GENERIC, 'grab refused'] },
    { native: 'Failed to save settings: disk full', lines: [] },
  ];
  it.each(cases)('$native', async ({ native, row, lines }) => {
    const { bridge } = await openSettings({ failures: { update_settings: native } });
    toggle('Notifications');
    await settle();
    const alert = screen.queryByRole('alert');
    if (!row) {
      expect(alert).toBeNull();
      return;
    }
    expect(alert!.closest('[data-setting]')).toHaveAttribute('data-setting', row);
    expect(alert!.textContent).toBe(lines.join(''));

    // the next change clears it at once, and a successful write keeps it away
    delete bridge.state.failures.update_settings;
    toggle('Notifications');
    expect(screen.queryByRole('alert')).toBeNull();
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('SettingsWindow', () => {
  it('shows the version, opens the website from About and asks for notification permission', async () => {
    const bridge = installBridge({ version: '0.2.9', notificationGranted: false });
    render(<SettingsWindow />);
    await act(async () => {});
    expect(screen.getByText('Quillmere v0.2.9')).toBeInTheDocument();
    expect(bridge.calls.map((c) => c.name)).toEqual(
      expect.arrayContaining(['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']),
    );
    fireEvent.click(screen.getByRole('button', { name: /About/ }));
    await act(async () => {});
    // the build setting that also gives the embedded configuration its website link
    const cmake = readFileSync(path.resolve(__dirname, '../../../../CMakeLists.txt'), 'utf8');
    const website = /set\(QUILLMERE_WEBSITE_URL "([^"]*)"/.exec(cmake)![1];
    expect(bridge.state.opened).toEqual([process.env.QUILLMERE_WEBSITE_URL || website]);
  });

  it('hides the version line when the version cannot be read', async () => {
    installBridge({ failures: { 'plugin:app|version': 'no' } });
    render(<SettingsWindow />);
    await act(async () => {});
    expect(screen.queryByText(/Quillmere v/)).toBeNull();
    expect(screen.getByRole('button', { name: 'General' })).toBeInTheDocument();
  });
});
