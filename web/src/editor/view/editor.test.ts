import { describe, expect, it } from 'vitest';
import type { CaptureRecord } from '../../commands/types';
import { newAnnotation, newImageItem, type Annotation } from '../model/annotation';
import { PROJECT_TOO_LARGE_TO_OPEN, TOO_MANY_ANNOTATIONS, type ProjectDocument } from '../model/project';
import {
  AUTOSAVE_PAUSE_MS,
  BUSY_LOOK_MS,
  createEditor,
  isBusy,
  reuseHolds,
  showsBusy,
  unsavedChanges,
  type Editor,
  type EditorDeps,
} from './editor';

const A = 'a0000000-0000-4000-8000-000000000000';
const B = 'b0000000-0000-4000-8000-000000000000';
const capture = (id: string, width = 800, height = 600): { record: CaptureRecord } => ({
  record: { id, path: `/${id}.png`, thumbnailPath: '', width, height, createdAt: 1 },
});
/** A stand-in for a decoded image, named after what it shows. */
const picture = (url: string) => ({ width: 800, height: 600, url }) as never;
const style = { color: '#9ee9c4', width: 4, fontSize: 28, opacity: 0.3 };
const arrow = (id: string): Annotation => newAnnotation('arrow', { x: 1, y: 1 }, style, id);
const tick = () => new Promise((r) => setTimeout(r, 0));

interface Fake {
  deps: EditorDeps;
  saves: { id: string; project: ProjectDocument }[];
  edits: number;
  /** The `preview` of each `saveEdit`. */
  previews: boolean[];
  projects: Record<string, unknown>;
  failSave: string | null;
  holdCapture: Map<string, () => void>;
}

function fake(): Fake {
  const f: Fake = {
    saves: [],
    edits: 0,
    previews: [],
    projects: {},
    failSave: null,
    holdCapture: new Map(),
    deps: {
      openCapture: async (id) => {
        const held = f.holdCapture.get(id);
        if (held) await new Promise<void>((go) => f.holdCapture.set(id, go));
        if (![A, B].includes(id)) throw 'Capture not found';
        return { ...capture(id), image: picture(`data:${id}`) };
      },
      loadProject: async (id) => f.projects[id] ?? null,
      projectImages: async (id) =>
        ((f.projects[id] as ProjectDocument | undefined)?.annotations ?? []).flatMap((i) =>
          i.imageId ? [i.imageId] : [],
        ),
      getProjectAsset: async () => {
        throw 'Project image is missing';
      },
      saveProject: async (id, project) => {
        if (f.failSave) throw f.failSave;
        f.saves.push({ id, project });
      },
      saveEdit: async (_image, _project, preview) => {
        f.edits += 1;
        f.previews.push(preview);
        return capture(`e${f.edits}`).record;
      },
      decode: async () => ({ width: 800, height: 600 }) as never,
      renderImage: () => ({ png: 'data:image/png;base64,AAAA' }),
      // Deferred autosaves run at once; the 4 s notice timer never fires here.
      setTimer: (run, ms) => (ms === AUTOSAVE_PAUSE_MS ? setTimeout(run, 0) : 0),
      clearTimer: () => {},
    },
  };
  return f;
}

