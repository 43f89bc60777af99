import { useRef, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { formatSeconds } from '../../lib/format';
import { LANGUAGES, type AppSettings, type RecordingMode } from '../../lib/settings';
import { HotkeyInput } from '../../components/HotkeyInput';
import { SelectField, SettingRow, SettingsCard, ToggleSwitch } from '../../components/widgets';
import { hotkeyError, useSettings } from './useSettings';

const MAX_RECORDING_SECS = 900;
const LANGUAGE_OPTIONS = LANGUAGES.map((l) => ({ value: l.code, label: l.name }));
const MODES: ReadonlyArray<{ value: RecordingMode; title: string; description: string }> = [
  { value: 'toggle', title: 'Toggle', description: 'Press once to start, press again to stop' },
  { value: 'auto_silence', title: 'Auto-silence', description: 'Stops automatically after silence' },
];

export function GeneralSettingsPage() {
  const { settings, loading, error, saveSettings } = useSettings();
  const [accessibilityHint, setAccessibilityHint] = useState(false);
  // Handlers that await something must write into the copy as it is by then.
  const latest = useRef(settings);
  latest.current = settings;

  if (loading || !settings) return <Placeholder />;

  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) =>
    saveSettings({ ...latest.current!, [key]: value });

  const setAutoPaste = async (on: boolean) => {
    if (on) {
      let trusted: unknown;
      try {
        trusted = await invoke('request_accessibility_permission');
      } catch {
        return;
      }
      if (trusted === false) setAccessibilityHint(true);
    } else {
      setAccessibilityHint(false);
    }
    set('auto_paste', on);
  };

  const maxSecs = Math.min(settings.max_recording_duration_secs, MAX_RECORDING_SECS);

  return (
    <div className="flex max-w-xl flex-col gap-6">
      <h1 className="text-[18px] font-semibold">General</h1>

      <SettingsCard>
        <SettingRow label="Global Hotkey" description="Start / stop recording"
          footer={<ShortcutError error={error} prefix="Error: Global hotkey is unavailable:" />}
        >
          <HotkeyInput value={settings.hotkey} onChange={(v) => set('hotkey', v)} defaultValue="Ctrl+Shift+Space" />
        </SettingRow>
        <SettingRow label="Cancel Hotkey" description="Discard current recording"
          footer={<ShortcutError error={error} prefix="Error: Cancel hotkey is unavailable:" />}
        >
          <HotkeyInput value={settings.cancel_hotkey} onChange={(v) => set('cancel_hotkey', v)} defaultValue="Escape" allowSingleKey />
        </SettingRow>
        <SettingRow label="Push-to-Talk" description="Hold to record, release to transcribe"
          footer={<ShortcutError error={error} prefix="Error: PTT hotkey is unavailable:" conflictAlone />}
        >
          <HotkeyInput value={settings.ptt_hotkey} onChange={(v) => set('ptt_hotkey', v)} defaultValue="" />
        </SettingRow>
        <SettingRow label="Language">
          <SelectField label="Language" value={settings.language} onChange={(v) => set('language', v)} options={LANGUAGE_OPTIONS} />
        </SettingRow>
        <SettingRow
          label="Strict language"
          description="Force transcription in the selected language. When off, language is auto-detected with a soft hint."
        >
          <ToggleSwitch label="Strict language" checked={settings.strict_language} onChange={(v) => set('strict_language', v)} />
        </SettingRow>
      </SettingsCard>

      <SettingsCard>
        <div className="flex flex-col gap-3 px-4 py-3.5">
          <div className="text-[13px] font-medium">Recording Mode</div>
          <div className="grid grid-cols-2 gap-2" role="radiogroup" aria-label="Recording Mode">
            {MODES.map((m) => {
              const chosen = settings.recording_mode === m.value;
              return (
                <label
                  key={m.value}
                  className={`flex cursor-pointer items-start gap-2.5 rounded-lg border p-3 transition-colors ${
                    chosen ? 'border-blue-500 bg-blue-50' : 'border-stone-200 bg-white hover:border-stone-300'
                  }`}
                >
                  <input
                    type="radio"
                    name="recording_mode"
                    value={m.value}
                    checked={chosen}
                    onChange={() => set('recording_mode', m.value)}
                    className="mt-0.5 accent-primary"
                  />
                  <span>
                    <span className="block text-[13px] font-medium">{m.title}</span>
                    <span className="block text-[11px] text-stone-400">{m.description}</span>
                  </span>
                </label>
              );
            })}
          </div>
        </div>
        {settings.recording_mode === 'auto_silence' && (
          <Slider
            title="Silence Duration"
            value={settings.auto_silence_duration_ms}
            shown={`${(settings.auto_silence_duration_ms / 1000).toFixed(1)}s`}
            min={1000}
            max={5000}
            step={500}
            ends={['1s', '5s']}
            onChange={(v) => set('auto_silence_duration_ms', v)}
          />
        )}
      </SettingsCard>

      <SettingsCard>
        <SettingRow label="Auto-paste" description="Paste transcription into active window">
          <ToggleSwitch label="Auto-paste" checked={settings.auto_paste} onChange={setAutoPaste} />
        </SettingRow>
        {settings.auto_paste && accessibilityHint && (
          <div className="bg-amber-50/80 px-4 py-2.5 text-[11px] text-amber-800">
            Auto-paste needs an X server with the <span className="font-semibold">XTest extension</span>. Without it
            the text stays on the clipboard for you to paste with Ctrl+V.
          </div>
        )}
        {settings.auto_paste && (
          <SettingRow label="Paste to original window" description="Always paste into the app where recording started">
            <ToggleSwitch
              label="Paste to original window"
              checked={settings.paste_to_original_window}
              onChange={(v) => set('paste_to_original_window', v)}
            />
          </SettingRow>
        )}
        <SettingRow label="Recording Overlay" description="Show floating indicator while recording">
          <ToggleSwitch
            label="Recording Overlay"
            checked={settings.show_recording_overlay}
            onChange={(v) => set('show_recording_overlay', v)}
          />
        </SettingRow>
        <SettingRow label="Notifications" description="Notify after successful transcription">
          <ToggleSwitch
            label="Notifications"
            checked={settings.completion_notification}
            onChange={(v) => set('completion_notification', v)}
          />
        </SettingRow>
        <SettingRow label="Launch at Login" description="Start Quillmere when you log in">
          <ToggleSwitch label="Launch at Login" checked={settings.launch_at_login} onChange={(v) => set('launch_at_login', v)} />
        </SettingRow>
      </SettingsCard>

      <SettingsCard>
        <Slider
          title="Max Recording Duration"
          value={maxSecs}
          shown={formatSeconds(maxSecs)}
          min={10}
          max={MAX_RECORDING_SECS}
          step={10}
          ends={['10s', formatSeconds(MAX_RECORDING_SECS)]}
          onChange={(v) => set('max_recording_duration_secs', v)}
        />
      </SettingsCard>
    </div>
  );
}

