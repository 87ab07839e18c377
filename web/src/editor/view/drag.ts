// One pointer drag on an element: the pointer is captured, moves and the
// release report client deltas, and every drag ends in exactly one `end`.
export interface DragHandlers {
  move(dx: number, dy: number, event: PointerEvent): void;
  /** After `end`: the drag's result. */
  release(dx: number, dy: number, event: PointerEvent): void;
  /** Called once when the drag ends, released or cancelled. */
  end(): void;
}

export function startDrag(event: PointerEvent, handlers: DragHandlers): () => void {
  const target = event.currentTarget as Element;
  const pointerId = event.pointerId;
  const x0 = event.clientX;
  const y0 = event.clientY;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    target.removeEventListener('pointermove', onMove as EventListener);
    target.removeEventListener('pointerup', onUp as EventListener);
    target.removeEventListener('pointercancel', onCancel as EventListener);
    target.removeEventListener('lostpointercapture', onCancel as EventListener);
    if (target.hasPointerCapture?.(pointerId)) target.releasePointerCapture(pointerId);
    handlers.end();
  };
  const onMove = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    e.stopPropagation();
    e.preventDefault();
    handlers.move(e.clientX - x0, e.clientY - y0, e);
  };
  const onUp = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    e.stopPropagation();
    e.preventDefault();
    // The preview ends first, then the result is reported.
    finish();
    handlers.release(e.clientX - x0, e.clientY - y0, e);
  };
  const onCancel = (e: PointerEvent) => {
    if (e.pointerId === pointerId) finish();
  };
  try {
    target.setPointerCapture(pointerId);
  } catch {
    // A synthetic pointer cannot be captured; its events still reach the target.
  }
  target.addEventListener('pointermove', onMove as EventListener);
  target.addEventListener('pointerup', onUp as EventListener);
  target.addEventListener('pointercancel', onCancel as EventListener);
  target.addEventListener('lostpointercapture', onCancel as EventListener);
  return finish;
}
