import { applyStoredAccent, useAccountStore, useJobsStore, useSettingsStore } from './stores';
import { writeText } from './stores/storage';

/**
 * Once per page: English only, the last accent at once, then the three data stores in their
 * order (jobs, settings, account).
 */
export function startPage(): void {
  document.documentElement.lang = 'en';
  writeText('qb.lang', null);
  applyStoredAccent();
  void useJobsStore.getState().init();
  void useSettingsStore.getState().load();
  void useAccountStore.getState().init();
}
