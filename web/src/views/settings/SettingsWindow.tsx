import { useEffect, useState, type ReactNode } from 'react';
import { appVersion, ensureNotificationPermission, openUrl } from '../../lib/bridge';
import { WEBSITE_URL } from '../../lib/settings';
import { GearIcon, InfoIcon } from '../../components/icons';
import { GeneralSettingsPage } from './GeneralSettingsPage';

const TAB = 'flex h-8 w-full items-center gap-2 rounded-lg px-2.5 text-[13px] font-medium transition-colors';
const TAB_IDLE = `${TAB} text-stone-500 hover:bg-stone-200 hover:text-stone-700`;
const TAB_SELECTED = `${TAB} bg-white text-stone-900 shadow-sm`;

const TABS: ReadonlyArray<{ id: string; label: string; icon: ReactNode; page: () => ReactNode }> = [
  { id: 'general', label: 'General', icon: <GearIcon />, page: () => <GeneralSettingsPage /> },
];

export function SettingsWindow() {
  const [tab, setTab] = useState(TABS[0].id);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    void ensureNotificationPermission();
    appVersion().then(setVersion, () => {});
  }, []);

  return (
    <div className="flex h-screen bg-stone-100 text-stone-900 select-none">
      <nav className="flex w-48 shrink-0 flex-col gap-0.5 border-r border-stone-300/50 bg-stone-200/60 px-2 pt-6 pb-4">
        <div className="mb-2 px-2.5 text-[11px] font-semibold tracking-wider text-stone-400 uppercase">Settings</div>
        {TABS.map((t) => (
          <button key={t.id} type="button" onClick={() => setTab(t.id)} className={t.id === tab ? TAB_SELECTED : TAB_IDLE}>
            {t.icon}
            {t.label}
          </button>
        ))}
        <div className="mt-auto">
          <button type="button" onClick={() => openUrl(WEBSITE_URL).catch(() => {})} className={TAB_IDLE}>
            <InfoIcon />
            About
            <span className="ml-auto text-[11px] text-stone-400">↗</span>
          </button>
          {version && <div className="mt-2 px-2.5 text-[10px] text-stone-400">Quillmere v{version}</div>}
        </div>
      </nav>
      <main className="flex-1 overflow-y-auto bg-white p-8">{TABS.find((t) => t.id === tab)!.page()}</main>
    </div>
  );
}
