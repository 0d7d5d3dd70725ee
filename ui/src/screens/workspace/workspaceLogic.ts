// The production workspace's rules without the screen: stage order and phases, the stage chosen
// at opening and while following a run, the remaining time, the cleaned stage summaries and
// which runs need the price confirmation.
import type { Job, JsonObject, Production } from '../../commands';
import { translateCoreText } from '../../errors';
import { text } from '../../texts';
import { isTier, type Tier } from '../creator/wizardLogic';
import { hasShots, sourceCounts, storyboardScenes } from './storyboardLogic';

/** Every production stage, in run order. */
export const STAGES = [
  'research',
  'script',
  'storyboard',
  'assets',
  'voice',
  'sound',
  'edit',
  'render',
  'review',
] as const;
export type StageName = (typeof STAGES)[number];

/** The rail's three groups. */
export const PHASES: readonly {
  id: 'write' | 'produce' | 'finish';
  stages: readonly StageName[];
}[] = [
  { id: 'write', stages: ['research', 'script', 'storyboard'] },
  { id: 'produce', stages: ['assets', 'voice', 'sound'] },
  { id: 'finish', stages: ['edit', 'render', 'review'] },
];

export type PanelId = 'research' | 'script' | 'storyboard' | 'voiceover' | 'review';

/** The main panel of a stage. */
export function panelOf(stage: string): PanelId {
  switch (stage) {
    case 'research':
      return 'research';
    case 'script':
      return 'script';
    case 'voice':
    case 'sound':
      return 'voiceover';
    case 'review':
      return 'review';
    default:
      return 'storyboard';
  }
}

/** Fractions of a whole run that each stage takes, for the remaining time. */
export const TIME_WEIGHTS: Readonly<Record<StageName, number>> = {
  research: 0.06,
  script: 0.08,
  storyboard: 0.1,
  assets: 0.17,
  voice: 0.06,
  sound: 0.04,
  edit: 0.06,
  render: 0.38,
  review: 0.05,
};

/** The weights the core spreads a run's progress over (they add up to 100). */
export const PROGRESS_WEIGHTS: Readonly<Record<StageName, number>> = {
  research: 4,
  script: 5,
  storyboard: 8,
  assets: 10,
  voice: 6,
  sound: 4,
  edit: 8,
  render: 45,
  review: 10,
};

/** One stage record of a production as the workspace reads it. */
export interface StageRecord {
  stage: string;
  status: string;
  summary: string | null;
  error: string | null;
  startedAt: string | null;
  finishedAt: string | null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** The production's stage records in their stored order; entries without a name are skipped. */
export function stageRecords(production: Production | null): StageRecord[] {
  const list = Array.isArray(production?.stages) ? (production.stages as unknown[]) : [];
  const out: StageRecord[] = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const raw = item as JsonObject;
    if (typeof raw.stage !== 'string') continue;
    out.push({
      stage: raw.stage,
      status: typeof raw.status === 'string' ? raw.status : 'pending',
      summary: textOrNull(raw.summary),
      error: textOrNull(raw.error),
      startedAt: textOrNull(raw.startedAt),
      finishedAt: textOrNull(raw.finishedAt),
    });
  }
  return out;
}

const finished = (status: string) => status === 'done' || status === 'skipped';

/** The stage selected at opening: failed, else running, else stale, else the first unfinished. */
export function initialStage(stages: readonly StageRecord[]): string {
  for (const status of ['failed', 'running', 'stale'])
    for (const s of stages) if (s.status === status) return s.stage;
  for (const s of stages) if (!finished(s.status)) return s.stage;
  return 'review';
}

/** The first stage that is neither done nor skipped, or null when every stage is. */
export function firstUnfinishedStage(stages: readonly StageRecord[]): string | null {
  return stages.find((s) => !finished(s.status))?.stage ?? null;
}

/** Whether every stage is done or skipped. */
export function allStagesFinished(stages: readonly StageRecord[]): boolean {
  return stages.length > 0 && stages.every((s) => finished(s.status));
}

/** The stage now running, or null. */
export function runningStage(stages: readonly StageRecord[]): string | null {
  return stages.find((s) => s.status === 'running')?.stage ?? null;
}

/** The stages from `from` to `until` (inclusive), in run order; the end when `until` is absent. */
export function stagesBetween(from: string, until?: string | null): StageName[] {
  const start = STAGES.indexOf(from as StageName);
  if (start < 0) return [];
  const end = until ? STAGES.indexOf(until as StageName) : STAGES.length - 1;
  return STAGES.slice(start, (end < 0 ? STAGES.length - 1 : end) + 1);
}

