// The price of one tier while the wizard's input changes: the local estimate 120 ms after the
// last change (only the newest answer counts) and, in cloud mode, the cloud's estimate, sent
// once per distinct request and again on retry.
import { useCallback, useEffect, useState } from 'react';
import {
  estimateVideoCost,
  getCloudEstimate,
  type CostEstimate,
  type JsonObject,
} from '../../commands';
import { errorText } from '../../errors';
import { cloudEstimateBody, composePrice, type CloudEstimate, type TierPrice } from './price';
import type { Tier } from './wizardLogic';

/** How long the input must stay unchanged before it is estimated. */
export const ESTIMATE_DELAY_MS = 120;

export interface PriceState {
  price: TierPrice | null;
  loading: boolean;
  error: string | null;
  /** Sends the cloud's estimate again. */
  retry: () => void;
}

interface Answer<T> {
  key: string;
  value: T | null;
  error: string | null;
}

/** Runs `request` for `key` after the delay; a newer key cancels it and drops its answer. */
function useLatest<T>(key: string | null, request: (key: string) => Promise<T>): Answer<T> | null {
  const [answer, setAnswer] = useState<Answer<T> | null>(null);
  useEffect(() => {
    if (key === null) return;
    let live = true;
    const timer = setTimeout(() => {
      request(key).then(
        (value) => live && setAnswer({ key, value, error: null }),
        (err: unknown) => live && setAnswer({ key, value: null, error: errorText(err) }),
      );
    }, ESTIMATE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The request function is the same for a key; only a new key asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return answer;
}

/** The price of `tier` for the price input; `stages` limits the cloud's estimate to some stages. */
export function useTierPrice(
  input: JsonObject,
  tier: Tier,
  cloudMode: boolean,
  creditUsd: number,
  stages?: readonly string[] | null,
): PriceState {
  const [round, setRound] = useState(0);
  const localKey = JSON.stringify({ ...input, quality: tier });
  const local = useLatest<CostEstimate>(localKey, (key) =>
    estimateVideoCost(JSON.parse(key) as JsonObject),
  );
  const body = JSON.stringify(cloudEstimateBody(input, tier, stages));
  const cloudKey = cloudMode ? `${round}\n${body}` : null;
  const cloud = useLatest<CloudEstimate>(
    cloudKey,
    (key) =>
      getCloudEstimate(
        JSON.parse(key.slice(key.indexOf('\n') + 1)) as JsonObject,
      ) as Promise<CloudEstimate>,
  );
  const retry = useCallback(() => setRound((n) => n + 1), []);

  const cloudCurrent = cloudMode && cloud?.key === cloudKey ? cloud : null;
  const price = composePrice({
    cloudMode,
    cloud: cloudCurrent?.value ?? null,
    local: local?.value ?? null,
    creditUsd,
  });
  const localPending = !local || (local.value === null && local.error === null);
  const cloudPending = cloudMode && cloudCurrent === null;
  return {
    price,
    loading: localPending || cloudPending,
    error: cloudMode ? (cloudCurrent?.error ?? null) : (local?.error ?? null),
    retry,
  };
}
