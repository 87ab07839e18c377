export interface RangeFieldProps {
  label: string;
  ariaLabel: string;
  min: number;
  max: number;
  step?: number;
  value: number;
  /** Shown after the value, e.g. "%" or " px". */
  unit: string;
  disabled: boolean;
  class?: string;
  onValue(value: number): void;
}

/** A labelled slider that shows its value beside it; every move reports the number. */
export function RangeField(props: RangeFieldProps) {
  return (
    <label class={props.class}>
      {props.label}{' '}
      <input
        type="range"
        aria-label={props.ariaLabel}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        onInput={(event) => props.onValue(Number((event.currentTarget as HTMLInputElement).value))}
      />
      <span>
        {props.value}
        {props.unit}
      </span>
    </label>
  );
}
