import type { Bridge, EventHandler } from '../bridge';

export interface FakeBridge extends Bridge {
  calls: { name: string; args: unknown }[];
  handlers: Map<string, Set<EventHandler>>;
  /** Holds each listen() answer until release() is called. */
  holdListens: boolean;
  release(): void;
  fire(event: string, payload?: unknown): void;
}

/** An in-memory shell for logic tests: records commands, delivers events on demand. */
export function installFakeBridge(answers: Record<string, unknown> = {}): FakeBridge {
  const held: (() => void)[] = [];
  const fake: FakeBridge = {
    label: 'test',
    calls: [],
    handlers: new Map(),
    holdListens: false,
    release() {
      for (const resolve of held.splice(0)) resolve();
    },
    fire(event, payload = null) {
      for (const handler of fake.handlers.get(event) ?? []) handler({ event, payload });
    },
    async invoke(name, args) {
      fake.calls.push({ name, args });
      return answers[name] ?? null;
    },
    invokeJson(name, argsJson) {
      return fake.invoke(name, JSON.parse(argsJson));
    },
    // save_project's bytes are the project's JSON text, its `project` to the back end.
    invokeWithData(name, args, data) {
      if (name !== 'save_project') return fake.invoke(name, args);
      return fake.invoke(name, { ...args, project: JSON.parse(new TextDecoder().decode(data)) });
    },
    sendsData: true,
    async invokeBytes(name, args) {
      fake.calls.push({ name, args });
      return new ArrayBuffer(0);
    },
    spareBytes() {},
    listen(event, handler) {
      const set = fake.handlers.get(event) ?? new Set();
      fake.handlers.set(event, set);
      set.add(handler);
      const unlisten = () => fake.unlisten(event, handler);
      if (!fake.holdListens) return Promise.resolve(unlisten);
      return new Promise((resolve) => held.push(() => resolve(unlisten)));
    },
    unlisten(event, handler) {
      fake.handlers.get(event)?.delete(handler);
    },
    async emit() {},
    async startDrag() {},
    fileUrl: (path) => `brindlemoor-file://localhost${path}`,
    mediaUrl: (path) => `http://127.0.0.1:1/run/file${path}`,
    async hide() {},
  };
  globalThis.__BRINDLEMOOR__ = fake;
  return fake;
}

export const listenerCount = (fake: FakeBridge) => [...fake.handlers.values()].reduce((sum, set) => sum + set.size, 0);
