import { drawColor, type Annotation } from '../model/annotation';

export interface RedactionBoxesProps {
  items: readonly Annotation[];
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Redactions repeated as opaque boxes over the text layer. */
export function RedactionBoxes({ items, x: viewX, y: viewY, width, height }: RedactionBoxesProps) {
  return (
    <div class="redaction-objects">
      {items.map((item) => {
        const x = Math.min(item.start.x, item.end.x);
        const y = Math.min(item.start.y, item.end.y);
        return (
          <div
            key={item.id}
            class="redaction-box"
            style={{
              left: `${((x - viewX) / width) * 100}%`,
              top: `${((y - viewY) / height) * 100}%`,
              width: `${(Math.abs(item.end.x - item.start.x) / width) * 100}%`,
              height: `${(Math.abs(item.end.y - item.start.y) / height) * 100}%`,
              background: drawColor(item),
            }}
          />
        );
      })}
    </div>
  );
}