function ShortcutError({ error, prefix, conflictAlone = false }: { error: string | null; prefix: string; conflictAlone?: boolean }) {
  const failure = hotkeyError(error, prefix);
  if (!failure) return null;
  const conflict = conflictAlone && failure.detail.includes('same as');
  return (
    <div role="alert" className="mt-1.5 ml-auto max-w-80 text-right text-[11px] text-red-600">
      {conflict ? (
        failure.detail
      ) : (
        <>
          <div>Shortcut is occupied by system or another app. Choose another one.</div>
          {failure.detail && <div className="text-[10px] text-red-500/90">{failure.detail}</div>}
        </>
      )}
    </div>
  );
}

function Slider({
  title,
  value,
  shown,
  min,
  max,
  step,
  ends,
  onChange,
}: {
  title: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  ends: [string, string];
  onChange: (value: number) => void;
}) {
  return (
    <div className="flex flex-col gap-2 px-4 py-3.5">
      <div className="flex items-center justify-between">
        <span className="text-[13px] font-medium">{title}</span>
        <span className="rounded bg-stone-100 px-1.5 py-0.5 font-mono text-[12px] text-stone-500">{shown}</span>
      </div>
      <input
        type="range"
        aria-label={title}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-primary"
      />
      <div className="flex justify-between text-[11px] text-stone-400">
        <span>{ends[0]}</span>
        <span>{ends[1]}</span>
      </div>
    </div>
  );
}

function Placeholder() {
  const bar = 'rounded bg-stone-200';
  return (
    <div data-testid="settings-placeholder" className="flex max-w-xl animate-pulse flex-col gap-6">
      <div className={`h-5 w-24 ${bar}`} />
      <div className="divide-y divide-stone-200 rounded-xl border border-stone-200">
        {[0, 1, 2].map((i) => (
          <div key={i} className="flex items-center justify-between px-4 py-3.5">
            <div className="flex flex-col gap-1.5">
              <div className={`h-3 w-28 ${bar}`} />
              <div className={`h-2.5 w-40 ${bar}`} />
            </div>
            <div className={`h-7 w-24 ${bar}`} />
          </div>
        ))}
      </div>
      <div className="flex flex-col gap-3 rounded-xl border border-stone-200 p-4">
        <div className={`h-3 w-32 ${bar}`} />
        <div className={`h-16 ${bar}`} />
      </div>
    </div>
  );
}
