import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../../lib/bridge';
import { LANGUAGES, languageLabel, type AppSettings } from '../../lib/settings';
import { HotkeyInput } from '../../components/HotkeyInput';
import { ToggleSwitch } from '../../components/widgets';
import { CheckIcon, ClipboardIcon, KeyboardIcon, MicrophoneIcon } from '../../components/icons';

type Setter = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;

const PRIMARY =
  'rounded-xl bg-blue-600 px-5 py-2.5 text-[14px] font-medium text-white transition-colors hover:bg-blue-700 disabled:opacity-60';

function ContinueButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className={`mt-auto w-full ${PRIMARY}`}>
      Continue
    </button>
  );
}

export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
      <h1 className="text-[24px] font-bold text-stone-900">Quillmere</h1>
      <p className="text-stone-500">Turn your voice into text. Press a hotkey, speak, done.</p>
      <button type="button" onClick={onNext} className={`mt-4 ${PRIMARY}`}>
        Get Started
      </button>
    </div>
  );
}

export function LanguageStep({ settings, set, onNext }: { settings: AppSettings; set: Setter; onNext: () => void }) {
  return (
    <div className="flex flex-1 flex-col gap-4">
      <div>
        <h1 className="text-[20px] font-bold text-stone-900">Choose your language</h1>
        <p className="mt-1 text-[14px] text-stone-500">Select the language you'll speak most often</p>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {LANGUAGES.map((l) => {
          const chosen = settings.language === l.code;
          return (
            <button
              key={l.code}
              type="button"
              aria-pressed={chosen}
              onClick={() => set('language', l.code)}
              className={`flex items-center gap-2 rounded-lg border px-3 py-2 text-left transition-colors ${
                chosen ? 'border-blue-500 bg-blue-50' : 'border-stone-200 bg-white hover:border-stone-300'
              }`}
            >
              <span className="font-mono text-[11px] text-stone-400 uppercase">{l.code}</span>
              <span className="text-[13px] text-stone-800">{l.name}</span>
            </button>
          );
        })}
      </div>
      <ContinueButton onClick={onNext} />
    </div>
  );
}

function Card({ children }: { children: ReactNode }) {
  return <div className="rounded-xl border border-stone-200 p-4">{children}</div>;
}

function CardHead({ title, line, children }: { title: string; line: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div>
        <div className="text-[13px] font-medium text-stone-900">{title}</div>
        <div className="mt-0.5 text-[11px] text-stone-400">{line}</div>
      </div>
      {children}
    </div>
  );
}

export function WorkflowStep({ settings, set, onNext }: { settings: AppSettings; set: Setter; onNext: () => void }) {
  return (
    <div className="flex flex-1 flex-col gap-3">
      <h1 className="mb-1 text-[20px] font-bold text-stone-900">Set up your workflow</h1>
      <Card>
        <CardHead title="Recording Shortcut" line="Press to change">
          <HotkeyInput value={settings.hotkey} onChange={(v) => set('hotkey', v)} defaultValue="Ctrl+Shift+Space" />
        </CardHead>
      </Card>
      <Card>
        <CardHead title="Push-to-Talk Shortcut" line="Hold to record, release to transcribe (optional)">
          <HotkeyInput value={settings.ptt_hotkey} onChange={(v) => set('ptt_hotkey', v)} defaultValue="" />
        </CardHead>
      </Card>
      <Card>
        <CardHead title="Auto-paste" line="Automatically paste transcription into the active window">
          <ToggleSwitch label="Auto-paste" checked={settings.auto_paste} onChange={(v) => set('auto_paste', v)} />
        </CardHead>
        {settings.auto_paste && (
          <div className="mt-3 border-t border-stone-200 pt-3">
            <AccessibilityCheck />
          </div>
        )}
      </Card>
      <ContinueButton onClick={onNext} />
    </div>
  );
}

export function AccessibilityCheck() {
  const [trusted, setTrusted] = useState<boolean | null>(null);
  const ask = () => {
    invoke<boolean>('request_accessibility_permission').then(setTrusted, () => setTrusted(false));
  };
  useEffect(ask, []);

  if (trusted === true) {
    return (
      <div className="flex items-center gap-1.5 text-[12px] text-green-700">
        <CheckIcon size={14} />
        Auto-paste can type into other windows
      </div>
    );
  }
  return (
    <div className="flex items-center justify-between gap-3">
      <span className="text-[12px] text-stone-500">Auto-paste needs an X server with the XTest extension</span>
      <button type="button" onClick={ask} className="rounded-lg bg-blue-600 px-3 py-1.5 text-[12px] text-white hover:bg-blue-700">
        Check Again
      </button>
    </div>
  );
}

function FinishRow({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center gap-3">
      <span className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-blue-50 text-blue-600">{icon}</span>
      <span className="text-[13px] text-stone-700">{children}</span>
    </div>
  );
}

export function FinishStep({ settings, finishing, onFinish }: { settings: AppSettings; finishing: boolean; onFinish: () => void }) {
  return (
    <div className="flex flex-1 flex-col">
      <div className="flex flex-1 flex-col justify-center gap-5">
        <h1 className="text-center text-[20px] font-bold text-stone-900">You're all set!</h1>
        <div className="flex flex-col gap-3 self-center">
          <FinishRow icon={<KeyboardIcon size={20} />}>Press {settings.hotkey} to start recording</FinishRow>
          <FinishRow icon={<MicrophoneIcon size={20} />}>Speak naturally in {languageLabel(settings.language)}</FinishRow>
          <FinishRow icon={<ClipboardIcon size={20} />}>
            {settings.auto_paste ? 'Text appears in your active window' : 'Text is copied to clipboard'}
          </FinishRow>
        </div>
      </div>
      <button type="button" onClick={onFinish} className={`w-full ${PRIMARY}`}>
        {finishing ? 'Saving...' : 'Start using Quillmere'}
      </button>
    </div>
  );
}
