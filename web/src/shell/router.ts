// Which root view a window shows, from its URL's `view` query value.

export type ViewName =
  | 'editor'
  | 'preview'
  | 'selection'
  | 'countdown'
  | 'scroll'
  | 'record-countdown'
  | 'record-controls'
  | 'record-border';

const ROUTED: ReadonlyMap<string, ViewName> = new Map<string, ViewName>([
  ['preview', 'preview'],
  ['selection', 'selection'],
  ['countdown', 'countdown'],
  ['scroll', 'scroll'],
  ['record-countdown', 'record-countdown'],
  ['record-controls', 'record-controls'],
  ['record-border', 'record-border'],
]);

export interface Route {
  /** The body's `data-view`: the `view` value itself, "editor" when absent. */
  dataView: string;
  view: ViewName;
  /** The `id` query value, "" when absent; only the preview reads it. */
  id: string;
}

/** Exact, case-sensitive match; an empty or unknown value mounts the editor. */
export function routeFor(search: string): Route {
  const query = new URLSearchParams(search);
  const value = query.get('view');
  return {
    dataView: value ?? 'editor',
    view: (value !== null && ROUTED.get(value)) || 'editor',
    id: query.get('id') ?? '',
  };
}
