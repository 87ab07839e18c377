import { useRef, useState } from 'preact/hooks';

/**
 * View state whose latest value is readable at once from event handlers and
 * async continuations, before the next render: pointer and key events can
 * arrive faster than renders.
 */
export function useLiveState<S extends object>(
  initial: () => S,
): [S, (patch: Partial<S>) => void, { readonly current: S }] {
  const ref = useRef<S | null>(null);
  if (ref.current === null) ref.current = initial();
  const [state, setState] = useState(ref.current);
  const update = useRef((patch: Partial<S>) => {
    ref.current = { ...(ref.current as S), ...patch };
    setState(ref.current);
  }).current;
  return [state, update, ref as { readonly current: S }];
}
