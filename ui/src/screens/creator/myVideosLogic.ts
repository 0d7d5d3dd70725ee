// The rules of My videos that need no page: order, filters and their counts, live updates and
// the money spent.
import type { ProductionSummary } from '../../commands';
import type { ProductionCost } from '../../stores';

export const FILTERS = ['all', 'ready', 'attention', 'running', 'draft'] as const;
export type Filter = (typeof FILTERS)[number];

const WORKING_JOB = ['preparing', 'running', 'paused'];

/**
 * Where a production stands, from its list row: its status, and the job that works on it or
 * waits for a worker (`jobStatus`). A production's own status turns "running" only once a
 * worker has taken its run, and an AI edit's production never does, so the job is what tells
 * that work is under way.
 */
export type Activity = 'queued' | 'working' | null;

export function activityOf(row: ProductionSummary): Activity {
  if (row.jobStatus === 'queued' && row.status !== 'running') return 'queued';
  if (row.status === 'running' || WORKING_JOB.includes(String(row.jobStatus))) return 'working';
  return null;
}

/** The filter a row belongs to, besides "all": anything unknown counts as a draft. */
export function filterOf(row: ProductionSummary): Exclude<Filter, 'all'> {
  if (activityOf(row) !== null) return 'running';
  if (row.status === 'ready') return 'ready';
  if (row.status === 'needs_attention') return 'attention';
  return 'draft';
}

/**
 * Whether the newest final render came after the review that describes the video: the
 * production reads "Draft" then, though a finished video exists and only its check is behind.
 */
export function hasUnreviewedFinal(row: ProductionSummary): boolean {
  return (
    row.status === 'draft' &&
    typeof row.finalAt === 'string' &&
    row.finalAt !== '' &&
    (row.reviewStatus === 'stale' || row.reviewStatus === 'pending')
  );
}

/** How many productions each filter holds. */
export function filterCounts(list: readonly ProductionSummary[]): Record<Filter, number> {
  const counts: Record<Filter, number> = {
    all: list.length,
    ready: 0,
    attention: 0,
    running: 0,
    draft: 0,
  };
  for (const p of list) counts[filterOf(p)] += 1;
  return counts;
}

/** The productions a filter shows. */
export function applyFilter(
  list: readonly ProductionSummary[],
  filter: Filter,
): ProductionSummary[] {
  return filter === 'all' ? [...list] : list.filter((p) => filterOf(p) === filter);
}

/**
 * A text that changes whenever a job starts waiting, takes a worker or ends: the list rows
 * carry the job state of their production, so the list is read again when this changes.
 */
export function activeJobsKey(jobs: Record<string, { id: string; status: string }>): string {
  return Object.values(jobs)
    .filter((job) => job.status === 'queued' || WORKING_JOB.includes(job.status))
    .map((job) => `${job.id}:${job.status}`)
    .sort()
    .join(',');
}

/** Newest change first, compared as text (RFC 3339 times sort as text). */
export function sortByUpdated(list: readonly ProductionSummary[]): ProductionSummary[] {
  return [...list].sort((a, b) => {
    const x = String(a.updatedAt ?? '');
    const y = String(b.updatedAt ?? '');
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

/**
 * A "production://update" payload applied to the list: a known production takes the payload's
 * title, status and time and the list is sorted again; an unknown one asks for a reload.
 */
export function applyUpdate(
  list: readonly ProductionSummary[],
  payload: ProductionSummary,
): { list: ProductionSummary[]; reload: boolean } {
  const at = list.findIndex((p) => p.id === payload?.id);
  if (at < 0) return { list: [...list], reload: true };
  const next = [...list];
  const patch: ProductionSummary = {};
  for (const key of ['title', 'status', 'updatedAt'] as const)
    if (key in payload) patch[key] = payload[key];
  next[at] = { ...next[at], ...patch };
  return { list: sortByUpdated(next), reload: false };
}

/** The sum of the measured and charged costs of the listed productions, or null when none has one. */
export function spentSum(
  list: readonly ProductionSummary[],
  costs: Record<string, ProductionCost>,
): number | null {
  let sum = 0;
  let any = false;
  for (const p of list) {
    const cost = costs[String(p.id)];
    if (cost && cost.source !== 'estimate') {
      sum += cost.usd;
      any = true;
    }
  }
  return any ? sum : null;
}

/**
 * What the account spent besides the charges of the listed productions, in dollars: the
 * credits the wallet has consumed (and holds reserved for running work) at the credit value,
 * less the charged costs of the list. Voice samples, AI Cut, AI Clipper and deleted videos are
 * charged to the same wallet but are not cards here. Null outside cloud mode, without a wallet,
 * or when the rest is under half a cent.
 */
export function otherSpending(
  list: readonly ProductionSummary[],
  costs: Record<string, ProductionCost>,
  wallet: { lifetimeConsumed?: number | null; reserved?: number | null } | null,
  creditUsd: number | null,
): number | null {
  const consumed = wallet?.lifetimeConsumed;
  if (creditUsd === null || typeof consumed !== 'number' || !Number.isFinite(consumed)) return null;
  const reserved =
    typeof wallet?.reserved === 'number' && Number.isFinite(wallet.reserved) ? wallet.reserved : 0;
  let charged = 0;
  for (const p of list) {
    const cost = costs[String(p.id)];
    if (cost?.source === 'charged') charged += cost.usd;
  }
  const rest = (consumed + reserved) * creditUsd - charged;
  return rest >= 0.005 ? Math.round(rest * 1000) / 1000 : null;
}

/** The first seven words of a title, for the tile of a card without a thumbnail. */
export function titleWords(title: string): string {
  return title.trim().split(/\s+/).slice(0, 7).join(' ');
}
