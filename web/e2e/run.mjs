// Loads every route of the built page in headless Chromium, served from dist/ by a small static
// server, with the fake bridge injected before the page's script runs; checks what a user would
// see and saves screenshots (SCREENS_DIR, default a temp folder) for a look by eye.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createFakeBridge } from '../test/fake-bridge.js';
import { settingsLayout } from './settings-layout.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, '../dist');
const screens = process.env.SCREENS_DIR ?? path.join(os.tmpdir(), 'quillmere-web-screens');
fs.mkdirSync(screens, { recursive: true });

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const wanted = url.pathname.endsWith('/index.html') ? '/index.html' : url.pathname;
    const file = path.join(dist, path.normalize(wanted));
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) passed++;
  else {
    failed++;
    console.error(`FAIL ${what}`);
  }
}

// The window background, Tailwind's stone-100, as Chromium writes a computed oklch() colour.
const STONE_100 = 'oklch(0.97 0.001 106.424)';

const now = Math.floor(Date.now() / 1000);
const HISTORY = [
  { id: 3, text: 'Remind me to send the quarterly report to Dana before Friday.', timestamp: now - 30, duration_ms: 4200, provider_id: 'backend', language: 'en' },
  { id: 2, text: 'The meeting moved to Thursday at ten.\nBring the printed slides and the budget sheet.', timestamp: now - 3 * 3600, duration_ms: 850, provider_id: 'local-whisper', language: 'en' },
  { id: 1, text: 'A'.repeat(40) + ' long dictation that keeps going well past one hundred characters so the card shows a preview only.', timestamp: now - 3 * 86400, duration_ms: 0, provider_id: 'backend', language: 'en' },
];

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-chromium-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
context.setDefaultTimeout(5000);
// Nothing leaves the machine: the changelog is answered here, anything else is refused.
await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());

async function open(route, size, seed = {}, setup = null, pathname = '/index.html') {
  const page = await context.newPage();
  await page.setViewportSize(size);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript({ content: `window.__QUILLMERE__ = (${createFakeBridge.toString()})(${JSON.stringify(seed)});` });
  if (setup) await setup(page);
  await page.goto(`${origin}${pathname}${route}`);
  page.errors = errors;
  return page;
}
const shot = (page, name) => page.screenshot({ path: path.join(screens, `${name}.png`) });
const fake = (page, fn) => page.evaluate(fn);

async function settings() {
  const page = await open('#settings', { width: 640, height: 480 }, { settings: { recording_mode: 'auto_silence', auto_silence_duration_ms: 1500 } });
  await page.getByText('Quillmere v0.2.9').waitFor();
  check(await page.getByRole('heading', { name: 'General' }).isVisible(), 'settings shows its heading');
  await shot(page, 'settings');

  const field = page.getByRole('button', { name: /Ctrl.*Shift.*Space/ });
  await field.click();
  await page.getByText('Press keys...').waitFor();
  check(await fake(page, () => window.__QUILLMERE__.state.suspended), 'capture suspends the global shortcuts');
  await page.keyboard.press('Control+Alt+KeyK');
  await page.getByRole('button', { name: /Ctrl.*Alt.*K/ }).waitFor();
  check(!(await fake(page, () => window.__QUILLMERE__.state.suspended)), 'an accepted key resumes the global shortcuts');
  await page.waitForFunction(() => window.__QUILLMERE__.state.settings.hotkey === 'Ctrl+Alt+K');
  check(true, 'the new shortcut is written after the delay');
  // Space is also the button's own activation key: its key-up must not start a new capture.
  await page.getByRole('button', { name: /Ctrl.*Alt.*K/ }).click();
  await page.keyboard.press('Control+Shift+Space');
  await page.getByRole('button', { name: /Ctrl.*Shift.*Space/ }).waitFor();
  await page.waitForTimeout(100);
  check((await page.getByText('Press keys...').count()) === 0, 'a shortcut with Space ends the capture for good');

  await page.evaluate(() => {
    window.__QUILLMERE__.state.failures.update_settings = 'Global hotkey is unavailable: HotKey already registered';
  });
  await page.getByRole('switch', { name: 'Launch at Login' }).click();
  await page.getByText('Shortcut is occupied by system or another app. Choose another one.').waitFor();
  check(await page.getByText('HotKey already registered').isVisible(), 'the native reason stands under the shortcut message');
  await page.setViewportSize({ width: 640, height: 1150 });
  await shot(page, 'settings-full');
  check(page.errors.length === 0, `settings page raised no error (${page.errors})`);
  await page.close();
}

