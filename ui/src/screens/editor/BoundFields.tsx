// The inspector's form pieces: sections, read-only rows, and controls bound to one key of a part
// of the working copy, so that every form reads a value and writes it back the same way.
import { createContext, useContext, type ReactNode } from 'react';
import type { JsonObject } from '../../commands';
import { text } from '../../texts';
import { Badge } from '../../widgets';
import {
  ColourField,
  NumberField,
  SelectField,
  SliderField,
  SwitchField,
  TextField,
  type Option,
} from './Controls';
import { resolveFont } from '../style/styleLabLogic';
import { listOf, objOf, snapToFrame } from './editorLogic';

export const num = (v: unknown, fallback = 0): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** An inspector text by its short key. */
export const t = (key: string, params?: Record<string, string | number>) =>
  text(`editor.in.${key}`, params);

/** The options of a select whose labels are inspector texts under `prefix`. */
export const optionsOf = (prefix: string, values: readonly string[]): Option[] =>
  values.map((v) => [v, t(`${prefix}.${v}`)] as const);

/** One part of the working copy (a layer, a graphic's content, the caption style …) and how a
 * change to it is made through the editor store. */
export interface Binding {
  obj: JsonObject;
  change: (change: (obj: JsonObject) => void) => void;
}

/** The binding of the object under `key` of a bound part, made when it is missing. */
export function child(at: Binding, key: string, initial: () => JsonObject = () => ({})): Binding {
  return {
    obj: objOf(at.obj[key]) ?? initial(),
    change: (change) =>
      at.change((o) => {
        const target = objOf(o[key]) ?? initial();
        change(target);
        o[key] = target;
      }),
  };
}

const setKey = (at: Binding, key: string, value: unknown) =>
  at.change((o) => void (o[key] = value));

export function Section({
  title,
  children,
  open = true,
  testId,
}: {
  title: ReactNode;
  children: ReactNode;
  open?: boolean;
  testId?: string;
}) {
  return (
    <details className="ed-section" open={open} data-testid={testId}>
      <summary>{title}</summary>
      {children}
    </details>
  );
}

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="ed-field">
      <span className="ed-field__label">{label}</span>
      <span className="ed-field__value">{children}</span>
    </div>
  );
}

/** The names of the production's downloaded shots by path, for the forms that show files. */
export const ShotNames = createContext<ReadonlyMap<string, string>>(new Map());

/**
 * A file by the name of the shot it holds, else by its file name; the whole path is the
 * tooltip.
 */
export function FileRow({ label, path }: { label: string; path: string }) {
  const shot = useContext(ShotNames).get(path);
  return (
    <Row label={label}>
      <span title={path} data-testid="file-name">
        {shot ?? path.split(/[\\/]/).pop()}
      </span>
    </Row>
  );
}

/** The limits, step and shown unit of a number control. */
export interface NumberLimits {
  min?: number;
  max?: number;
  step?: number;
  decimals?: number;
  unit?: string;
  /** Snaps what is entered to frames of this rate. */
  fps?: number;
  /** Shown as a slider with its number field; a neutral value can be reset to. */
  slider?: boolean;
  /** Only whole numbers are stored. */
  whole?: boolean;
  neutral?: number;
}

/** A fraction of the frame: 0..1 in steps of 0.01. */
export const FRACTION: NumberLimits = { min: 0, max: 1, step: 0.01, decimals: 2 };
/** A level in decibels, −40..+12 in half steps, 0 as neutral. */
export const DECIBELS: NumberLimits = {
  min: -40,
  max: 12,
  step: 0.5,
  decimals: 1,
  neutral: 0,
  unit: 'dB',
  slider: true,
};
/** A time snapped to frames of `fps`, in steps of one frame. */
export const frames = (fps: number, min?: number, max?: number): NumberLimits => ({
  min,
  max,
  step: 1 / fps,
  decimals: 3,
  unit: 's',
  fps,
});
/** A time in seconds in steps of `step`. */
export const seconds = (min: number, max: number | undefined, step: number): NumberLimits => ({
  min,
  max,
  step,
  decimals: step < 0.1 ? 2 : 3,
  unit: 's',
});
/** A whole number of pixels. */
export const pixels = (min: number, max: number, step = 1): NumberLimits => ({
  min,
  max,
  step,
  unit: 'px',
  whole: true,
});
/** A slider from `min` to `max` with a neutral value. */
export const slider = (
  min: number,
  max: number,
  neutral: number | undefined,
  step = 0.01,
  unit?: string,
): NumberLimits => ({
  min,
  max,
  step,
  decimals: step < 0.1 ? 2 : 1,
  neutral,
  unit,
  slider: true,
});

export interface KeyNumberProps extends NumberLimits {
  at: Binding;
  k: string;
  /** The label; the inspector text named like the key when not given. */
  label?: string;
  fallback?: number;
  disabled?: boolean;
  testId?: string;
}

