import { useEffect, useRef, useState } from 'react';
import { closeCurrentWindow, invoke } from '../../lib/bridge';
import { invokeCommand } from '../../lib/commands';
import type { AppSettings } from '../../lib/settings';
import { FinishStep, LanguageStep, WelcomeStep, WorkflowStep } from './steps';

export const STEP_FADE_MS = 200;
const STEP_COUNT = 4;

export function OnboardingWindow() {
  const [step, setStep] = useState(0);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [visible, setVisible] = useState(true);
  const [finishing, setFinishing] = useState(false);
  const finishingNow = useRef(false);
  const fade = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    invokeCommand<AppSettings>('get_settings').then(setSettings, () => {});
    return () => {
      if (fade.current) clearTimeout(fade.current);
    };
  }, []);

  if (!settings) {
    return <div className="flex h-screen items-center justify-center bg-white text-[14px] text-stone-400">Loading...</div>;
  }

  const goToStep = (n: number) => {
    setVisible(false);
    fade.current = setTimeout(() => {
      setStep(n);
      setVisible(true);
    }, STEP_FADE_MS);
  };

  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) =>
    setSettings((s) => (s ? { ...s, [key]: value } : s));

  const finishOnboarding = async () => {
    if (finishingNow.current) return;
    finishingNow.current = true;
    setFinishing(true);
    try {
      await invoke('request_notification_permission');
    } catch (e) {
      console.error('[onboarding] notification permission request failed:', e);
    }
    const next = { ...settings, onboarding_completed: true };
    console.log('[onboarding] finishing with hotkey:', next.hotkey);
    try {
      await invokeCommand('complete_onboarding', { settings: next });
    } catch (e) {
      console.error('[onboarding] completeOnboarding failed:', e);
    }
    try {
      await closeCurrentWindow();
    } catch (e) {
      console.error('[onboarding] window close failed:', e);
    }
    finishingNow.current = false;
    setFinishing(false);
  };

  return (
    <div className="flex h-screen flex-col bg-white p-8 select-none">
      <div
        data-testid="onboarding-step"
        data-step={step}
        className={`flex min-h-0 flex-1 flex-col transition-all duration-200 ease-out ${
          visible ? 'translate-x-0 opacity-100' : 'translate-x-4 opacity-0'
        }`}
      >
        {step === 0 && <WelcomeStep onNext={() => goToStep(1)} />}
        {step === 1 && <LanguageStep settings={settings} set={set} onNext={() => goToStep(2)} />}
        {step === 2 && <WorkflowStep settings={settings} set={set} onNext={() => goToStep(3)} />}
        {step === 3 && <FinishStep settings={settings} finishing={finishing} onFinish={() => void finishOnboarding()} />}
      </div>
      <div className="mt-6 flex justify-center gap-2">
        {Array.from({ length: STEP_COUNT }, (_, i) => (
          <span
            key={i}
            data-testid="step-dot"
            className={`size-2 rounded-full transition-colors duration-300 ${i === step ? 'bg-blue-600' : 'bg-stone-300'}`}
          />
        ))}
      </div>
    </div>
  );
}
