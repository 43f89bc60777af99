import { useEffect, type RefObject } from 'react';

/**
 * How often the indicator's animations are drawn. The web view draws them in software on the
 * virtual desktop, and each drawn frame costs both processes a round trip; at 30 a second the
 * wave looks the same and the indicator costs about a quarter less.
 */
export const ANIMATION_FRAME_RATE = 30;

// WebKit's per-animation frame rate; other engines lack it and draw at their own rate.
type CappableAnimation = Animation & { frameRate?: number | string };

/** Caps the animations inside `root` to ANIMATION_FRAME_RATE whenever `key` changes. */
export function useAnimationFrameRate(root: RefObject<HTMLElement | null>, key: unknown) {
  useEffect(() => {
    const animations = root.current?.getAnimations?.({ subtree: true }) ?? [];
    for (const animation of animations as CappableAnimation[]) {
      if ('frameRate' in animation) animation.frameRate = ANIMATION_FRAME_RATE;
    }
  }, [root, key]);
}