/** A number (or a slider) bound to one key. */
export function KeyNumber({
  at,
  k,
  label = t(k),
  fallback = 0,
  fps,
  slider,
  whole,
  ...limits
}: KeyNumberProps) {
  const props = {
    ...limits,
    label,
    value: num(at.obj[k], fallback),
    onChange: (v: number) => setKey(at, k, whole ? Math.round(v) : fps ? snapToFrame(v, fps) : v),
  };
  if (slider && limits.min !== undefined && limits.max !== undefined)
    return <SliderField {...props} min={limits.min} max={limits.max} />;
  return <NumberField {...props} />;
}

/** A fraction of the frame (0..1 in steps of 0.01). */
export function KeyFraction(props: { at: Binding; k: string; label?: string; fallback?: number }) {
  return <KeyNumber {...props} {...FRACTION} />;
}

/** A text bound to one key; with `clearEmpty` an emptied field stores no value. */
export function KeyText({
  at,
  k,
  label = t(k),
  clearEmpty,
  multiline,
  placeholder,
  testId,
}: {
  at: Binding;
  k: string;
  label?: string;
  clearEmpty?: boolean;
  multiline?: boolean;
  placeholder?: string;
  testId?: string;
}) {
  return (
    <TextField
      label={label}
      value={str(at.obj[k])}
      multiline={multiline}
      placeholder={placeholder}
      testId={testId}
      onChange={(v) => setKey(at, k, clearEmpty && v === '' ? null : v)}
    />
  );
}

/**
 * A font name bound to one key, with the family the render draws it in when that is another
 * one: a style may name a face this system does not have ("Segoe UI"), which the render's font
 * table replaces ("Lato").
 */
export function KeyFont({ at, k, label = t(k) }: { at: Binding; k: string; label?: string }) {
  const name = str(at.obj[k]).trim();
  const family = name === '' ? '' : resolveFont(name, false).family;
  return (
    <>
      <KeyText at={at} k={k} label={label} />
      {family !== '' && family.toLowerCase() !== name.toLowerCase() && (
        <p className="ed-muted ed-font-hint" data-testid={`font-renders-${k}`}>
          {t('fontRendersAs', { family })}
        </p>
      )}
    </>
  );
}

export function KeyColour({
  at,
  k,
  label = t(k),
  clearEmpty,
  testId,
}: {
  at: Binding;
  k: string;
  label?: string;
  clearEmpty?: boolean;
  testId?: string;
}) {
  return (
    <ColourField
      label={label}
      value={str(at.obj[k])}
      testId={testId}
      onChange={(v) => setKey(at, k, clearEmpty && v === '' ? null : v)}
    />
  );
}

/** A choice among `values`, labelled by the inspector texts under `texts`; a missing value
 * shows as the first. */
export function KeySelect({
  at,
  k,
  label = t(k),
  values,
  texts,
  testId,
}: {
  at: Binding;
  k: string;
  label?: string;
  values: readonly string[];
  texts: string;
  testId?: string;
}) {
  return (
    <SelectField
      label={label}
      value={str(at.obj[k]) || values[0]!}
      options={optionsOf(texts, values)}
      testId={testId}
      onChange={(v) => setKey(at, k, v)}
    />
  );
}

export function KeySwitch({
  at,
  k,
  label = t(k),
  testId,
}: {
  at: Binding;
  k: string;
  label?: string;
  testId?: string;
}) {
  return (
    <SwitchField
      label={label}
      checked={at.obj[k] === true}
      testId={testId}
      onChange={(v) => setKey(at, k, v)}
    />
  );
}

/** One read-only override: what it changes and the value it gives. */
export type OverrideEntry = readonly [label: string, value: string];

/** Persistent edits made in words, which the core applies at render time; shown only when
 * there are any. */
export function ReadOnlyOverrides({ entries }: { entries: readonly OverrideEntry[] }) {
  if (entries.length === 0) return null;
  return (
    <Section
      testId="overrides"
      title={
        <>
          {t('overrides')} <Badge>{t('readOnly')}</Badge>
        </>
      }
    >
      <p className="ed-muted">{t('overridesHint')}</p>
      {entries.map(([label, value]) => (
        <Row key={label} label={label}>
          {value}
        </Row>
      ))}
    </Section>
  );
}

/** A music level change in decibels, signed ("+3 dB", "−2.5 dB"). */
export function signedDb(db: number): string {
  const shown = String(Number(Math.abs(db).toFixed(2)));
  return `${db > 0 ? '+' : db < 0 ? '−' : ''}${shown} dB`;
}

/** The binding of item `i` of the list under `key` of a bound part. */
export function itemOf(at: Binding, key: string, i: number): Binding {
  return {
    obj: objOf(listOf(at.obj[key])[i]) ?? {},
    change: (change) =>
      at.change((o) => {
        const target = objOf(listOf(o[key])[i]);
        if (target) change(target);
      }),
  };
}
