export type RecordingMode = 'toggle' | 'auto_silence';

/** The whole settings object; every write sends all of it back. */
export interface AppSettings {
  hotkey: string;
  recording_mode: RecordingMode;
  auto_silence_duration_ms: number;
  auto_paste: boolean;
  paste_to_original_window: boolean;
  cancel_hotkey: string;
  ptt_hotkey: string;
  history_enabled: boolean;
  max_history_entries: number;
  max_recording_duration_secs: number;
  launch_at_login: boolean;
  language: string;
  strict_language: boolean;
  custom_api_url: string;
  show_recording_overlay: boolean;
  completion_notification: boolean;
  initial_prompt: string;
  onboarding_completed: boolean;
}

export const LANGUAGES: ReadonlyArray<{ code: string; name: string }> = [
  { code: 'en', name: 'English' },
  { code: 'ru', name: 'Russian' },
  { code: 'de', name: 'German' },
  { code: 'es', name: 'Spanish' },
  { code: 'fr', name: 'French' },
  { code: 'ja', name: 'Japanese' },
  { code: 'zh', name: 'Chinese' },
  { code: 'ko', name: 'Korean' },
  { code: 'pt', name: 'Portuguese' },
  { code: 'it', name: 'Italian' },
  { code: 'pl', name: 'Polish' },
  { code: 'el', name: 'Greek' },
  { code: 'cs', name: 'Czech' },
  { code: 'sk', name: 'Slovak' },
  { code: 'nl', name: 'Dutch' },
];

export function languageLabel(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.name ?? code;
}

declare const __WEBSITE_URL__: string;

// The product website, from the build setting that also gives the embedded configuration its
// website link (vite.config.ts).
export const WEBSITE_URL: string = __WEBSITE_URL__;
