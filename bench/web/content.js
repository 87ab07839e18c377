// Realistic editor content for the benchmarks, made in the page: 500 items
// (20 pixelations, 50 pen strokes of 200 points, arrows, boxes, steps, texts,
// highlights, redactions and one added capture), or a large project of a given size.
(() => {
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const colours = ['#9ee9c4', '#ff6969', '#ffd36c', '#7ab7ff', '#c59bff', '#ffffff'];
  let n = 0;
  const uuid = () => {
    const hex = (++n).toString(16).padStart(12, '0');
    return `00000000-0000-4000-8000-${hex}`;
  };
  const item = (tool, w, h, extra = {}) => {
    const x = rand() * (w - 300);
    const y = rand() * (h - 200);
    const start = { x, y };
    return {
      id: uuid(),
      tool,
      start,
      end: { x: x + 40 + rand() * 250, y: y + 30 + rand() * 160 },
      color: colours[n % colours.length],
      width: 4,
      text: '',
      fontSize: 28,
      opacity: 0.3,
      points: [start],
      ...extra,
    };
  };
  const pen = (w, h, count) => {
    const base = item('pen', w, h);
    const points = [];
    for (let i = 0; i < count; i++) points.push({ x: base.start.x + i * 0.9, y: base.start.y + 40 * Math.sin(i / 9) });
    return { ...base, points, end: points[points.length - 1] };
  };
  const tools = ['arrow', 'rectangle', 'ellipse', 'step', 'highlight', 'text', 'redact'];
  window.__benchItems = (w, h, imageId) => {
    const items = [];
    for (let i = 0; i < 20; i++) items.push(item('blur', w, h));
    for (let i = 0; i < 50; i++) items.push(pen(w, h, 200));
    for (let i = items.length; i < 499; i++) {
      const tool = tools[i % tools.length];
      const extra = tool === 'text' ? { text: `Note ${i}` } : tool === 'step' ? { text: String((i % 99) + 1) } : tool === 'redact' ? { color: '#000000', opacity: 1 } : {};
      items.push(item(tool, w, h, extra));
    }
    items.push({
      id: uuid(), imageId, tool: 'image', start: { x: 200, y: 200 }, end: { x: 840, y: 560 }, points: [],
      color: '#9ee9c4', width: 0, text: '', fontSize: 0, opacity: 1,
    });
    return items;
  };
  // Pen strokes of 200 points until the project's JSON reaches about `bytes`
  // (330 of them for the default 3.23 MB), then 170 other items (about 50 kB).
  window.__benchBigItems = (w, h, bytes = 3.22e6) => {
    const items = [];
    const others = 50_000;
    for (let size = 0; size + others < bytes; ) {
      const stroke = pen(w, h, 200);
      items.push(stroke);
      size += JSON.stringify(stroke).length + 1;
    }
    for (let i = 0; i < 170; i++) {
      const tool = tools[i % tools.length];
      items.push(item(tool, w, h, tool === 'redact' ? { color: '#000000', opacity: 1 } : tool === 'text' ? { text: `Note ${i}` } : {}));
    }
    return items;
  };
  window.__benchPen = (w, h, count) => pen(w, h, count);
})();
