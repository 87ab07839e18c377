import { useEffect, useRef } from 'preact/hooks';

/** The window event by which the settings ask the update card for a forced check. */
export const CHECK_UPDATES_EVENT = 'capture-check-updates';

export const requestUpdateCheck = (): void => {
  window.dispatchEvent(new Event(CHECK_UPDATES_EVENT));
};

/** Runs `onRequest` for every check the settings ask for, while the caller is mounted. */
export function useUpdateCheckRequests(onRequest: () => void): void {
  const latest = useRef(onRequest);
  latest.current = onRequest;
  useEffect(() => {
    const listener = () => latest.current();
    window.addEventListener(CHECK_UPDATES_EVENT, listener);
    return () => window.removeEventListener(CHECK_UPDATES_EVENT, listener);
  }, []);
}
