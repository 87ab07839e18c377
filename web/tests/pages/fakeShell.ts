// The fake shell injected before any page script, as the native shell does.
// Runs in the page: everything it needs travels in `config`.

export interface FakeShellConfig {
  label: string;
  /**
   * Command answers by name; `{ reject: value }` fails the call with that
   * value; `{ byArg: key, values: {…}, otherwise? }` answers by the value of
   * one argument (each entry again an answer).
   */
  answers: Record<string, unknown>;
  /** The frozen screen `pending_capture` answers; absent → an empty answer. */
  frame?: { width: number; height: number; generation: number; badLength?: boolean };
}

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

declare global {
  interface Window {
    __calls: Call[];
    __emitted: { event: string; payload: unknown }[];
    __drags: { paths: string[]; icon?: string }[];
    __fire: (event: string, payload?: unknown) => void;
    __answers: Record<string, unknown>;
    /** Calls of these commands wait until released. */
    __hold: (name: string) => void;
    /** Raw answers written into a buffer the page handed back. */
    __reusedBuffers: number;
    __release: (name: string) => void;
  }
}

export function installFakeShell(config: FakeShellConfig): void {
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  window.__calls = [];
  window.__emitted = [];
  window.__drags = [];
  window.__answers = config.answers;
  const held = new Map<string, (() => void)[]>();
  window.__hold = (name) => {
    if (!held.has(name)) held.set(name, []);
  };
  window.__release = (name) => {
    const waiting = held.get(name) ?? [];
    held.delete(name);
    for (const go of waiting) go();
  };
  const settle = (value: unknown, args: Record<string, unknown>): Promise<unknown> => {
    if (value && typeof value === 'object' && 'byArg' in value) {
      const { byArg, values, otherwise } = value as {
        byArg: string;
        values: Record<string, unknown>;
        otherwise?: unknown;
      };
      const key = String(args[byArg]);
      return settle(key in values ? values[key] : otherwise, args);
    }
    if (value && typeof value === 'object' && 'reject' in value) {
      return Promise.reject((value as { reject: unknown }).reject);
    }
    return Promise.resolve(value ?? null);
  };
  const answer = (name: string, args: Record<string, unknown> = {}) => {
    const waiting = held.get(name);
    if (!waiting) return settle(window.__answers[name], args);
    // Answered as things stand at release time.
    return new Promise<void>((resolve) => waiting.push(resolve)).then(() => settle(window.__answers[name], args));
  };
  // A frame whose pixel (x, y) is (x & 255, y & 255, 7, 255).
  // As the native shell does: an answer of the spare buffer's length goes into it.
  let spare: ArrayBuffer | null = null;
  window.__reusedBuffers = 0;
  const frame = () => {
    const f = config.frame;
    // `answers.noFrame`: nothing pending for now.
    if (!f || window.__answers['noFrame']) return new ArrayBuffer(0);
    const length = 12 + f.width * f.height * 4 + (f.badLength ? 1 : 0);
    const reuse = spare !== null && spare.byteLength === length ? spare : null;
    spare = null;
    if (reuse) window.__reusedBuffers++;
    const bytes = reuse ? new Uint8Array(reuse) : new Uint8Array(length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, f.width, true);
    view.setUint32(4, f.height, true);
    view.setUint32(8, f.generation, true);
    for (let y = 0, i = 12; y < f.height; y++) {
      for (let x = 0; x < f.width; x++, i += 4) {
        bytes[i] = x & 255;
        bytes[i + 1] = y & 255;
        bytes[i + 2] = 7;
        bytes[i + 3] = 255;
      }
    }
    return bytes.buffer;
  };
  // `get_capture` with `pixels`, as the native shell answers it: the JSON
  // answer's record, and its PNG decoded (here by the browser).
  const capturePixels = async (value: unknown) => {
    const { record, dataUrl } = value as { record: unknown; dataUrl: string };
    const image = new Image();
    image.src = dataUrl;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d') as CanvasRenderingContext2D;
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const json = new TextEncoder().encode(JSON.stringify(record));
    const bytes = new Uint8Array(12 + json.length + pixels.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, canvas.width, true);
    view.setUint32(4, canvas.height, true);
    view.setUint32(8, json.length, true);
    bytes.set(json, 12);
    bytes.set(pixels, 12 + json.length);
    return bytes.buffer;
  };
  window.__fire = (event, payload = null) => {
    for (const handler of handlers.get(event) ?? []) handler({ event, payload });
  };
  globalThis.__BRINDLEMOOR__ = {
    label: config.label,
    invoke(name, args = {}) {
      window.__calls.push({ name, args: args as Record<string, unknown> });
      return answer(name, args as Record<string, unknown>);
    },
    invokeJson(name, argsJson) {
      return this.invoke(name, JSON.parse(argsJson));
    },
    // The raw bytes are recorded by their length; save_project's are the
    // project's JSON text, read as its `project` as the back end reads it.
    invokeWithData(name, args, data) {
      const given = (
        name === 'save_project'
          ? { ...args, project: JSON.parse(new TextDecoder().decode(data)) }
          : { ...args, dataBytes: data.byteLength }
      ) as Record<string, unknown>;
      window.__calls.push({ name, args: given });
      return answer(name, given);
    },
    sendsData: true,
    async invokeBytes(name, args = {}) {
      window.__calls.push({ name, args: args as Record<string, unknown> });
      if (name === 'get_capture') return capturePixels(await answer(name, args as Record<string, unknown>));
      return frame();
    },
    spareBytes(buffer) {
      spare = buffer;
    },
    async listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    unlisten(event, handler) {
      handlers.get(event)?.delete(handler);
    },
    async emit(event, payload) {
      window.__emitted.push({ event, payload });
    },
    async startDrag(paths, icon) {
      window.__drags.push({ paths, icon });
      const failure = window.__answers['startDrag'];
      if (failure) throw failure;
    },
    fileUrl: (path) => `brindlemoor-file://localhost${path}`,
    mediaUrl: (path) => `http://127.0.0.1:9/run/file${path}`,
    async hide() {},
  };
}
