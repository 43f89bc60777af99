import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../lib/commands';
import type { AppSettings } from '../../lib/settings';

export const SAVE_DELAY_MS = 500;

/**
 * The window's copy of the settings. Changes show at once; a burst of them is written
 * SAVE_DELAY_MS after the last. A change still waiting when the window goes away is dropped.
 * A write re-reads the stored settings and replaces only the keys this window changed, so it
 * does not undo what another window stored meanwhile.
 */
export function useSettings() {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef<AppSettings | null>(null);
  // Keys changed here and not yet written successfully.
  const changed = useRef(new Set<keyof AppSettings>());

  useEffect(() => {
    invokeCommand<AppSettings>('get_settings')
      .then(
        (loaded) => {
          latest.current = loaded;
          setSettings(loaded);
        },
        (e) => setError(String(e)),
      )
      .finally(() => setLoading(false));
    return () => {
      if (pending.current) clearTimeout(pending.current);
    };
  }, []);

  const write = useCallback(async (next: AppSettings) => {
    const keys = [...changed.current];
    try {
      const stored = await invokeCommand<AppSettings>('get_settings');
      const merged = { ...stored, ...Object.fromEntries(keys.map((k) => [k, next[k]])) };
      await invokeCommand('update_settings', { settings: merged });
    } catch (e) {
      setError(String(e));
      return;
    }
    // A key changed again while this write ran still waits for the next one.
    for (const k of keys) if (latest.current?.[k] === next[k]) changed.current.delete(k);
    setError(null);
  }, []);

  const saveSettings = useCallback(
    (next: AppSettings) => {
      for (const k of Object.keys(next) as Array<keyof AppSettings>) {
        if (latest.current?.[k] !== next[k]) changed.current.add(k);
      }
      latest.current = next;
      setSettings(next);
      setError(null);
      if (pending.current) clearTimeout(pending.current);
      pending.current = setTimeout(() => {
        pending.current = null;
        void write(next);
      }, SAVE_DELAY_MS);
    },
    [write],
  );

  return { settings, loading, error, saveSettings };
}

/** The detail of a shortcut failure whose text starts with prefix, or null when it does not. */
export function hotkeyError(error: string | null, prefix: string): { detail: string } | null {
  if (!error || !error.startsWith(prefix)) return null;
  return { detail: error.slice(prefix.length).trim() };
}
