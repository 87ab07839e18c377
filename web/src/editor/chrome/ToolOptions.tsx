import { Check } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { clampCrop, limitTypedNumber } from '../model/crop';
import { NumericField } from './NumericField';
import { RangeField } from './RangeField';
import type { EditorTool } from '../tools';
import { paletteFor, stepFieldNumber, stepFieldValue, textSizeValue } from './tools';

export interface ToolProps {
  color?: string;
  fontSize?: number;
  opacity?: number;
  width?: number;
  text?: string;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CropBarProps {
  crop: Rect;
  /** What the crop is kept inside. */
  scene: Rect;
  output: { width: number; height: number };
  creating: boolean;
  canReset: boolean;
  onCommitCrop(rect: Rect): void;
  onOutput(axis: 'width' | 'height', value: number): void;
  onApply(): void;
  onCancel(): void;
  onDrawNew(): void;
  onReset(): void;
}

export interface ToolOptionsProps {
  tool: EditorTool;
  busy: boolean;
  currentColor: string;
  strokeWidth: number;
  textSize: number;
  highlightOpacity: number;
  /** The text of the selected step item, when the selected shape is a step. */
  selectedStepText: string | null;
  onProps(fields: ToolProps): void;
  crop: CropBarProps;
}

export function ToolOptions(props: ToolOptionsProps) {
  const palette = paletteFor(props.tool);
  return (
    <div class="tool-options" aria-label="Tool properties">
      {palette && (
        <>
          <div class="swatches" role="group" aria-label="Annotation colour">
            {palette.map((color) => (
              <button
                key={color}
                class={color === props.currentColor ? 'chosen' : ''}
                style={{ background: color }}
                aria-label={`Colour ${color}`}
                aria-pressed={color === props.currentColor}
                disabled={props.busy}
                onClick={() => props.onProps({ color })}
              />
            ))}
          </div>
          <div class="option-divider" />
        </>
      )}
      <ToolContent {...props} />
    </div>
  );
}

function ToolContent(props: ToolOptionsProps) {
  switch (props.tool) {
    case 'crop':
      return <CropBar busy={props.busy} {...props.crop} />;
    case 'hand':
      return <span>Drag to move the screenshot · Ctrl/Cmd + scroll to zoom</span>;
    case 'text':
      return (
        <TextSizeField size={props.textSize} busy={props.busy} onSize={(fontSize) => props.onProps({ fontSize })} />
      );
    case 'highlight': {
      const percent = Math.round(props.highlightOpacity * 100);
      return (
        <RangeField
          class="option"
          label="Opacity"
          ariaLabel="Highlight opacity"
          min={5}
          max={100}
          step={5}
          value={percent}
          unit="%"
          disabled={props.busy}
          onValue={(value) => props.onProps({ opacity: value / 100 })}
        />
      );
    }
    case 'redact':
      return <span>Drag a solid rectangle to cover sensitive content</span>;
    case 'step':
      return (
        <>
          <span>Click or drag to add a numbered step</span>
          {props.selectedStepText !== null && (
            <NumericField
              label="Step number"
              min={1}
              value={stepFieldNumber(props.selectedStepText)}
              onCommit={(value) => {
                const text = stepFieldValue(value);
                if (text !== null) props.onProps({ text });
              }}
            />
          )}
        </>
      );
    case 'blur':
      return <span>Drag over the area you want to pixelate</span>;
    default:
      return (
        <RangeField
          class="option"
          label="Stroke"
          ariaLabel="Stroke size"
          min={2}
          max={12}
          value={props.strokeWidth}
          unit=" px"
          disabled={props.busy}
          onValue={(width) => props.onProps({ width })}
        />
      );
  }
}

/** Keeps what is typed; passes on sizes 8-240; leaving shows the current size again. */
function TextSizeField({ size, busy, onSize }: { size: number; busy: boolean; onSize(size: number): void }) {
  const [text, setText] = useState(String(size));
  useEffect(() => setText(String(size)), [size]);
  return (
    <label class="option">
      Text size{' '}
      <input
        class="font-size-input"
        type="number"
        aria-label="Text size"
        min={8}
        max={240}
        value={text}
        disabled={busy}
        onInput={(event) => {
          const typed = (event.currentTarget as HTMLInputElement).value;
          setText(typed);
          const value = textSizeValue(typed);
          if (value !== null) onSize(value);
        }}
        onBlur={() => setText(String(size))}
      />
      px
    </label>
  );
}

function CropBar(props: CropBarProps & { busy: boolean }) {
  const { crop, output } = props;
  const field = (label: string, key: keyof Rect, min: number) => (
    <NumericField
      label={label}
      min={min}
      value={crop[key]}
      fit={(value) => clampCrop({ ...crop, [key]: limitTypedNumber(value) }, props.scene)[key]}
      onCommit={(value) => props.onCommitCrop({ ...crop, [key]: value })}
    />
  );
  return (
    <div class="crop-options">
      <button class="apply-crop" disabled={props.busy} onClick={props.onApply}>
        <Check size={14} />
        Apply crop
      </button>
      <button disabled={props.busy} onClick={props.onCancel}>
        Cancel
      </button>
      <button
        class={props.creating ? 'active' : ''}
        aria-label="Draw new crop"
        aria-pressed={props.creating}
        onClick={props.onDrawNew}
      >
        Draw new crop
      </button>
      {field('X', 'x', 0)}
      {field('Y', 'y', 0)}
      {field('Width', 'width', 1)}
      {field('Height', 'height', 1)}
      <div class="option-divider" />
      <span>Output · aspect locked</span>
      <NumericField label="Output width" min={1} value={output.width} onCommit={(v) => props.onOutput('width', v)} />
      <span>×</span>
      <NumericField label="Output height" min={1} value={output.height} onCommit={(v) => props.onOutput('height', v)} />
      <button disabled={props.busy || !props.canReset} onClick={props.onReset}>
        Reset crop &amp; size
      </button>
    </div>
  );
}
