// The parameter controls of the style editor: sliders with their displays, clamped number
// fields, switches, colour fields and text fields.
import { useId, useState, type ReactNode } from 'react';
import { TextInput } from '../../widgets';
import { text } from '../../texts';
import { clampNumber, isCaptionColor } from './styleLabLogic';

function Row({
  label,
  hint,
  htmlFor,
  children,
}: {
  label: string;
  hint?: string;
  htmlFor?: string;
  children: ReactNode;
}) {
  return (
    <div className="style-param">
      <label className="style-param__label" htmlFor={htmlFor}>
        {label}
      </label>
      <div className="style-param__control">{children}</div>
      {hint && <p className="style-param__hint">{hint}</p>}
    </div>
  );
}

export function Slider({
  label,
  hint,
  value,
  min,
  max,
  step,
  display,
  disabled,
  onChange,
}: {
  label: string;
  hint?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  display: (value: number) => string;
  disabled: boolean;
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <Row label={label} hint={hint} htmlFor={id}>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={clampNumber(value, min, max)}
        disabled={disabled}
        onChange={(e) => onChange(clampNumber(Number(e.target.value), min, max))}
      />
      <output className="style-param__value">{display(value)}</output>
    </Row>
  );
}

/** A whole or decimal number field; the typed value is held to the range when the field is left. */
export function NumberField({
  label,
  unit,
  value,
  min,
  max,
  whole,
  disabled,
  onChange,
}: {
  label: string;
  unit?: string;
  value: number;
  min: number;
  max: number;
  whole?: boolean;
  disabled: boolean;
  onChange: (value: number) => void;
}) {
  const id = useId();
  const [typed, setTyped] = useState<string | null>(null);
  const commit = (raw: string) => {
    const parsed = Number(raw);
    if (raw.trim() === '' || !Number.isFinite(parsed)) return;
    const clamped = clampNumber(whole ? Math.round(parsed) : parsed, min, max);
    if (clamped !== value) onChange(clamped);
  };
  return (
    <Row label={label} htmlFor={id}>
      <TextInput
        id={id}
        type="number"
        className="input--short"
        min={min}
        max={max}
        step={whole ? 1 : 'any'}
        value={typed ?? String(value)}
        disabled={disabled}
        onChange={(e) => {
          setTyped(e.target.value);
          const parsed = Number(e.target.value);
          if (e.target.value.trim() !== '' && parsed >= min && parsed <= max)
            commit(e.target.value);
        }}
        onBlur={(e) => {
          commit(e.target.value);
          setTyped(null);
        }}
      />
      {unit && <span className="style-param__unit">{unit}</span>}
    </Row>
  );
}

export function Switch({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <Row label={label}>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        className={`style-switch${checked ? ' style-switch--on' : ''}`}
        disabled={disabled}
        onClick={() => onChange(!checked)}
      >
        <span className="style-switch__knob" aria-hidden />
        <span className="style-switch__text">{text(checked ? 'style.on' : 'style.off')}</span>
      </button>
    </Row>
  );
}

export function TextField({
  label,
  value,
  disabled,
  multiline,
  onChange,
}: {
  label: string;
  value: string;
  disabled: boolean;
  multiline?: boolean;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <Row label={label} htmlFor={id}>
      {multiline ? (
        <textarea
          id={id}
          className="input textarea"
          rows={3}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
        />
      ) : (
        <TextInput
          id={id}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    </Row>
  );
}

/** The picker's seed: the first seven characters when they are "#" and six hex digits. */
export function pickerSeed(value: string): string {
  const head = value.slice(0, 7);
  return /^#[0-9a-fA-F]{6}$/.test(head) ? head.toLowerCase() : '#000000';
}

export function ColorField({
  label,
  value,
  disabled,
  onChange,
}: {
  label: string;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  const id = useId();
  const valid = isCaptionColor(value);
  return (
    <Row label={label} htmlFor={id}>
      <span
        className="style-swatch"
        style={valid ? { background: value } : undefined}
        data-empty={valid ? undefined : true}
        aria-hidden
      />
      <input
        type="color"
        aria-label={`${label} picker`}
        value={pickerSeed(value)}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
      <TextInput
        id={id}
        className="input--short"
        value={value}
        invalid={!valid}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value.trim())}
      />
    </Row>
  );
}
