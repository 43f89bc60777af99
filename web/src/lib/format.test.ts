import { describe, expect, it } from 'vitest';
import { formatDurationMs, formatRelativeTime, formatReleaseDate, formatSeconds, parseReleaseNotes } from './format';

describe('formatSeconds', () => {
  it.each([
    [0, '0s'],
    [45, '45s'],
    [59, '59s'],
    [60, '1 min'],
    [90, '1m 30s'],
    [120, '2 min'],
    [890, '14m 50s'],
    [900, '15 min'],
  ])('%d -> %s', (s, text) => expect(formatSeconds(s)).toBe(text));
});

describe('formatRelativeTime', () => {
  const now = 1_800_000_000_000;
  const ago = (secs: number) => now / 1000 - secs;
  it.each([
    [59, 'just now'],
    [-3600, 'just now'], // a timestamp in the future
    [61, '1m ago'],
    [59 * 60 + 59, '59m ago'],
    [3600, '1h ago'],
    [2 * 3600 + 59 * 60, '2h ago'],
  ])('%d s ago -> %s', (secs, text) => expect(formatRelativeTime(ago(secs), now)).toBe(text));

  it('an entry older than a day shows its date', () => {
    const ts = ago(25 * 3600);
    expect(formatRelativeTime(ts, now)).toBe(new Date(ts * 1000).toLocaleDateString());
  });
});

describe('formatDurationMs', () => {
  it.each([
    [1, '1ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [1500, '1.5s'],
    [61_049, '61.0s'],
  ])('%d -> %s', (ms, text) => expect(formatDurationMs(ms)).toBe(text));
});

describe('formatReleaseDate', () => {
  it('writes a parsable date like Jan 5, 2026 in the local zone', () => {
    const text = '2026-01-05T10:00:00Z';
    const expected = new Date(text).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
    expect(formatReleaseDate(text)).toBe(expected);
    expect(expected).toMatch(/^Jan [45], 2026$/);
  });
  it('shows text that is no date as received', () => {
    expect(formatReleaseDate('soon')).toBe('soon');
    expect(formatReleaseDate('')).toBe('');
  });
});

describe('parseReleaseNotes', () => {
  it('keeps only "- " lines, trimmed, with a capitalised prefix and its colon', () => {
    const notes = [
      '## 0.3.0',
      '  - Fixed: crash on start  ',
      '- Added:   Greek',
      '- Changed:faster',
      '- fixed: lower case stays whole',
      '- Fixed - no colon',
      '-no space',
      '* other bullet',
      '- plain item',
    ].join('\n');
    expect(parseReleaseNotes(notes)).toEqual([
      { prefix: 'Fixed', text: 'crash on start' },
      { prefix: 'Added', text: 'Greek' },
      { prefix: 'Changed', text: 'faster' },
      { text: 'fixed: lower case stays whole' },
      { text: 'Fixed - no colon' },
      { text: 'plain item' },
    ]);
  });
  it('gives nothing for notes without items or without notes', () => {
    expect(parseReleaseNotes('One paragraph of notes.')).toEqual([]);
    expect(parseReleaseNotes(undefined)).toEqual([]);
    expect(parseReleaseNotes(null)).toEqual([]);
  });
});
