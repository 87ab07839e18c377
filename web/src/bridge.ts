/**
 * The page side of the native shell.
 *
 * The shell injects `window.__BRINDLEMOOR__` as a user script at document
 * start, before any page script runs, so no inline script is ever needed and
 * the page's content security policy stays strict. Pages reach the back end
 * only through this object; this file is the whole contract.
 *
 * - `invoke(name, args)`: run the command `name` (snake_case) with one JSON
 *   object of camelCase arguments (`{}` when it takes none). Resolves with the
 *   command's JSON result (null for commands without one). Rejects with the
 *   command's failure value unchanged: a message string, or `{code, message}`
 *   for the two update commands. A refused or undeliverable call rejects with
 *   a string too.
 * - `invokeJson(name, argsJson)`: `invoke` with the arguments object given as
 *   its JSON text, for callers that keep the text of large arguments.
 * - `invokeWithData(name, args, data)`: `invoke` with raw bytes (a typed
 *   array: an edited image's pixels) sent beside the arguments, unchanged.
 *   Only while `sendsData` is true; rejects with a message string otherwise.
 * - `invokeBytes(name, args)`: the same for the commands answering raw
 *   bytes (`pending_capture`, `get_capture` with `pixels`); resolves with an
 *   ArrayBuffer holding them unchanged (possibly empty). The transport is the
 *   shell's business and must carry tens of megabytes quickly.
 * - `spareBytes(buffer)`: hand back an ArrayBuffer from `invokeBytes` that the
 *   page no longer reads; the next raw answer of exactly its length may be
 *   written into it (and resolve with it) instead of into new memory.
 * - `listen(event, handler)`: deliver the events named `event` that are
 *   broadcast to all windows or addressed to this window's label. The handler
 *   gets `{event, payload}`; the payload arrives as a function argument, never
 *   as script source. Resolves with a function that stops this listening.
 * - `unlisten(event, handler)`: stop delivering `event` to `handler` (what the
 *   function from `listen` does).
 * - `emit(event, payload)`: deliver an event to every window. Pages emit only
 *   "capture-error", with the message text.
 * - `startDrag(paths, icon)`: start a native drag of the files `paths` out of
 *   the window, mode copy, showing the image file `icon` while dragging.
 *   Resolves once the drag has started; rejects with a message string.
 * - `fileUrl(path)`: the local-file protocol address of an absolute path
 *   (recordings and their thumbnails only; the shell refuses other paths).
 * - `mediaUrl(path)`: the address a video element loads a recording from: the
 *   same protocol under the shell's loopback http origin, because WebKitGTK's
 *   media player cannot read a custom scheme.
 * - `hide()`: hide this page's own window.
 * - `label`: this window's label ("main", "selection", "capture-{id}", …).
 */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler = (event: BridgeEvent) => void;
export type Unlisten = () => void;

export interface Bridge {
  readonly label: string;
  invoke(name: string, args?: object): Promise<unknown>;
  invokeJson(name: string, argsJson: string): Promise<unknown>;
  invokeWithData(name: string, args: object, data: ArrayBufferView): Promise<unknown>;
  readonly sendsData: boolean;
  invokeBytes(name: string, args?: object): Promise<ArrayBuffer>;
  spareBytes(buffer: ArrayBuffer): void;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  unlisten(event: string, handler: EventHandler): void;
  emit(event: string, payload: unknown): Promise<void>;
  startDrag(paths: string[], icon?: string): Promise<void>;
  fileUrl(path: string): string;
  mediaUrl(path: string): string;
  hide(): Promise<void>;
}

declare global {
  var __BRINDLEMOOR__: Bridge | undefined;
}

export function bridge(): Bridge {
  const found = globalThis.__BRINDLEMOOR__;
  if (!found) throw new Error('The Brindlemoor shell is not available in this page');
  return found;
}

export async function emit(event: string, payload: unknown): Promise<void> {
  return bridge().emit(event, payload);
}
