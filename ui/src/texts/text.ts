import { dictionary, type DictionaryValue, type PluralText } from './dictionary';

/** The values a text's placeholders are filled with; `count` also picks a plural form. */
export type TextParams = Readonly<Record<string, string | number | null | undefined>>;

/** The locale of every text and number: the interface speaks US English only. */
export const LOCALE = 'en-US';

const pluralRules = new Intl.PluralRules(LOCALE);
const numberFormat = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 20 });

function isPlural(value: DictionaryValue): value is PluralText {
  return typeof value === 'object';
}

/** The form of a plural set for a count; a count that is not a finite number counts as 0. */
export function pluralForm(value: PluralText, count: unknown): string {
  const n = typeof count === 'number' && Number.isFinite(count) ? count : 0;
  if (n === 0 && value.zero !== undefined) return value.zero;
  return pluralRules.select(n) === 'one' ? value.one : value.other;
}

/** Fills every "{name}" whose parameter is present; the others stay as written. */
export function fillPlaceholders(template: string, params: TextParams = {}): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    if (value === undefined || value === null) return whole;
    return typeof value === 'number' ? numberFormat.format(value) : value;
  });
}

/** The text for `key`; an unknown key answers itself, so a missing text shows where it is. */
export function text(key: string, params: TextParams = {}): string {
  const value = dictionary.get(key);
  if (value === undefined) return key;
  const template = isPlural(value) ? pluralForm(value, params.count) : value;
  return fillPlaceholders(template, params);
}

/** Whether the dictionary has `key` (cloud codes are labelled only when it does). */
export function hasText(key: string): boolean {
  return dictionary.has(key);
}
