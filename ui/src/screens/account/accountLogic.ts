// Rules of the account screens that need no page: pasted codes, labels, checks of the forms.
import { hasText, text } from '../../texts';
import { readText } from '../../stores/storage';
import type { Tone } from '../../widgets';

/** Passwords the cloud accepts: 10 to 200 characters. */
export const PASSWORD_MIN = 10;
export const PASSWORD_MAX = 200;
/** The word that confirms an account deletion. */
export const DELETE_WORD = 'DELETE';

/**
 * The token in a pasted code or link: the value of a "token=" that follows "?", "&" or "#",
 * up to the next "&", "#" or white space, URI-decoded (kept raw when that fails); otherwise
 * the trimmed text itself.
 */
export function tokenFromPasted(input: string): string {
  const value = input.trim();
  const match = /[?&#]token=([^&#\s]*)/.exec(value);
  if (!match) return value;
  const raw = match[1] ?? '';
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

/** The problem with a new password, or null when it is acceptable. */
export function passwordProblem(password: string): string | null {
  if (password.length < PASSWORD_MIN) return text('account.register.passwordShort', { min: PASSWORD_MIN });
  if (password.length > PASSWORD_MAX) return text('account.register.passwordLong', { max: PASSWORD_MAX });
  return null;
}

/** Whether the registration form may be sent. */
export function canRegister(form: { email: string; password: string; confirm: string; agreed: boolean }): boolean {
  return (
    form.email.trim() !== '' && passwordProblem(form.password) === null && form.password === form.confirm && form.agreed
  );
}

/** Whether the deletion may be sent: a code request, six digits and the typed word. */
export function canDelete(requestId: string | null, code: string, confirmation: string): boolean {
  return requestId !== null && /^\d{6}$/.test(code.replace(/\s/g, '')) && confirmation.trim() === DELETE_WORD;
}

const STEP_LABELS: Record<string, string> = {
  research: 'account.step.research',
  script: 'account.step.script',
  storyboard: 'account.step.storyboard',
  visuals: 'account.step.visuals',
  aiImages: 'account.step.aiImages',
  aiVideo: 'account.step.aiVideo',
  voice: 'account.step.voice',
  music: 'account.step.music',
  review: 'account.step.review',
  editor: 'account.step.editor',
  caption: 'account.step.caption',
  director: 'account.step.director',
  'llm.complete': 'account.step.llm',
  'tts.synthesize': 'account.step.voice',
  'image.generate': 'account.step.aiImages',
  'video.generate': 'account.step.aiVideo',
  'music.generate': 'account.step.music',
  'research.search': 'account.step.research',
  'assets.search': 'account.step.assets',
};

/** The label of a usage task, or the raw task when it has none. */
export function stepLabel(task: string): string {
  const key = STEP_LABELS[task];
  return key ? text(key) : task;
}

/** The label of a ledger type, or the raw type when the dictionary has none. */
export function ledgerTypeLabel(type: string): string {
  const key = `account.ledger.${type}`;
  return hasText(key) ? text(key) : type;
}

/** The badge of a usage status. */
export function usageStatusBadge(status: string): { label: string; tone: Tone } {
  switch (status) {
    case 'queued':
      return { label: text('account.usage.queued'), tone: 'neutral' };
    case 'running':
      return { label: text('account.usage.running'), tone: 'info' };
    case 'succeeded':
      return { label: text('account.usage.succeeded'), tone: 'ok' };
    case 'failed':
      return { label: text('account.usage.failed'), tone: 'danger' };
    case 'cancelled':
      return { label: text('account.usage.cancelled'), tone: 'neutral' };
    default:
      return { label: status, tone: 'neutral' };
  }
}

/** The tone of a signed amount: positive green, negative red, zero muted. */
export function amountTone(credits: number): 'ok' | 'danger' | 'muted' {
  return credits > 0 ? 'ok' : credits < 0 ? 'danger' : 'muted';
}

/** The default file name of a data export: "orvante-export-YYYY-MM-DD.json" (local date). */
export function exportFileName(now: Date): string {
  const y = now.getFullYear();
  const m = String(now.getMonth() + 1).padStart(2, '0');
  const d = String(now.getDate()).padStart(2, '0');
  return `orvante-export-${y}-${m}-${d}.json`;
}

/** The local-storage key of the history's tab. */
export const HISTORY_TAB_KEY = 'qb.account.historyTab';
export type HistoryTab = 'ledger' | 'usage' | 'videos';

/** The stored tab; anything else opens the transactions. */
export function readHistoryTab(): HistoryTab {
  const stored = readText(HISTORY_TAB_KEY);
  return stored === 'usage' || stored === 'videos' ? stored : 'ledger';
}

/** The durations of the price examples. */
export const PRICE_EXAMPLE_SECONDS = [30, 45, 60, 90] as const;

/** One price example: a dollar range, the figure to expect and the production time. */
export interface PriceExample {
  usdLow: number;
  usdExpected: number;
  usdHigh: number;
  minutesLow: number | null;
  minutesHigh: number | null;
}

/**
 * The cloud's estimate in dollars: low from `min`, high from `expected` when fixed, else `max`,
 * and the figure to expect from `expected` (the middle without one), kept inside the range.
 */
export function cloudPrice(
  answer: { credits?: { min?: number; expected?: number; max?: number }; fixed?: boolean } | null | undefined,
  creditUsd: number,
): { usdLow: number; usdExpected: number; usdHigh: number } | null {
  const c = answer?.credits;
  const low = Number(c?.min);
  const high = Number(answer?.fixed ? c?.expected : c?.max);
  if (!Number.isFinite(low) || !Number.isFinite(high)) return null;
  const given = Number(c?.expected);
  const expected = Math.min(Math.max(Number.isFinite(given) ? given : (low + high) / 2, low), high);
  return { usdLow: low * creditUsd, usdExpected: expected * creditUsd, usdHigh: high * creditUsd };
}

/**
 * Combines the local estimate and the cloud's price: the cloud's range wins when there is one,
 * the local one stays otherwise, with the middle of its range to expect (each of its lines is
 * the middle of a step's range); the production time always comes from the local estimate.
 */
export function combinePrice(
  local: { usdLow: number; usdHigh: number; minutesLow?: number; minutesHigh?: number } | null,
  cloud: { usdLow: number; usdExpected: number; usdHigh: number } | null,
): PriceExample | null {
  const range = cloud ?? local;
  if (!range) return null;
  return {
    usdLow: range.usdLow,
    usdExpected: cloud ? cloud.usdExpected : (range.usdLow + range.usdHigh) / 2,
    usdHigh: range.usdHigh,
    minutesLow: local?.minutesLow ?? null,
    minutesHigh: local?.minutesHigh ?? null,
  };
}
