import { useEffect, useRef, useState } from 'react';

export const SPEAKING_THRESHOLD = 0.05;
export const SPEAKING_HOLD_MS = 3000;

export type IndicatorMode = 'recording' | 'transcribing';

/** The state event's payload is JSON text; only the recording state gives the recording look. */
export function modeFromState(payload: unknown): IndicatorMode {
  return String(payload).includes('recording') ? 'recording' : 'transcribing';
}

/**
 * Whether the user is speaking: on as soon as a level passes the threshold, off only after
 * SPEAKING_HOLD_MS of levels at or below it, so short pauses between words keep the bars up.
 */
export function useSpeaking(): [boolean, (level: number) => void] {
  const [speaking, setSpeaking] = useState(false);
  const hold = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (hold.current) clearTimeout(hold.current);
  }, []);

  const onLevel = (level: number) => {
    if (level > SPEAKING_THRESHOLD) {
      if (hold.current) clearTimeout(hold.current);
      hold.current = null;
      setSpeaking(true);
    } else if (!hold.current) {
      hold.current = setTimeout(() => {
        hold.current = null;
        setSpeaking(false);
      }, SPEAKING_HOLD_MS);
    }
  };
  return [speaking, onLevel];
}