/** What following a run does when the stages change: the stage to select and the new mode. */
export function followStep(input: {
  previous: readonly StageRecord[];
  next: readonly StageRecord[];
  selected: string;
  following: boolean;
}): { selected: string; following: boolean } {
  const { previous, next } = input;
  const failedNow = next.find(
    (s) => s.status === 'failed' && previous.find((p) => p.stage === s.stage)?.status !== 'failed',
  );
  if (failedNow) return { selected: failedNow.stage, following: true };
  const runningBefore = runningStage(previous);
  const runningNow = runningStage(next);
  if (input.following && runningNow !== null && runningNow !== runningBefore)
    return { selected: runningNow, following: true };
  return { selected: input.selected, following: input.following };
}

function parseTime(value: string | null | undefined): number | null {
  if (!value) return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/**
 * The fraction done inside the running stage. The core spreads a run's progress over the run's
 * stages by their weights, so the share of the running stage comes from those weights; without
 * a progress the stage counts as 0.3 done.
 */
export function fractionInStage(
  stages: readonly StageRecord[],
  o: number,
  i: number,
  progress: number | null,
): number {
  if (progress === null || !Number.isFinite(progress)) return 0.3;
  const weight = (k: number) => PROGRESS_WEIGHTS[stages[k]?.stage as StageName] ?? 5;
  let total = 0;
  for (let k = o; k < stages.length; k++) total += weight(k);
  let before = 0;
  for (let k = o; k < i; k++) before += weight(k);
  const own = weight(i);
  if (total <= 0 || own <= 0) return 0.3;
  return Math.min(1, Math.max(0, (progress * total - before) / own));
}

/**
 * The seconds a stage is expected to take: its measured pace on this machine times the video's
 * asked length, else its built-in share of the estimate's high minutes, else null.
 */
export function expectedStageSeconds(
  stage: string,
  rates: Partial<Record<string, number>> | null | undefined,
  videoSec: number | null | undefined,
  estimateMinutesHigh: number | null,
): number | null {
  const rate = rates?.[stage];
  if (typeof rate === 'number' && Number.isFinite(rate) && rate >= 0 && videoSec && videoSec > 0)
    return rate * videoSec;
  const high = estimateMinutesHigh;
  if (high === null || !Number.isFinite(high) || high <= 0) return null;
  return high * 60 * (TIME_WEIGHTS[stage as StageName] ?? 0);
}

/** The remaining time of a run, in seconds, or null when nothing can be said. */
export function remainingSeconds(input: {
  stages: readonly StageRecord[];
  job: Pick<Job, 'progress' | 'startedAt' | 'createdAt'> | null;
  nowMs: number;
  /** The high minutes of the local estimate of the whole video. */
  estimateMinutesHigh: number | null;
  /** The steps' measured paces on this machine, seconds per second of video. */
  stepRates?: Partial<Record<string, number>> | null;
  /** The length of video asked for, in seconds. */
  videoSec?: number | null;
}): number | null {
  const { stages, job, nowMs } = input;
  const i = stages.findIndex((s) => s.status === 'running');
  if (i < 0 || !job) return null;
  const jobStart = parseTime(job.startedAt ?? job.createdAt);
  if (jobStart === null) return null;
  let o = i;
  while (o > 0) {
    const prev = stages[o - 1]!;
    const end = parseTime(prev.finishedAt);
    if (prev.status === 'done' && end !== null && end >= jobStart - 5000) o--;
    else break;
  }
  const weight = (k: number) => TIME_WEIGHTS[stages[k]?.stage as StageName] ?? 0;
  let W = 0;
  for (let k = o; k < stages.length; k++) W += weight(k);
  if (W === 0) W = 1;
  let C = 0;
  for (let k = o; k < i; k++) C += weight(k);
  const fraction = fractionInStage(stages, o, i, job.progress);
  // With paces measured on this machine, the run's steps are expected to take what they took
  // here before (a step never measured its built-in share): the running one what is left of it.
  const measured = STAGES.some((s) => typeof input.stepRates?.[s] === 'number');
  if (measured) {
    const expected = (k: number) =>
      expectedStageSeconds(
        stages[k]!.stage,
        input.stepRates,
        input.videoSec,
        input.estimateMinutesHigh,
      );
    let left = 0;
    let known = true;
    for (let k = i; k < stages.length; k++) {
      const seconds = expected(k);
      if (seconds === null) known = false;
      else left += k === i ? seconds * (1 - fraction) : seconds;
    }
    if (known) return Math.max(0, left);
  }
  const done = Math.min(0.99, (C + weight(i) * fraction) / W);
  const elapsed = Math.max(0, (nowMs - jobStart) / 1000);
  const byPace = done > 0.15 ? elapsed / done : null;
  const high = input.estimateMinutesHigh;
  const byEstimate = high !== null && Number.isFinite(high) && high > 0 ? high * 60 * W : null;
  const total =
    byPace !== null && byEstimate !== null
      ? 0.7 * byPace + 0.3 * byEstimate
      : (byPace ?? byEstimate);
  if (total === null) return null;
  return Math.max(0, total - elapsed);
}

/** The seconds over which the shown finish follows a new estimate about two thirds of the way. */
export const FINISH_SMOOTHING_SEC = 60;

/** When a run is expected to end, as the page shows it, for one job. */
export interface ShownFinish {
  jobId: string;
  /** The expected end, in milliseconds since 1970. */
  endMs: number;
  /** When it was last brought up to date. */
  atMs: number;
}

/**
 * The expected end after a new estimate of the remaining seconds: a new job's estimate as it
 * is, later ones followed smoothly, so that a stage that runs faster or slower than the last
 * moves the figure over a minute or so instead of making it jump back and forth.
 */
export function smoothFinish(
  previous: ShownFinish | null,
  jobId: string,
  remaining: number | null,
  nowMs: number,
): ShownFinish | null {
  if (remaining === null) return null;
  const raw = nowMs + remaining * 1000;
  if (!previous || previous.jobId !== jobId) return { jobId, endMs: raw, atMs: nowMs };
  const dt = Math.max(0, nowMs - previous.atMs) / 1000;
  const k = 1 - Math.exp(-dt / FINISH_SMOOTHING_SEC);
  return { jobId, endMs: previous.endMs + k * (raw - previous.endMs), atMs: nowMs };
}

/** "about 3 minutes left", "about a minute left" or "almost there". */
export function remainingText(seconds: number): string {
  if (seconds <= 45) return text('creatorWorkspace.progress.almostThere');
  const minutes = seconds / 60;
  if (minutes <= 1.5) return text('creatorWorkspace.progress.aboutMinute');
  return text('creatorWorkspace.progress.aboutMinutes', { count: Math.round(minutes) });
}

/** "3 min 05 s", or "42 s" under a minute. */
export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const m = Math.floor(whole / 60);
  const s = whole % 60;
  if (m === 0) return `${s} s`;
  return `${m} min ${String(s).padStart(2, '0')} s`;
}

