// The rules of the new video wizard that need no page: effective settings, reachable steps,
// length choices, option values, link checks, voice groups and the type part of the settings.
import type { JsonObject, StylePreset, VoiceInfo } from '../../commands';
import { text } from '../../texts';
import {
  NARRATIVE_BY_TYPE,
  choiceLabel,
  fieldText,
  type OptionField,
  type VideoTypeRecord,
} from './videoTypes';

/** The quality tiers, cheapest first. */
export const TIERS = ['economy', 'balanced', 'premium'] as const;
export type Tier = (typeof TIERS)[number];

export function isTier(value: unknown): value is Tier {
  return typeof value === 'string' && (TIERS as readonly string[]).includes(value);
}

/** What the wizard has collected so far. */
export interface WizardState {
  step: number;
  typeId: string;
  prompt: string;
  options: Record<string, string | number>;
  instructions: string;
  brief: JsonObject;
  durationTouched: boolean;
  styleTouched: boolean;
  quality: Tier;
  tierTouched: boolean;
}

export const INITIAL_WIZARD: WizardState = {
  step: 0,
  typeId: 'auto',
  prompt: '',
  options: {},
  instructions: '',
  brief: {},
  durationTouched: false,
  styleTouched: false,
  quality: 'balanced',
  tierTouched: false,
};

/** The last step, the summary. */
export const LAST_STEP = 3;

/** The longest topic the core takes, in Unicode scalar values of the trimmed text. */
export const MAX_TOPIC_CHARS = 8000;

/** The length of a topic as the core counts it: scalar values of the trimmed text. */
export function topicLength(prompt: string): number {
  return [...prompt.trim()].length;
}

/** Whether a topic can go on: not blank and within the core's limit. */
export function topicUsable(prompt: string): boolean {
  const length = topicLength(prompt);
  return length > 0 && length <= MAX_TOPIC_CHARS;
}

/**
 * Whether a topic holds no letter and no digit of any script ("!!!", "🙂🙂🙂"): the core takes
 * it, but research and the script have nothing to work from, so the page asks before the money
 * is spent.
 */
export function topicHasNoWords(prompt: string): boolean {
  const topic = prompt.trim();
  return topic !== '' && !/[\p{L}\p{N}]/u.test(topic);
}

/** The highest step the header may open: the summary once there is a usable topic, else the topic. */
export function highestReachableStep(prompt: string): number {
  return topicUsable(prompt) ? LAST_STEP : 1;
}

/** A wanted step clamped to what is reachable. */
export function clampStep(step: number, prompt: string): number {
  return Math.max(0, Math.min(step, highestReachableStep(prompt)));
}

function styleIds(styles: readonly StylePreset[]): Set<string> {
  return new Set(styles.map((s) => String(s.id)));
}

/**
 * The settings the wizard would create: the brief, the type's recommended length until a
 * length is chosen, and, until a style is chosen and once the styles are known, the first of
 * the type's default and recommended styles that exists.
 */
export function effectiveSettings(
  state: WizardState,
  type: VideoTypeRecord | null,
  styles: readonly StylePreset[] | null,
): JsonObject {
  const settings: JsonObject = { ...state.brief };
  if (!state.durationTouched && type) settings.durationSec = type.durationRange.recommended;
  if (!state.styleTouched && styles && type) {
    const pick = recommendedStyleId(type, styles);
    if (pick) settings.styleId = pick;
    else delete settings.styleId;
  }
  return settings;
}

/**
 * The one style a type recommends: the first of its default and recommended styles that the
 * style list holds; null when none does. The look step marks only this one "Recommended" (the
 * other recommended styles are the ones shown first), and it is the style the wizard picks.
 */
export function recommendedStyleId(
  type: VideoTypeRecord,
  styles: readonly StylePreset[],
): string | null {
  const known = styleIds(styles);
  return [type.defaultStyleId, ...type.recommendedStyleIds].find((id) => known.has(id)) ?? null;
}

/** What the price is estimated from: the effective settings with the chosen type. */
export function priceInput(settings: JsonObject, typeId: string): JsonObject {
  return { ...settings, videoType: typeId };
}

/** The tier in force: the picked one, else the settings' default tier, else balanced. */
export function activeTier(
  state: Pick<WizardState, 'quality' | 'tierTouched'>,
  defaultTier: unknown,
): Tier {
  if (state.tierTouched) return state.quality;
  return isTier(defaultTier) ? defaultTier : 'balanced';
}

