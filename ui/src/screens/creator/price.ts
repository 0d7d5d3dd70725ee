// The price of a video not yet made: the body of the cloud's estimate, how the cloud and the
// local answers make one price, and the money and time texts.
import type { CostEstimate, JsonObject } from '../../commands';
import { formatExpectedMoney, formatMinutesRange, formatMoney, hasText, text } from '../../texts';
import type { Tier } from './wizardLogic';

/** The production stage that each step of the cloud's estimate belongs to. */
export const ESTIMATE_STEP_STAGE: Readonly<Record<string, string>> = {
  research: 'research',
  script: 'script',
  storyboard: 'storyboard',
  visuals: 'assets',
  aiImages: 'assets',
  aiVideo: 'assets',
  voice: 'voice',
  music: 'sound',
  review: 'review',
};

/**
 * The cloud's estimate request for the price input at one tier, optionally for some stages. It
 * carries the video type, look and style, which decide how the pictures are made and so most of
 * the price.
 */
export function cloudEstimateBody(
  input: JsonObject,
  tier: Tier,
  stages?: readonly string[] | null,
): JsonObject {
  const duration = typeof input.durationSec === 'number' ? input.durationSec : 45;
  const language =
    typeof input.language === 'string' && input.language !== '' ? input.language : 'en-US';
  const research =
    typeof input.researchDepth === 'string' && input.researchDepth !== ''
      ? input.researchDepth
      : 'quick';
  const body: JsonObject = {
    kind: 'short',
    durationSec: duration,
    quality: tier,
    language,
    options: { research, voice: input.voiceId !== 'none' },
  };
  for (const key of ['videoType', 'visualMode', 'styleId'] as const) {
    const value = input[key];
    if (typeof value === 'string' && value !== '') body[key] = value;
  }
  if (stages) {
    body.stages = Object.entries(ESTIMATE_STEP_STAGE)
      .filter(([, stage]) => stages.includes(stage))
      .map(([step]) => step);
  }
  return body;
}

/** The cloud's answer, as far as the price reads it. */
export interface CloudEstimate {
  credits?: { min?: number; expected?: number; max?: number } | null;
  fixed?: boolean | null;
  breakdown?: { step?: string; credits?: number }[] | null;
}

/** One line of what makes up a price. */
export interface PriceLine {
  label: string;
  usd: number;
}

/** The price of one tier. */
export interface TierPrice {
  usdLow: number;
  /** What the video is expected to cost, inside the range. */
  usdExpected: number;
  usdHigh: number;
  minutesLow: number;
  minutesHigh: number;
  lines: PriceLine[];
  source: 'cloud' | 'local';
  credits: { min: number; max: number } | null;
}

function num(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function within(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** A step's label: its dictionary text under `app.step.`, else the step name itself. */
export function stepLabel(step: string): string {
  const key = `app.step.${step}`;
  return hasText(key) ? text(key) : step;
}

/**
 * One price from the answers: in cloud mode the cloud's credits at the credit value (the
 * expected credits as the high end when the price is fixed) with the local times; otherwise
 * the local estimate; otherwise none.
 */
export function composePrice(input: {
  cloudMode: boolean;
  cloud: CloudEstimate | null;
  local: CostEstimate | null;
  creditUsd: number;
}): TierPrice | null {
  const { cloudMode, cloud, local, creditUsd } = input;
  if (cloudMode && cloud) {
    const min = num(cloud.credits?.min) ?? 0;
    const max = num(cloud.fixed ? cloud.credits?.expected : cloud.credits?.max) ?? min;
    const expected = within(num(cloud.credits?.expected) ?? (min + max) / 2, min, max);
    return {
      usdLow: min * creditUsd,
      usdExpected: expected * creditUsd,
      usdHigh: max * creditUsd,
      minutesLow: num(local?.minutesLow) ?? 0,
      minutesHigh: num(local?.minutesHigh) ?? 0,
      lines: (cloud.breakdown ?? []).map((line) => ({
        label: stepLabel(String(line.step ?? '')),
        usd: (num(line.credits) ?? 0) * creditUsd,
      })),
      source: 'cloud',
      credits: { min, max },
    };
  }
  if (local) {
    const low = num(local.usdLow) ?? 0;
    const high = num(local.usdHigh) ?? low;
    // Each line of the local estimate is the middle of its step's range, so their sum is the
    // figure to expect.
    const lines = local.breakdown ?? [];
    const middle = lines.length
      ? lines.reduce((sum, line) => sum + (num(line.usd) ?? 0), 0)
      : (low + high) / 2;
    return {
      usdLow: low,
      usdExpected: within(middle, low, high),
      usdHigh: high,
      minutesLow: num(local.minutesLow) ?? 0,
      minutesHigh: num(local.minutesHigh) ?? 0,
      lines: (local.breakdown ?? []).map((line) => ({
        label: String(line.label),
        usd: num(line.usd) ?? 0,
      })),
      source: 'local',
      credits: null,
    };
  }
  return null;
}

/** "≈ $0.62 ($0.42–0.97)": the expected figure first, or "≈ $0.42" when all three look alike. */
export function priceText(price: Pick<TierPrice, 'usdLow' | 'usdExpected' | 'usdHigh'>): string {
  return `≈ ${formatExpectedMoney(price.usdExpected, price.usdLow, price.usdHigh, { precise: true })}`;
}

/** "12 min" or "8–14 min". */
export function minutesText(low: number, high: number): string {
  return formatMinutesRange(low, high);
}

/** Dollars of one line, "free" for zero. */
export function lineText(usd: number): string {
  return usd === 0 ? text('creatorNew.price.free') : formatMoney(usd, { precise: true });
}
