import { invoke } from '../bridge';

/** Whether this build may look for and install updates of itself. */
export function updaterEnabled(): Promise<boolean> {
  return invoke<boolean>('updater_enabled');
}
