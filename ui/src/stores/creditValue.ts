import { create } from 'zustand';
import { getPublicPricing } from '../commands';

/** The dollar value of one credit when the cloud gives none (or a value that is not positive). */
export const DEFAULT_CREDIT_USD = 0.01;

interface CreditValueState {
  creditUsd: number;
  known: boolean;
  loading: boolean;
  load: () => Promise<void>;
}

/** The value of one cloud credit in US dollars, asked once per page. */
export const useCreditValue = create<CreditValueState>((set, get) => ({
  creditUsd: DEFAULT_CREDIT_USD,
  known: false,
  loading: false,
  load: async () => {
    if (get().known || get().loading) return;
    set({ loading: true });
    try {
      const answer = await getPublicPricing();
      const value = Number(answer?.creditUsd);
      set({ creditUsd: Number.isFinite(value) && value > 0 ? value : DEFAULT_CREDIT_USD, known: true });
    } catch {
      // The default value stands; a later screen may ask again.
    } finally {
      set({ loading: false });
    }
  },
}));

/** Credits in US dollars at the given credit value. */
export function creditsToUsd(credits: number | null | undefined, creditUsd: number): number | null {
  return typeof credits === 'number' && Number.isFinite(credits) ? credits * creditUsd : null;
}
