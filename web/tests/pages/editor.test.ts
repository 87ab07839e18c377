import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { called, calls, notedFocus, usePages, watchFocus } from './harness';
import { captureAnswer } from './png';
import type { ProjectDocument } from '../../src/editor/model/project';

const A = 'aaaaaaaa-0000-4000-8000-000000000001';
const B = 'bbbbbbbb-0000-4000-8000-000000000002';

const harness = usePages();

/** The editor with capture A (800 × 600) selected, and B (400 × 300) known. */
async function openEditor(extra: Record<string, unknown> = {}): Promise<Page> {
  const page = await harness.open('', {
    label: 'main',
    answers: {
      selected_capture: A,
      get_capture: { byArg: 'id', values: { [A]: captureAnswer(A, 800, 600), [B]: captureAnswer(B, 400, 300) } },
      load_project: null,
      ...extra,
    },
  });
  await page.locator('canvas').waitFor();
  return page;
}

async function canvasBox(page: Page) {
  const box = await page.locator('canvas').boundingBox();
  if (!box) throw new Error('no canvas');
  return box;
}

/** Drags on the canvas between two image points (the capture shows at 100 %). */
async function drag(page: Page, from: [number, number], to: [number, number]) {
  const box = await canvasBox(page);
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + (from[0] + to[0]) / 2, box.y + (from[1] + to[1]) / 2);
  await page.mouse.move(box.x + to[0], box.y + to[1]);
  await page.mouse.up();
}

const tool = (page: Page, label: string) => page.locator('.annotation-tools button', { hasText: label }).click();

const savedProjects = async (page: Page) =>
  (await calls(page))
    .filter((c) => c.name === 'save_project')
    .map((c) => c.args as { id: string; project: ProjectDocument });