const FIXED_LENGTHS = [15, 30, 45, 60, 90, 120];

/** The lengths offered for a type: the fixed ones inside its range plus its recommended one. */
export function lengthChoices(type: VideoTypeRecord): number[] {
  const { min, max, recommended } = type.durationRange;
  const set = new Set(FIXED_LENGTHS.filter((s) => s >= min && s <= max));
  set.add(recommended);
  return [...set].sort((a, b) => a - b);
}

/** "45 s" below a minute, "1:30" from a minute up. */
export function lengthLabel(seconds: number): string {
  if (seconds < 60) return text('creatorNew.look.seconds', { seconds });
  const m = Math.floor(seconds / 60);
  const s = Math.round(seconds % 60);
  return `${m}:${String(s).padStart(2, '0')}`;
}

/** About how many words a narration of that length holds. */
export function wordsFor(seconds: number): number {
  return Math.round(seconds * 2.3);
}

/** The input hint without its leading "What the video is about –", first letter upper-cased. */
export function topicSubtitle(hint: string): string {
  const cut = hint.replace(
    /^\s*(what the video is about|o čem (je|má být) video)\s*[-–—:]\s*/i,
    '',
  );
  return cut.charAt(0).toUpperCase() + cut.slice(1);
}

/** "E.g. " and the part of the hint after "e.g.", or "" when the hint has none. */
export function topicPlaceholderExample(hint: string): string | null {
  const at = hint.toLowerCase().indexOf('e.g.');
  if (at < 0) return null;
  const example = hint.slice(at + 4).trim();
  return example === '' ? null : example;
}

/** A typed number rounded and held inside the field's limits (1 and 10 when it has none). */
export function clampNumber(field: OptionField, value: number): number {
  const min = typeof field.min === 'number' ? field.min : 1;
  const max = typeof field.max === 'number' ? field.max : 10;
  if (!Number.isFinite(value)) return min;
  return Math.max(min, Math.min(max, Math.round(value)));
}

/**
 * The count fields: the number of entries or facts. The core writes the script with the number
 * the page shows, so a count is always sent, and a count the topic states ("Top 5 …") is the
 * one shown until the user sets another.
 */
const COUNT_FIELDS: ReadonlySet<string> = new Set(['itemCount', 'factCount']);

const COUNT_WORDS: Record<string, number> = {
  three: 3,
  four: 4,
  five: 5,
  six: 6,
  seven: 7,
  eight: 8,
  nine: 9,
  ten: 10,
  twelve: 12,
  tři: 3,
  čtyři: 4,
  pět: 5,
  šest: 6,
  sedm: 7,
  osm: 8,
  devět: 9,
  deset: 10,
  dvanáct: 12,
};

function countWord(word: string): number | null {
  if (/^[0-9]{1,2}$/.test(word)) return Number(word) > 0 ? Number(word) : null;
  return COUNT_WORDS[word] ?? null;
}

