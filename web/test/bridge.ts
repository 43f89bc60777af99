import { createFakeBridge, type FakeBridge } from './fake-bridge.js';

/** Puts a fresh fake bridge on the page, as the application's web view would. */
export function installBridge(seed: Record<string, unknown> = {}): FakeBridge {
  const bridge = createFakeBridge(seed);
  window.__QUILLMERE__ = bridge;
  return bridge;
}
