// The inspector's shared controls: a number field, a slider with its number field and a colour
// field with its picker.
import { useId, useState, type KeyboardEvent } from 'react';
import { text } from '../../texts';

/** A number field's shown text: the value without trailing zeros. */
export function numberText(value: number): string {
  if (!Number.isFinite(value)) return '';
  return String(Number(value.toFixed(6)));
}

/**
 * A stored value as the field shows it while not being edited: at the field's precision (its
 * decimals, else as many as its step has, at most three), trailing zeros removed. A length the
 * build wrote as 3.367521 s reads 3.368; the exact value is kept and shown once the field is
 * focused.
 */
export function shownNumber(value: number, decimals: number, step: number): string {
  if (!Number.isFinite(value)) return '';
  const places = decimals > 0 ? decimals : Math.min(3, stepPlaces(step));
  return String(Number(value.toFixed(places)));
}

/** How many decimals a step has (0.05 has two, 1/30 is cut at six). */
function stepPlaces(step: number): number {
  const digits = numberText(step).split('.')[1] ?? '';
  return digits.length;
}

/**
 * Reads a typed number (a comma counts as a decimal point, and the field's own unit may follow
 * it: "5.5 s"); null when it does not parse.
 */
export function parseNumber(typed: string, unit?: string): number | null {
  let cleaned = typed.trim().replace(',', '.');
  if (unit && cleaned.toLowerCase().endsWith(unit.toLowerCase()))
    cleaned = cleaned.slice(0, cleaned.length - unit.length).trimEnd();
  if (cleaned === '' || !/^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(cleaned)) return null;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : null;
}

/**
 * Why a typed text was not taken as it stands: it is no number (the value stays), or it lies
 * outside the field's limits (the nearest limit is taken). Null when it was taken.
 */
export function typedRefusal(
  typed: string,
  limits: { min: number; max: number; unit?: string },
): string | null {
  if (typed.trim() === '') return null;
  const n = parseNumber(typed, limits.unit);
  const unit = limits.unit ? ` ${limits.unit}` : '';
  if (n === null) return text('editor.in.notNumber', { typed: typed.trim() });
  if (n < limits.min) return text('editor.in.atLeast', { min: numberText(limits.min), unit });
  if (n > limits.max) return text('editor.in.atMost', { max: numberText(limits.max), unit });
  return null;
}

/** `value` clamped to the limits and rounded to the larger of `decimals` and 3 decimals. */
export function fitNumber(value: number, min: number, max: number, decimals: number): number {
  const clamped = Math.min(max, Math.max(min, value));
  const places = Math.max(decimals, 3);
  const factor = 10 ** places;
  return Math.round(clamped * factor) / factor;
}

export interface NumberProps {
  label?: string;
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  decimals?: number;
  unit?: string;
  disabled?: boolean;
  testId?: string;
  /** Why the value as it stands would be refused on saving, shown at the field. */
  problem?: string | null;
}

export function NumberField({
  label,
  value,
  onChange,
  min = -Infinity,
  max = Infinity,
  step = 1,
  decimals = 0,
  unit,
  disabled,
  testId,
  problem,
}: NumberProps) {
  const id = useId();
  const [typed, setTyped] = useState<string | null>(null);
  // What was typed and not taken as it stands; kept after leaving the field, whose value went
  // back or to its limit, so that the change does not happen without a word.
  const [refusal, setRefusal] = useState<string | null>(null);
  const apply = (n: number) => onChange(fitNumber(n, min, max, decimals));
  const note = refusal ?? problem ?? null;
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') e.currentTarget.blur();
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      const by = (e.shiftKey ? 10 : 1) * step * (e.key === 'ArrowUp' ? 1 : -1);
      const next = fitNumber(value + by, min, max, decimals);
      setTyped(null);
      setRefusal(null);
      onChange(next);
    }
  };
  return (
    <label className={`ed-field${note ? ' ed-field--note' : ''}`} htmlFor={id}>
      {label !== undefined && <span className="ed-field__label">{label}</span>}
      <span className="ed-field__value">
        <input
          id={id}
          className="input ed-number"
          inputMode="decimal"
          data-testid={testId}
          disabled={disabled}
          aria-invalid={note ? true : undefined}
          value={typed ?? shownNumber(value, decimals, step)}
          title={
            typed === null && shownNumber(value, decimals, step) !== numberText(value)
              ? numberText(value)
              : undefined
          }
          onFocus={() => setTyped(numberText(value))}
          onBlur={() => setTyped(null)}
          onKeyDown={onKey}
          onChange={(e) => {
            setTyped(e.target.value);
            setRefusal(typedRefusal(e.target.value, { min, max, unit }));
            const n = parseNumber(e.target.value, unit);
            if (n !== null) apply(n);
          }}
        />
        {unit !== undefined && <span className="ed-field__unit">{unit}</span>}
      </span>
      {note && (
        <span className="ed-field__note" role="alert" data-testid={testId && `${testId}-note`}>
          {note}
        </span>
      )}
    </label>
  );
}

