import { useState } from 'react';
import { resolveRoute } from './lib/router';
import { IndicatorView } from './views/indicator/IndicatorView';
import { OnboardingWindow } from './views/onboarding/OnboardingWindow';
import { SettingsWindow } from './views/settings/SettingsWindow';
import { HistoryWindow } from './views/history/HistoryWindow';
import { UpdateWindow } from './views/update/UpdateWindow';

export function PageRoot() {
  const [route] = useState(() => resolveRoute(window.location));

  if (route === 'indicator') {
    return (
      <div className="h-screen bg-transparent">
        <IndicatorView />
      </div>
    );
  }
  return (
    <div className="min-h-screen bg-stone-100">
      {route === 'onboarding' && <OnboardingWindow />}
      {route === 'settings' && <SettingsWindow />}
      {route === 'history' && <HistoryWindow />}
      {route === 'update' && <UpdateWindow />}
      {route === 'default' && (
        <div className="flex min-h-screen items-center justify-center text-[13px] text-stone-400">Quillmere</div>
      )}
    </div>
  );
}