/** Seconds from a stage's start to its finish, or to now while it has none. */
export function stageDurationSeconds(stage: StageRecord, nowMs: number): number | null {
  const start = parseTime(stage.startedAt);
  if (start === null) return null;
  // A stage that was stopped goes back to pending with the start of the run that stopped: it
  // has no length of its own, and counting on to now would have it grow while nothing runs.
  if (stage.status === 'pending') return null;
  const end = parseTime(stage.finishedAt) ?? (stage.status === 'running' ? nowMs : null);
  return end === null ? null : Math.max(0, (end - start) / 1000);
}

/** A pending stage that a stopped run had started: it starts over on the next run. */
export function wasStopped(stage: StageRecord): boolean {
  return stage.status === 'pending' && parseTime(stage.startedAt) !== null;
}

/**
 * The job of a production's run while it waits for a worker: the job its record names, else
 * the one this page started for it. The record names the job from the moment it is queued; a
 * worker that takes it turns the production "running", after which it no longer waits.
 */
export function waitingJobOf<J extends { id: string; status: string }>(
  production: { status?: unknown; jobId?: unknown },
  jobs: Record<string, J>,
  startedId: string | undefined,
): J | null {
  if (production.status === 'running') return null;
  for (const id of [production.jobId, startedId]) {
    const job = typeof id === 'string' ? jobs[id] : undefined;
    if (job?.status === 'queued') return job;
  }
  return null;
}

/**
 * Whether a production that reads "draft" holds a final render made after its review: a
 * timeline change makes the finished video a draft again, and Render final then makes a new
 * final without a review of its own. The time of that final, or null.
 */
export function unreviewedFinalAt(production: {
  status?: unknown;
  renders?: unknown;
  stages?: unknown;
}): string | null {
  if (production.status !== 'draft' || !Array.isArray(production.renders)) return null;
  const review = Array.isArray(production.stages)
    ? (production.stages as { stage?: unknown; status?: unknown }[]).find(
        (s) => s?.stage === 'review',
      )
    : undefined;
  if (review?.status !== 'stale' && review?.status !== 'pending') return null;
  for (let i = production.renders.length - 1; i >= 0; i -= 1) {
    const render = production.renders[i] as { kind?: unknown; createdAt?: unknown } | null;
    if (render?.kind === 'final')
      return typeof render.createdAt === 'string' ? render.createdAt : '';
  }
  return null;
}

