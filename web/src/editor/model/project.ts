// The editable project as the page writes and reads it.
import { DRAWN_KEYS, IMAGE_KEYS, fitsEditorLimits, newId, sceneBounds, type Annotation, type Size } from './annotation';
import type { CropRect, OutputSize } from './crop';
import type { HistorySnapshot, HistoryState } from './history';

export interface ProjectDocument {
  version: 1;
  sourceId: string;
  annotations: readonly Annotation[];
  crop: CropRect | null;
  outputSize: OutputSize | null;
}

export const PROJECT_TOO_LARGE_TO_OPEN = 'This editable project is too large to open.';

// The back end's limits, with its own words.
export const MAX_ANNOTATIONS = 20_000;
export const MAX_POINTS = 100_000;
export const MAX_TEXT_BYTES = 100_000;
export const MAX_PROJECT_BYTES = 16 * 1024 * 1024;
export const TOO_MANY_ANNOTATIONS = 'Too many annotations';
export const TOO_MANY_POINTS = 'Too many annotation points';
export const TEXT_TOO_LONG = 'Annotation text is too long';
export const PROJECT_TOO_LARGE = 'Project exceeds the 16 MB limit';

export function projectFromHistory(
  baseId: string,
  state: Pick<HistoryState, 'present' | 'crop' | 'outputSize'>,
): ProjectDocument {
  return { version: 1, sourceId: baseId, annotations: state.present, crop: state.crop, outputSize: state.outputSize };
}

type Loose = Record<string, unknown>;

/** An item rebuilt in its creation key order, unknown keys after them. */
function canonicalItem(raw: Loose): Annotation {
  const order: readonly string[] = raw.tool === 'image' ? IMAGE_KEYS : DRAWN_KEYS;
  const out: Loose = {};
  for (const key of order) if (key in raw) out[key] = raw[key];
  for (const key of Object.keys(raw)) if (!(key in out)) out[key] = raw[key];
  return out as unknown as Annotation;
}

/**
 * The "hydrate" payload of a stored project. Stored projects have sorted
 * keys, so items are put back in creation order (or an unchanged item would
 * compare unequal); repeated ids after the first get fresh ones.
 */
export function historyFromProject(project: unknown): HistorySnapshot {
  const doc = (project ?? {}) as Loose;
  const seen = new Set<string>();
  const annotations = (Array.isArray(doc.annotations) ? doc.annotations : []).map((raw: Loose) => {
    let item = canonicalItem(raw);
    if (seen.has(item.id)) item = { ...item, id: newId() };
    seen.add(item.id);
    return item;
  });
  return {
    annotations,
    crop: (doc.crop as CropRect | undefined) ?? null,
    outputSize: (doc.outputSize as OutputSize | undefined) ?? null,
  };
}

/** A loaded project whose scene the editor cannot hold, while the base alone fits. */
export function loadedSceneError(base: Size, annotations: readonly Annotation[]): string | null {
  if (!fitsEditorLimits(base)) return null;
  return fitsEditorLimits(sceneBounds(base, annotations)) ? null : PROJECT_TOO_LARGE_TO_OPEN;
}

export const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * Checks a new list against the back end's project limits before it is
 * committed, so the editor never holds a document it cannot save. The JSON
 * size of each item is kept per item object (items never change in place).
 */
/** An item's JSON text, made once per item: items are never changed in place. */
export type ItemTexts = (item: Annotation) => string;

export function createItemTexts(): ItemTexts {
  const texts = new WeakMap<Annotation, string>();
  return (item) => {
    let text = texts.get(item);
    if (text === undefined) {
      text = JSON.stringify(item);
      texts.set(item, text);
    }
    return text;
  };
}

/** The project's JSON text before its first item and after its last. */
function projectFrame(project: ProjectDocument): [string, string] {
  const before: string[] = [];
  const after: string[] = [];
  let into = before;
  for (const [key, value] of Object.entries(project)) {
    if (key === 'annotations') {
      before.push('"annotations":[');
      into = after;
      continue;
    }
    const text = JSON.stringify(value) as string | undefined;
    if (text !== undefined) into.push(`${JSON.stringify(key)}:${text}`);
  }
  return [`{${before.join(',')}`, after.length > 0 ? `],${after.join(',')}}` : ']}'];
}

/**
 * The project's JSON text, exactly as JSON.stringify writes it, from the kept
 * texts of its items: after an edit only the changed items are written anew.
 */
export function projectJson(project: ProjectDocument, itemText: ItemTexts): string {
  const [before, after] = projectFrame(project);
  return `${before}${project.annotations.map(itemText).join(',')}${after}`;
}

/**
 * The UTF-8 bytes of `projectJson`'s text, joined from the kept bytes of each
 * item into one buffer kept between calls: no text of the whole project is
 * made. Each answer is good until the next call, which the bridge allows, as
 * it copies the bytes before its call returns.
 */
export function createProjectBytes(itemText: ItemTexts): (project: ProjectDocument) => Uint8Array {
  const encoder = new TextEncoder();
  const kept = new WeakMap<Annotation, Uint8Array>();
  const comma = encoder.encode(',');
  let buffer = new Uint8Array(0);
  const itemBytes = (item: Annotation) => {
    let bytes = kept.get(item);
    if (bytes === undefined) {
      bytes = encoder.encode(itemText(item));
      kept.set(item, bytes);
    }
    return bytes;
  };
  return (project) => {
    const [before, after] = projectFrame(project).map((text) => encoder.encode(text));
    const parts: Uint8Array[] = [before];
    project.annotations.forEach((item, i) => {
      if (i) parts.push(comma);
      parts.push(itemBytes(item));
    });
    parts.push(after);
    const length = parts.reduce((sum, part) => sum + part.length, 0);
    if (buffer.length < length) buffer = new Uint8Array(Math.max(length + (length >> 2), 2 * buffer.length));
    let at = 0;
    for (const part of parts) {
      buffer.set(part, at);
      at += part.length;
    }
    return buffer.subarray(0, length);
  };
}

export function createLimitChecker(itemText: ItemTexts = createItemTexts()) {
  const sizes = new WeakMap<Annotation, number>();
  const sizeOf = (item: Annotation) => {
    let size = sizes.get(item);
    if (size === undefined) {
      size = utf8Length(itemText(item));
      sizes.set(item, size);
    }
    return size;
  };
  return (previous: readonly Annotation[], next: readonly Annotation[]): string | null => {
    if (next.length > MAX_ANNOTATIONS && next.length > previous.length) return TOO_MANY_ANNOTATIONS;
    const before = new Set(previous);
    let bytes = 200 + next.length;
    for (const item of next) {
      if (!before.has(item)) {
        if (item.points.length > MAX_POINTS) return TOO_MANY_POINTS;
        if (item.text.length > MAX_TEXT_BYTES / 3 && utf8Length(item.text) > MAX_TEXT_BYTES) return TEXT_TOO_LONG;
      }
      bytes += sizeOf(item);
    }
    return bytes > MAX_PROJECT_BYTES ? PROJECT_TOO_LARGE : null;
  };
}
