import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../../test/bridge';
import { HistoryWindow, clampMaxEntries } from './HistoryWindow';
import { preview, providerLabel } from './HistoryEntryCard';

const now = Math.floor(Date.now() / 1000);
const entry = (id: number, text: string, extra: Record<string, unknown> = {}) => ({
  id,
  text,
  timestamp: now - 10,
  duration_ms: 1500,
  provider_id: 'backend',
  language: 'en',
  ...extra,
});
const ENTRIES = [entry(3, 'third note about lunch'), entry(2, 'second note about the meeting'), entry(1, 'first note')];

async function openHistory(seed: Record<string, unknown> = {}) {
  vi.useFakeTimers();
  const bridge = installBridge({ settings: { history_enabled: true }, history: ENTRIES, ...seed });
  render(<HistoryWindow />);
  await flush();
  return bridge;
}
async function flush(ms = 0) {
  await act(async () => vi.advanceTimersByTime(ms));
  await act(async () => {});
}
const cards = () => screen.queryAllByTestId('history-entry');
const search = () => screen.getByPlaceholderText('Search transcriptions...');
const names = (bridge: ReturnType<typeof installBridge>) => bridge.calls.map((c) => c.name);

describe('saving switched off', () => {
  it('hides the list, disables search, and turning it on loads the newest 100', async () => {
    const bridge = await openHistory({ settings: { history_enabled: false, language: 'de' } });
    expect(screen.getByText('History is disabled')).toBeInTheDocument();
    expect(search()).toBeDisabled();
    expect(names(bridge)).not.toContain('get_history');
    expect(screen.getByText(/When disabled, new transcriptions are not saved/)).toBeInTheDocument();

    bridge.state.settings.language = 'fr'; // stored by another window meanwhile
    fireEvent.click(screen.getByLabelText('Save history'));
    await flush();
    expect(cards()).toHaveLength(3);
    expect(bridge.callsOf('get_history').every((c) => c.args.limit === 100)).toBe(true);
    const written = bridge.callsOf('update_settings')[0].args.settings;
    expect(written).toMatchObject({ history_enabled: true, language: 'fr' });
    expect(screen.getByText('Keeps the latest 1000 transcriptions. Older entries are removed automatically.')).toBeInTheDocument();
  });

  it('turning it off empties the list and the search', async () => {
    await openHistory();
    fireEvent.change(search(), { target: { value: 'note' } });
    fireEvent.click(screen.getByLabelText('Save history'));
    await flush(400);
    expect(cards()).toHaveLength(0);
    expect(search()).toHaveValue('');
    expect(screen.getByText('History is disabled')).toBeInTheDocument();
  });

  it('a failed write turns the checkbox back', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openHistory({ settings: { history_enabled: false }, failures: { update_settings: 'Failed to save settings: disk full' } });
    fireEvent.click(screen.getByLabelText('Save history'));
    await flush();
    expect(screen.getByLabelText('Save history')).not.toBeChecked();
    expect(errors).toHaveBeenCalledWith('Failed to update history setting:', expect.any(Error));
  });
});

describe('search', () => {
  it('waits 300 ms after the last keystroke, and clearing lists the newest again', async () => {
    const bridge = await openHistory();
    fireEvent.change(search(), { target: { value: 'no' } });
    await flush(200);
    fireEvent.change(search(), { target: { value: 'meeting' } });
    await flush(299);
    expect(bridge.callsOf('search_history')).toHaveLength(0);
    await flush(1);
    expect(bridge.callsOf('search_history').map((c) => c.args)).toEqual([{ query: 'meeting', limit: 100 }]);
    expect(cards()).toHaveLength(1);
    fireEvent.change(search(), { target: { value: '' } });
    await flush(300);
    expect(cards()).toHaveLength(3);
    expect(bridge.callsOf('get_history')).toHaveLength(2);
  });

  it('a finished dictation reloads with the current search, and only while saving is on', async () => {
    const bridge = await openHistory();
    fireEvent.change(search(), { target: { value: 'note' } });
    await flush(300);
    const before = bridge.calls.length;
    bridge.state.history.unshift(entry(4, 'fresh note'));
    act(() => bridge.emit('transcription-complete', 'fresh note'));
    await flush();
    expect(bridge.calls.slice(before).map((c) => c.args)).toEqual([{ query: 'note', limit: 100 }]);
    expect(cards()).toHaveLength(4);

    fireEvent.click(screen.getByLabelText('Save history'));
    await flush();
    const afterOff = bridge.calls.length;
    act(() => bridge.emit('transcription-complete', 'x'));
    await flush();
    expect(bridge.calls.length).toBe(afterOff);
  });
});

