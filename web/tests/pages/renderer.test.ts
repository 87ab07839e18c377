import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { bundle } from './bundle';
import { usePages } from './harness';
import { pngDataUrl } from './png';

const harness = usePages();
let code = '';
beforeAll(async () => {
  code = await bundle('src/editor/render/testEntry.ts', 'Render');
});

/**
 * Runs `scenario` in the page with the renderer as `R`; it draws on a canvas
 * and returns what to compare. Helpers: `base(w, h, fill)` a canvas to draw
 * on, `px(ctx, x, y)` one pixel as [r, g, b, a], `item(tool, start, end, extra)`.
 */
async function inPage<T>(page: Page, scenario: string): Promise<T> {
  return page.evaluate(`(() => {
    ${code}
    const R = Render;
    const style = { color: '#ff0000', width: 4, fontSize: 40, opacity: 1 };
    const canvas = (w, h) => { const c = document.createElement('canvas'); c.width = w; c.height = h; return c; };
    const base = (w, h, fill) => { const c = canvas(w, h); const x = c.getContext('2d');
      if (typeof fill === 'function') { for (let i = 0; i < w; i++) for (let j = 0; j < h; j++) { x.fillStyle = fill(i, j); x.fillRect(i, j, 1, 1); } }
      else { x.fillStyle = fill; x.fillRect(0, 0, w, h); } return c; };
    const px = (ctx, x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);
    const item = (tool, start, end, extra = {}) => ({ ...R.newAnnotation(tool, start, style, tool + start.x + '-' + start.y), end, ...extra });
    const worstDiff = (a, b) => { const da = a.getImageData(0, 0, a.canvas.width, a.canvas.height).data, db = b.getImageData(0, 0, b.canvas.width, b.canvas.height).data;
      let worst = 0; for (let i = 0; i < da.length; i++) worst = Math.max(worst, Math.abs(da[i] - db[i])); return worst; };
    const region = (ctx, x, y, w, h) => { const d = ctx.getImageData(x, y, w, h).data; const set = new Set(); for (let i = 0; i < d.length; i += 4) set.add(d[i] + ',' + d[i+1] + ',' + d[i+2]); return [...set]; };
    ${scenario}
  })()`);
}

let page: Page;
beforeAll(async () => {
  page = await harness.open('?view=preview');
});

