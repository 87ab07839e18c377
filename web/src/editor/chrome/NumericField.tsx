import { useLayoutEffect, useRef } from 'preact/hooks';
import { parseNumericField } from './tools';

export interface NumericFieldProps {
  label: string;
  value: number;
  min?: number;
  onCommit(value: number): void;
  /**
   * The value a typed number will take: given, the field shows that as it is
   * typed and commits each keystroke, so it never shows what will not apply.
   */
  fit?(value: number): number;
}

/**
 * A labelled number input. Leaving it commits its number (empty is 0); Enter
 * leaves it. A new value from outside recreates the input, dropping typing;
 * a fitted field is kept instead, so the field being typed in keeps the keys.
 */
export function NumericField(props: NumericFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const { fit } = props;
  useLayoutEffect(() => {
    const field = input.current;
    if (fit && field && parseNumericField(field.value) !== props.value) field.value = String(props.value);
  }, [fit, props.value]);
  const take = (field: HTMLInputElement, typing: boolean) => {
    // Half-typed ("", "-") stays as it is until the field is left.
    if (typing && field.value.trim() === '') return;
    const typed = parseNumericField(field.value);
    if (fit && Number.isFinite(typed)) {
      const fitted = fit(typed);
      if (fitted !== typed) field.value = String(fitted);
    }
    props.onCommit(typed);
  };
  return (
    <label>
      {props.label}
      <input
        ref={input}
        key={fit ? 'fitted' : props.value}
        class="crop-number"
        type="number"
        aria-label={props.label}
        min={props.min ?? 0}
        defaultValue={String(props.value)}
        onInput={fit ? (event) => take(event.currentTarget as HTMLInputElement, true) : undefined}
        onBlur={(event) => take(event.currentTarget as HTMLInputElement, false)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') (event.currentTarget as HTMLInputElement).blur();
        }}
      />
    </label>
  );
}
