import { useCallback, useEffect, useState } from 'react';
import { invokeCommand } from '../../lib/commands';
import type { AppSettings } from '../../lib/settings';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import { useEvent } from '../../lib/useEvent';
import { SearchIcon } from '../../components/icons';
import { HistoryEntryCard } from './HistoryEntryCard';
import type { TranscriptionEntry } from './types';

const PAGE_SIZE = 100;
const SEARCH_DELAY_MS = 300;
const MIN_ENTRIES = 10;
const MAX_ENTRIES = 10000;

export function clampMaxEntries(text: string): number {
  const n = Math.trunc(Number(text)); // a fraction would be refused as a row count
  if (!Number.isFinite(n) || n < MIN_ENTRIES) return MIN_ENTRIES;
  return Math.min(n, MAX_ENTRIES);
}

// Each write starts from settings read just before, so it changes only its own key.
async function writeSetting<K extends keyof AppSettings>(key: K, value: AppSettings[K]) {
  const settings = await invokeCommand<AppSettings>('get_settings');
  await invokeCommand('update_settings', { settings: { ...settings, [key]: value } });
}

export function HistoryWindow() {
  const [entries, setEntries] = useState<TranscriptionEntry[]>([]);
  const [query, setQuery] = useState('');
  const debouncedQuery = useDebouncedValue(query, SEARCH_DELAY_MS);
  const [loading, setLoading] = useState(true);
  const [historyEnabled, setHistoryEnabled] = useState(false);
  const [maxEntries, setMaxEntries] = useState(1000);
  // What the user is typing into "Max entries"; none while the field shows the stored value.
  const [maxEntriesText, setMaxEntriesText] = useState<string | null>(null);
  const [settingsLoading, setSettingsLoading] = useState(true);

  useEffect(() => {
    invokeCommand<AppSettings>('get_settings')
      .then(
        (s) => {
          setHistoryEnabled(s.history_enabled);
          setMaxEntries(s.max_history_entries);
        },
        (e) => console.error('Failed to load history settings:', e),
      )
      .finally(() => setSettingsLoading(false));
  }, []);

  const loadEntries = useCallback(async (q: string) => {
    setLoading(true);
    try {
      setEntries(
        q
          ? await invokeCommand<TranscriptionEntry[]>('search_history', { query: q, limit: PAGE_SIZE })
          : await invokeCommand<TranscriptionEntry[]>('get_history', { limit: PAGE_SIZE }),
      );
    } catch (e) {
      console.error('Failed to load history:', e);
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    if (settingsLoading) return;
    if (!historyEnabled) {
      setEntries([]);
      setLoading(false);
      return;
    }
    void loadEntries(debouncedQuery);
  }, [debouncedQuery, historyEnabled, settingsLoading, loadEntries]);

  useEvent('transcription-complete', () => {
    if (!settingsLoading && historyEnabled) void loadEntries(debouncedQuery);
  });

  const toggleSaving = async (on: boolean) => {
    setHistoryEnabled(on);
    try {
      await writeSetting('history_enabled', on);
    } catch (e) {
      console.error('Failed to update history setting:', e);
      setHistoryEnabled(!on);
      return;
    }
    if (on) {
      void loadEntries('');
    } else {
      setEntries([]);
      setQuery('');
    }
  };

  const changeMaxEntries = (text: string) => {
    const m = clampMaxEntries(text);
    setMaxEntriesText(text);
    setMaxEntries(m);
    writeSetting('max_history_entries', m).catch((e) => console.error('Failed to update max history entries:', e));
  };

  const clearAll = async () => {
    if (!historyEnabled) return;
    try {
      await invokeCommand('clear_history');
      await loadEntries(debouncedQuery);
    } catch (e) {
      console.error('Failed to clear history:', e);
    }
  };

  const entryDeleted = (id: number) => {
    if (!historyEnabled) return;
    setEntries((list) => list.filter((e) => e.id !== id));
    void loadEntries(debouncedQuery);
  };

  return (
    <div className="flex h-screen flex-col bg-stone-100 select-none">
      <header className="flex flex-col gap-3 px-4 pt-4 pb-3">
        <div className="flex items-center justify-between">
          <h1 className="text-[15px] font-semibold text-stone-900">History</h1>
          <div className="flex items-center gap-3">
            <label className="flex items-center gap-1.5 text-[12px] text-stone-700">
              <input
                type="checkbox"
                checked={historyEnabled}
                disabled={settingsLoading}
                onChange={(e) => void toggleSaving(e.target.checked)}
                className="accent-primary"
              />
              Save history
            </label>
            {historyEnabled && entries.length > 0 && (
              <button type="button" onClick={() => void clearAll()} className="text-[12px] text-red-500 hover:text-red-600">
                Clear all
              </button>
            )}
          </div>
        </div>
        {historyEnabled && (
          <label className="flex items-center gap-2 text-[12px] text-stone-700">
            Max entries
            <input
              type="number"
              min={MIN_ENTRIES}
              max={MAX_ENTRIES}
              value={maxEntriesText ?? maxEntries}
              onChange={(e) => changeMaxEntries(e.target.value)}
              onBlur={() => setMaxEntriesText(null)}
              className="w-20 rounded-md border border-stone-200 bg-white px-2 py-1 text-right font-mono text-[12px] outline-none focus:border-blue-500"
            />
          </label>
        )}
        <p className="text-[11px] text-stone-500">
          {historyEnabled
            ? `Keeps the latest ${maxEntries} transcriptions. Older entries are removed automatically.`
            : 'When disabled, new transcriptions are not saved and the history list is hidden.'}
        </p>
        <div className="relative">
          <SearchIcon className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-stone-400" size={14} />
          <input
            type="search"
            value={query}
            placeholder="Search transcriptions..."
            disabled={!historyEnabled}
            onChange={(e) => setQuery(e.target.value)}
            className="w-full rounded-lg border border-stone-200 bg-white py-1.5 pr-3 pl-8 text-[13px] text-stone-900 outline-none placeholder:text-stone-400 focus:border-blue-500 disabled:opacity-50"
          />
        </div>
      </header>
      <div className="flex-1 overflow-y-auto px-4 pb-4">
        {!historyEnabled ? (
          <Notice>History is disabled</Notice>
        ) : loading ? (
          <Notice>Loading...</Notice>
        ) : (
          <HistoryList entries={entries} onDeleted={entryDeleted} />
        )}
      </div>
    </div>
  );
}

function Notice({ children }: { children: string }) {
  return <div className="py-16 text-center text-[13px] text-stone-400">{children}</div>;
}

function HistoryList({ entries, onDeleted }: { entries: TranscriptionEntry[]; onDeleted: (id: number) => void }) {
  if (entries.length === 0) {
    return (
      <div className="flex flex-col items-center py-16 text-center">
        <div className="mb-3 flex size-16 items-center justify-center rounded-2xl bg-stone-200/70 text-[28px]">🎤</div>
        <div className="text-[13px] font-medium text-stone-500">No transcriptions yet</div>
        <div className="mt-1 text-[12px] text-stone-400">Press your hotkey to start recording</div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      {entries.map((entry) => (
        <HistoryEntryCard key={entry.id} entry={entry} onDeleted={onDeleted} />
      ))}
    </div>
  );
}
