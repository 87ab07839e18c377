// Which rows of a long list are in the DOM: those in or near the visible part
// of the scrolling box. Heights are measured once a row has been laid out;
// rows not yet seen count as the average of those that were.

/** Start offsets of every row, plus the total height at the end. */
export function rowOffsets(keys: readonly string[], heights: ReadonlyMap<string, number>, fallback: number): number[] {
  const offsets = new Array<number>(keys.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < keys.length; i++) offsets[i + 1] = offsets[i] + (heights.get(keys[i]) ?? fallback);
  return offsets;
}

export interface RowRange {
  start: number;
  end: number; // one past the last
}

/** The rows overlapping [top, top + height), widened by `extra` rows each side. */
export function rowRange(offsets: readonly number[], top: number, height: number, extra: number): RowRange {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  // The first row ending below `top`, by bisection.
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (offsets[middle + 1] <= top) low = middle + 1;
    else high = middle;
  }
  let end = low;
  while (end < count && offsets[end] < top + height) end++;
  return { start: Math.max(0, low - extra), end: Math.min(count, Math.max(end, low + 1) + extra) };
}

/** The scroll position that shows row `index` whole, moving as little as possible. */
export function revealTop(offsets: readonly number[], index: number, top: number, height: number): number {
  const rowTop = offsets[index];
  const rowBottom = offsets[index + 1];
  if (rowTop < top) return rowTop;
  if (rowBottom > top + height) return Math.min(rowTop, rowBottom - height);
  return top;
}

/**
 * Where Tab (or Shift+Tab) goes among `count` rows from row `from` (-1: from
 * the control before the list; `count`: from the one after it), skipping rows
 * that take no focus. Null when it leaves the list.
 */
export function nextFocusRow(
  count: number,
  from: number,
  backwards: boolean,
  takesFocus: (index: number) => boolean,
): number | null {
  const step = backwards ? -1 : 1;
  for (let i = from + step; i >= 0 && i < count; i += step) if (takesFocus(i)) return i;
  return null;
}
