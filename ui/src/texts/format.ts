// Numbers, money, sizes, durations and dates, always in US-English form.
import { text, LOCALE } from './text';

const DASH = '–';
const MINUS = '\u2212';

type Maybe<T> = T | null | undefined;

function finite(value: Maybe<number>): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** A number with US grouping and at most `maxDecimals` decimals. */
export function formatNumber(value: Maybe<number>, maxDecimals = 2): string {
  if (!finite(value)) return DASH;
  return value.toLocaleString(LOCALE, { maximumFractionDigits: maxDecimals });
}

/** The money digits without the sign and currency. */
function moneyDigits(value: number, precise: boolean): string {
  const size = Math.abs(value);
  const decimals = precise && size !== 0 && size < 0.1 ? 3 : 2;
  return size.toLocaleString(LOCALE, {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  });
}

/** US dollars: "$1.50", "−$1.50"; `precise` shows a third decimal for amounts below 10 cents. */
export function formatMoney(value: Maybe<number>, options: { precise?: boolean } = {}): string {
  if (!finite(value)) return DASH;
  const sign = value < 0 ? MINUS : '';
  return `${sign}$${moneyDigits(value, options.precise ?? false)}`;
}

/** A dollar range "$a–b", or one amount when both ends look the same. */
export function formatMoneyRange(
  low: Maybe<number>,
  high: Maybe<number>,
  options: { precise?: boolean } = {},
): string {
  if (!finite(low)) return formatMoney(high, options);
  if (!finite(high)) return formatMoney(low, options);
  const a = formatMoney(low, options);
  const b = formatMoney(high, options);
  if (a === b) return a;
  const bare = high < 0 ? b : b.slice(1);
  return `${a}–${bare}`;
}

/**
 * A price with the figure to expect first and its range after it: "$0.62 ($0.42–0.97)"; the
 * expected figure alone when the range is one amount, the range alone without an expected figure.
 */
export function formatExpectedMoney(
  expected: Maybe<number>,
  low: Maybe<number>,
  high: Maybe<number>,
  options: { precise?: boolean } = {},
): string {
  const range = formatMoneyRange(low, high, options);
  if (!finite(expected)) return range;
  const figure = formatMoney(expected, options);
  return range === figure || range === DASH ? figure : `${figure} (${range})`;
}

/** A span of minutes: "{n} min" or "{a}–{b} min". */
export function formatMinutesRange(low: Maybe<number>, high: Maybe<number>): string {
  if (!finite(low) && !finite(high)) return DASH;
  const a = finite(low) ? Math.round(low) : Math.round(high as number);
  const b = finite(high) ? Math.round(high) : a;
  return a === b ? `${a} min` : `${Math.min(a, b)}–${Math.max(a, b)} min`;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** A length in whole seconds: "h:mm:ss" from one hour up, else "m:ss". */
export function formatDuration(seconds: Maybe<number>): string {
  if (!finite(seconds)) return DASH;
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/** "hh:mm:ss:ff" with frames at `fps` (25 when absent or not positive). */
export function formatTimecode(seconds: Maybe<number>, fps?: Maybe<number>): string {
  const rate = finite(fps) && fps > 0 ? fps : 25;
  const t = finite(seconds) ? Math.max(0, seconds) : 0;
  const whole = Math.floor(t + 1e-9);
  const lastFrame = Math.max(0, Math.ceil(rate) - 1);
  const frame = Math.min(lastFrame, Math.floor((t - whole) * rate + 1e-4));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return `${pad2(h)}:${pad2(m)}:${pad2(s)}:${pad2(frame)}`;
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count in binary steps: "512 B", "1.5 KB", "15 MB". */
export function formatSize(bytes: Maybe<number>): string {
  if (!finite(bytes)) return DASH;
  let value = Math.abs(bytes);
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const sign = bytes < 0 ? '-' : '';
  if (unit === 0) return `${sign}${Math.round(value)} B`;
  const digits = value < 10 ? (Math.round(value * 10) / 10).toString() : Math.round(value).toString();
  return `${sign}${digits} ${SIZE_UNITS[unit]}`;
}

/** A bit rate: "4.2 Mb/s" from a million bits up, else "320 kb/s". */
export function formatBitRate(bitsPerSecond: Maybe<number>): string {
  if (!finite(bitsPerSecond)) return DASH;
  if (bitsPerSecond >= 1_000_000) return `${(bitsPerSecond / 1_000_000).toFixed(1)} Mb/s`;
  return `${Math.round(bitsPerSecond / 1000)} kb/s`;
}

/** A frame rate with up to three decimals: "29.97 fps". */
export function formatFps(fps: Maybe<number>): string {
  if (!finite(fps)) return DASH;
  return `${Number(fps.toFixed(3))} fps`;
}

/** "{w}×{h}", or "–" when either side is missing. */
export function formatResolution(width: Maybe<number>, height: Maybe<number>): string {
  if (!finite(width) || !finite(height)) return DASH;
  return `${width}×${height}`;
}

function toDate(value: Maybe<string | number | Date>): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

const relative = new Intl.RelativeTimeFormat(LOCALE, { numeric: 'auto' });
const dayMonthYear = new Intl.DateTimeFormat(LOCALE, {
  day: 'numeric',
  month: 'short',
  year: 'numeric',
});
const timeOfDay = new Intl.DateTimeFormat(LOCALE, { hour: 'numeric', minute: '2-digit' });
const dateAndTime = new Intl.DateTimeFormat(LOCALE, {
  day: 'numeric',
  month: 'short',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
});
const longDate = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' });

/** "just now", "5 minutes ago", "yesterday", "3 days ago", or the date after a week. */
export function formatRelative(
  value: Maybe<string | number | Date>,
  now: number = Date.now(),
): string {
  const date = toDate(value);
  if (!date) return DASH;
  const diffSec = (date.getTime() - now) / 1000;
  const size = Math.abs(diffSec);
  if (size < 45) return text('common.justNow');
  if (size < 3600) return relative.format(Math.round(diffSec / 60), 'minute');
  if (size < 86_400) return relative.format(Math.round(diffSec / 3600), 'hour');
  if (size < 7 * 86_400) return relative.format(Math.round(diffSec / 86_400), 'day');
  return dayMonthYear.format(date);
}

/** The time of day: "3:07 PM". */
export function formatTime(value: Maybe<string | number | Date>): string {
  const date = toDate(value);
  return date ? timeOfDay.format(date) : DASH;
}

/** Date and time: "Mar 5, 2025, 3:07 PM". */
export function formatDateTime(value: Maybe<string | number | Date>): string {
  const date = toDate(value);
  return date ? dateAndTime.format(date) : DASH;
}

/** The date with the month's name: "March 5, 2025". */
export function formatDate(value: Maybe<string | number | Date>): string {
  const date = toDate(value);
  return date ? longDate.format(date) : DASH;
}
