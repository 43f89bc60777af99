import { useRef, useState } from 'react';
import { useEvent } from '../../lib/useEvent';
import { useAnimationFrameRate } from './frameRate';
import { modeFromState, useSpeaking, type IndicatorMode } from './speaking';

export const BAR_COUNT = 12;

export function IndicatorView() {
  const [mode, setMode] = useState<IndicatorMode>('recording');
  const [speaking, onLevel] = useSpeaking();
  const pill = useRef<HTMLDivElement>(null);
  useAnimationFrameRate(pill, mode);

  useEvent<string>('recording-state-changed', (payload) => setMode(modeFromState(payload)));
  useEvent<number>('audio-level', (level) => onLevel(Number(level)));

  const large = mode === 'recording' && speaking;
  return (
    <div className="pointer-events-none flex h-full w-full items-center justify-center select-none">
      <div
        ref={pill}
        data-testid="indicator-pill"
        data-mode={mode}
        className="pointer-events-auto flex items-center gap-[3px] rounded-full bg-[#1a1b2ef2] px-[14px] py-[6px] backdrop-blur-[8px]"
      >
        <div
          data-testid="indicator-bars"
          className="flex h-3 items-center gap-[3px] transition-transform duration-150 ease-out"
          style={{ transform: `scaleY(${large ? 1 : 0.25})` }}
        >
          {Array.from({ length: BAR_COUNT }, (_, i) =>
            mode === 'recording' ? (
              <span
                key={i}
                className="h-full w-[3px] origin-center rounded-full bg-white/80"
                style={{
                  animation: `wave-bar ${0.8 + Math.sin(i * 0.7) * 0.3}s ease-in-out ${i * 0.07}s infinite backwards`,
                }}
              />
            ) : (
              <span key={i} className="size-[3px] rounded-full bg-white/40" />
            ),
          )}
        </div>
        {mode === 'transcribing' && (
          <svg className="ml-[6px] size-3 animate-spin text-white/60" viewBox="0 0 16 16" fill="none" aria-hidden="true">
            <circle cx="8" cy="8" r="6" stroke="currentColor" strokeWidth="2" opacity="0.25" />
            <path d="M14 8A6 6 0 0 0 8 2" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
          </svg>
        )}
      </div>
    </div>
  );
}
