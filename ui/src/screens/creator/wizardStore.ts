// The wizard's one store: kept in memory for as long as the page lives (leaving the route and
// coming back finds everything as it was), reset after a successful start.
import { create } from 'zustand';
import type { JsonObject } from '../../commands';
import {
  INITIAL_WIZARD,
  clampStep,
  withBriefKey,
  withOption,
  type Tier,
  type WizardState,
} from './wizardLogic';
import type { OptionField } from './videoTypes';

/** A production that was made but whose run did not start: the next start only runs it. */
export interface PendingRun {
  id: string;
  /** The create request it was made from; another request makes a new production. */
  request: string;
}

export interface WizardStore extends WizardState {
  pending: PendingRun | null;
  goTo: (step: number) => void;
  chooseType: (typeId: string) => void;
  setPrompt: (prompt: string) => void;
  setOption: (field: OptionField, value: string | number | null) => void;
  setInstructions: (instructions: string) => void;
  setBrief: (key: string, value: unknown) => void;
  setDuration: (seconds: number) => void;
  setStyle: (styleId: string) => void;
  pickTier: (tier: Tier) => void;
  setPending: (pending: PendingRun | null) => void;
  reset: () => void;
}

/** A wizard store; the default instance is the page's. */
export function createWizardStore() {
  return create<WizardStore>((set) => ({
    ...INITIAL_WIZARD,
    pending: null,
    goTo: (step) => set((s) => ({ step: clampStep(step, s.prompt) })),
    chooseType: (typeId) => set((s) => (s.typeId === typeId ? {} : { typeId, options: {} })),
    setPrompt: (prompt) => set({ prompt }),
    setOption: (field, value) => set((s) => ({ options: withOption(s.options, field, value) })),
    setInstructions: (instructions) => set({ instructions }),
    setBrief: (key, value) =>
      set((s) => ({ brief: withBriefKey(s.brief, key, value) as JsonObject })),
    setDuration: (seconds) =>
      set((s) => ({ brief: { ...s.brief, durationSec: seconds }, durationTouched: true })),
    setStyle: (styleId) => set((s) => ({ brief: { ...s.brief, styleId }, styleTouched: true })),
    pickTier: (tier) => set({ quality: tier, tierTouched: true }),
    setPending: (pending) => set({ pending }),
    reset: () => set({ ...INITIAL_WIZARD, pending: null }),
  }));
}

export const useWizard = createWizardStore();