describe('drawing and autosave', () => {
  it('saves the exact project document of a drawn rectangle', async () => {
    const page = await openEditor();
    await tool(page, 'Rectangle');
    await drag(page, [100, 120], [300, 220]);
    const [saved] = await called(page, 'save_project');
    expect(saved.id).toBe(A);
    const project = saved.project as ProjectDocument;
    expect(Object.keys(project)).toEqual(['version', 'sourceId', 'annotations', 'crop', 'outputSize']);
    expect(project).toMatchObject({ version: 1, sourceId: A, crop: null, outputSize: null });
    // Pointer positions keep their fractions; the layout puts the canvas at a fractional offset.
    const [item] = JSON.parse(JSON.stringify(project.annotations), (_k, v) =>
      typeof v === 'number' ? Math.round(v * 1000) / 1000 : v,
    );
    expect(Object.keys(item)).toEqual([
      'id',
      'tool',
      'start',
      'end',
      'color',
      'width',
      'text',
      'fontSize',
      'opacity',
      'points',
    ]);
    expect(item).toMatchObject({
      tool: 'rectangle',
      start: { x: 100, y: 120 },
      end: { x: 300, y: 220 },
      color: '#9ee9c4',
      width: 4,
      text: '',
      fontSize: 28,
      opacity: 0.3,
      points: [{ x: 100, y: 120 }],
    });
    expect(item.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("never writes A's items under B, and stores A before B opens", async () => {
    const page = await openEditor();
    await page.evaluate(() => window.__hold('save_project'));
    await tool(page, 'Arrow');
    await drag(page, [50, 50], [200, 200]);
    await drag(page, [60, 300], [300, 320]);
    // B's opening waits for A's project to be stored.
    await page.evaluate((id) => window.__fire('edit-capture', id), B);
    await page.waitForTimeout(100);
    expect((await calls(page)).filter((c) => c.name === 'get_capture' && c.args.id === B)).toEqual([]);
    await page.evaluate(() => window.__release('save_project'));
    await page.waitForFunction(() => document.querySelector('canvas')?.width === 400);
    await tool(page, 'Ellipse');
    await drag(page, [10, 10], [40, 40]);
    await page.waitForFunction(() =>
      window.__calls.some(
        (c) =>
          c.name === 'save_project' &&
          c.args.id !== undefined &&
          (c.args as { project: ProjectDocument }).project.annotations.some((a) => a.tool === 'ellipse'),
      ),
    );
    const saves = await savedProjects(page);
    const forA = saves.filter((s) => s.id === A);
    const forB = saves.filter((s) => s.id === B);
    expect(forA.at(-1)!.project.annotations.map((a) => a.tool)).toEqual(['arrow', 'arrow']);
    for (const save of forB) {
      expect(save.project.sourceId).toBe(B);
      expect(save.project.annotations.map((a) => a.tool)).toEqual(['ellipse']);
    }
  });

  it('a pending save of a deleted capture no longer blocks opening another', async () => {
    const page = await openEditor({ save_project: { reject: 'Capture not found' } });
    await tool(page, 'Rectangle');
    await drag(page, [100, 100], [200, 200]);
    await expect
      .poll(() => page.locator('.notice.error').textContent())
      .toBe('Could not save editable project: Capture not found');
    await page.evaluate((id) => window.__fire('capture-deleted', id), A);
    await page.evaluate(() => {
      window.__answers.save_project = null;
    });
    await page.evaluate((id) => window.__fire('edit-capture', id), B);
    await page.waitForFunction(() => document.querySelector('canvas')?.width === 400);
    expect(await page.locator('.notice.error').count()).toBe(0);
  });
});

describe('pen', () => {
  it('keeps the positions a busy page was handed in one move', async () => {
    const page = await openEditor();
    await tool(page, 'Draw');
    const box = await canvasBox(page);
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    // One move standing for three positions, as a browser hands a page that fell behind.
    await page.evaluate(
      ([x, y]) => {
        const at = (dx: number, dy: number) =>
          new PointerEvent('pointermove', {
            pointerId: 1,
            pointerType: 'mouse',
            isPrimary: true,
            buttons: 1,
            clientX: x + dx,
            clientY: y + dy,
          });
        const canvas = document.querySelector('canvas')!;
        canvas.dispatchEvent(
          new PointerEvent('pointermove', {
            bubbles: true,
            pointerId: 1,
            pointerType: 'mouse',
            isPrimary: true,
            buttons: 1,
            clientX: x + 60,
            clientY: y + 40,
            coalescedEvents: [at(30, 10), at(50, 10), at(60, 40)],
          }),
        );
      },
      [box.x, box.y],
    );
    await page.mouse.up();
    const [saved] = await called(page, 'save_project');
    const points = (saved as { project: ProjectDocument }).project.annotations[0]!.points.map(
      (p: { x: number; y: number }) => [Math.round(p.x), Math.round(p.y)],
    );
    expect(points.slice(0, 4)).toEqual([
      [10, 10],
      [30, 10],
      [50, 10],
      [60, 40],
    ]);
  });
});

describe('text', () => {
  it('adds a 180 px box kept inside the view, commits typing, drops empty texts', async () => {
    const page = await openEditor();
    await tool(page, 'Text');
    const box = await canvasBox(page);
    // Near the bottom-right corner: moved in by 180 px and one line (28 × 1.3).
    await page.mouse.click(box.x + 790, box.y + 595);
    const area = page.getByLabel('Edit screenshot text');
    await area.waitFor();
    const object = page.locator('.text-object.is-editing');
    expect(await object.evaluate((el) => [el.style.left, el.style.top, el.style.width])).toEqual([
      '620px',
      `${600 - 28 * 1.3}px`,
      '180px',
    ]);
    await area.pressSequentially('Hi');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.text-hit-area').getAttribute('aria-label')).toBe('Edit text: Hi');
    // Saved once the typing pauses.
    await expect
      .poll(async () => (await savedProjects(page)).at(-1)?.project.annotations.map((a) => [a.tool, a.text]))
      .toEqual([['text', 'Hi']]);

    // A second, empty box goes when editing ends. It has the focus as it
    // shows, so keys typed at once reach it.
    await watchFocus(page, '.text-object.is-editing', 'added');
    await page.mouse.click(box.x + 100, box.y + 100);
    expect(await notedFocus(page)).toBe('Edit screenshot text');
    await page.keyboard.press('Control+Enter');
    await expect.poll(() => page.locator('.text-object').count()).toBe(1);
  });
});

describe('hand tool', () => {
  it('selects an arrow and opens the layers panel; pans on empty image; undo and redo keys', async () => {
    const page = await openEditor();
    await tool(page, 'Arrow');
    await drag(page, [100, 100], [300, 100]);
    await tool(page, 'Hand');
    const box = await canvasBox(page);
    await page.mouse.click(box.x + 200, box.y + 104);
    await page.locator('.layers-panel').waitFor();
    expect(await page.locator('.annotation-tools button.active').textContent()).toBe('Arrow');
    expect(await page.locator('.layer-row.selected .layer-name').textContent()).toBe('Arrow 1');

    // Drag the tip handle down by 50.
    const tip = await page.getByRole('button', { name: 'Move arrow tip' }).boundingBox();
    await page.mouse.move(tip!.x + tip!.width / 2, tip!.y + tip!.height / 2);
    await page.mouse.down();
    await page.mouse.move(tip!.x + tip!.width / 2, tip!.y + tip!.height / 2 + 50, { steps: 3 });
    await page.mouse.up();
    await expect
      .poll(async () => (await savedProjects(page)).at(-1)!.project.annotations[0].end)
      .toEqual({ x: 300, y: 150 });

    // Empty image pans.
    await tool(page, 'Hand');
    await page.mouse.move(box.x + 600, box.y + 500);
    await page.mouse.down();
    await page.mouse.move(box.x + 650, box.y + 520, { steps: 3 });
    await page.mouse.up();
    const moved = await canvasBox(page);
    expect([moved.x - box.x, moved.y - box.y]).toEqual([50, 20]);

    await page.keyboard.press('Control+z');
    await expect
      .poll(async () => (await savedProjects(page)).at(-1)!.project.annotations[0].end)
      .toEqual({ x: 300, y: 100 });
    await page.keyboard.press('Control+Shift+Z');
    await expect
      .poll(async () => (await savedProjects(page)).at(-1)!.project.annotations[0].end)
      .toEqual({ x: 300, y: 150 });
  });
});

describe('opening a capture with a project', () => {
  it('shows its canvas, texts and redaction boxes when the full-frame mark is laid, once an opening', async () => {
    const item = (id: string, tool: string, x: number, y: number, extra: Record<string, unknown> = {}) => ({
      id,
      tool,
      start: { x, y },
      end: { x: x + 60, y: y + 40 },
      color: '#ff6969',
      width: 4,
      text: '',
      fontSize: 28,
      opacity: 0.3,
      points: [],
      ...extra,
    });
    const project = {
      version: 1,
      sourceId: B,
      annotations: [
        item('00000000-0000-4000-8000-000000000001', 'rectangle', 20, 20),
        item('00000000-0000-4000-8000-000000000002', 'text', 120, 40, { text: 'Opened note' }),
        item('00000000-0000-4000-8000-000000000003', 'redact', 220, 150, { color: '#000000', opacity: 1 }),
      ],
      crop: null,
      outputSize: null,
    };
    const page = await openEditor({ load_project: { byArg: 'id', values: { [A]: null, [B]: project } } });
    // What the page shows when the mark is laid, and each mark laid.
    await page.evaluate(() => {
      const seen: unknown[] = [];
      (window as unknown as { __marks: unknown[] }).__marks = seen;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          const canvas = document.querySelector('canvas')!;
          const pixel = (x: number, y: number) =>
            Array.from(canvas.getContext('2d')!.getImageData(x, y, 1, 1).data.slice(0, 3));
          seen.push({
            name: entry.name,
            size: [canvas.width, canvas.height],
            texts: [...document.querySelectorAll('.text-object')].map((t) => t.textContent),
            boxes: document.querySelectorAll('.redaction-box').length,
            redacted: pixel(250, 170),
            stroke: pixel(20, 40),
          });
        }
      }).observe({ entryTypes: ['mark'] });
    });
    await page.evaluate((id) => window.__fire('edit-capture', id), B);
    const marks = () => page.evaluate(() => (window as unknown as { __marks: unknown[] }).__marks);
    await expect.poll(marks).toHaveLength(1);
    expect(await marks()).toEqual([
      {
        name: 'editor-full-frame',
        size: [400, 300],
        texts: [expect.stringContaining('Opened note')],
        boxes: 1,
        redacted: [0, 0, 0],
        stroke: [255, 105, 105],
      },
    ]);
  });
});
