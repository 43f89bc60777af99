import { describe, expect, it } from 'vitest';
import { installBridge } from '../../test/bridge';
import { invoke, insideApp } from './bridge';
import { invokeCommand } from './commands';

describe('invokeCommand', () => {
  it('passes the command name, its arguments and its result through', async () => {
    const bridge = installBridge({ history: [{ id: 7, text: 'hi', timestamp: 1, duration_ms: 0, provider_id: 'backend', language: 'en' }] });
    await expect(invokeCommand('get_history', { limit: 5 })).resolves.toEqual(bridge.state.history);
    expect(bridge.calls).toEqual([{ name: 'get_history', args: { limit: 5 } }]);
  });

  // Whatever the native text, the error read back as text begins with exactly one "Error: ".
  const failures: Array<[native: unknown, message: string]> = [
    ['Error: PTT hotkey is unavailable: same as recording hotkey', 'PTT hotkey is unavailable: same as recording hotkey'],
    ['Global hotkey is unavailable: taken', 'Global hotkey is unavailable: taken'],
    ['Error: Error: twice', 'Error: twice'],
    [' Error: not at the start', ' Error: not at the start'],
    ['error: lower case', 'error: lower case'],
    [new Error('thrown by the bridge'), 'thrown by the bridge'],
  ];
  it.each(failures)('a rejection with %j throws an Error with message %j', async (native, message) => {
    const bridge = installBridge();
    bridge.handlers.clear_history = () => Promise.reject(native);
    const error = (await invokeCommand('clear_history').catch((e) => e)) as Error;
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
    expect(String(error)).toBe(`Error: ${message}`);
  });

  it('direct calls reject with the native text unchanged', async () => {
    installBridge({ failures: { install_update: 'Error: No update available' } });
    await expect(invoke('install_update')).rejects.toBe('Error: No update available');
  });

  it('an unknown command is refused by name', async () => {
    installBridge();
    await expect(invokeCommand('Get_Settings')).rejects.toThrow('Command Get_Settings not found');
  });
});

describe('outside the application', () => {
  it('has no bridge: insideApp is false and calls fail instead of hanging', async () => {
    expect(insideApp()).toBe(false);
    await expect(invokeCommand('get_settings')).rejects.toThrow('Not running inside Quillmere');
  });
});
