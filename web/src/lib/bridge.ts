/**
 * The page's only door to the native side.
 *
 * The application's web view injects `window.__QUILLMERE__` before any page script runs:
 *
 *   invoke(name: string, args: object) => Promise<any>
 *     Runs a command. Resolves with its JSON result (null for commands without one); rejects
 *     with the native failure text (a string).
 *   listen(event: string, handler: (event: { payload: any }) => void) => Promise<() => void>
 *     Subscribes to an event the core emits; resolves with the function that unsubscribes.
 *     Payloads: "recording-state-changed" a string holding JSON ('"recording"', '{"error":"..."}'),
 *     "audio-level" a number from 0 to 1, "transcription-complete" the text.
 *
 * Framework services use reserved command names on the same invoke:
 *   "plugin:app|version"                      {}      -> string, the running version
 *   "plugin:opener|open_url"                  {url}   -> null, opens url in the default browser
 *   "plugin:notification|is_permission_granted" {}    -> boolean
 *   "plugin:notification|request_permission"  {}      -> "granted" | "denied" | "default"
 *   "plugin:window|close"                     {}      -> null, closes the calling window
 */
export interface NativeBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QUILLMERE__?: NativeBridge;
  }
}

const NOT_IN_APP = 'Not running inside Quillmere';

/** True when the page runs inside the application's web view. */
export function insideApp(): boolean {
  return typeof window !== 'undefined' && window.__QUILLMERE__ !== undefined;
}

/** Runs a command and passes the native result or failure on unchanged. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__QUILLMERE__;
  if (!bridge) return Promise.reject(NOT_IN_APP);
  return bridge.invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = window.__QUILLMERE__;
  if (!bridge) return Promise.reject(NOT_IN_APP);
  return bridge.listen(event, (e) => handler(e.payload as T));
}

export const appVersion = () => invoke<string>('plugin:app|version');

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });

export const closeCurrentWindow = () => invoke<null>('plugin:window|close');

/**
 * True when notifications may be shown. A decision the web view already holds wins; otherwise
 * the notification service is asked, and asked to prompt when not yet granted.
 */
export async function ensureNotificationPermission(): Promise<boolean> {
  try {
    const decided = typeof Notification === 'undefined' ? 'default' : Notification.permission;
    if (decided !== 'default') return decided === 'granted';
    if (await invoke<boolean>('plugin:notification|is_permission_granted')) return true;
    return (await invoke<string>('plugin:notification|request_permission')) === 'granted';
  } catch {
    return false;
  }
}
