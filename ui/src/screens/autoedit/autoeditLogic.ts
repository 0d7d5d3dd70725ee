// The rules of AI Cut that need no page: the edit options and their stored copy, the options
// summary, list rows, the steps' progress, removed time, the chosen style, the transcript's
// paragraphs and the step a re-edit starts from. Clipper shares the options and the list rules.
import { VIDEO_EXTENSIONS, type JsonObject } from '../../commands';
import { readText, writeText } from '../../stores/storage';
import { formatDuration, text } from '../../texts';
import type { Tone } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';

// ---- Options

/** The local-storage key of the last edit options. */
export const OPTIONS_KEY = 'qb.autoedit.options';

/** The six switches of "What to add", in their order on screen. */
export const SWITCHES = ['captions', 'graphics', 'broll', 'music', 'sfx', 'cleanAudio'] as const;
export type SwitchKey = (typeof SWITCHES)[number];

/** The edit options as the screens hold them; keys the screen does not know are kept. */
export interface EditOptions extends JsonObject {
  aspect: string;
  targetSec: number | null;
  style: string;
  captions: boolean;
  graphics: boolean;
  broll: boolean;
  music: boolean;
  sfx: boolean;
  cleanAudio: boolean;
  background: 'keep';
  backgroundPrompt: null;
  language: string | null;
  instructions: string | null;
}

export const DEFAULT_OPTIONS: Readonly<EditOptions> = {
  aspect: '9:16',
  targetSec: null,
  style: 'auto',
  captions: true,
  graphics: true,
  broll: true,
  music: true,
  sfx: true,
  cleanAudio: true,
  background: 'keep',
  backgroundPrompt: null,
  language: null,
  instructions: null,
};

export const ASPECTS = ['9:16', '16:9', '1:1', 'source'] as const;
export const LENGTHS = [30, 45, 60, 90, 120, 180] as const;
export const LANGUAGES = ['cs', 'sk', 'en', 'de', 'pl'] as const;
/** The longest instructions the form takes. */
export const INSTRUCTIONS_MAX = 1000;

const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Whether a stored value has the type its known key needs; unknown keys are taken as they are. */
function fitsKey(key: string, value: unknown): boolean {
  if ((SWITCHES as readonly string[]).includes(key)) return typeof value === 'boolean';
  if (key === 'aspect' || key === 'style') return isText(value);
  if (key === 'targetSec') return value === null || isNumber(value);
  if (key === 'language') return value === null || isText(value);
  return true;
}

/**
 * Options ready to send or to store: the background always kept, no background prompt, and
 * blank instructions as none.
 */
export function normalizedOptions(options: JsonObject): EditOptions {
  const instructions =
    isText(options.instructions) && options.instructions.trim() !== ''
      ? options.instructions
      : null;
  return {
    ...DEFAULT_OPTIONS,
    ...options,
    background: 'keep',
    backgroundPrompt: null,
    instructions,
  } as EditOptions;
}

/**
 * The options the start screen opens with: the defaults overlaid with the stored ones, then the
 * background kept and no instructions. Content that cannot be read gives the defaults.
 */
export function readStoredOptions(): EditOptions {
  const raw = readText(OPTIONS_KEY);
  if (raw === null) return { ...DEFAULT_OPTIONS };
  let stored: unknown;
  try {
    stored = JSON.parse(raw);
  } catch {
    return { ...DEFAULT_OPTIONS };
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_OPTIONS };
  const overlay: JsonObject = {};
  for (const [key, value] of Object.entries(stored as JsonObject)) {
    if (fitsKey(key, value)) overlay[key] = value;
  }
  return { ...normalizedOptions(overlay), instructions: null };
}

/** Remembers the options; the instructions are never kept. */
export function writeStoredOptions(options: EditOptions): void {
  writeText(OPTIONS_KEY, JSON.stringify({ ...normalizedOptions(options), instructions: null }));
}

