// What each production cost: the estimate made before it started (kept in local storage by the
// wizard), the cost measured from its run, the credits the cloud charged for it, and for the
// production an AI edit made, what that edit recorded as charged.
import { create } from 'zustand';
import {
  autoeditList,
  getUsageByProduction,
  listProductionCosts,
  type JobCost,
  type JsonObject,
} from '../commands';
import { formatMoney, formatMoneyRange } from '../texts';
import { readText, writeText } from './storage';

/** The local-storage key of the wizard's estimates: production id → [low, high] dollars. */
export const VIDEO_ESTIMATES_KEY = 'qb.videoEstimates';

export type CostSource = 'estimate' | 'measured' | 'charged';

/** The cost of one production. */
export interface ProductionCost {
  usd: number;
  high: number | null;
  source: CostSource;
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The stored estimates; entries that are not two numbers are skipped. */
export function readVideoEstimates(): Record<string, [number, number]> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readText(VIDEO_ESTIMATES_KEY) ?? '{}');
  } catch {
    return {};
  }
  const out: Record<string, [number, number]> = {};
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  for (const [id, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (Array.isArray(value) && value.length === 2 && finite(value[0]) && finite(value[1]))
      out[id] = [value[0], value[1]];
  }
  return out;
}

/** Keeps the estimate of a new production; a write that fails is ignored. */
export function storeVideoEstimate(id: string, low: number, high: number): void {
  const all = readVideoEstimates();
  all[id] = [low, high];
  writeText(VIDEO_ESTIMATES_KEY, JSON.stringify(all));
}

/**
 * The cost map: estimates first, then measured costs, then charged credits, a later source
 * replacing an earlier one for the same production. An AI edit's calls reach the cloud under
 * no production, so what the edit recorded is added to the production it made: its card, its
 * Export and the spent total then show the cost its own page shows.
 */
export function buildCostMap(input: {
  estimates: Record<string, [number, number]>;
  costs: readonly JobCost[] | null;
  usage: readonly JsonObject[] | null;
  creditUsd: number | null;
  /** AI edits as listed: `productionId`, the production each made, and its `costUsd`. */
  edits?: readonly JsonObject[] | null;
}): Record<string, ProductionCost> {
  const map: Record<string, ProductionCost> = {};
  for (const [id, [low, high]] of Object.entries(input.estimates))
    map[id] = { usd: low, high, source: 'estimate' };
  for (const row of input.costs ?? []) {
    if (!row || typeof row.productionId !== 'string') continue;
    if (row.measured || (finite(row.voiceUsd) && row.voiceUsd > 0))
      map[row.productionId] = {
        usd: finite(row.usd) ? row.usd : 0,
        high: null,
        source: 'measured',
      };
  }
  if (input.creditUsd !== null) {
    for (const item of input.usage ?? []) {
      const id = item?.productionId;
      const credits = item?.credits;
      if (typeof id === 'string' && finite(credits) && credits > 0)
        map[id] = { usd: credits * input.creditUsd, high: null, source: 'charged' };
    }
  }
  for (const edit of input.edits ?? []) {
    const id = edit?.productionId;
    const usd = edit?.costUsd;
    if (typeof id !== 'string' || !finite(usd) || usd <= 0) continue;
    const before = map[id]?.source === 'estimate' ? 0 : (map[id]?.usd ?? 0);
    // Signed in, the edit's cost is what the cloud charged; on the user's own keys it is measured.
    map[id] = {
      usd: Math.round((before + usd) * 10000) / 10000,
      high: null,
      source: input.creditUsd === null ? 'measured' : 'charged',
    };
  }
  return map;
}

/** "~$0.40–0.90" or "~$0.40" for an estimate, the precise amount otherwise, "–" without one. */
export function costText(cost: ProductionCost | null | undefined): string {
  if (!cost) return '–';
  if (cost.source === 'estimate') {
    if (cost.high !== null && cost.high !== cost.usd)
      return `~${formatMoneyRange(cost.usd, cost.high, { precise: true })}`;
    return `~${formatMoney(cost.usd, { precise: true })}`;
  }
  return formatMoney(cost.usd, { precise: true });
}

/** What the cost store calls; tests pass fakes. */
export interface CostDeps {
  listProductionCosts: () => Promise<JobCost[]>;
  getUsageByProduction: () => Promise<{ items: JsonObject[] }>;
  listEdits?: () => Promise<JsonObject[]>;
}

export interface CostState {
  costs: Record<string, ProductionCost>;
  /** Builds the map again; the charged credits are asked only with a credit value (cloud mode). */
  rebuild: (creditUsd: number | null) => Promise<void>;
}

export function createCostStore(
  deps: CostDeps = { listProductionCosts, getUsageByProduction, listEdits: autoeditList },
) {
  let round = 0;
  return create<CostState>((set) => ({
    costs: buildCostMap({
      estimates: readVideoEstimates(),
      costs: null,
      usage: null,
      creditUsd: null,
    }),
    rebuild: async (creditUsd) => {
      const mine = ++round;
      const [costs, usage, edits] = await Promise.all([
        deps.listProductionCosts().catch(() => null),
        creditUsd === null
          ? Promise.resolve(null)
          : deps.getUsageByProduction().then(
              (answer) => (Array.isArray(answer?.items) ? answer.items : null),
              () => null,
            ),
        (deps.listEdits?.() ?? Promise.resolve(null)).then(
          (list) => (Array.isArray(list) ? list : null),
          () => null,
        ),
      ]);
      if (mine !== round) return;
      set({
        costs: buildCostMap({ estimates: readVideoEstimates(), costs, usage, creditUsd, edits }),
      });
    },
  }));
}

/** The page's production cost map. */
export const useProductionCosts = createCostStore();
