import { text } from '../texts';
import { CLOUD_PREFIX, NOT_FOUND_PREFIX } from './errorText';
import { translateCoreText } from './translate';

/** The kinds a failure is sorted into, each with its own title and advice. */
export type ErrorKindId =
  | 'interrupted'
  | 'credit'
  | 'providerCredit'
  | 'signedOut'
  | 'apiKey'
  | 'overloaded'
  | 'network'
  | 'disk'
  | 'ffmpeg'
  | 'memory'
  | 'generic';

/** What the interface says about a failure of a given kind. */
export interface ErrorKind {
  id: ErrorKindId;
  title: string;
  text: string;
  link?: { label: string; to: string };
  retry: true;
}

interface Row {
  id: ErrorKindId;
  developerId?: ErrorKindId;
  pattern: RegExp;
}

/** Searched in the lower-cased failure text; the first row that matches decides. */
export const classificationTable: readonly Row[] = [
  {
    id: 'interrupted',
    pattern:
      /přerušeno – aplikace byla ukončena|aplikace byla ukončena|interrupted.*app (was )?(closed|quit|exited)|app(lication)? was closed/,
  },
  {
    id: 'credit',
    developerId: 'providerCredit',
    pattern:
      /insufficient_credits|nedostatek kreditu|not enough (ai )?credits?|insufficient credits?|credit balance is too low|insufficient_quota|payment required|402/,
  },
  {
    id: 'signedOut',
    developerId: 'apiKey',
    pattern:
      /není nastavený žádný ai poskytovatel|no ai provider|api klíč|api key|x-api-key|unauthori[sz]ed|\b401\b|\b403\b|not_signed_in|not signed in|sign in|přihlas/,
  },
  { id: 'overloaded', pattern: /\b429\b|rate limit|too many requests|overloaded|\b529\b|přetíž/ },
  {
    id: 'network',
    pattern:
      /timed? ?out|timeout|vypršel|connection|connect|dns|network|síť|error sending request|offline|econn|unreachable|\b50[234]\b/,
  },
  {
    id: 'disk',
    pattern: /no space|nedostatek místa|not enough (disk )?space|disk full|os error 112/,
  },
  { id: 'ffmpeg', pattern: /ffmpeg|ffprobe|encoder|kodek|codec/ },
  { id: 'memory', pattern: /out of memory|nedostatek paměti|not enough memory|memory/ },
];

const LINKS: Partial<Record<ErrorKindId, { labelKey: string; to: string }>> = {
  signedOut: { labelKey: 'shared.err.signedOut.link', to: '/account' },
  providerCredit: { labelKey: 'shared.err.providerCredit.link', to: '/settings?s=dev' },
  apiKey: { labelKey: 'shared.err.apiKey.link', to: '/settings?s=dev' },
  ffmpeg: { labelKey: 'shared.err.ffmpeg.link', to: '/settings?s=system' },
};

/** The kind id alone: the first table row that matches the trimmed, lower-cased text. */
export function classifyErrorId(input: string | null | undefined, developerMode = false): ErrorKindId {
  const value = (input ?? '').trim().toLowerCase();
  for (const row of classificationTable) {
    if (row.pattern.test(value)) return developerMode && row.developerId ? row.developerId : row.id;
  }
  return 'generic';
}

/** Sorts a failure text into a kind with its title, advice, optional link and retry offer. */
export function classifyError(input: string | null | undefined, developerMode = false): ErrorKind {
  const id = classifyErrorId(input, developerMode);
  const textKey =
    id === 'generic' && (input ?? '').trim() === '' ? 'shared.err.generic.short' : `shared.err.${id}.text`;
  const link = LINKS[id];
  return {
    id,
    title: text(`shared.err.${id}.title`),
    text: text(textKey),
    ...(link ? { link: { label: text(link.labelKey), to: link.to } } : {}),
    retry: true,
  };
}

/** The original failure cleaned for the "Details" block of an error card. */
export function errorDetails(input: string | null | undefined): string {
  let value = (input ?? '').trim().replace(CLOUD_PREFIX, '');
  if (value.startsWith(NOT_FOUND_PREFIX)) value = value.slice(NOT_FOUND_PREFIX.length);
  return translateCoreText(value.trim());
}

/** Whether a failure reads as a lost connection (used where a price cannot be fetched). */
export function isOfflineError(input: string | null | undefined): boolean {
  return /network|connect|offline|timed? ?out|dns|unreachable|spojen|připojen|nedostupn/i.test(input ?? '');
}
