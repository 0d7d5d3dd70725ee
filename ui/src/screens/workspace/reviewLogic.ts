// The review panel's rules: checks passed, the headline, findings and their scene names, the
// fix plan and its confirmation, the text-edit log and the adjustments in force.
import type { Job, JsonObject } from '../../commands';
import { isActiveJob } from '../../commands';

const obj = (v: unknown): JsonObject | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The checks a report ran and how many of them passed (no non-`info` issue of their code). */
export function checksPassed(qc: JsonObject | null): { passed: number; total: number } {
  const run = list(qc?.checksRun).filter((c): c is string => typeof c === 'string');
  const failing = new Set(
    list(qc?.issues)
      .map(obj)
      .filter((i): i is JsonObject => i !== null && i.severity !== 'info')
      .map((i) => str(i.code)),
  );
  return { passed: run.filter((c) => !failing.has(c)).length, total: run.length };
}

/** Whether one check run has a problem (a non-`info` issue of its code). */
export function checkFailed(qc: JsonObject | null, code: string): boolean {
  return list(qc?.issues)
    .map(obj)
    .some((i) => i !== null && i.severity !== 'info' && i.code === code);
}

/** One finding of a fix plan. */
export interface Finding {
  text: string;
  minor: boolean;
  serious: boolean;
  fix: string | null;
  tried: boolean;
  start: number | null;
  sceneId: string | null;
  sceneNo: number | null;
}

/** The plan's findings; null when `findings` is not a list (a plan of an older core). */
export function planFindings(plan: JsonObject | null): Finding[] | null {
  if (!plan || !Array.isArray(plan.findings)) return null;
  return plan.findings.map((raw) => {
    const f = obj(raw) ?? {};
    return {
      text: str(f.text),
      minor: f.minor === true,
      serious: f.serious === true,
      fix: typeof f.fix === 'string' && f.fix !== '' ? f.fix : null,
      tried: f.tried === true,
      start: num(f.start),
      sceneId: typeof f.sceneId === 'string' && f.sceneId !== '' ? f.sceneId : null,
      sceneNo: num(f.sceneNo),
    };
  });
}

/** One planned fix. */
export interface PlannedFix {
  sceneId: string | null;
  kind: string;
  text: string;
  start: number | null;
}

export function planFixes(plan: JsonObject | null): PlannedFix[] {
  return list(plan?.fixes).map((raw) => {
    const f = obj(raw) ?? {};
    return {
      sceneId: typeof f.sceneId === 'string' && f.sceneId !== '' ? f.sceneId : null,
      kind: str(f.kind),
      text: str(f.text),
      start: num(f.start),
    };
  });
}

/** The last fix of a plan, when there was one. */
export interface LastFix {
  reverted: boolean;
  fixed: number;
  planned: number;
  newScore: number | null;
  prevScore: number | null;
  at: string | null;
  notFixed: string[];
}

export function lastFixOf(plan: JsonObject | null): LastFix | null {
  const f = obj(plan?.lastFix);
  if (!f) return null;
  return {
    reverted: f.reverted === true,
    fixed: num(f.fixed) ?? 0,
    planned: num(f.planned) ?? 0,
    newScore: num(f.newScore),
    prevScore: num(f.prevScore),
    at: typeof f.at === 'string' ? f.at : null,
    notFixed: list(f.notFixed).filter((t): t is string => typeof t === 'string'),
  };
}

export type Headline =
  | { kind: 'checking' }
  | { kind: 'outdated' }
  | { kind: 'kept' }
  | { kind: 'good' }
  | { kind: 'toFix'; count: number };

/** The review's headline while no plan, for an outdated plan, or from its serious findings. */
export function reviewHeadline(plan: JsonObject | null): Headline {
  if (!plan) return { kind: 'checking' };
  const findings = planFindings(plan);
  if (findings === null) return { kind: 'outdated' };
  if (lastFixOf(plan)?.reverted) return { kind: 'kept' };
  const count = findings.filter((f) => !f.minor).length;
  return count === 0 ? { kind: 'good' } : { kind: 'toFix', count };
}

/** The tone of the review score's badge. */
export function scoreTone(score: number): 'ok' | 'warn' | 'danger' {
  return score >= 8 ? 'ok' : score >= 6 ? 'warn' : 'danger';
}

