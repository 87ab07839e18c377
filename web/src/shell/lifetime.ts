import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { bridge, type BridgeEvent, type Unlisten } from '../bridge';

export interface Subscription {
  /** Settles once every registration has answered (or failed). */
  ready: Promise<void>;
  dispose(): void;
}

/**
 * Listens to several events at once. A registration that completes after
 * dispose() is undone as soon as its unlisten function arrives, so a view
 * that unmounts early leaves no listener behind.
 */
export function subscribe(handlers: Record<string, (payload: unknown) => void>): Subscription {
  let disposed = false;
  const unlistens: Unlisten[] = [];
  const registrations = Object.entries(handlers).map(async ([event, handle]) => {
    const unlisten = await bridge().listen(event, (e: BridgeEvent) => {
      if (!disposed) handle(e.payload);
    });
    if (disposed) unlisten();
    else unlistens.push(unlisten);
  });
  return {
    ready: Promise.allSettled(registrations).then(() => undefined),
    dispose() {
      disposed = true;
      for (const unlisten of unlistens.splice(0)) unlisten();
    },
  };
}

/**
 * Listens while the view is mounted; `onReady` runs once all registrations
 * have answered, unless the view unmounted meanwhile. Handlers may change
 * between renders: the latest ones are called.
 */
export function useEvents(handlers: Record<string, (payload: unknown) => void>, onReady?: () => void): void {
  const latest = useRef({ handlers, onReady });
  latest.current = { handlers, onReady };
  useEffect(() => {
    let mounted = true;
    const forwarding = Object.fromEntries(
      Object.keys(latest.current.handlers).map((event) => [
        event,
        (payload: unknown) => latest.current.handlers[event]?.(payload),
      ]),
    );
    const subscription = subscribe(forwarding);
    void subscription.ready.then(() => {
      if (mounted) latest.current.onReady?.();
    });
    return () => {
      mounted = false;
      subscription.dispose();
    };
  }, []);
}

/**
 * A window "keydown" handler installed for the view's lifetime; installed
 * before the view first paints, so a key pressed as soon as it shows is heard.
 */
export function useWindowKeydown(handler: (event: KeyboardEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => {
    const listener = (event: KeyboardEvent) => latest.current(event);
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, []);
}

/** False once the view has unmounted; answers arriving later are dropped. */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
