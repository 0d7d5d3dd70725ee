export { useJobsStore, createJobsStore, sortedJobs, activeJobs, newFailedJobs } from './jobs';
export {
  useAccountStore,
  createAccountStore,
  developerMode,
  isAdministrator,
} from './account';
export { useSettingsStore, createSettingsStore, applyAccent, applyStoredAccent } from './settings';
export { useNavigationStore, createNavigationStore, NAV_KEYS } from './navigation';
export { useUpdateBanner, createUpdateBanner, useBlockingJob, isBlockingJob } from './updateBanner';
export { useCreditValue, creditsToUsd } from './creditValue';
