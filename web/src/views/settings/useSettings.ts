import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../lib/commands';
import type { AppSettings } from '../../lib/settings';

export const SAVE_DELAY_MS = 500;

/**
 * The window's copy of the settings. Changes show at once; a burst of them is written as one
 * whole object SAVE_DELAY_MS after the last. A change still waiting when the window goes away
 * is dropped.
 */
export function useSettings() {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    invokeCommand<AppSettings>('get_settings')
      .then(setSettings, (e) => setError(String(e)))
      .finally(() => setLoading(false));
    return () => {
      if (pending.current) clearTimeout(pending.current);
    };
  }, []);

  const saveSettings = useCallback((next: AppSettings) => {
    setSettings(next);
    setError(null);
    if (pending.current) clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = null;
      invokeCommand('update_settings', { settings: next }).then(
        () => setError(null),
        (e) => setError(String(e)),
      );
    }, SAVE_DELAY_MS);
  }, []);

  return { settings, loading, error, saveSettings };
}

/** The detail of a shortcut failure whose text starts with prefix, or null when it does not. */
export function hotkeyError(error: string | null, prefix: string): { detail: string } | null {
  if (!error || !error.startsWith(prefix)) return null;
  return { detail: error.slice(prefix.length).trim() };
}
