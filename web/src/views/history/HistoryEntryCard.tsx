import { useState } from 'react';
import { invokeCommand } from '../../lib/commands';
import { formatDurationMs, formatRelativeTime } from '../../lib/format';
import type { TranscriptionEntry } from './types';

const PREVIEW_CHARS = 100;
const COPIED_MS = 1200;

export function preview(text: string): { shown: string; cut: boolean } {
  const firstLine = text.split('\n', 1)[0];
  const shown = firstLine.slice(0, PREVIEW_CHARS);
  return { shown, cut: text.length > PREVIEW_CHARS || text.includes('\n') };
}

/** "openai-whisper" reads "Openai Whisper". */
export function providerLabel(id: string): string {
  return id.replace(/-/g, ' ').replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

export function HistoryEntryCard({ entry, onDeleted }: { entry: TranscriptionEntry; onDeleted: (id: number) => void }) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const { shown, cut } = preview(entry.text);

  const copy = async () => {
    setCopied(true);
    try {
      await invokeCommand('copy_history_entry', { id: entry.id });
    } catch {
      // the card still confirms; nothing else to show
    }
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await invokeCommand('delete_history_entry', { id: entry.id });
      onDeleted(entry.id);
    } catch (e) {
      console.error('Failed to delete history entry:', e);
    }
    setDeleting(false);
  };

  const meta = [formatRelativeTime(entry.timestamp)];
  if (entry.duration_ms > 0) meta.push(formatDurationMs(entry.duration_ms));
  meta.push(providerLabel(entry.provider_id));

  return (
    <div
      data-testid="history-entry"
      onClick={() => setExpanded((v) => !v)}
      className="group cursor-pointer rounded-xl border border-stone-200 bg-white p-4 transition hover:border-stone-300 hover:shadow-sm"
    >
      <div className="flex items-start gap-3">
        <p className="min-w-0 flex-1 text-[13px] leading-relaxed break-words whitespace-pre-wrap text-stone-700">
          {expanded ? entry.text : shown}
          {!expanded && cut && <span className="text-stone-400">...</span>}
        </p>
        <div className="flex shrink-0 gap-1 opacity-0 transition-opacity group-hover:opacity-100">
          <button
            type="button"
            onClick={(e) => {
              e.stopPropagation();
              void copy();
            }}
            className={`rounded-md px-2 py-1 text-[11px] font-medium transition-colors ${
              copied ? 'bg-emerald-100 text-emerald-600' : 'text-stone-500 hover:bg-stone-100 hover:text-stone-700'
            }`}
          >
            {copied ? 'Copied' : 'Copy'}
          </button>
          <button
            type="button"
            disabled={deleting}
            onClick={(e) => {
              e.stopPropagation();
              void remove();
            }}
            className="rounded-md px-2 py-1 text-[11px] font-medium text-stone-500 transition-colors hover:bg-red-50 hover:text-red-600 disabled:opacity-50"
          >
            Delete
          </button>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-1.5 text-[11px] text-stone-400">
        {meta.map((item, i) => (
          <span key={i} className="flex items-center gap-1.5">
            {i > 0 && <span className="size-0.5 rounded-full bg-stone-300" />}
            {item}
          </span>
        ))}
      </div>
    </div>
  );
}
