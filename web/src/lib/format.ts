/** 45 -> "45s", 90 -> "1m 30s", 900 -> "15 min". */
export function formatSeconds(s: number): string {
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r > 0 ? `${m}m ${r}s` : `${m} min`;
}

export function formatRelativeTime(ts: number, now: number = Date.now()): string {
  const age = now - ts * 1000;
  if (age < 60_000) return 'just now';
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}m ago`;
  if (age < 86_400_000) return `${Math.floor(age / 3_600_000)}h ago`;
  return new Date(ts * 1000).toLocaleDateString();
}

export function formatDurationMs(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

/** "Jan 5, 2026" in the user's time zone; text that is no date is shown as received. */
export function formatReleaseDate(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export interface NoteItem {
  prefix?: 'Added' | 'Fixed' | 'Changed';
  text: string;
}

/** The "- " lines of release notes, with an optional "Added:", "Fixed:" or "Changed:" prefix. */
export function parseReleaseNotes(notes: string | null | undefined): NoteItem[] {
  return (notes ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('- '))
    .map((line) => {
      const rest = line.slice(2);
      const match = /^(Added|Fixed|Changed):\s*/.exec(rest);
      return match
        ? { prefix: match[1] as NoteItem['prefix'], text: rest.slice(match[0].length) }
        : { text: rest };
    });
}