describe('the editor', () => {
  it('a deleted capture with a failing save no longer blocks opening, and saves nothing more', async () => {
    const f = fake();
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    f.failSave = 'Capture not found';
    editor.addItem(arrow('x'));
    await tick();
    expect(editor.get().error).toBe('Could not save editable project: Capture not found');
    editor.onCaptureDeleted(A);
    f.failSave = null;
    await editor.loadCapture(B);
    expect(editor.get().captureId).toBe(B);
    expect(f.saves).toEqual([]);
  });

  it("refuses the 20,001st item with the back end's words and keeps the document", async () => {
    const f = fake();
    const items = Array.from({ length: 20000 }, (_, i) => arrow(`i${i}`));
    f.projects[A] = { version: 1, sourceId: A, annotations: items, crop: null, outputSize: null };
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    const before = editor.get().history;
    editor.addItem(arrow('one-more'));
    expect(editor.get().history).toBe(before);
    expect(editor.get().error).toBe(TOO_MANY_ANNOTATIONS);
    // 20,000 items take a while on a loaded machine.
  }, 60000);

  it('refuses a project whose scene is past the limits, keeping the open document', async () => {
    const f = fake();
    f.projects[B] = {
      version: 1,
      sourceId: B,
      annotations: [newImageItem(A, { x: 900000, y: 0 }, { width: 10, height: 10 }, '#fff')],
      crop: null,
      outputSize: null,
    };
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    await editor.loadCapture(B);
    expect(editor.get().captureId).toBe(A);
    expect(editor.get().error).toBe(PROJECT_TOO_LARGE_TO_OPEN);
  });

  it('an opening overtaken by a newer one is dropped', async () => {
    const f = fake();
    const editor = createEditor(f.deps);
    f.holdCapture.set(A, () => {});
    const first = editor.loadCapture(A);
    await tick();
    await editor.loadCapture(B);
    f.holdCapture.get(A)!();
    await first;
    expect(editor.get().captureId).toBe(B);
    expect(editor.get().working.load).toBe(false);
  });

  it.each([
    ['the shown capture deleted', (editor: ReturnType<typeof createEditor>) => editor.onCaptureDeleted(A)],
    ['the storage cleared', (editor: ReturnType<typeof createEditor>) => editor.onStorageCleared()],
  ])('an opening with %s meanwhile leaves the editor idle, and opens nothing', async (_, drop) => {
    const f = fake();
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    f.holdCapture.set(B, () => {});
    const opening = editor.loadCapture(B);
    await tick();
    drop(editor);
    f.holdCapture.get(B)!();
    await opening;
    expect(isBusy(editor.get())).toBe(false);
    expect(editor.get().captureId).toBe(null);
  });

  it('shows an opening busy only once it runs past the pause, and no longer once it ends', async () => {
    const slow: (() => void)[] = [];
    const f = fake();
    const editor = createEditor({
      ...f.deps,
      setTimer: (run, ms) => (ms === BUSY_LOOK_MS ? slow.push(run) : f.deps.setTimer!(run, ms)),
    });
    f.holdCapture.set(A, () => {});
    const opening = editor.loadCapture(A);
    await tick();
    expect([isBusy(editor.get()), showsBusy(editor.get())]).toEqual([true, false]);
    slow.at(-1)!();
    expect(showsBusy(editor.get())).toBe(true);
    f.holdCapture.get(A)!();
    await opening;
    expect([isBusy(editor.get()), showsBusy(editor.get())]).toEqual([false, false]);
    // A timer left from an opening that ended shows nothing.
    slow.at(-1)!();
    expect(showsBusy(editor.get())).toBe(false);
  });

  it('frees every image it no longer shows, and none it shows', async () => {
    const f = fake();
    // Each opening gets fresh images, as a decode does.
    const made: string[] = [];
    f.deps.openCapture = async (id) => {
      if (![A, B].includes(id)) throw 'Capture not found';
      made.push(`${id}#${made.length + 1}`);
      return { ...capture(id), image: picture(made[made.length - 1]) };
    };
    const released: string[] = [];
    f.deps.release = (image) => released.push((image as unknown as { url: string }).url);
    const shown = (editor: ReturnType<typeof createEditor>) =>
      [editor.get().baseImage, ...editor.get().imageCache.values()].map((i) => (i as unknown as { url: string }).url);
    // A saved edit of A with A added again as an image: the edit's own capture is never shown.
    f.projects[B] = {
      version: 1,
      sourceId: A,
      annotations: [newImageItem(A, { x: 0, y: 0 }, { width: 10, height: 10 }, '#ff0000')],
      crop: null,
      outputSize: null,
    };
    const editor = createEditor(f.deps);
    await editor.loadCapture(B);
    expect(shown(editor)).toEqual([`${A}#3`, `${A}#2`]);
    expect(released).toEqual([`${B}#1`]);
    await editor.loadCapture(A);
    expect(shown(editor)).toEqual([`${A}#4`]);
    expect(released).toEqual([`${B}#1`, `${A}#3`, `${A}#2`]);
    // An opening overtaken by a newer one keeps nothing it decoded.
    editor.forget('document');
    expect(released).toEqual([`${B}#1`, `${A}#3`, `${A}#2`, `${A}#4`]);
    const open = f.deps.openCapture;
    let answerB = () => {};
    f.deps.openCapture = async (id) => {
      const opened = await open(id);
      if (id === B) await new Promise<void>((go) => (answerB = go));
      return opened;
    };
    const first = editor.loadCapture(B);
    await tick();
    await editor.loadCapture(A);
    answerB();
    await first;
    await tick();
    expect(shown(editor)).toEqual([made[made.length - 1]]);
    expect([...released].sort()).toEqual(made.slice(0, -1).sort());
  });

  it.each([
    // [case, before the opening, while it waits, A's image shown once it ends (by its decode), captures asked for]
    ['nothing else happens', () => {}, () => {}, `${A}#1`, [A, B]],
    ['A deleted before', (e: Editor) => e.onCaptureDeleted(A), () => {}, `${A}#3`, [A, B, A]],
    ['A deleted meanwhile', () => {}, (e: Editor) => e.onCaptureDeleted(A), null, [A, B]],
    ['the storage cleared meanwhile', () => {}, (e: Editor) => e.onStorageCleared(), null, [A, B]],
  ])(
    'a capture adding the shown one as an image, %s: shows no freed image, frees each once',
    async (_, before, meanwhile, addedShown, asked) => {
      const f = fake();
      const made: string[] = [];
      const askedFor: string[] = [];
      let answerB: (() => void) | null = null;
      f.deps.openCapture = async (id) => {
        askedFor.push(id);
        if (![A, B].includes(id)) throw 'Capture not found';
        const image = picture(`${id}#${made.push(`${id}#${made.length + 1}`)}`);
        if (id === B) await new Promise<void>((go) => (answerB = go));
        return { ...capture(id), image };
      };
      const released: string[] = [];
      f.deps.release = (image) => released.push((image as unknown as { url: string }).url);
      f.projects[B] = {
        version: 1,
        sourceId: B,
        annotations: [newImageItem(A, { x: 0, y: 0 }, { width: 10, height: 10 }, '#ff0000')],
        crop: null,
        outputSize: null,
      };
      const editor = createEditor(f.deps);
      await editor.loadCapture(A);
      before(editor);
      const opening = editor.loadCapture(B);
      await tick();
      meanwhile(editor);
      answerB!();
      await opening;
      const url = (image: unknown) => (image as { url: string } | undefined)?.url ?? null;
      expect(url(editor.get().imageCache.get(A))).toBe(addedShown);
      expect(askedFor).toEqual(asked);
      expect(
        released.filter((r) => r === url(editor.get().imageCache.get(A)) || r === url(editor.get().baseImage)),
      ).toEqual([]);
      editor.onStorageCleared();
      expect([...released].sort()).toEqual([...made].sort());
    },
  );

  it('saves an edit once, then reuses it; undoing back to it counts as unchanged', async () => {
    const f = fake();
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    expect((await editor.outputRecord()).id).toBe(A);
    editor.addItem(arrow('x'));
    expect(unsavedChanges(editor.get())).toBe(true);
    expect((await editor.outputRecord()).id).toBe('e1');
    expect((await editor.outputRecord()).id).toBe('e1');
    editor.addItem(arrow('y'));
    expect(reuseHolds(editor.get())).toBe(false);
    editor.undo();
    expect(reuseHolds(editor.get())).toBe(true);
    expect(f.edits).toBe(1);
    // A copy's edit opens no preview window.
    editor.addItem(arrow('z'));
    expect((await editor.outputRecord({ preview: false })).id).toBe('e2');
    expect(f.previews).toEqual([true, false]);
  });

  it('opening a saved edit shows its base with the layers, unchanged until the next commit', async () => {
    const f = fake();
    f.projects[B] = { version: 1, sourceId: A, annotations: [arrow('x')], crop: null, outputSize: null };
    const editor = createEditor(f.deps);
    await editor.loadCapture(B);
    const s = editor.get();
    expect([s.captureId, s.baseCapture?.record.id, s.notice]).toEqual([B, A, 'Editable project restored']);
    expect((await editor.outputRecord()).id).toBe(B);
    expect(f.edits).toBe(0);
  });

  it.each([
    ['its own capture', A, null, [], [`data:${A}`], `data:${A}`],
    ['the base its project names', B, A, [], [`data:${B}`], `data:${A}`],
    ['the images its project adds', A, A, [B], [`data:${A}`, `data:${B}`], `data:${A}`],
  ])('decodes the capture while its project loads, and shows %s', async (_, id, sourceId, added, early, shown) => {
    const f = fake();
    const decoded: string[] = [];
    const open = f.deps.openCapture;
    f.deps.openCapture = (capture) => (decoded.push(`data:${capture}`), open(capture));
    if (sourceId) {
      const annotations = added.map((image) => newImageItem(image, { x: 0, y: 0 }, { width: 10, height: 10 }, '#fff'));
      f.projects[id] = { version: 1, sourceId, annotations, crop: null, outputSize: null };
    }
    let answer = () => {};
    f.deps.loadProject = () => new Promise((go) => (answer = () => go(f.projects[id] ?? null)));
    const editor = createEditor(f.deps);
    const loading = editor.loadCapture(id);
    await tick();
    expect(decoded).toEqual(early);
    answer();
    await loading;
    expect((editor.get().baseImage as unknown as { url: string }).url).toBe(shown);
    expect([...editor.get().imageCache.keys()]).toEqual(added);
  });

  it.each([
    ['refused', () => Promise.reject('No such file or directory (os error 2)')],
    ['not a list', () => Promise.resolve(null as never)],
  ])('with the list of added images %s, fetches them after the project', async (_, list) => {
    const f = fake();
    const annotations = [newImageItem(B, { x: 0, y: 0 }, { width: 10, height: 10 }, '#fff')];
    f.projects[A] = { version: 1, sourceId: A, annotations, crop: null, outputSize: null };
    f.deps.projectImages = list;
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    expect(editor.get().error).toBe('');
    expect([...editor.get().imageCache.keys()]).toEqual([B]);
  });

  it('renders the output while the project is stored, and stores the edit only after it', async () => {
    const f = fake();
    const steps: string[] = [];
    let release = () => {};
    f.deps.saveProject = (id, project) => {
      steps.push('save project');
      return new Promise<void>((go) => (release = () => (f.saves.push({ id, project }), go())));
    };
    f.deps.renderImage = () => (steps.push('render'), { png: 'data:image/png;base64,AAAA' });
    const saveEdit = f.deps.saveEdit;
    f.deps.saveEdit = (png, project, preview) => (steps.push('save edit'), saveEdit(png, project, preview));
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    editor.addItem(arrow('x'));
    const output = editor.outputRecord();
    await tick();
    expect(steps).toEqual(['save project', 'render']);
    release();
    expect((await output).id).toBe('e1');
    expect(steps).toEqual(['save project', 'render', 'save edit']);
    expect(reuseHolds(editor.get())).toBe(true);
  });

  it('an output that cannot render fails once the project is stored', async () => {
    const f = fake();
    f.deps.renderImage = () => {
      throw new Error('Not enough memory to render the image');
    };
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    editor.addItem(arrow('x'));
    await expect(editor.outputRecord()).rejects.toThrow('Not enough memory to render the image');
    expect(f.saves.map((save) => save.project.annotations.length)).toEqual([1]);
    expect(f.edits).toBe(0);
  });

  it('an opened project is written back only once it changes', async () => {
    const f = fake();
    f.projects[B] = { version: 1, sourceId: A, annotations: [arrow('x')], crop: null, outputSize: null };
    const editor = createEditor(f.deps);
    await editor.loadCapture(B);
    await tick();
    await editor.flushProject();
    await editor.loadCapture(A);
    expect(f.saves).toEqual([]);
    await editor.loadCapture(B);
    editor.addItem(arrow('y'));
    await editor.flushProject();
    expect(f.saves.map((save) => [save.id, save.project.annotations.map((i) => i.id)])).toEqual([[B, ['x', 'y']]]);
  });

  it('with nothing to save, asks for the capture at once; otherwise once the save is done', async () => {
    const f = fake();
    const asked: string[] = [];
    const open = f.deps.openCapture;
    f.deps.openCapture = (id) => (asked.push(id), open(id));
    let release = () => {};
    f.deps.saveProject = () => new Promise<void>((go) => (release = go));
    const editor = createEditor(f.deps);
    const first = editor.loadCapture(A);
    expect(asked).toEqual([A]);
    await first;
    editor.addItem(arrow('x'));
    const second = editor.loadCapture(B);
    await tick();
    expect(asked).toEqual([A]);
    release();
    await second;
    expect([asked, editor.get().captureId]).toEqual([[A, B], B]);
  });

  it('an emptied document still overwrites its project; an untouched one writes nothing', async () => {
    const f = fake();
    const editor = createEditor(f.deps);
    await editor.loadCapture(A);
    await editor.flushProject();
    expect(f.saves).toEqual([]);
    editor.addItem(arrow('x'));
    await tick();
    editor.removeLayer('x');
    await editor.flushProject();
    expect(f.saves.at(-1)?.project.annotations).toEqual([]);
  });
});

describe('notices', () => {
  // Each case: the notices given in turn, `tick` running the timers due then.
  it.each<[string, string[], string, number]>([
    ['the same text again keeps the first timer', ['JPEG saved', 'JPEG saved', 'tick'], '', 1],
    ['another text restarts the time', ['JPEG saved', 'PNG saved'], 'PNG saved', 2],
    ['another text clears when its own time ends', ['JPEG saved', 'PNG saved', 'tick'], '', 2],
    ['the same text after it cleared shows again', ['Crop applied', 'tick', 'Crop applied'], 'Crop applied', 2],
  ])('%s', (_name, steps, shown, started) => {
    const timers: { run: () => void; cleared: boolean }[] = [];
    const f = fake();
    const editor = createEditor({
      ...f.deps,
      setTimer: (run) => timers.push({ run, cleared: false }) - 1,
      clearTimer: (handle) => {
        timers[handle as number].cleared = true;
      },
    });
    for (const step of steps) {
      if (step !== 'tick') editor.notice(step);
      else
        for (const t of timers.filter((t) => !t.cleared)) {
          t.cleared = true;
          t.run();
        }
    }
    expect(editor.get().notice).toBe(shown);
    expect(timers).toHaveLength(started);
  });
});

describe('crop fields', () => {
  it.each([
    [
      { x: 100, y: 0, width: 700, height: 600 },
      { x: 100, y: 0, width: 700, height: 600 },
    ],
    [
      { x: 1e308, y: Number.NaN, width: Infinity, height: 1 },
      { x: 799, y: 0, width: 1, height: 1 },
    ],
  ])('commits %j as %j', async (rect, crop) => {
    const editor = createEditor(fake().deps);
    await editor.loadCapture(A);
    editor.chooseTool('crop');
    editor.commitPendingCrop(rect);
    expect(editor.get().pendingCrop?.crop).toEqual(crop);
  });

  it('a typed 1e308 output width gives the capped size, never NaN', async () => {
    const editor = createEditor(fake().deps);
    await editor.loadCapture(A);
    editor.chooseTool('crop');
    editor.setOutputDimension('width', 1e308);
    expect(editor.get().pendingCrop?.outputSize).toEqual({ width: 9237, height: 6928 });
  });
});
