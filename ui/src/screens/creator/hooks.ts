// The account facts the production screens share: cloud mode, the credit value and the cost map.
import { useEffect } from 'react';
import {
  developerMode,
  useAccountStore,
  useCreditValue,
  useProductionCosts,
  useSettingsStore,
} from '../../stores';

/** Cloud mode: signed in with developer mode off. Also tells signed-in and developer mode apart. */
export function useCloudMode(): { cloudMode: boolean; signedIn: boolean; devMode: boolean } {
  const settings = useSettingsStore((s) => s.settings);
  const status = useAccountStore((s) => s.status);
  const signedIn = status?.signedIn === true;
  const devMode = developerMode(settings, status) === true;
  return { cloudMode: signedIn && !devMode, signedIn, devMode };
}

/** The dollar value of one credit in cloud mode once asked, else null; asks for it in cloud mode. */
export function useCreditUsd(cloudMode: boolean): number | null {
  const known = useCreditValue((s) => s.known);
  const creditUsd = useCreditValue((s) => s.creditUsd);
  const load = useCreditValue((s) => s.load);
  useEffect(() => {
    if (cloudMode && !known) void load();
  }, [cloudMode, known, load]);
  return cloudMode && known ? creditUsd : null;
}

/** The production cost map, rebuilt when the sign-in state or the credit value changes. */
export function useCostMap() {
  const { cloudMode } = useCloudMode();
  const creditUsd = useCreditUsd(cloudMode);
  const costs = useProductionCosts((s) => s.costs);
  const rebuild = useProductionCosts((s) => s.rebuild);
  useEffect(() => {
    void rebuild(creditUsd);
  }, [creditUsd, rebuild]);
  return { costs, creditUsd, refresh: () => rebuild(creditUsd) };
}
