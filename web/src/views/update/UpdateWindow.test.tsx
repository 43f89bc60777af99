import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../../test/bridge';
import { UpdateWindow } from './UpdateWindow';

const AVAILABLE = { current_version: '0.2.9', latest_version: '0.3.1', update_available: true };
const CHANGELOG_URL = 'https://backend.test/api/v1/update/changelog?current_version=0.2.9';

function stubFetch(answer: () => Promise<Response>) {
  const fetch = vi.fn(answer);
  vi.stubGlobal('fetch', fetch);
  return fetch;
}
const json = (body: unknown, status = 200) => () => Promise.resolve(new Response(JSON.stringify(body), { status }));

async function openUpdate(seed: Record<string, unknown> = {}) {
  const bridge = installBridge(seed);
  render(<UpdateWindow />);
  await act(async () => {});
  await act(async () => {});
  return bridge;
}

describe('UpdateWindow check', () => {
  it('shows the spinner while checking, then the current version when up to date', async () => {
    const bridge = installBridge();
    let answer!: (v: unknown) => void;
    bridge.handlers.check_for_update_info = () => new Promise((resolve) => (answer = resolve));
    render(<UpdateWindow />);
    expect(screen.getByText('Checking for updates...')).toBeInTheDocument();
    await act(async () => answer({ current_version: '0.2.9', latest_version: null, update_available: false }));
    expect(screen.getByText("You're on the latest version")).toBeInTheDocument();
    expect(screen.getByText('v0.2.9')).toBeInTheDocument();
  });

  it('shows a failed check as the native text and checks again on Retry', async () => {
    const bridge = await openUpdate({ failures: { check_for_update_info: 'update check failed: connection refused' } });
    expect(screen.getByText('update check failed: connection refused')).toBeInTheDocument();
    delete bridge.state.failures.check_for_update_info;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await act(async () => {});
    expect(screen.getByText("You're on the latest version")).toBeInTheDocument();
    expect(bridge.callsOf('check_for_update_info')).toHaveLength(2);
  });
});

describe('UpdateWindow release notes', () => {
  it('fetches the changelog from the backend for the running version and lists it', async () => {
    const fetch = stubFetch(
      json({
        releases: [
          { version: '0.3.1', pub_date: '2026-01-05', notes: '- Fixed: crash on start\n- fixed: crash on exit\nnot an item' },
          { version: '0.3.0', pub_date: 'someday', notes: 'One paragraph.' },
        ],
        other: true,
      }),
    );
    await openUpdate({ updateInfo: AVAILABLE });
    expect(fetch).toHaveBeenCalledWith(CHANGELOG_URL);
    expect(screen.getByText('v0.2.9')).toBeInTheDocument();
    expect(screen.getAllByText('v0.3.1')).toHaveLength(2); // latest version and the release heading
    const [first, second] = screen.getAllByTestId('release');
    expect(first.querySelectorAll('li')).toHaveLength(2);
    expect(first.querySelector('li .font-semibold')).toHaveTextContent('Fixed:');
    expect(first).toHaveTextContent('Fixed: crash on start');
    expect(first).toHaveTextContent('fixed: crash on exit');
    expect(second).toHaveTextContent('someday');
    expect(second.querySelector('p')).toHaveTextContent('One paragraph.');
  });

  const silentFailures: Array<[what: string, answer: () => Promise<Response>, seed?: Record<string, unknown>]> = [
    ['status 404', json({ releases: [{ version: '9', pub_date: '', notes: '' }] }, 404)],
    ['an unreachable backend', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['a body that is no JSON', () => Promise.resolve(new Response('<html>', { status: 200 }))],
    ['releases null', json({ releases: null })],
    ['no releases key', json({})],
    ['no configuration', json({ releases: [{ version: '9', pub_date: '', notes: '' }] }), { failures: { get_app_config: 'x' } }],
  ];
  it.each(silentFailures)('%s shows "A new version is available"', async (_, answer, seed = {}) => {
    stubFetch(answer);
    await openUpdate({ updateInfo: AVAILABLE, ...seed });
    expect(screen.getByText('A new version is available')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Install & Restart' })).toBeEnabled();
  });
});

describe('UpdateWindow install', () => {
  it('disables the button while installing and shows a failure with Retry', async () => {
    stubFetch(json({}));
    const bridge = await openUpdate({ updateInfo: AVAILABLE });
    let fail!: (text: string) => void;
    bridge.handlers.install_update = () => new Promise((_, reject) => (fail = reject));
    fireEvent.click(screen.getByRole('button', { name: 'Install & Restart' }));
    expect(screen.getByRole('button', { name: 'Installing...' })).toBeDisabled();
    await act(async () => fail('update install failed: signature mismatch'));
    expect(screen.getByText('update install failed: signature mismatch')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });
});