describe('max entries', () => {
  it.each([
    ['', 10],
    ['5', 10],
    ['20000', 10000],
    ['250', 250],
    ['15.7', 15],
  ])('%j is stored as %d at once, and shown so once the field is left', async (text, stored) => {
    const bridge = await openHistory();
    const field = screen.getByRole('spinbutton');
    fireEvent.change(field, { target: { value: text } });
    expect(field).toHaveValue(text === '' ? null : Number(text));
    await flush();
    expect(bridge.state.settings.max_history_entries).toBe(stored);
    expect(bridge.state.settings.history_enabled).toBe(true);
    expect(screen.getByText(`Keeps the latest ${stored} transcriptions.`, { exact: false })).toBeInTheDocument();
    fireEvent.blur(field);
    expect(field).toHaveValue(stored);
  });

  it.each([
    ['500', 500],
    ['25', 25],
    ['2500', 2500],
  ])('typing %s key by key stores %d', async (typed, stored) => {
    const bridge = await openHistory();
    const field = screen.getByRole<HTMLInputElement>('spinbutton');
    // each key goes after what the field shows by then, as typing does
    fireEvent.change(field, { target: { value: '' } });
    for (const key of typed) fireEvent.change(field, { target: { value: field.value + key } });
    await flush();
    expect(field).toHaveValue(stored);
    expect(bridge.state.settings.max_history_entries).toBe(stored);
  });

  it('clamps like the field', () => {
    expect(clampMaxEntries('abc')).toBe(10);
    expect(clampMaxEntries('10000')).toBe(10000);
  });
});

describe('entries', () => {
  it('"Clear all" is offered only with entries and clears without asking', async () => {
    const bridge = await openHistory();
    fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    await flush();
    expect(bridge.state.history).toEqual([]);
    expect(screen.getByText('No transcriptions yet')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Clear all' })).toBeNull();
  });

  it('delete removes the card at once and reloads', async () => {
    const bridge = await openHistory();
    fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Delete' }));
    await flush();
    expect(bridge.callsOf('delete_history_entry').map((c) => c.args)).toEqual([{ id: 2 }]);
    expect(cards().map((c) => c.textContent)).toEqual([expect.stringContaining('third'), expect.stringContaining('first')]);
    expect(bridge.callsOf('get_history')).toHaveLength(2);
  });

  it('a failed delete is logged and the card stays', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openHistory({ failures: { delete_history_entry: 'Delete error: locked' } });
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Delete' }));
    await flush();
    expect(cards()).toHaveLength(3);
    expect(errors).toHaveBeenCalledWith('Failed to delete history entry:', expect.objectContaining({ message: 'Delete error: locked' }));
    expect(within(cards()[0]).getByRole('button', { name: 'Delete' })).toBeEnabled();
  });

  it.each([
    ['succeeds', {}],
    ['fails', { failures: { copy_history_entry: 'Entry 3 not found' } }],
  ])('copy reads "Copied" for 1200 ms after the call ends when it %s', async (_, seed) => {
    const bridge = await openHistory(seed);
    const card = cards()[0];
    fireEvent.click(within(card).getByRole('button', { name: 'Copy' }));
    expect(within(card).getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await flush(); // the call ends
    await flush(1199);
    expect(within(card).getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await flush(1);
    expect(within(card).getByRole('button', { name: 'Copy' })).toBeInTheDocument();
    expect(bridge.callsOf('copy_history_entry').map((c) => c.args)).toEqual([{ id: 3 }]);
    expect(screen.queryByText(/not found/)).toBeNull();
  });

  it('a click expands a cut card; its buttons do not', async () => {
    await openHistory({ history: [entry(1, 'first line\nsecond line')] });
    const card = cards()[0];
    expect(card).toHaveTextContent('first line...');
    expect(card).not.toHaveTextContent('second line');
    fireEvent.click(within(card).getByRole('button', { name: 'Copy' }));
    expect(card).not.toHaveTextContent('second line');
    fireEvent.click(card);
    expect(card).toHaveTextContent('second line');
    expect(card).not.toHaveTextContent('...');
  });

  it('the meta line hides a zero duration and names the provider in words', async () => {
    await openHistory({ history: [entry(1, 'a', { duration_ms: 0, provider_id: 'local-whisper-v3' }), entry(2, 'b', { duration_ms: 999 })] });
    expect(cards()[0]).toHaveTextContent(/^aCopyDeletejust nowLocal Whisper V3$/);
    expect(cards()[1]).toHaveTextContent(/^bCopyDeletejust now999msBackend$/);
  });
});

describe('preview', () => {
  it.each([
    ['x'.repeat(100), 'x'.repeat(100), false],
    ['x'.repeat(101), 'x'.repeat(100), true],
    ['one\ntwo', 'one', true],
    [`${'y'.repeat(120)}\nz`, 'y'.repeat(100), true],
    ['', '', false],
  ])('%#', (text, shown, cut) => expect(preview(text)).toEqual({ shown, cut }));

  it('names providers with capitals', () => {
    expect(providerLabel('backend')).toBe('Backend');
    expect(providerLabel('open-ai')).toBe('Open Ai');
  });
});