export interface SliderProps extends NumberProps {
  min: number;
  max: number;
  neutral?: number;
}

export function SliderField(props: SliderProps) {
  const { label, value, onChange, min, max, step = 0.01, neutral, testId, disabled } = props;
  const changed = neutral !== undefined && Math.abs(value - neutral) > 1e-9;
  const reset = () => neutral !== undefined && onChange(neutral);
  return (
    <div className="ed-field ed-slider" data-testid={testId}>
      <span
        className={`ed-field__label${changed ? ' ed-field__label--changed' : ''}`}
        title={neutral !== undefined ? text('editor.in.reset') : undefined}
        onDoubleClick={reset}
      >
        {label}
      </span>
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        title={neutral !== undefined ? text('editor.in.reset') : undefined}
        onDoubleClick={reset}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <NumberField
        {...props}
        label={undefined}
        step={step * 5}
        testId={testId && `${testId}-value`}
      />
    </div>
  );
}

/** The value a colour picker can show. */
export function pickerColour(value: string): string {
  if (/^#[0-9a-f]{6}$/i.test(value)) return value;
  const head = value.slice(0, 7);
  return /^#[0-9a-f]{6}$/i.test(head) ? head : '#000000';
}

export function ColourField({
  label,
  value,
  onChange,
  testId,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  testId?: string;
}) {
  return (
    <label className="ed-field" data-testid={testId}>
      <span className="ed-field__label">{label}</span>
      <span className="ed-field__value">
        <input
          type="color"
          aria-label={label}
          value={pickerColour(value)}
          onChange={(e) => onChange(e.target.value)}
        />
        <input
          className="input ed-colour"
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      </span>
    </label>
  );
}

/** An on/off switch with its label; the label says what is switched. */
export function SwitchField({
  label,
  checked,
  onChange,
  testId,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  testId?: string;
}) {
  return (
    <div className="ed-field">
      <span className="ed-field__label">{label}</span>
      <span className="ed-field__value">
        <button
          type="button"
          role="switch"
          aria-checked={checked}
          aria-label={label}
          data-testid={testId}
          className={`ed-switch${checked ? ' ed-switch--on' : ''}`}
          onClick={() => onChange(!checked)}
        >
          <span className="ed-switch__knob" aria-hidden />
        </button>
      </span>
    </div>
  );
}

/** One choice of a select: its value and its shown label. */
export type Option = readonly [value: string, label: string];

/**
 * A select over `options`; a current value missing from them is shown as it stands (with
 * `unknown` after it when given), so that opening the form never changes the value.
 */
export function SelectField({
  label,
  value,
  options,
  onChange,
  testId,
  unknown,
}: {
  label: string;
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
  testId?: string;
  unknown?: (value: string) => string;
}) {
  const known = options.some(([v]) => v === value);
  return (
    <label className="ed-field">
      <span className="ed-field__label">{label}</span>
      <select
        className="input"
        data-testid={testId}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      >
        {!known && <option value={value}>{unknown ? unknown(value) : value}</option>}
        {options.map(([v, shown]) => (
          <option key={v} value={v}>
            {shown}
          </option>
        ))}
      </select>
    </label>
  );
}

/**
 * A text field, multi-line when asked. While it has the focus it keeps the typed text, so that
 * a value that `onChange` reshapes (words split at blanks) does not swallow what is being typed.
 */
export function TextField({
  label,
  value,
  onChange,
  multiline,
  placeholder,
  testId,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  multiline?: boolean;
  placeholder?: string;
  testId?: string;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  const props = {
    className: 'input',
    placeholder,
    'data-testid': testId,
    value: typed ?? value,
    onFocus: () => setTyped(value),
    onBlur: () => setTyped(null),
    onChange: (e: { target: { value: string } }) => {
      setTyped(e.target.value);
      onChange(e.target.value);
    },
  };
  return (
    <label className="ed-field">
      <span className="ed-field__label">{label}</span>
      {multiline ? <textarea {...props} /> : <input {...props} />}
    </label>
  );
}