/** The count a topic states: "Top 5 …", "top ten …", "7 reasons …", "The 5 tallest …". */
export function topicItemCount(topic: string): number | null {
  const words: string[] = [];
  for (const raw of topic.toLowerCase().split(/\s+/)) {
    let word = raw.replace(/[,.:;!?"'()]+$/u, '').replace(/^["'(#]+/u, '');
    const top = /^top-?([0-9].*)$/.exec(word) ?? /^top-(.+)$/.exec(word);
    if (top) {
      words.push('top');
      word = top[1]!;
    }
    if (word !== '') words.push(word);
  }
  for (let i = 0; i + 1 < words.length; i += 1) {
    if (words[i] === 'top' || words[i]!.startsWith('žebříč')) {
      const n = countWord(words[i + 1]!);
      if (n !== null) return n;
    }
  }
  const first = ['the', 'my', 'our'].includes(words[0] ?? '') ? 1 : 0;
  return first + 1 < words.length ? countWord(words[first]!) : null;
}

/** The options with one field set; its default or an empty value removes the key. */
export function withOption(
  options: Record<string, string | number>,
  field: OptionField,
  value: string | number | null,
): Record<string, string | number> {
  const next = { ...options };
  let v = value;
  if (field.kind === 'number' && v !== null && v !== '') v = clampNumber(field, Number(v));
  if (field.kind === 'text' && typeof v === 'string') v = v.slice(0, 200);
  // A count set by the user stays, even at the default: the topic's count would show otherwise.
  const isDefault =
    v === null ||
    v === '' ||
    (!COUNT_FIELDS.has(field.key) && String(v) === String(field.default ?? ''));
  if (isDefault) delete next[field.key];
  else next[field.key] = v as string | number;
  return next;
}

/** The value a field shows: the set one, a count the topic states, or the default. */
export function optionValue(
  options: Record<string, string | number>,
  field: OptionField,
  topic = '',
): string | number {
  const v = options[field.key];
  if (v !== undefined) return v;
  const stated = COUNT_FIELDS.has(field.key) ? topicItemCount(topic) : null;
  if (field.kind === 'number' && stated !== null) return clampNumber(field, stated);
  if (field.kind === 'number')
    return typeof field.default === 'number' ? field.default : clampNumber(field, NaN);
  return field.default === null || field.default === undefined ? '' : String(field.default);
}

/** The non-empty trimmed lines of a text box. */
export function lines(textValue: string): string[] {
  return textValue
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

/** Whether a line is a web address without blanks. */
export function isWebAddress(line: string): boolean {
  return /^https?:\/\/[^\s/?#]+\S*$/i.test(line);
}

/** How many lines are not web addresses. */
export function badUrlCount(textValue: string): number {
  return lines(textValue).filter((l) => !isWebAddress(l)).length;
}

const VIDEO_ID = '[A-Za-z0-9_-]{11}';
const VIDEO_LINK = new RegExp(
  `^https?://(?:(?:www\\.|m\\.)?youtube\\.com/(?:watch\\?(?:\\S*&)?v=${VIDEO_ID}|(?:shorts|embed|live)/${VIDEO_ID})|youtu\\.be/${VIDEO_ID})(?:[?&#/]\\S*)?$`,
  'i',
);

/** Whether a line links one video of the video platform (watch, shorts, embed, live, short link). */
export function isVideoLink(line: string): boolean {
  return VIDEO_LINK.test(line);
}

/** How many lines are not links to one video. */
export function badVideoLinkCount(textValue: string): number {
  return lines(textValue).filter((l) => !isVideoLink(l)).length;
}

/** The sample sentence in the video language. */
export function sampleSentence(language: string): string {
  const code = language.slice(0, 2).toLowerCase();
  if (code === 'en' || code === 'de' || code === 'sk' || code === 'pl')
    return text(`creatorNew.voice.sample.${code}`);
  return text('creatorNew.voice.sample.other');
}

/** A language's label ("English (US)"), or the code itself when the dictionary has none. */
export function languageLabel(code: string): string {
  const key = `creatorNew.lang.${code}`;
  const label = text(key);
  return label === key ? code : label;
}

/** The voices of the video language (or `multi`) and the rest. */
export function voiceGroups(
  voices: readonly VoiceInfo[],
  language: string,
): { own: VoiceInfo[]; other: VoiceInfo[] } {
  const prefix = language.slice(0, 2).toLowerCase();
  const own: VoiceInfo[] = [];
  const other: VoiceInfo[] = [];
  for (const v of voices) {
    const lang = String(v.language ?? '');
    if (lang === 'multi' || lang.slice(0, 2).toLowerCase() === prefix) own.push(v);
    else other.push(v);
  }
  return { own, other };
}

/** A typed voice speed: a positive number (a comma counts as a point), else null. */
export function parseVoiceSpeed(input: string): number | null {
  const value = Number(input.trim().replace(',', '.'));
  return input.trim() !== '' && Number.isFinite(value) && value > 0 ? value : null;
}

/** The brief with one key set, or removed for an empty value. */
export function withBriefKey(brief: JsonObject, key: string, value: unknown): JsonObject {
  const next = { ...brief };
  const empty =
    value === null ||
    value === undefined ||
    value === '' ||
    (Array.isArray(value) && value.length === 0);
  if (empty) delete next[key];
  else next[key] = value;
  return next;
}

/** The options the production is made with: the set ones and every count field's shown number. */
export function sentOptions(
  type: VideoTypeRecord,
  options: Record<string, string | number>,
  topic: string,
): Record<string, string | number> {
  const out = { ...options };
  for (const field of type.extraFields)
    if (COUNT_FIELDS.has(field.key) && field.kind === 'number')
      out[field.key] = optionValue(options, field, topic);
  return out;
}

/** The labels of the set options: "Number of entries: 7 · Order: Best first". */
export function optionsSummary(
  type: VideoTypeRecord,
  options: Record<string, string | number>,
): string {
  return type.extraFields
    .filter((f) => options[f.key] !== undefined)
    .map((f) => {
      const label = fieldText(f, 'label').replace(/ \(optional\)$/, '');
      const value = options[f.key]!;
      return `${label}: ${f.kind === 'select' ? choiceLabel(f, String(value)) : String(value)}`;
    })
    .join(' · ');
}

/**
 * The type's part of the new production's settings. With the core's catalogue it names the
 * type and its options; with the built-in copy the core gets a narrative and the type written
 * out as instructions.
 */
export function typeSettingsPart(
  state: WizardState,
  type: VideoTypeRecord,
  fromCore: boolean,
): JsonObject {
  const instructions = state.instructions.trim();
  if (fromCore) {
    const part: JsonObject = { videoType: type.id };
    const options = sentOptions(type, state.options, state.prompt);
    if (Object.keys(options).length > 0) part.videoTypeOptions = options;
    if (instructions !== '') part.instructions = instructions;
    return part;
  }
  const out = lines(instructions);
  if (type.id !== 'auto') {
    out.push(`Formát videa: ${type.name} – ${type.description}`);
    const options = sentOptions(type, state.options, state.prompt);
    for (const field of type.extraFields) {
      const value = options[field.key];
      if (value === undefined) continue;
      const label = field.label.replace(/ \(nepovinné\)$/, '');
      const shown =
        field.kind === 'select'
          ? (field.options?.find((o) => o.value === value)?.label ?? String(value))
          : String(value);
      out.push(`${label}: ${shown}`);
    }
  }
  const part: JsonObject = { narrative: NARRATIVE_BY_TYPE[type.id] ?? 'auto' };
  if (out.length > 0) part.instructions = out.join('\n');
  return part;
}

/** What the start bar offers. */
export type StartBar =
  | { kind: 'signIn' }
  | { kind: 'noCredit'; balance: number | null }
  | { kind: 'create'; note: { max: number; low: number; high: number } | null };

/**
 * The start bar: signed out (outside developer mode) asks to sign in; in cloud mode a price
 * whose most credits exceed the wallet offers no start; otherwise "Create video".
 */
export function startBar(input: {
  signedIn: boolean;
  devMode: boolean;
  price: {
    usdHigh: number;
    minutesLow: number;
    minutesHigh: number;
    credits: { max: number } | null;
  } | null;
  wallet: { available?: number | null } | null;
  creditUsd: number;
}): StartBar {
  const { signedIn, devMode, price, wallet, creditUsd } = input;
  if (!devMode && !signedIn) return { kind: 'signIn' };
  const cloudMode = signedIn && !devMode;
  if (cloudMode && price?.credits && wallet) {
    const available = typeof wallet.available === 'number' ? wallet.available : null;
    if (price.credits.max > (available ?? 0))
      return { kind: 'noCredit', balance: available === null ? null : available * creditUsd };
  }
  return {
    kind: 'create',
    note: price ? { max: price.usdHigh, low: price.minutesLow, high: price.minutesHigh } : null,
  };
}

/** What hearing a sample costs: whole cloud credits and their dollar value. */
export interface SamplePrice {
  credits: number;
  usd: number;
}

/**
 * The price of a sample from the dollar figure the core's estimate gives for it (`usd`, absent
 * for a voice whose price is not known): nothing for a voice made on this computer; else that
 * figure rounded up to whole credits, because the cloud charges every job in whole credits (so a
 * short sample costs one).
 */
export function samplePrice(usd: number | null | undefined, creditUsd: number): SamplePrice | null {
  if (typeof usd !== 'number' || !Number.isFinite(usd) || usd < 0) return null;
  if (usd === 0) return { credits: 0, usd: 0 };
  if (!(creditUsd > 0)) return null;
  const credits = Math.max(1, Math.ceil(usd / creditUsd - 1e-9));
  return { credits, usd: credits * creditUsd };
}
