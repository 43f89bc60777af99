import type { NativeBridge } from '../src/lib/bridge';

export interface FakeBridge extends NativeBridge {
  state: {
    settings: Record<string, unknown> & import('../src/lib/settings').AppSettings;
    history: Array<{ id: number; text: string; timestamp: number; duration_ms: number; provider_id: string; language: string }>;
    updateInfo: { current_version: string; latest_version: string | null; update_available: boolean };
    appConfig: Record<string, string>;
    version: string;
    accessibility: boolean;
    notificationGranted: boolean;
    failures: Record<string, unknown>;
    suspended: boolean;
    clipboard: string | null;
    opened: string[];
    closed: boolean;
  };
  handlers: Record<string, (args: any) => unknown>;
  calls: Array<{ name: string; args: any }>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  callsOf(name: string): Array<{ name: string; args: any }>;
}

export function createFakeBridge(seed?: Record<string, unknown>): FakeBridge;
