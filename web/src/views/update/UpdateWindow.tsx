import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../../lib/bridge';
import { formatReleaseDate, parseReleaseNotes } from '../../lib/format';
import { ArrowRightIcon, CheckIcon, Spinner } from '../../components/icons';

interface UpdateInfo {
  current_version: string;
  latest_version: string | null;
  update_available: boolean;
}

interface Release {
  version: string;
  pub_date: string;
  notes: string;
}

type Status = 'loading' | 'up_to_date' | 'update_available' | 'installing' | 'error';

// Release notes are a nicety: any failure here leaves the list as it was.
async function fetchReleases(currentVersion: string): Promise<Release[] | undefined> {
  try {
    const config = await invoke<{ backend_url: string }>('get_app_config');
    const answer = await fetch(`${config.backend_url}/api/v1/update/changelog?current_version=${currentVersion}`);
    if (!answer.ok) return undefined;
    const body = await answer.json();
    return Array.isArray(body?.releases) ? body.releases : [];
  } catch {
    return undefined;
  }
}

export function UpdateWindow() {
  const [status, setStatus] = useState<Status>('loading');
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [releases, setReleases] = useState<Release[]>([]);
  const [error, setError] = useState('');

  const checkForUpdate = async () => {
    setStatus('loading');
    setError('');
    let found: UpdateInfo;
    try {
      found = await invoke<UpdateInfo>('check_for_update_info');
    } catch (e) {
      setError(String(e));
      setStatus('error');
      return;
    }
    setInfo(found);
    if (!found.update_available) {
      setStatus('up_to_date');
      return;
    }
    const fetched = await fetchReleases(found.current_version);
    if (fetched) setReleases(fetched);
    setStatus('update_available');
  };

  const install = async () => {
    setStatus('installing');
    try {
      await invoke('install_update');
    } catch (e) {
      setError(String(e));
      setStatus('error');
    }
  };

  useEffect(() => {
    void checkForUpdate();
  }, []);

  return (
    <div className="flex h-screen flex-col bg-stone-100 text-stone-900 select-none">
      <h1 className="px-5 pt-5 text-[15px] font-semibold">Update</h1>
      <div className="flex min-h-0 flex-1 flex-col px-5 pt-4 pb-5">
        {status === 'loading' && (
          <Centered>
            <Spinner className="text-stone-400" />
            <span className="text-[13px] text-stone-400">Checking for updates...</span>
          </Centered>
        )}
        {status === 'error' && (
          <Centered>
            <p className="text-center text-[13px] text-red-600">{error}</p>
            <button
              type="button"
              onClick={() => void checkForUpdate()}
              className="rounded-lg border border-stone-300 bg-white px-4 py-1.5 text-[13px] font-medium hover:bg-stone-50"
            >
              Retry
            </button>
          </Centered>
        )}
        {status === 'up_to_date' && (
          <Centered>
            <CheckIcon size={32} className="text-emerald-600" />
            <span className="text-[13px] font-medium text-stone-700">You're on the latest version</span>
            {info && <span className="text-[11px] text-stone-400">v{info.current_version}</span>}
          </Centered>
        )}
        {(status === 'update_available' || status === 'installing') && info && (
          <UpdateDetails info={info} releases={releases} installing={status === 'installing'} onInstall={() => void install()} />
        )}
      </div>
    </div>
  );
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="flex flex-1 flex-col items-center justify-center gap-3">{children}</div>;
}

function UpdateDetails({
  info,
  releases,
  installing,
  onInstall,
}: {
  info: UpdateInfo;
  releases: Release[];
  installing: boolean;
  onInstall: () => void;
}) {
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4">
      <div className="flex items-center gap-3">
        <div className="flex flex-col">
          <span className="text-[11px] text-stone-400">Current</span>
          <span className="text-[13px] font-medium text-stone-600">v{info.current_version}</span>
        </div>
        <ArrowRightIcon className="text-stone-400" />
        <div className="flex flex-col">
          <span className="text-[11px] text-stone-400">Latest</span>
          <span className="text-[13px] font-medium text-blue-600">v{info.latest_version}</span>
        </div>
      </div>
      {releases.length > 0 ? (
        <div className="min-h-0 flex-1 divide-y divide-stone-200 overflow-y-auto rounded-xl border border-stone-200 bg-white">
          {releases.map((r, i) => (
            <ReleaseBlock key={i} release={r} />
          ))}
        </div>
      ) : (
        <div className="flex flex-1 items-center justify-center rounded-xl border border-stone-200 bg-white text-[12px] text-stone-400">
          A new version is available
        </div>
      )}
      <button
        type="button"
        disabled={installing}
        onClick={onInstall}
        className="flex h-9 w-full items-center justify-center gap-2 rounded-lg bg-blue-600 text-[13px] font-medium text-white transition-colors hover:bg-blue-700 disabled:opacity-60"
      >
        {installing ? (
          <>
            <Spinner />
            Installing...
          </>
        ) : (
          'Install & Restart'
        )}
      </button>
    </div>
  );
}

function ReleaseBlock({ release }: { release: Release }) {
  const items = parseReleaseNotes(release.notes);
  return (
    <div className="px-4 py-3" data-testid="release">
      <div className="flex items-baseline justify-between">
        <span className="text-[13px] font-semibold">v{release.version}</span>
        <span className="text-[11px] text-stone-400">{formatReleaseDate(release.pub_date)}</span>
      </div>
      {items.length > 0 ? (
        <ul className="mt-2 flex flex-col gap-1">
          {items.map((item, i) => (
            <li key={i} className="flex gap-2 text-[12px] text-stone-600">
              <span className="text-stone-300">•</span>
              <span>
                {item.prefix && <span className="font-semibold">{item.prefix}: </span>}
                {item.text}
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="mt-2 text-[12px] whitespace-pre-wrap text-stone-500">{release.notes}</p>
      )}
    </div>
  );
}