/** One editing style the screens offer. */
export interface StyleEntry {
  id: string;
  name: string;
  description: string;
}

/** The style choices: "Automatic" first, then the core's styles without its own `auto` entry. */
export function styleChoices(answer: unknown): StyleEntry[] {
  const list = Array.isArray(answer) ? answer : [];
  const styles: StyleEntry[] = [
    {
      id: 'auto',
      name: text('autoedit.options.styleAuto'),
      description: text('autoedit.options.styleAutoText'),
    },
  ];
  for (const entry of list) {
    const o = entry as JsonObject | null;
    if (!o || !isText(o.id) || o.id === 'auto') continue;
    styles.push({
      id: o.id,
      name: isText(o.name) ? o.name : o.id,
      description: isText(o.description) ? o.description : '',
    });
  }
  return styles;
}

/** An aspect's label: the ratio, or "As original". */
export function aspectLabel(aspect: unknown): string {
  if (aspect === 'source') return text('autoedit.aspect.source');
  return isText(aspect) ? aspect : text('common.dash');
}

/** A target length's label: "30 s", "45 s", from 60 s "{m} min"; none is "Automatic". */
export function lengthLabel(sec: number | null): string {
  if (sec === null) return text('autoedit.options.automatic');
  return sec < 60 ? `${sec} s` : `${sec / 60} min`;
}

/** A language's name; none is "Automatic". */
export function languageLabel(code: string | null): string {
  if (code === null) return text('autoedit.options.automatic');
  const key = `autoedit.language.${code}`;
  const name = text(key);
  return name === key ? code : name;
}

/** The short names of the switches that are on, or "nothing added". */
export function switchesSummary(options: Pick<EditOptions, SwitchKey>): string {
  const on = SWITCHES.filter((key) => options[key] === true).map((key) =>
    text(`autoedit.switch.${key}.short`),
  );
  return on.length === 0 ? text('autoedit.options.nothingAdded') : on.join(', ');
}

/** The folded form's line: the style, "about {sec} s" with a length, and what is added. */
export function optionsSummary(options: EditOptions, styles: readonly StyleEntry[]): string {
  const style = styles.find((s) => s.id === options.style)?.name ?? options.style;
  const parts = [style];
  if (options.targetSec !== null)
    parts.push(text('autoedit.options.about', { sec: options.targetSec }));
  parts.push(switchesSummary(options));
  return parts.join(' · ');
}

// ---- Files