// At the window's own size the longest shortcuts wrap inside their fields: every label keeps one
// line and every control stays inside its card.
async function settingsLongShortcuts() {
  const longest = 'Ctrl+Alt+Shift+Cmd+PrintScreen';
  const page = await open('#settings', { width: 640, height: 480 }, { settings: { hotkey: longest, cancel_hotkey: longest, ptt_hotkey: 'Ctrl+Alt+Shift+Cmd+ScrollLock' } });
  await page.getByRole('heading', { name: 'General' }).waitFor();
  await shot(page, 'settings-longest-shortcuts');
  const layout = await page.evaluate(settingsLayout);
  for (const row of layout) {
    check(row.lines === 1, `"${row.name}" keeps one line at 640 x 480 (${row.lines})`);
    check(row.inside, `the controls of "${row.name}" stay inside the card at 640 x 480`);
  }
  await page.close();
}

async function history() {
  const page = await open('#history', { width: 500, height: 600 }, { settings: { history_enabled: true }, history: HISTORY });
  await page.getByTestId('history-entry').first().waitFor();
  check((await page.getByTestId('history-entry').count()) === 3, 'history lists the stored entries');
  check(await page.getByText('Keeps the latest 1000 transcriptions.', { exact: false }).isVisible(), 'history shows its size line');
  const first = page.getByTestId('history-entry').first();
  await first.hover();
  await shot(page, 'history');
  await first.getByRole('button', { name: 'Copy' }).click();
  await first.getByRole('button', { name: 'Copied' }).waitFor();
  check((await fake(page, () => window.__QUILLMERE__.state.clipboard)) === HISTORY[0].text, 'copy puts the entry on the clipboard');

  await page.getByPlaceholder('Search transcriptions...').fill('meeting');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 1);
  check(true, 'search narrows the list');
  await page.getByPlaceholder('Search transcriptions...').fill('');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-entry"]').length === 3);

  await page.getByLabel('Save history').uncheck();
  await page.getByText('History is disabled').waitFor();
  check(await page.getByPlaceholder('Search transcriptions...').isDisabled(), 'the search field is disabled with saving off');
  await shot(page, 'history-disabled');
  await page.getByLabel('Save history').check();
  await page.getByRole('button', { name: 'Clear all' }).click();
  await page.getByText('No transcriptions yet').waitFor();
  check((await fake(page, () => window.__QUILLMERE__.state.history.length)) === 0, 'clear all empties the history');
  await shot(page, 'history-empty');
  check(page.errors.length === 0, `history page raised no error (${page.errors})`);
  await page.close();
}

async function onboarding() {
  const page = await open('#onboarding', { width: 520, height: 600 }, { accessibility: false });
  await page.getByRole('button', { name: 'Get Started' }).waitFor();
  await shot(page, 'onboarding-0-welcome');
  await page.getByRole('button', { name: 'Get Started' }).click();
  await page.getByText('Choose your language').waitFor();
  await page.getByRole('button', { name: /German/ }).click();
  await page.waitForTimeout(250);
  await shot(page, 'onboarding-1-language');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Set up your workflow').waitFor();
  await page.getByRole('switch', { name: 'Auto-paste' }).click();
  await page.getByText('Auto-paste needs an X server with the XTest extension').waitFor();
  await page.waitForTimeout(250);
  await shot(page, 'onboarding-2-workflow');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText("You're all set!").waitFor();
  check(await page.getByText('Speak naturally in German').isVisible(), 'the finish step names the chosen language');
  await page.waitForTimeout(250);
  await shot(page, 'onboarding-3-finish');
  await page.getByRole('button', { name: 'Start using Quillmere' }).click();
  await page.waitForFunction(() => window.__QUILLMERE__.state.closed);
  const names = await fake(page, () => window.__QUILLMERE__.calls.map((c) => c.name));
  check(
    names.indexOf('request_notification_permission') < names.indexOf('complete_onboarding') &&
      names.indexOf('complete_onboarding') < names.indexOf('plugin:window|close'),
    `finishing asks for notifications, stores, then closes (${names})`,
  );
  const stored = await fake(page, () => window.__QUILLMERE__.state.settings);
  check(stored.onboarding_completed && stored.language === 'de' && stored.auto_paste, 'onboarding stores its choices');
  check(page.errors.length === 0, `onboarding page raised no error (${page.errors})`);
  await page.close();
}

