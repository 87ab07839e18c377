"""How a page of the real program looks, read from the page and from the
screen: every visible text against its own field, every control's centre
free to take a click, nothing cut off, form fields and scroll bars in the
page's own colours. The page tells where things are (the inspector); the
X server's pixels tell how they were drawn.

    problems = looks.audit(session, "?view=preview", window_id, "preview")
"""

import json
import subprocess

from harness import ARTIFACTS, check, wait_for
import images

# Runs in the page: every visible text, control and scrolling box with its
# boxes in page (client) pixels, and what the page itself can tell is wrong.
PAGE_SURVEY = r"""(() => {
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const CONTROLS = 'button, input, select, textarea, [tabindex]:not([tabindex="-1"])';
  const HIDING = '[role=dialog], [role=menu], [aria-modal=true], [class$="-backdrop"], [class*="-backdrop "]';
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const meet = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
                            right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
  const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
  const list = (r) => [r.left, r.top, r.right - r.left, r.bottom - r.top].map(Math.round);
  const scrolls = (value) => value === 'auto' || value === 'scroll';
  const name = (el) => {
    const label = el.getAttribute('aria-label') || el.getAttribute('title');
    const text = (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
    const tag = el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
      ? '.' + el.className.trim().split(/\s+/).join('.') : '');
    return label ? `${tag} "${label}"` : text ? `${tag} "${text}"` : tag;
  };
  const shown = (el) => {
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible') return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.display === 'none' || Number(s.opacity) < 0.05) return false;
    }
    return true;
  };
  // The part of a box the window shows: cut by the window and by every
  // clipping ancestor; says whether a clip that cannot scroll cut it.
  // Only ancestors on the way to the box's containing blocks clip it: none
  // for a fixed box, only positioned ones up to the next containing block
  // for an absolute one.
  const flow = (position) => position === 'fixed' || position === 'absolute' ? position : 'static';
  const visible = (el, r) => {
    let part = meet(r, view);
    let hardCut = !same(part, r);
    let mode = flow(getComputedStyle(el).position);
    for (let e = el.parentElement; e && mode !== 'fixed'; e = e.parentElement) {
      const s = getComputedStyle(e);
      const skipped = mode === 'absolute' && s.position === 'static';
      if (s.position !== 'static') mode = flow(s.position);
      if (skipped || (s.overflowX === 'visible' && s.overflowY === 'visible')) continue;
      const o = e.getBoundingClientRect();
      const inner = { left: o.left + e.clientLeft, top: o.top + e.clientTop,
                      right: o.left + e.clientLeft + e.clientWidth, bottom: o.top + e.clientTop + e.clientHeight };
      const cut = meet(part, inner);
      if (!same(cut, part)) {
        const horizontal = cut.left !== part.left || cut.right !== part.right;
        const vertical = cut.top !== part.top || cut.bottom !== part.bottom;
        if ((horizontal && !scrolls(s.overflowX)) || (vertical && !scrolls(s.overflowY))) hardCut = true;
      }
      part = cut;
      if (empty(part)) return { part, hardCut: false };
    }
    return { part, hardCut };
  };
  const same = (a, b) => Math.abs(a.left - b.left) < 1 && Math.abs(a.top - b.top) < 1 &&
    Math.abs(a.right - b.right) < 1 && Math.abs(a.bottom - b.bottom) < 1;
  const px = (v) => parseFloat(v) || 0;
  const colour = (v) => {
    const m = /rgba?\(([^)]+)\)/.exec(v);
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const measure = document.createElement('canvas').getContext('2d');
  const textWidth = (el, text) => {
    const s = getComputedStyle(el);
    measure.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    return measure.measureText(text).width;
  };
  const contentBox = (el, r) => {
    const s = getComputedStyle(el);
    return { left: r.left + px(s.borderLeftWidth) + px(s.paddingLeft),
             top: r.top + px(s.borderTopWidth) + px(s.paddingTop),
             right: r.right - px(s.borderRightWidth) - px(s.paddingRight),
             bottom: r.bottom - px(s.borderBottomWidth) - px(s.paddingBottom) };
  };
  const items = [];
  const problems = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg, select, script, style, template') && el.tagName !== 'SELECT') continue;
    const isControl = el.matches(CONTROLS);
    const texts = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
    const s = getComputedStyle(el);
    const scrollsY = scrolls(s.overflowY) && el.scrollHeight > el.clientHeight + 1;
    const scrollsX = scrolls(s.overflowX) && el.scrollWidth > el.clientWidth + 1;
    if (!isControl && !texts.length && !scrollsX && !scrollsY) continue;
    const r = el.getBoundingClientRect();
    if (empty(r) || !shown(el)) continue;
    const { part, hardCut } = visible(el, box(r));
    if (empty(part)) continue;
    // What a dialog, a menu or a backdrop lies over is hidden by design.
    const x = (part.left + part.right) / 2, y = (part.top + part.bottom) / 2;
    const hit = document.elementFromPoint(x, y);
    const hides = (h) => h && h !== el && !el.contains(h) && !h.contains(el) && h.closest(HIDING) &&
      !el.closest(HIDING)?.contains(h);
    const inset = (a, b) => a + Math.min(2, (b - a) / 2);
    const corners = [[inset(part.left, part.right), inset(part.top, part.bottom)],
                     [inset(part.right, part.left), inset(part.top, part.bottom)],
                     [inset(part.left, part.right), inset(part.bottom, part.top)],
                     [inset(part.right, part.left), inset(part.bottom, part.top)]];
    if (hides(hit) || corners.some(([cx, cy]) => hides(document.elementFromPoint(cx, cy)))) continue;
    const item = { name: name(el), rect: list(part), textBoxes: [], large: false, disabled: false };
    if (hardCut) problems.push(`${item.name} is cut off: ${list(box(r))} shows only ${item.rect}`);
    if (scrollsX && el.clientHeight < 120)
      problems.push(`${item.name} scrolls sideways at this size (${el.scrollWidth} px in ${el.clientWidth})`);
    if (texts.length && !isControl && s.overflowX !== 'visible' && s.textOverflow !== 'ellipsis' &&
        el.scrollWidth > el.clientWidth + 1 && !scrollsX && !scrollsY)
      problems.push(`${item.name} cuts its text (${el.scrollWidth} px in ${el.clientWidth})`);
    item.disabled = !!el.closest(':disabled, [aria-disabled="true"]') ||
      !!el.closest('label')?.querySelector(':disabled');
    const size = px(s.fontSize);
    item.large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    for (const node of texts) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const line of range.getClientRects()) {
        const seen = meet(box(line), part);
        if (!empty(seen)) item.textBoxes.push(list(seen));
      }
    }
    if (el.matches('select, input:not([type]), input[type=text], input[type=number], textarea')) {
      const text = el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent ?? '' : el.value;
      const inner = contentBox(el, box(r));
      if (text) {
        const width = textWidth(el, text);
        // A drop-down cuts its chosen text at its content box; a text field scrolls its own.
        if (el.tagName === 'SELECT' && width > inner.right - inner.left + 1)
          problems.push(`${item.name} shows only part of "${text}" (${Math.ceil(width)} px in ` +
                        `${Math.floor(inner.right - inner.left)})`);
        // Any other option, once chosen, shows in the same box; a drop-down
        // that starts what it names and goes back to its first choice shows no other.
        const starts = ['Region capture delay'].includes(el.getAttribute('aria-label'));
        for (const option of el.tagName === 'SELECT' && !starts ? el.options : []) {
          const other = option.textContent ?? '';
          const needs = textWidth(el, other);
          if (option !== el.selectedOptions[0] && needs > inner.right - inner.left + 1)
            problems.push(`${item.name} would show only part of "${other}" once chosen ` +
                          `(${Math.ceil(needs)} px in ${Math.floor(inner.right - inner.left)})`);
        }
        const line = { ...inner, right: Math.min(inner.right, inner.left + width) };
        const seen = meet(line, part);
        if (!empty(seen)) item.textBoxes.push(list(seen));
      }
      const field = colour(s.backgroundColor);
      if (field && field[3] === 1) {
        item.field = field.slice(0, 3);
        // The right end: a drop-down's arrow, a number field's steppers.
        const padding = meet({ ...box(r), left: inner.right - 12, right: r.right - px(s.borderRightWidth) - 1,
                               top: r.top + px(s.borderTopWidth) + 1, bottom: r.bottom - px(s.borderBottomWidth) - 1 }, part);
        if (!empty(padding)) item.fieldEnd = list(padding);
      }
    }
    if (el.matches('input[type=checkbox]:checked:not(.settings-switch), input[type=range]')) {
      const accent = colour(s.accentColor);
      if (accent) item.accent = accent.slice(0, 3);
    }
    if (scrollsY || scrollsX) {
      const bar = el.offsetWidth - el.clientWidth - px(s.borderLeftWidth) - px(s.borderRightWidth);
      if (scrollsY && Math.round(bar) !== 9)
        problems.push(`${item.name} scrolls with a ${bar} px wide bar, not the page's 9 px one`);
      const hex = (s.getPropertyValue('--scroll-thumb').trim() || '#688b77').slice(1);
      const thumb = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
      const o = box(r);
      const strip = scrollsY
        ? { left: o.right - px(s.borderRightWidth) - 9, right: o.right - px(s.borderRightWidth), top: o.top, bottom: o.bottom }
        : { left: o.left, right: o.right, top: o.bottom - px(s.borderBottomWidth) - 9, bottom: o.bottom - px(s.borderBottomWidth) };
      const seen = meet(strip, part);
      if (!empty(seen)) { item.scrollBar = list(seen); item.thumb = thumb; }
    }
    if (isControl && s.pointerEvents !== 'none') {
      if (hit && hit !== el && !el.contains(hit) && !(hit.tagName === 'LABEL' && hit.control === el))
        problems.push(`${item.name}: its centre (${Math.round(x)}, ${Math.round(y)}) is covered by ${name(hit)}`);
    }
    items.push(item);
  }
  return { items, problems, size: [innerWidth, innerHeight] };
})()"""


