export {
  useJobsStore,
  createJobsStore,
  sortedJobs,
  activeJobs,
  jobCounts,
  jobCountsText,
  newFailedJobs,
  jobsAhead,
  queueWaitText,
  jobMessageText,
} from './jobs';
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
export {
  useProductionCosts,
  createCostStore,
  buildCostMap,
  costText,
  readVideoEstimates,
  storeVideoEstimate,
  VIDEO_ESTIMATES_KEY,
  type ProductionCost,
  type CostSource,
} from './productionCosts';