function escapeRegex(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Every scene id of the storyboard that stands in `value` as a whole word, replaced by
 * "scene {n}" with the scene's number. Longer ids go first so that one id inside another
 * is never half replaced.
 */
export function nameScenes(value: string, sceneIds: readonly string[]): string {
  const ids = sceneIds
    .map((id, i) => ({ id, n: i + 1 }))
    .filter((s) => s.id !== '')
    .sort((a, b) => b.id.length - a.id.length);
  if (ids.length === 0) return value;
  const numbers = new Map(ids.map((s) => [s.id, s.n]));
  const pattern = new RegExp(
    `(?<![\\p{L}\\p{N}_-])(${ids.map((s) => escapeRegex(s.id)).join('|')})(?![\\p{L}\\p{N}_-])`,
    'gu',
  );
  return value.replace(pattern, (id) => `scene ${numbers.get(id) ?? id}`);
}

/** Whether a text holds something other than blanks. */
export const isBlank = (value: string) => value.trim() === '';

/** A plan with no fixes, no review and a blank instruction: nothing to run. */
export function planIsEmpty(plan: JsonObject, instruction: string): boolean {
  return planFixes(plan).length === 0 && plan.needsReview !== true && isBlank(instruction);
}

/** The instruction as the confirmation quotes it: 140 characters, then "…". */
export function quotedInstruction(instruction: string): string {
  const chars = Array.from(instruction.trim());
  return chars.length > 140 ? `${chars.slice(0, 140).join('')}…` : chars.join('');
}

/** The numbered steps of the fix confirmation, as dictionary keys with their parameters. */
export function confirmationSteps(
  plan: JsonObject,
  instruction: string,
): { key: string; params?: Record<string, string> }[] {
  const steps: { key: string; params?: Record<string, string> }[] = [];
  if (plan.needsReview === true) steps.push({ key: 'creatorWorkspace.review.needsReview' });
  for (const fix of planFixes(plan))
    steps.push({ key: 'creatorWorkspace.review.step.fix', params: { text: fix.text } });
  if (!isBlank(instruction))
    steps.push({
      key: 'creatorWorkspace.review.step.instruction',
      params: { text: quotedInstruction(instruction) },
    });
  steps.push({ key: 'creatorWorkspace.review.step.render' });
  steps.push({
    key:
      plan.canReview === true
        ? 'creatorWorkspace.review.step.checkReview'
        : 'creatorWorkspace.review.step.checkOnly',
  });
  return steps;
}

/** The line of the plan when it lists no fix (null when it does). */
export function emptyPlanLine(plan: JsonObject): string | null {
  if (planFixes(plan).length > 0 || plan.needsReview === true) return null;
  const findings = planFindings(plan) ?? [];
  if (findings.length === 0) return 'creatorWorkspace.review.plan.nothing';
  if (plan.canReview === true) return 'creatorWorkspace.review.plan.noneFixable';
  return 'creatorWorkspace.review.plan.noReview';
}

/** How many findings the plan cannot fix, shown when it has fixes. */
export function unfixableCount(plan: JsonObject): number {
  if (planFixes(plan).length === 0) return 0;
  return (planFindings(plan) ?? []).filter((f) => !f.minor && f.fix === null).length;
}

// --- The text-edit log ---

export type EditState = 'running' | 'fetching' | 'done' | 'failed';

/** The outcome of one text edit. */
export interface EditOutcome {
  applied: string[];
  rejected: string[];
}

export interface EditEntry {
  n: number;
  sentAt: string;
  instruction: string;
  jobId: string;
  state: EditState;
  result: EditOutcome | null;
  error: string | null;
}

/** An edit result: an object with `applied` and `rejected` lists, else null. */
export function readEditResult(value: unknown): EditOutcome | null {
  const o = obj(value);
  if (!o || !Array.isArray(o.applied) || !Array.isArray(o.rejected)) return null;
  const texts = (l: unknown[]) => l.filter((t): t is string => typeof t === 'string');
  return { applied: texts(o.applied), rejected: texts(o.rejected) };
}

/**
 * The log after the jobs store changed: a running entry whose job failed or was cancelled
 * fails with the job's error; a completed one moves to `fetching`. Answers the new log (the
 * same array when nothing moved) and the entries that now have their result to fetch.
 */
export function followEdits(
  entries: readonly EditEntry[],
  jobs: Readonly<Record<string, Job>>,
): { entries: readonly EditEntry[]; fetch: EditEntry[] } {
  const fetch: EditEntry[] = [];
  let changed = false;
  const next = entries.map((entry) => {
    if (entry.state !== 'running') return entry;
    const job = jobs[entry.jobId];
    if (!job || isActiveJob(job)) return entry;
    changed = true;
    if (job.status === 'completed') {
      const moved = { ...entry, state: 'fetching' as const };
      fetch.push(moved);
      return moved;
    }
    const fallback = job.status === 'cancelled' ? 'The task was cancelled.' : 'The task failed.';
    return { ...entry, state: 'failed' as const, error: job.error || fallback };
  });
  return { entries: changed ? next : entries, fetch };
}

/** Whether an entry blocks sending the next edit. */
export const editInFlight = (entries: readonly EditEntry[]) =>
  entries.some((e) => e.state === 'running' || e.state === 'fetching');

// --- Adjustments in force ---

const GRADE_NAMES: Record<string, string> = {
  brightness: 'Brightness',
  contrast: 'Contrast',
  saturation: 'Saturation',
  temperature: 'Temperature',
  vignette: 'Vignette',
  grain: 'Grain',
};

/** The rows of "Active adjustments" from a production's `overrides`. */
export function adjustmentRows(overrides: unknown): { label: string; value: string }[] {
  const o = obj(overrides);
  if (!o) return [];
  const rows: { label: string; value: string }[] = [];
  for (const [key, value] of Object.entries(obj(o.caption) ?? {}))
    rows.push({
      label: `Captions · ${key}`,
      value: typeof value === 'string' ? value : JSON.stringify(value),
    });
  for (const [key, value] of Object.entries(obj(o.grade) ?? {})) {
    if (typeof value !== 'number' || !Number.isFinite(value)) continue;
    rows.push({ label: `Color · ${GRADE_NAMES[key] ?? key}`, value: value.toFixed(2) });
  }
  const music = num(o.musicDb);
  if (music !== null && music !== 0)
    rows.push({ label: 'Music', value: `${music > 0 ? '+' : ''}${music} dB` });
  const pacing = num(o.pacing);
  if (pacing !== null && pacing !== 0 && pacing !== 1)
    rows.push({ label: 'Pause pacing', value: `×${pacing}` });
  return rows;
}