_LUMINANCE = {}


def luminance(rgb):
    known = _LUMINANCE.get(rgb)
    if known is not None:
        return known

    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    _LUMINANCE[rgb] = value = 0.2126 * r + 0.7152 * g + 0.0722 * b
    return value


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def pixels(image, rect):
    """The pixels of a box in page pixels, on a grab of the page's window."""
    x, y, width, height = rect
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(image.width, x + width), min(image.height, y + height)
    out = []
    for row in range(y0, y1):
        line = image.row(row, x0, x1 - x0)
        out.extend(tuple(line[i:i + 3]) for i in range(0, len(line), 3))
    return out


def commonest(values):
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    return max(counts.items(), key=lambda kv: kv[1])[0] if counts else None


def text_contrast(found):
    """The contrast of a text's glyphs against its field: the field is the
    commonest colour of the text's boxes, the glyphs the pixels furthest from
    it (their cores; the edges are blended by anti-aliasing)."""
    field = commonest(found)
    ratios = sorted((contrast(p, field) for p in found), reverse=True)
    ink = ratios[min(len(ratios) - 1, max(1, len(ratios) // 100))]
    return ink, field


class Gone(AssertionError):
    """The window went away while its state was being read."""


def painted(session, window, size, ticking=()):
    """A grab of the screen under the window once it shows a drawn page: more
    than one colour, and the same in two grabs in a row (a window maps before
    its page is drawn, and a loaded machine may take a while). The boxes in
    ticking (a countdown's number, a running clock) change by design and are
    left out of the comparison."""
    seen = {}

    def settled():
        if not session.x.viewable(window):
            raise Gone("the window closed")
        try:
            image = session.grab_screen(window)
        except subprocess.CalledProcessError:
            if not session.x.viewable(window):
                raise Gone("the window closed") from None
            raise
        width, height = min(size[0], image.width), min(size[1], image.height)
        area = bytearray(image.crop(0, 0, width, height).rgb)
        drawn = len(set(bytes(area[i:i + 3]) for i in range(0, len(area), 3 * 97))) > 1
        for box in ticking:
            x0, y0 = max(0, box[0]), max(0, box[1])
            x1, y1 = min(width, box[0] + box[2]), min(height, box[1] + box[3])
            for y in range(y0, y1):
                area[3 * (y * width + x0):3 * (y * width + x1)] = bytes(3 * max(0, x1 - x0))
        same = seen.get("area") == area
        seen["area"] = area
        return image if drawn and same else None
    return wait_for(settled, "the window's page to be drawn", interval=0.1)


def audit(session, page, window, state, ticking=()):
    """The problems of one page as the window shows it now, and a screenshot
    of the window kept as test output. ticking: selectors of what changes by
    itself while it is read (a countdown's number, a clock)."""
    survey = session.evaluate(page, PAGE_SURVEY)
    check(survey and "items" in survey, f"{state}: the page gave no survey: {survey!r}")
    boxes = [box for selector in ticking for box in [bounds(session, page, selector)] if box]
    image = painted(session, window, survey["size"], boxes)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    images.write_png(ARTIFACTS / f"{session.name}-{state}.png", image)
    if not session.x.viewable(window):
        raise Gone("the window closed")
    problems = list(survey["problems"])
    for item in survey["items"]:
        what = item["name"]
        if item["textBoxes"] and not item["disabled"]:
            found = [p for box in item["textBoxes"] for p in pixels(image, box)]
            if len(found) >= 4:
                ratio, field = text_contrast(found)
                need = 3.0 if item["large"] else 4.5
                if ratio < need:
                    problems.append(f"{what}: text at {ratio:.2f}:1 on its field "
                                    f"#{bytes(field).hex()} (needs {need}:1)")
        if "field" in item:
            found = pixels(image, item["rect"])
            drawn = commonest(found)
            if drawn and distance(drawn, item["field"]) > 12:
                problems.append(f"{what}: the field is drawn #{bytes(drawn).hex()}, "
                                f"the page asks #{bytes(item['field']).hex()}")
            if "fieldEnd" in item:
                end = commonest(pixels(image, item["fieldEnd"]))
                if end and distance(end, item["field"]) > 12:
                    problems.append(f"{what}: its right end (arrow or steppers) is drawn "
                                    f"#{bytes(end).hex()} on the field #{bytes(item['field']).hex()}")
        if "accent" in item and not item["disabled"]:
            near = [p for p in pixels(image, item["rect"]) if distance(p, item["accent"]) <= 40]
            if len(near) < 3:
                problems.append(f"{what}: not drawn in its accent #{bytes(item['accent']).hex()}")
        if "thumb" in item:
            near = [p for p in pixels(image, item["scrollBar"]) if distance(p, item["thumb"]) <= 16]
            if len(near) < 6:
                problems.append(f"{what}: its scroll bar shows no thumb in #{bytes(item['thumb']).hex()}")
    return [f"{state}: {p}" for p in problems]


def report(found, expected_elsewhere=()):
    """Fails with every problem; those of states in expected_elsewhere (known
    to be mended by other work under way) are listed apart and do not fail."""
    known = [p for p in found if p.split(":", 1)[0] in expected_elsewhere]
    real = [p for p in found if p not in known]
    if known:
        print("  problems of states being mended elsewhere (not failing):\n    " +
              "\n    ".join(known))
    check(not real, f"{len(real)} problems:\n    " + "\n    ".join(real))


def bounds(session, page, selector):
    """The box [left, top, width, height] of the first element matching
    selector, grown by 2 px on each side for anti-aliasing, in page pixels."""
    return session.evaluate(page, f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                                  " if (!e) return null; const r = e.getBoundingClientRect();"
                                  " return [r.left - 2, r.top - 2, r.width + 4, r.height + 4]"
                                  ".map(Math.floor); })()")


def centre(session, page, selector):
    """The centre of the first element matching selector, in page pixels."""
    return session.evaluate(page, f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                                  " if (!e) return null; const r = e.getBoundingClientRect();"
                                  " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