describe('renderer pixels', () => {
  it('draws redactions over texts over other tools, whatever the list order', async () => {
    const [underRedact, underText] = await inPage<[string[], string[]]>(
      page,
      `const target = canvas(200, 100); const ctx = target.getContext('2d');
       const items = [
         item('redact', { x: 0, y: 0 }, { x: 60, y: 100 }, { color: '#000000' }),
         item('text', { x: 0, y: 20 }, { x: 0, y: 20 }, { text: 'WWWWWWWW', color: '#00ff00' }),
         item('highlight', { x: 0, y: 0 }, { x: 200, y: 100 }, { color: '#0000ff', opacity: 1 }),
       ];
       R.renderAnnotations(ctx, base(200, 100, '#808080'), items);
       return [region(ctx, 0, 0, 60, 100), region(ctx, 70, 20, 120, 50)];`,
    );
    expect(underRedact).toEqual(['0,0,0']);
    expect(underText).toContain('0,255,0');
    expect(underText).toContain('0,0,255');
  });

  it('a pixelation blurs what came before it, never an arrow drawn after it', async () => {
    const [before, after] = await inPage<[string[], string[]]>(
      page,
      `const stripes = base(64, 64, (x) => (x % 2 ? '#ffffff' : '#000000'));
       const arrow = item('arrow', { x: 0, y: 32 }, { x: 64, y: 32 }, { color: '#00ff00', width: 8 });
       const blur = item('blur', { x: 0, y: 0 }, { x: 64, y: 64 });
       const a = canvas(64, 64).getContext('2d'); R.renderAnnotations(a, stripes, [blur, arrow]);
       const b = canvas(64, 64).getContext('2d'); R.renderAnnotations(b, stripes, [arrow, blur]);
       return [region(a, 10, 30, 8, 4), region(b, 10, 30, 8, 4)];`,
    );
    expect(before).toEqual(['0,255,0']);
    expect(after).not.toContain('0,255,0');
  });

  it.each([
    [20, 2],
    [16, 1],
  ])('a pixelation %i px wide makes %i block(s) a row', async (width, blocks) => {
    const colours = await inPage<number>(
      page,
      `const ramp = base(${width}, 16, (x) => 'rgb(' + x * 12 + ',0,0)');
       const ctx = canvas(${width}, 16).getContext('2d');
       R.renderAnnotations(ctx, ramp, [item('blur', { x: 0, y: 0 }, { x: ${width}, y: 16 })]);
       return region(ctx, 0, 0, ${width}, 16).length;`,
    );
    expect(colours).toBe(blocks);
  });

  it.each([
    ['#000000', 'white'],
    ['#ffffff', 'dark'],
    ['#ff6969', 'dark'],
  ])('a %s step carries a %s number', async (color, shade) => {
    const colours = await inPage<string[]>(
      page,
      `const ctx = canvas(60, 60).getContext('2d');
       R.renderAnnotations(ctx, base(60, 60, '#808080'), [item('step', { x: 30, y: 30 }, { x: 30, y: 30 }, { color: '${color}', text: '8' })]);
       return region(ctx, 22, 22, 16, 16);`,
    );
    expect(colours).toContain(shade === 'white' ? '255,255,255' : '7,21,16');
  });

  it('empty shapes: a rectangle draws nothing, an ellipse a dot, a step a 28 px disc; an unloaded image is skipped', async () => {
    const result = await inPage<Record<string, unknown>>(
      page,
      `const p = { x: 50, y: 50 };
       const draw = (items, images) => { const ctx = canvas(100, 100).getContext('2d'); R.renderAnnotations(ctx, base(100, 100, '#808080'), items, images); return ctx; };
       const rect = draw([item('rectangle', p, p), item('highlight', p, p), item('redact', p, p), item('blur', p, p)]);
       const ellipse = draw([item('ellipse', p, p, { width: 6 })]);
       const step = draw([item('step', p, p, { color: '#0000ff' })]);
       const picture = draw([R.newImageItem('missing', { x: 0, y: 0 }, { width: 100, height: 100 }, '#fff')], new Map());
       return { rect: region(rect, 0, 0, 100, 100), dot: px(ellipse, 50, 50), edge: [px(step, 50 + 12, 50), px(step, 50 + 16, 50)],
                picture: region(picture, 0, 0, 100, 100) };`,
    );
    expect(result.rect).toEqual(['128,128,128']);
    expect(result.dot).toEqual([255, 0, 0, 255]);
    expect(result.edge).toEqual([
      [0, 0, 255, 255],
      [128, 128, 128, 255],
    ]);
    expect(result.picture).toEqual(['128,128,128']);
  });

  it('renderOutput draws the crop scaled into the output size', async () => {
    const pixels = await inPage<number[][]>(
      page,
      `const quarters = base(40, 40, (x, y) => (x < 20 ? (y < 20 ? '#ff0000' : '#00ff00') : (y < 20 ? '#0000ff' : '#ffffff')));
       const target = canvas(40, 40); const ctx = target.getContext('2d');
       ctx.imageSmoothingEnabled = false;
       const scene = { x: 0, y: 0, width: 40, height: 40 };
       R.renderOutput(ctx, quarters, [], new Map(), scene, { x: 20, y: 0, width: 20, height: 20 }, { width: 40, height: 40 });
       return [px(ctx, 5, 5), px(ctx, 35, 35)];`,
    );
    expect(pixels).toEqual([
      [0, 0, 255, 255],
      [0, 0, 255, 255],
    ]);
  });

  // Each move repaints only the item's old and new place, unless a pixelation
  // above it reaches them; either way every frame equals a full redraw.
  it.each([
    ['under a pixelation', 12, '[1, 5, 9]'],
    ['away from the pixelation, to and fro and past the canvas edge', 2, '[1, 30, -12, 300, 4, 0.5]'],
  ])('the live canvas with a cached part below the dragged item equals a full redraw: %s', async (_, index, moves) => {
    const diff = await inPage<number>(
      page,
      `const img = base(300, 200, (x, y) => 'rgb(' + (x % 256) + ',' + (y % 256) + ',90)');
       const items = [];
       for (let i = 0; i < 30; i++) items.push(item(['arrow', 'rectangle', 'ellipse', 'highlight', 'step'][i % 5], { x: i * 9, y: i * 5 }, { x: i * 9 + 40, y: i * 5 + 30 }, { opacity: 0.5 }));
       items.push(item('blur', { x: 100, y: 50 }, { x: 180, y: 120 }));
       items.push(item('redact', { x: 200, y: 150 }, { x: 260, y: 190 }, { color: '#000000' }));
       const live = R.createLiveRenderer();
       const a = canvas(300, 200).getContext('2d');
       const images = new Map();
       const k = ${index};
       let moved;
       for (const dx of ${moves}) {
         moved = { ...items[k], start: { x: items[k].start.x + dx, y: items[k].start.y }, end: { x: items[k].end.x + dx, y: items[k].end.y } };
         live.draw(a, { base: img, items, images, origin: { x: 0, y: 0 }, active: moved });
       }
       const b = canvas(300, 200).getContext('2d');
       R.renderAnnotations(b, img, items.map((i) => (i.id === moved.id ? moved : i)));
       return worstDiff(a, b);`,
    );
    expect(diff).toBe(0);
  });

  // Each case draws the list `before`, then `after` on the same canvas, which
  // must then equal a full redraw of `after`.
  it.each([
    ['undo of the last item', 'const after = items.slice(0, -1);'],
    ['a new item at the end', 'const after = [...items, item("arrow", { x: 20, y: 150 }, { x: 90, y: 120 })];'],
    [
      'an item moved',
      'const after = items.map((i, k) => (k === 7 ? { ...i, start: { x: 150, y: 20 }, end: { x: 190, y: 70 } } : i));',
    ],
    ['a step removed: the steps after it renumbered', 'const after = items.filter((i, k) => k !== 4);'],
    ['an item below a pixelation removed', 'const after = items.filter((i) => i.id !== items[11].id);'],
    ['a redaction removed', 'const after = items.filter((i) => i.tool !== "redact");'],
    ['two items swapped (a full redraw)', 'const after = [items[1], items[0], ...items.slice(2)];'],
    ['the same list', 'const after = [...items];'],
  ])('the committed items redrawn after %s equal a full redraw', async (_, change) => {
    const diff = await inPage<number>(
      page,
      `const img = base(300, 200, (x, y) => 'rgb(' + (x % 256) + ',' + (y % 256) + ',90)');
       const items = [];
       for (let i = 0; i < 30; i++) items.push(item(['arrow', 'rectangle', 'ellipse', 'pen', 'step', 'highlight'][i % 6], { x: i * 9, y: i * 5 }, { x: i * 9 + 40, y: i * 5 + 30 }, { opacity: 0.5, points: [{ x: i * 9 + 10, y: i * 5 + 40 }] }));
       items.splice(20, 0, item('blur', { x: 90, y: 40 }, { x: 170, y: 110 }));
       items.push(item('redact', { x: 200, y: 150 }, { x: 260, y: 190 }, { color: '#000000' }));
       ${change}
       const live = R.createLiveRenderer();
       const a = canvas(300, 200).getContext('2d');
       const images = new Map();
       live.draw(a, { base: img, items, images, origin: { x: 0, y: 0 }, active: null });
       live.draw(a, { base: img, items: after, images, origin: { x: 0, y: 0 }, active: null });
       const b = canvas(300, 200).getContext('2d');
       R.renderAnnotations(b, img, after);
       return worstDiff(a, b);`,
    );
    expect(diff).toBe(0);
  });

  it('dragging an added capture: images and pixelations drawn afresh, the rest from a layer, like a full redraw', async () => {
    const diff = await inPage<number>(
      page,
      `const img = base(300, 200, (x, y) => 'rgb(' + (x % 256) + ',' + (y % 256) + ',90)');
       const photo = base(80, 60, (x, y) => 'rgb(255,' + (x * 3) + ',' + (y * 4) + ')');
       const picture = R.newImageItem('p', { x: 20, y: 20 }, { width: 80, height: 60 }, '#fff', 'pic');
       const items = [picture, item('blur', { x: 10, y: 10 }, { x: 120, y: 90 })];
       for (let i = 0; i < 20; i++) items.push(item(['arrow', 'rectangle', 'highlight', 'step'][i % 4], { x: i * 12, y: i * 8 }, { x: i * 12 + 40, y: i * 8 + 30 }, { opacity: 0.5 }));
       items.push(item('redact', { x: 200, y: 150 }, { x: 260, y: 190 }, { color: '#000000' }));
       const images = new Map([['p', photo]]);
       const live = R.createLiveRenderer();
       const a = canvas(300, 200).getContext('2d');
       let moved;
       for (const dx of [3, 17, 40]) {
         moved = { ...picture, start: { x: 20 + dx, y: 20 }, end: { x: 100 + dx, y: 80 } };
         live.draw(a, { base: img, items, images, origin: { x: 0, y: 0 }, active: moved });
       }
       const b = canvas(300, 200).getContext('2d');
       R.renderAnnotations(b, img, items.map((i) => (i.id === moved.id ? moved : i)), images);
       return worstDiff(a, b);`,
    );
    // Composing the layer rounds half-transparent pixels once more.
    expect(diff).toBeLessThanOrEqual(2);
  });

  // Each move repaints where the capture was and is, with every pixelation that
  // reads there (and those that read those); every frame equals a full redraw.
  it.each([
    ['across two overlapping pixelations', '[3, 17, 40, 90, 140]'],
    ['far from every pixelation, then onto them', '[170, 175, 182, 60, 10]'],
    ['past the canvas edge and back', '[-60, -90, 250, 260, 5]'],
  ])('dragging an added capture %s equals a full redraw at every frame', async (_, moves) => {
    const worst = await inPage<number>(
      page,
      `const img = base(300, 200, (x, y) => 'rgb(' + (x % 256) + ',' + (y % 256) + ',90)');
       const photo = base(80, 60, (x, y) => 'rgb(255,' + (x * 3) + ',' + (y * 4) + ')');
       const picture = R.newImageItem('p', { x: 20, y: 20 }, { width: 80, height: 60 }, '#fff', 'pic');
       const items = [picture, item('blur', { x: 10, y: 10 }, { x: 120, y: 90 }), item('rectangle', { x: 100, y: 30 }, { x: 160, y: 70 }),
         item('blur', { x: 110, y: 60 }, { x: 190, y: 150 }), item('blur', { x: 230, y: 20 }, { x: 290, y: 60 })];
       for (let i = 0; i < 20; i++) items.push(item(['arrow', 'rectangle', 'highlight', 'step'][i % 4], { x: i * 12, y: i * 8 }, { x: i * 12 + 40, y: i * 8 + 30 }, { opacity: 0.5 }));
       items.push(item('redact', { x: 200, y: 150 }, { x: 260, y: 190 }, { color: '#000000' }));
       const images = new Map([['p', photo]]);
       const live = R.createLiveRenderer();
       const a = canvas(300, 200).getContext('2d');
       const b = canvas(300, 200).getContext('2d');
       let worst = 0;
       for (const dx of ${moves}) {
         const moved = { ...picture, start: { x: 20 + dx, y: 20 + dx / 4 }, end: { x: 100 + dx, y: 80 + dx / 4 } };
         live.draw(a, { base: img, items, images, origin: { x: 0, y: 0 }, active: moved });
         R.renderAnnotations(b, img, items.map((i) => (i.id === moved.id ? moved : i)), images);
         worst = Math.max(worst, worstDiff(a, b));
       }
       return worst;`,
    );
    // Composing the layer rounds half-transparent pixels once more.
    expect(worst).toBeLessThanOrEqual(2);
  });

  // While a pen stroke grows, each frame repaints only where its new segments
  // reach. A full redraw of a long line smooths its edges a little differently
  // as it grows, even far from its end, so a frame may differ from the full
  // redraw of that moment only in the smoothing: wherever a pixel differs, the
  // line covers it or a neighbour partly, drawn either way. The frame after
  // the release equals a full redraw exactly.
  it.each([
    [
      'a point a frame, crossing itself, other items and a redaction',
      4,
      '{ x: 0, y: 0 }',
      1,
      '(i) => ({ x: 20 + (i % 120) * 2, y: 100 + 60 * Math.sin(i / 15) })',
    ],
    [
      'a wide zigzag, several points a frame, points repeated, the view scrolled',
      12,
      '{ x: 15, y: 8 }',
      3,
      '(i) => { const j = i - (i % 4 === 0 ? 1 : 0); return { x: 40 + (j % 60) * 3.7, y: 40 + ((j / 60) | 0) * 30 + 10 * Math.sin(j / 5) }; }',
    ],
    [
      'back and forth along one line, points nearly repeated',
      6,
      '{ x: 0, y: 0 }',
      2,
      '(i) => ({ x: 30 + Math.abs((i % 80) - 40) * 5, y: 120 + (i % 7 ? 0 : 0.004) })',
    ],
  ])('drawing a pen stroke: %s', async (_, width, origin, perFrame, at) => {
    const [offEdge, after] = await inPage<[number, number]>(
      page,
      `const img = base(300, 200, (x, y) => 'rgb(' + (x % 256) + ',' + (y % 256) + ',90)');
       const items = [];
       for (let i = 0; i < 24; i++) items.push(item(['arrow', 'rectangle', 'ellipse', 'pen', 'step', 'highlight'][i % 6], { x: i * 11, y: i * 7 }, { x: i * 11 + 40, y: i * 7 + 30 }, { opacity: 0.5, points: [{ x: i * 11 + 10, y: i * 7 + 40 }] }));
       items.splice(10, 0, item('blur', { x: 90, y: 40 }, { x: 170, y: 110 }));
       items.push(item('redact', { x: 120, y: 80 }, { x: 180, y: 130 }, { color: '#000000' }));
       const origin = ${origin};
       const at = ${at};
       const w = 300 - origin.x, h = 200 - origin.y;
       const images = new Map();
       const clear = canvas(300, 200);
       // The scene and the line alone, each drawn live and in full.
       const live = R.createLiveRenderer(), liveLine = R.createLiveRenderer();
       const a = canvas(w, h).getContext('2d'), b = canvas(w, h).getContext('2d');
       const lineA = canvas(w, h).getContext('2d'), lineB = canvas(w, h).getContext('2d');
       let pen = R.newAnnotation('pen', at(0), { ...style, color: '#00ff00', width: ${width} }, 'stroke');
       const draw = () => {
         live.draw(a, { base: img, items, images, origin, active: pen });
         liveLine.draw(lineA, { base: clear, items: [], images, origin, active: pen });
       };
       draw();
       let offEdge = 0;
       for (let i = 1; i <= 240; i += ${perFrame}) {
         for (let k = i; k < i + ${perFrame}; k++) { const p = at(k); pen = { ...pen, end: { ...p }, points: [...pen.points, { ...p }] }; }
         draw();
         R.renderAnnotations(b, img, [...items, pen], images, origin);
         R.renderAnnotations(lineB, clear, [pen], images, origin);
         const da = new Uint32Array(a.getImageData(0, 0, w, h).data.buffer), db = new Uint32Array(b.getImageData(0, 0, w, h).data.buffer);
         const ea = lineA.getImageData(0, 0, w, h).data, eb = lineB.getImageData(0, 0, w, h).data;
         const partly = (e, q) => e[q * 4 + 3] > 0 && e[q * 4 + 3] < 255;
         const byEdge = (x, y) => { for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {
           const q = (y + dy) * w + x + dx; if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h && (partly(ea, q) || partly(eb, q))) return true; } return false; };
         for (let q = 0; q < da.length; q++) if (da[q] !== db[q] && !byEdge(q % w, Math.floor(q / w))) offEdge++;
       }
       const done = [...items, { ...pen, end: { x: 250, y: 20 } }];
       live.draw(a, { base: img, items: done, images, origin, active: null });
       R.renderAnnotations(b, img, done, images, origin);
       return [offEdge, worstDiff(a, b)];`,
    );
    expect(offEdge).toBe(0);
    expect(after).toBe(0);
  });

  it('a canvas that cannot be encoded fails the render instead of giving a blank PNG', async () => {
    const message = await inPage<string>(
      page,
      `const c = canvas(1, 1); c.toDataURL = () => 'data:,';
       try { R.encodePng(c); return 'encoded'; } catch (e) { return e.message; }`,
    );
    expect(message).toBe('Not enough memory to render the image');
  });

  it('a capture decoded by the back end draws exactly as its PNG does', async () => {
    const colour = (x: number, y: number): [number, number, number] => [(x * 37) & 255, (y * 53) & 255, (x * y) & 255];
    const [id, size, worst] = await inPage<[string, number[], number]>(
      page,
      `const colour = ${colour.toString()};
       const record = JSON.stringify({ id: 'caf\u00e9', path: '/c.png', thumbnailPath: '', width: 70, height: 50, createdAt: 1 });
       const json = new TextEncoder().encode(record);
       const buffer = new ArrayBuffer(12 + json.length + 70 * 50 * 4);
       const view = new DataView(buffer);
       view.setUint32(0, 70, true); view.setUint32(4, 50, true); view.setUint32(8, json.length, true);
       new Uint8Array(buffer, 12, json.length).set(json);
       const rgba = new Uint8Array(buffer, 12 + json.length);
       for (let y = 0, i = 0; y < 50; y++) for (let x = 0; x < 70; x++, i += 4) { rgba.set([...colour(x, y), 255], i); }
       return (async () => {
         const { record, image } = R.capturePicture(buffer);
         const png = await R.decodeImage(${JSON.stringify(pngDataUrl(70, 50, colour))});
         const a = canvas(70, 50).getContext('2d'); a.drawImage(image, 0, 0);
         const b = canvas(70, 50).getContext('2d'); b.drawImage(png, 0, 0);
         return [record.id, [image.width, image.height], worstDiff(a, b)];
       })();`,
    );
    expect([id, size, worst]).toEqual(['caf\u00e9', [70, 50], 0]);
  });
});