async function update() {
  const changelog = {
    releases: [
      { version: '0.3.1', pub_date: '2026-01-05T10:00:00Z', notes: '- Fixed: crash on start\n- Added: Greek and Czech\n- faster start-up' },
      { version: '0.3.0', pub_date: '2025-12-01', notes: 'A larger release with a new look.' },
    ],
  };
  const page = await open(
    '#update',
    { width: 500, height: 520 },
    { updateInfo: { current_version: '0.2.9', latest_version: '0.3.1', update_available: true } },
    (p) =>
      p.route('https://backend.test/api/v1/update/changelog?current_version=0.2.9', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(changelog) }),
      ),
  );
  await page.getByText('v0.3.1', { exact: true }).first().waitFor();
  await page.getByTestId('release').nth(1).waitFor();
  check(await page.getByText('crash on start').isVisible(), 'release notes are listed');
  check(await page.getByText('Jan 5, 2026').isVisible(), 'release dates read like Jan 5, 2026');
  await shot(page, 'update-available');
  await page.getByRole('button', { name: 'Install & Restart' }).click();
  await page.getByText('Installing...').waitFor();
  await shot(page, 'update-installing');
  await page.close();

  const failing = await open('#update', { width: 500, height: 520 }, { failures: { check_for_update_info: 'update check failed: connection refused' } });
  await failing.getByRole('button', { name: 'Retry' }).waitFor();
  check(await failing.getByText('update check failed: connection refused').isVisible(), 'a failed check shows the native text');
  await shot(failing, 'update-error');
  await failing.close();

  const current = await open('#update', { width: 500, height: 520 });
  await current.getByText("You're on the latest version").waitFor();
  await shot(current, 'update-latest');
  await current.close();
}

async function indicator() {
  const page = await open('#indicator', { width: 200, height: 38 });
  await page.getByTestId('indicator-pill').waitFor();
  const backgrounds = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
  check(backgrounds.every((c) => c === 'rgba(0, 0, 0, 0)'), `the indicator page is transparent (${backgrounds})`);
  await page.waitForFunction(() => window.__QUILLMERE__.listenerCount('audio-level') === 1);
  await page.evaluate(() => {
    window.__QUILLMERE__.emit('recording-state-changed', '"recording"');
    window.__QUILLMERE__.emit('audio-level', 0.4);
  });
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(screens, 'indicator-recording.png'), omitBackground: true });
  await page.evaluate(() => window.__QUILLMERE__.emit('recording-state-changed', '"transcribing"'));
  await page.waitForTimeout(200);
  check((await page.getByTestId('indicator-pill').getAttribute('data-mode')) === 'transcribing', 'the transcribing state gives the transcribing look');
  await page.screenshot({ path: path.join(screens, 'indicator-transcribing.png'), omitBackground: true });
  check(page.errors.length === 0, `indicator page raised no error (${page.errors})`);
  await page.close();

  // The first frame is drawn before the page's script has run; the software renderer blends
  // later frames over it, so it must already be see-through.
  const bare = await open('#indicator', { width: 200, height: 38 }, {}, (p) => p.route(/\/assets\/.*\.js$/, (r) => r.abort()));
  await bare.waitForLoadState('load');
  const first = await bare.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
  check(first.every((c) => c === 'rgba(0, 0, 0, 0)'), `the indicator page is transparent before its script runs (${first})`);
  await bare.close();

  // Only the exact hash makes the page transparent; a path naming the view still shows it.
  const other = await open('#other', { width: 200, height: 38 }, {}, null, '/indicator/index.html');
  await other.getByTestId('indicator-pill').waitFor();
  check(!(await other.evaluate(() => document.documentElement.classList.contains('indicator-window'))), 'a path naming the indicator keeps the page opaque');
  const behind = await other.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
  check(behind.every((c) => c === STONE_100), `a path naming the indicator shows it on the grey background (${behind})`);
  await other.close();
}

async function fallback() {
  const page = await open('', { width: 400, height: 300 });
  await page.getByText('Quillmere', { exact: true }).waitFor();
  check(true, 'an unknown route shows the product name');
  await page.close();
}

try {
  for (const run of [settings, settingsLongShortcuts, history, onboarding, update, indicator, fallback]) {
    try {
      await run();
    } catch (e) {
      check(false, `${run.name}: ${e.message.split('\n')[0]}`);
    }
  }
} finally {
  await context.close();
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
console.log(`screenshots in ${screens}`);
console.log(`page: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
