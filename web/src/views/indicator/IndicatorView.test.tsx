import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installBridge } from '../../../test/bridge';
import { ANIMATION_FRAME_RATE } from './frameRate';
import { IndicatorView } from './IndicatorView';
import { modeFromState } from './speaking';

describe('modeFromState', () => {
  it.each([
    ['"recording"', 'recording'],
    ['"transcribing"', 'transcribing'],
    ['"idle"', 'transcribing'],
    ['{"error":"Failed to start recording: no device"}', 'recording'],
    ['{"error":"Network error: refused"}', 'transcribing'],
    ['{"error":"Recording failed"}', 'transcribing'], // only the lower-case word counts
    ['', 'transcribing'],
  ])('%s gives the %s look', (payload, mode) => expect(modeFromState(payload)).toBe(mode));
});

async function showIndicator() {
  vi.useFakeTimers();
  const bridge = installBridge();
  render(<IndicatorView />);
  await act(async () => {}); // listeners are registered
  const emit = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));
  const scale = () => screen.getByTestId('indicator-bars').style.transform;
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  return { bridge, emit, scale, advance };
}

describe('IndicatorView', () => {
  it('starts in the recording look with small bars', async () => {
    const { scale } = await showIndicator();
    expect(screen.getByTestId('indicator-pill').dataset.mode).toBe('recording');
    expect(scale()).toBe('scaleY(0.25)');
  });

  it('a level of exactly the threshold is not speech; one above it is', async () => {
    const { emit, scale } = await showIndicator();
    emit('audio-level', 0.05);
    expect(scale()).toBe('scaleY(0.25)');
    emit('audio-level', 0.051);
    expect(scale()).toBe('scaleY(1)');
  });

  it('keeps the bars large for 3 s after the first quiet level, and a louder one restarts the hold', async () => {
    const { emit, scale, advance } = await showIndicator();
    emit('audio-level', 0.5);
    emit('audio-level', 0.01); // hold starts here
    advance(2000);
    emit('audio-level', 0.0); // a pending hold is not restarted by quiet levels
    advance(999);
    expect(scale()).toBe('scaleY(1)');
    advance(1);
    expect(scale()).toBe('scaleY(0.25)');

    emit('audio-level', 0.5);
    emit('audio-level', 0.0);
    advance(2500);
    emit('audio-level', 0.3); // cancels the hold
    emit('audio-level', 0.0); // and a new one starts
    advance(2999);
    expect(scale()).toBe('scaleY(1)');
    advance(1);
    expect(scale()).toBe('scaleY(0.25)');
  });

  it('the transcribing look keeps its bars small and shows the spinner, even while speaking', async () => {
    const { emit, scale } = await showIndicator();
    emit('audio-level', 0.9);
    emit('recording-state-changed', '"transcribing"');
    expect(screen.getByTestId('indicator-pill').dataset.mode).toBe('transcribing');
    expect(scale()).toBe('scaleY(0.25)');
    emit('recording-state-changed', '"recording"');
    expect(scale()).toBe('scaleY(1)');
  });

  it('recording bars run the wave with staggered starts and lengths', async () => {
    await showIndicator();
    const bars = screen.getByTestId('indicator-bars').children;
    expect(bars).toHaveLength(12);
    expect((bars[0] as HTMLElement).style.animation).toBe('wave-bar 0.8s ease-in-out 0s infinite backwards');
    const third = (bars[2] as HTMLElement).style.animation;
    expect(third).toContain(`${0.8 + Math.sin(1.4) * 0.3}s`);
    expect(third).toContain(`${2 * 0.07}s`);
  });

  it('removes its listeners and its hold timer when it goes away', async () => {
    vi.useFakeTimers();
    const bridge = installBridge();
    const { unmount } = render(<IndicatorView />);
    await act(async () => {});
    expect(bridge.listenerCount('audio-level')).toBe(1);
    act(() => bridge.emit('audio-level', 0));
    unmount();
    expect(bridge.listenerCount('audio-level')).toBe(0);
    expect(bridge.listenerCount('recording-state-changed')).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('caps its animations to the indicator frame rate where the engine can, again after each change of look', async () => {
    // WebKit's animations carry a frame rate; other engines' do not and are left alone.
    const made: Array<{ frameRate?: number | string }> = [];
    const getAnimations = vi.fn(() => {
      const pair = [{ frameRate: 'auto' }, {}];
      made.push(...pair);
      return pair;
    });
    Object.defineProperty(HTMLElement.prototype, 'getAnimations', { value: getAnimations, configurable: true });
    try {
      const { emit } = await showIndicator();
      expect(getAnimations).toHaveBeenLastCalledWith({ subtree: true });
      emit('recording-state-changed', '"transcribing"'); // the spinner starts
      expect(getAnimations).toHaveBeenCalledTimes(2);
      expect(made.map((animation) => animation.frameRate)).toEqual([
        ANIMATION_FRAME_RATE,
        undefined,
        ANIMATION_FRAME_RATE,
        undefined,
      ]);
    } finally {
      delete (HTMLElement.prototype as { getAnimations?: unknown }).getAnimations;
    }
  });
});