const CZECH_DIACRITICS = /[áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ]/;
const VOICE_SUMMARY =
  /^\s*[^\s:]+(?::[^\s:]+)*:\s*(\d+(?:[.,]\d+)?)\s*s\s*\(\s*(\d+)\s*(?:new|nově)\s*,\s*(\d+)\s*(?:from cache|z mezipaměti)\s*\)\s*$/;

/** Drops every comma-separated item that begins with "0 ", inside brackets and outside. */
function dropZeroItems(value: string): string {
  const clean = (part: string) =>
    part
      .split(',')
      .filter((item) => !/^\s*0 /.test(item))
      .join(',');
  let out = value.replace(/\(([^()]*)\)/g, (_whole, inner: string) => {
    const kept = clean(inner).trim();
    return kept === '' ? '' : `(${kept.replace(/^,\s*/, '')})`;
  });
  out = clean(out);
  return out.replace(/^\s*,\s*/, '');
}

/** A stage summary as the workspace shows it; empty when nothing readable is left. */
export function cleanSummary(stage: string, summary: string | null | undefined): string {
  if (!summary) return '';
  if (stage === 'voice') {
    const m = VOICE_SUMMARY.exec(summary);
    if (m) {
      const count = Number(m[2]) + Number(m[3]);
      const sec = m[1]!.replace(',', '.');
      return text('creatorWorkspace.summary.voice', { sec, count });
    }
  }
  let out = summary;
  out = out.replace(/\s*·\s*(?:[A-Za-z0-9][\w.-]*\s+)?web_search\b/g, '');
  out = out.replace(/\b(?:h264_|hevc_|av1_)\w*/g, '');
  out = out.replace(/\blibx26[45]\b/g, '');
  out = out.replace(/\s*·\s*styl film35/g, '');
  out = out.replace(/,?\s*\d+\s+SFX v knihovně\s*,\s*\d+\s+požadováno storyboardem\s*$/, '');
  out = dropZeroItems(out);
  out = out.replace(/\(\s*\)/g, '');
  out = out
    .replace(/\s+/g, ' ')
    .replace(/\s+([,.)])/g, '$1')
    .replace(/\(\s+/g, '(')
    .trim();
  out = out
    .replace(/,\s*,/g, ',')
    .replace(/,\s*\)/g, ')')
    .replace(/\(\s*,\s*/g, '(');
  out = out
    .replace(/(?:\s*[·,])+\s*$/, '')
    .replace(/^\s*[·,]\s*/, '')
    .trim();
  out = translateCoreText(out);
  if (CZECH_DIACRITICS.test(out)) return '';
  return out;
}

/**
 * A stage's summary as the workspace shows it. The storyboard stage's own summary counts what
 * the plan asked for; once scenes have shots, the storyboard is summed up from the sources the
 * scenes actually have, so that it says what each scene's source panel says.
 */
export function stageSummary(
  stage: string,
  summary: string | null | undefined,
  production: Production | null,
): string {
  if (stage === 'storyboard' && production) {
    const scenes = storyboardScenes(production);
    if (scenes && hasShots(scenes))
      return [
        text('creatorWorkspace.sb.sceneCount', { count: scenes.length }),
        ...sourceCounts(scenes).map(([source, count]) =>
          text(`creatorWorkspace.sb.sources.${source}`, { count }),
        ),
      ].join(' · ');
  }
  return cleanSummary(stage, summary);
}

/** The production's tier, "balanced" when unset. */
export function productionTier(production: Production | null): Tier {
  const settings = (production?.settings ?? {}) as JsonObject;
  return isTier(settings.quality) ? settings.quality : 'balanced';
}

/** Whether a run of these stages starts without the price dialog. */
export function runStartsAtOnce(stages: readonly string[], devMode: boolean): boolean {
  if (devMode) return true;
  return stages.every((s) => s === 'edit' || s === 'render');
}

/** The words that mark a failed estimate as a network failure. */
const NETWORK_WORDS = [
  'network',
  'connect',
  'offline',
  'timeout',
  'time out',
  'timed out',
  'dns',
  'unreachable',
  'spojen',
  'připojen',
  'nedostupn',
];

/** Whether an estimate failure reads as a network failure. */
export function isNetworkError(error: string): boolean {
  const lower = error.toLowerCase();
  return NETWORK_WORDS.some((word) => lower.includes(word));
}

/** The credits a run needs: the expected credits when the price is fixed, else the maximum. */
export function neededCredits(estimate: {
  fixed?: boolean | null;
  credits?: { min?: number; expected?: number; max?: number } | null;
}): number | null {
  const value = estimate.fixed ? estimate.credits?.expected : estimate.credits?.max;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** "m:ss" of whole seconds. */
export function mmss(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '–';
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
