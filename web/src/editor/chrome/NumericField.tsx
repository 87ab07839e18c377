import { parseNumericField } from './tools';

export interface NumericFieldProps {
  label: string;
  value: number;
  min?: number;
  onCommit(value: number): void;
}

/**
 * A labelled number input. Leaving it commits its number (empty is 0); Enter
 * leaves it. A new value from outside recreates the input, dropping typing.
 */
export function NumericField(props: NumericFieldProps) {
  return (
    <label>
      {props.label}
      <input
        key={props.value}
        class="crop-number"
        type="number"
        aria-label={props.label}
        min={props.min ?? 0}
        defaultValue={String(props.value)}
        onBlur={(event) => props.onCommit(parseNumericField((event.currentTarget as HTMLInputElement).value))}
        onKeyDown={(event) => {
          if (event.key === 'Enter') (event.currentTarget as HTMLInputElement).blur();
        }}
      />
    </label>
  );
}