/** Whether a path's extension is one of the video pickers' extensions. */
export function isVideoPath(path: string): boolean {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  return dot >= 0 && VIDEO_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

/** The first dropped video, or null when none of the files is one. */
export function firstVideo(paths: readonly string[]): string | null {
  return paths.find(isVideoPath) ?? null;
}

// ---- Times and texts

/**
 * A creation time in milliseconds: a text date, or a number of seconds, or of milliseconds from
 * 1,000,000,000,000 up; null when it cannot be read.
 */
export function createdAtMs(value: unknown): number | null {
  if (isNumber(value)) return value >= 1e12 ? value : value * 1000;
  if (isText(value) && value.trim() !== '') {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? null : ms;
  }
  return null;
}

/** A length: under a minute "{n} s", else m:ss or h:mm:ss; "–" without a value. */
export function durationText(sec: unknown): string {
  if (!isNumber(sec)) return text('common.dash');
  if (sec < 60) return `${Math.round(sec)} s`;
  return formatDuration(sec);
}

/** The whole seconds `durationText` shows for a length. */
function shownSeconds(sec: number): number {
  return sec < 60 ? Math.round(sec) : Math.floor(sec);
}

/**
 * The seconds the result is shorter by beyond the planned cuts (pauses tightened while the cut
 * was assembled), in the figures as shown: shown original = shown result + rounded cut seconds +
 * this. Null when nothing is left over or a length is unknown.
 */
export function tightenedSeconds(
  original: number | null,
  result: number | null,
  removedSec: number,
): number | null {
  if (original === null || result === null) return null;
  const rest = shownSeconds(original) - shownSeconds(result) - Math.round(removedSec);
  return rest >= 1 ? rest : null;
}

/** Minutes and seconds with one decimal: "0:05.3", "12:07.0". */
export function clockTenths(sec: number): string {
  const tenths = Math.max(0, Math.round(sec * 10));
  const minutes = Math.floor(tenths / 600);
  const rest = tenths % 600;
  return `${minutes}:${(rest / 10).toFixed(1).padStart(4, '0')}`;
}

/** A step's name; other names unchanged. */
export function stageName(stage: unknown): string {
  if (!isText(stage)) return '';
  const key = `autoedit.stage.${stage}`;
  const name = text(key);
  return name === key ? stage : name;
}

/** A step's plain description; any other step "Getting ready…". */
export function stagePlain(stage: unknown): string {
  const key = `autoedit.stagePlain.${String(stage)}`;
  const plain = text(key);
  return plain === key ? text('autoedit.gettingReady') : plain;
}

/** How an edit's (or a search's) status is shown. */
export function statusPresentation(
  status: unknown,
  family: 'autoedit' | 'clipper' = 'autoedit',
): { label: string; tone: Tone; pulse: boolean } {
  const known =
    status === 'idle' || status === 'running' || status === 'done' || status === 'error';
  const label = known ? text(`${family}.status.${status}`) : String(status ?? '');
  const tone: Tone =
    status === 'running'
      ? 'accent'
      : status === 'done'
        ? 'ok'
        : status === 'error'
          ? 'danger'
          : 'neutral';
  return { label, tone, pulse: status === 'running' };
}

/**
 * The status of a record whose run may still wait for a worker: "Queued", without the pulse,
 * while its job is queued; otherwise as `statusPresentation` has it.
 */
export function runStatusPresentation(
  status: unknown,
  jobStatus: unknown,
  family: 'autoedit' | 'clipper' = 'autoedit',
): { label: string; tone: Tone; pulse: boolean; queued: boolean } {
  const shown = statusPresentation(status, family);
  const queued = status === 'running' && jobStatus === 'queued';
  return queued
    ? { ...shown, label: text('app.jobStatus.queued'), pulse: false, queued }
    : { ...shown, queued };
}

/**
 * Whether a failure says that the core lacks the command: the word "command", a command name and
 * "not found", or "unknown command", in any case.
 */
export function isMissingCommand(error: string | null | undefined): boolean {
  const value = (error ?? '').toLowerCase();
  if (value.includes('unknown command')) return true;
  return (
    /\bcommand\b/.test(value) &&
    /\bnot found\b/.test(value) &&
    /\b[a-z0-9]+(_[a-z0-9]+)+\b/.test(value)
  );
}

// ---- The list

/** One row of the list of edits, read from either the flat or the nested form of a row. */
export interface EditRow {
  id: string;
  title: string;
  createdAt: number | null;
  status: string;
  stage: string;
  sourcePath: string;
  sourceDuration: number | null;
  range: { start: number; end: number } | null;
  aspect: string;
  costUsd: number;
  thumbnailPath: string | null;
  /** The status of the run's live job ("queued", "running", …); null without one. */
  jobStatus: string | null;
}

function objectAt(o: JsonObject, key: string): JsonObject | null {
  const v = o[key];
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
}

/** A range with a finite start; an open end reaches to the source's end. */
export function readRange(
  value: unknown,
  sourceDuration: number | null,
): { start: number; end: number } | null {
  if (!value || typeof value !== 'object') return null;
  const r = value as JsonObject;
  if (!isNumber(r.start)) return null;
  const end = isNumber(r.end) ? r.end : sourceDuration;
  return end === null ? null : { start: r.start, end };
}

export function readEditRow(item: JsonObject): EditRow {
  const source = objectAt(item, 'source');
  const options = objectAt(item, 'options');
  const sourceDuration = isNumber(item.sourceDuration)
    ? item.sourceDuration
    : source && isNumber(source.duration)
      ? source.duration
      : null;
  return {
    id: isText(item.id) ? item.id : '',
    title: isText(item.title) ? item.title : '',
    createdAt: createdAtMs(item.createdAt),
    status: isText(item.status) ? item.status : 'idle',
    stage: isText(item.stage) ? item.stage : '',
    sourcePath: isText(item.sourcePath)
      ? item.sourcePath
      : source && isText(source.path)
        ? source.path
        : '',
    sourceDuration,
    range: readRange(item.range, sourceDuration),
    aspect: isText(item.aspect)
      ? item.aspect
      : options && isText(options.aspect)
        ? options.aspect
        : '',
    costUsd: isNumber(item.costUsd) ? item.costUsd : 0,
    thumbnailPath:
      isText(item.thumbnailPath) && item.thumbnailPath !== '' ? item.thumbnailPath : null,
    jobStatus: isText(item.jobStatus) && item.jobStatus !== '' ? item.jobStatus : null,
  };
}

/** Rows newest first; rows without a readable time last. */
export function newestFirst<T extends { createdAt: number | null }>(rows: readonly T[]): T[] {
  return [...rows].sort((a, b) => (b.createdAt ?? -Infinity) - (a.createdAt ?? -Infinity));
}

/** The length an edit covers: its range's, else its source's. */
export function coveredLength(row: {
  range: { start: number; end: number } | null;
  sourceDuration: number | null;
}): number | null {
  return row.range ? Math.max(0, row.range.end - row.range.start) : row.sourceDuration;
}

// ---- One edit

/** The eight steps the edit view shows, in order (the background step is never shown). */
export const VISIBLE_STEPS = [
  'ingest',
  'clean_audio',
  'transcribe',
  'analyze',
  'plan',
  'build',
  'render',
  'review',
] as const;

/** One step as the edit view shows it. */
export interface StepView {
  stage: string;
  status: string;
  summary: string | null;
  error: string | null;
  startedAt: string | null;
  finishedAt: string | null;
}

/** The visible steps with their records; a step without one is pending. */
export function stepViews(edit: JsonObject): StepView[] {
  const stages = Array.isArray(edit.stages) ? (edit.stages as JsonObject[]) : [];
  return VISIBLE_STEPS.map((stage) => {
    const found = stages.find((s) => s && s.stage === stage);
    return {
      stage,
      status: found && isText(found.status) ? found.status : 'pending',
      summary: found && isText(found.summary) ? found.summary : null,
      error: found && isText(found.error) ? found.error : null,
      startedAt: found && isText(found.startedAt) ? found.startedAt : null,
      finishedAt: found && isText(found.finishedAt) ? found.finishedAt : null,
    };
  });
}

/** The progress of an edit's run over its visible steps. */
export interface ProgressFacts {
  done: number;
  running: StepView | null;
  failed: StepView | null;
  /**
   * 0..1: while running the job's own progress, which the core already weighs over the run's
   * steps (so the page and the jobs panel show one figure); null while running before the job
   * reports one; otherwise the share of visible steps done.
   */
  fraction: number | null;
  /** The step number "step {n} of 8" names. */
  stepNumber: number;
}

export function progressFacts(
  edit: JsonObject,
  jobProgress: number | null | undefined,
): ProgressFacts {
  const steps = stepViews(edit);
  const done = steps.filter((s) => s.status === 'done' || s.status === 'skipped').length;
  const running = steps.find((s) => s.status === 'running') ?? null;
  const failed = steps.find((s) => s.status === 'failed') ?? null;
  const isRunning = edit.status === 'running';
  const fraction = isRunning
    ? isNumber(jobProgress)
      ? Math.min(1, Math.max(0, jobProgress))
      : null
    : done / VISIBLE_STEPS.length;
  const current = failed ?? running;
  const stepNumber = current
    ? steps.indexOf(current) + 1
    : Math.min(done + 1, VISIBLE_STEPS.length);
  return { done, running, failed, fraction, stepNumber };
}

/** The step a "Try again" without a failed step runs from: the current stage when visible, else the start. */
export function retryStage(edit: JsonObject): string | null {
  return (VISIBLE_STEPS as readonly string[]).includes(String(edit.stage))
    ? String(edit.stage)
    : null;
}

/** One cut of the plan, its words ordered. */
export interface Cut {
  from: number;
  to: number;
  reason: string;
  note: string | null;
}

/** A word of the transcript. */
export interface Word {
  i: number;
  text: string;
  start: number;
  end: number;
  kind: string;
}

export function transcriptWords(edit: JsonObject): Word[] {
  const transcript = objectAt(edit, 'transcript');
  const words =
    transcript && Array.isArray(transcript.words) ? (transcript.words as JsonObject[]) : [];
  return words.flatMap((w) =>
    w && isNumber(w.i) && isNumber(w.start) && isNumber(w.end)
      ? [
          {
            i: w.i,
            text: isText(w.text) ? w.text : '',
            start: w.start,
            end: w.end,
            kind: isText(w.kind) ? w.kind : 'word',
          },
        ]
      : [],
  );
}

export function planCuts(edit: JsonObject): Cut[] {
  const plan = objectAt(edit, 'plan');
  const cuts = plan && Array.isArray(plan.cuts) ? (plan.cuts as JsonObject[]) : [];
  return cuts.flatMap((c) =>
    c && isNumber(c.fromWord) && isNumber(c.toWord)
      ? [
          {
            from: Math.min(c.fromWord, c.toWord),
            to: Math.max(c.fromWord, c.toWord),
            reason: isText(c.reason) ? c.reason : '',
            note: isText(c.note) && c.note !== '' ? c.note : null,
          },
        ]
      : [],
  );
}

/** The reasons the screens name; anything else is "other". */
export const REASONS = ['silence', 'filler', 'retake', 'offtopic', 'other'] as const;
export type Reason = (typeof REASONS)[number];

export function reasonOf(cut: Cut): Reason {
  return (REASONS as readonly string[]).includes(cut.reason) ? (cut.reason as Reason) : 'other';
}

export function reasonName(reason: Reason): string {
  return text(`autoedit.reason.${reason}`);
}

/** Removed seconds: per cut from its lower word's start to its higher word's end, in total and per reason. */
export function removedTime(
  words: readonly Word[],
  cuts: readonly Cut[],
): {
  total: number;
  byReason: Map<Reason, { count: number; seconds: number }>;
} {
  const byIndex = new Map(words.map((w) => [w.i, w]));
  const byReason = new Map<Reason, { count: number; seconds: number }>();
  let total = 0;
  for (const cut of cuts) {
    const first = byIndex.get(cut.from);
    const last = byIndex.get(cut.to);
    const seconds = first && last ? Math.max(0, last.end - first.start) : 0;
    total += seconds;
    const reason = reasonOf(cut);
    const entry = byReason.get(reason) ?? { count: 0, seconds: 0 };
    byReason.set(reason, { count: entry.count + 1, seconds: entry.seconds + seconds });
  }
  return { total, byReason };
}

/** A run of consecutive words with the same cut, or with none. */
export interface Run {
  cut: Cut | null;
  words: Word[];
}

/** A paragraph of the transcript view. */
export interface Paragraph {
  start: number;
  runs: Run[];
}

/** A gap since the last word's end longer than this starts a new paragraph. */
export const PARAGRAPH_GAP_SEC = 1.2;
/** A paragraph with more words than this ends at its next sentence end. */
export const PARAGRAPH_WORDS = 45;

/** The cut each word index belongs to; a later cut over the same index wins. */
export function cutByIndex(cuts: readonly Cut[]): Map<number, Cut> {
  const owner = new Map<number, Cut>();
  for (const cut of cuts) for (let i = cut.from; i <= cut.to; i += 1) owner.set(i, cut);
  return owner;
}

/** The transcript in paragraphs and runs. */
export function paragraphs(words: readonly Word[], cuts: readonly Cut[]): Paragraph[] {
  const owner = cutByIndex(cuts);
  const out: Paragraph[] = [];
  let current: Paragraph | null = null;
  let spoken = 0;
  let lastText = '';
  let lastEnd: number | null = null;
  for (const word of words) {
    const cut = owner.get(word.i) ?? null;
    if (word.kind === 'spacing' && cut === null) {
      lastEnd = word.end;
      continue;
    }
    // Times are compared in milliseconds, so that a gap of exactly 1.2 s is not longer by a rounding error.
    const gap = lastEnd === null ? 0 : Math.round((word.start - lastEnd) * 1000) / 1000;
    const sentenceEnd = /[.!?…]$/.test(lastText.trim());
    if (!current || gap > PARAGRAPH_GAP_SEC || (spoken > PARAGRAPH_WORDS && sentenceEnd)) {
      current = { start: word.start, runs: [] };
      out.push(current);
      spoken = 0;
      lastText = '';
    }
    const run = current.runs[current.runs.length - 1];
    if (run && run.cut === cut) run.words.push(word);
    else current.runs.push({ cut, words: [word] });
    if (word.kind !== 'spacing') {
      spoken += 1;
      lastText = word.text;
    }
    lastEnd = word.end;
  }
  return out;
}

/** The paragraphs with only the kept runs; paragraphs left empty are gone. */
export function onlyKept(list: readonly Paragraph[]): Paragraph[] {
  return list
    .map((p) => ({ ...p, runs: p.runs.filter((r) => r.cut === null) }))
    .filter((p) => p.runs.length > 0);
}

/** The step a re-edit runs from: clean audio changed, else the language, else the plan. */
export function reeditStartStep(
  before: JsonObject,
  after: JsonObject,
): 'clean_audio' | 'transcribe' | 'plan' {
  if ((before.cleanAudio ?? true) !== (after.cleanAudio ?? true)) return 'clean_audio';
  if ((before.language ?? null) !== (after.language ?? null)) return 'transcribe';
  return 'plan';
}

/** The name of the style the plan chose, and whether it was picked automatically. */
export function chosenStyle(
  edit: JsonObject,
  styles: readonly StyleEntry[],
): { name: string | null; automatic: boolean; reasons: string[]; notes: string[] } {
  const plan = objectAt(edit, 'plan');
  const style = plan ? objectAt(plan, 'style') : null;
  const id = style && isText(style.id) ? style.id : null;
  const listed = id && id !== 'auto' ? styles.find((s) => s.id === id)?.name : undefined;
  const own = style && isText(style.name) && style.name !== '' ? style.name : undefined;
  const name = listed ?? own ?? (id && id !== 'auto' ? id : null);
  const options = objectAt(edit, 'options');
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter(isText) : []);
  return {
    name,
    automatic: name !== null && (options?.style ?? 'auto') === 'auto',
    reasons: texts(style?.reasons),
    notes: texts(plan?.notes),
  };
}

/** The header's line: file name, range or length, aspect and the options summary. */
export function headerLine(edit: JsonObject, styles: readonly StyleEntry[]): string {
  const source = objectAt(edit, 'source');
  const path = source && isText(source.path) ? source.path : '';
  const duration = source && isNumber(source.duration) ? source.duration : null;
  const range = readRange(edit.range, duration);
  const options = normalizedOptions(objectAt(edit, 'options') ?? {});
  return [
    fileNameOf(path),
    range ? `${durationText(range.start)}–${durationText(range.end)}` : durationText(duration),
    aspectLabel(options.aspect),
    optionsSummary(options, styles),
  ].join(' · ');
}
