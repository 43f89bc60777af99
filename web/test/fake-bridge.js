// A stand-in for the native bridge, for unit tests and the browser checks. It must stay one
// self-contained function: the browser checks inject its source text into the page.

/**
 * @param {object} [seed] JSON-like start data: settings, history, updateInfo, appConfig, version,
 *   accessibility (boolean answer), notificationGranted, failures ({command: rejection text}).
 */
export function createFakeBridge(seed = {}) {
  const copy = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const state = {
    settings: {
      hotkey: 'Ctrl+Shift+Space',
      recording_mode: 'toggle',
      auto_silence_duration_ms: 2000,
      auto_paste: false,
      paste_to_original_window: false,
      cancel_hotkey: 'Escape',
      ptt_hotkey: '',
      history_enabled: false,
      max_history_entries: 1000,
      max_recording_duration_secs: 120,
      launch_at_login: false,
      language: 'en',
      strict_language: true,
      custom_api_url: '',
      show_recording_overlay: true,
      completion_notification: true,
      initial_prompt: '',
      onboarding_completed: false,
      ...copy(seed.settings),
    },
    history: copy(seed.history) ?? [],
    updateInfo: copy(seed.updateInfo) ?? { current_version: '0.2.9', latest_version: null, update_available: false },
    appConfig: copy(seed.appConfig) ?? {
      app_description: 'Voice to text',
      app_name: 'Quillmere',
      backend_url: 'https://backend.test',
      changelog_url: 'https://site.test/changelog',
      website_url: 'https://site.test',
    },
    version: seed.version ?? '0.2.9',
    accessibility: seed.accessibility ?? true,
    notificationGranted: seed.notificationGranted ?? false,
    failures: copy(seed.failures) ?? {},
    suspended: false,
    clipboard: null,
    opened: [],
    closed: false,
  };

  const byId = (id) => state.history.find((e) => e.id === id);
  const commands = {
    get_settings: () => copy(state.settings),
    update_settings: ({ settings }) => {
      state.settings = copy(settings);
      return null;
    },
    complete_onboarding: ({ settings }) => {
      state.settings = { ...copy(settings), onboarding_completed: true };
      return null;
    },
    get_history: ({ limit }) => copy(state.history.slice(0, limit)),
    search_history: ({ query, limit }) =>
      copy(state.history.filter((e) => e.text.toLowerCase().includes(query.toLowerCase())).slice(0, limit)),
    delete_history_entry: ({ id }) => {
      state.history = state.history.filter((e) => e.id !== id);
      return null;
    },
    clear_history: () => {
      state.history = [];
      return null;
    },
    copy_history_entry: ({ id }) => {
      const entry = byId(id);
      if (!entry) throw `Entry ${id} not found`;
      state.clipboard = entry.text;
      return null;
    },
    suspend_hotkeys: () => {
      state.suspended = true;
      return null;
    },
    resume_hotkeys: () => {
      state.suspended = false;
      return null;
    },
    get_recording_state: () => '"idle"',
    request_accessibility_permission: () => state.accessibility,
    request_notification_permission: () => null,
    get_app_config: () => copy(state.appConfig),
    check_for_update_info: () => copy(state.updateInfo),
    install_update: () => new Promise(() => {}), // success restarts the application: no answer
    'plugin:app|version': () => state.version,
    'plugin:opener|open_url': ({ url }) => {
      state.opened.push(url);
      return null;
    },
    'plugin:notification|is_permission_granted': () => state.notificationGranted,
    'plugin:notification|request_permission': () => 'granted',
    'plugin:window|close': () => {
      state.closed = true;
      return null;
    },
  };

  const listeners = new Map();
  const bridge = {
    state,
    /** Replaces one command's behaviour: (args) => result, or throw / reject to fail. */
    handlers: {},
    /** Every invoke in order: {name, args}. */
    calls: [],
    invoke(name, args = {}) {
      bridge.calls.push({ name, args: copy(args) });
      if (name in state.failures) return Promise.reject(state.failures[name]);
      const run = bridge.handlers[name] ?? commands[name];
      if (!run) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(run(args));
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    callsOf(name) {
      return bridge.calls.filter((c) => c.name === name);
    },
  };
  return bridge;
}
