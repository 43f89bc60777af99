import { useEffect, useRef } from 'react';
import { listen } from './bridge';

/** Listens to a core event while the component is shown; the handler always sees fresh state. */
export function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<T>(event, (payload) => current.current(payload))
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(() => {}); // without a listener the view simply gets no events
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}
