// A small subscribable store: one state object, replaced on every change.
import { Component, type FunctionComponent } from 'preact';
import { useEffect, useReducer, useRef } from 'preact/hooks';

export interface Store<S> {
  get(): S;
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<(state: S, previous: S) => void>();
  return {
    get: () => state,
    set(patch) {
      const previous = state;
      const changes = typeof patch === 'function' ? patch(state) : patch;
      state = { ...state, ...changes };
      for (const listener of [...listeners]) listener(state, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const sameValue = (a: unknown, b: unknown) => a === b;

/** Same keys, each value identical. */
export function shallowEqual(a: object, b: object): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

/**
 * Re-renders when the selected part changes: compared by identity, or by
 * `equal` (`shallowEqual` for a picked object of several fields).
 */
export function useStore<S, T>(
  store: Store<S>,
  select: (state: S) => T,
  equal: (a: T, b: T) => boolean = sameValue,
): T {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const selected = select(store.get());
  const latest = useRef({ select, selected, equal });
  latest.current = { select, selected, equal };
  useEffect(
    () =>
      store.subscribe((state) => {
        const { select: pick, selected: shown, equal: same } = latest.current;
        if (!same(pick(state), shown)) rerender(0);
      }),
    [store],
  );
  return selected;
}

/**
 * `render` as a component that renders again only when a prop changes
 * (compared by identity): a drag that changes one item leaves the layers of
 * the others alone.
 */
export function pure<P extends object>(render: FunctionComponent<P>): FunctionComponent<P> {
  class Pure extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !shallowEqual(this.props, next);
    }
    override render(props: P) {
      return render(props);
    }
  }
  return Pure as unknown as FunctionComponent<P>;
}

/** The previous list while every element is the same one. */
export function useSameList<T>(list: readonly T[]): readonly T[] {
  const kept = useRef(list);
  const old = kept.current;
  if (old !== list && (old.length !== list.length || list.some((item, i) => item !== old[i]))) kept.current = list;
  return kept.current;
}
