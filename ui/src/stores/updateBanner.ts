import { create } from 'zustand';
import {
  checkForUpdate,
  downloadUpdate,
  insideWindowShell,
  installUpdate,
  restartApp,
  updaterEnabled,
  type DownloadEvent,
  type Job,
  type UpdateRelease,
} from '../commands';
import { errorText } from '../errors';
import { useJobsStore } from './jobs';

/** The first check after the banner starts, the interval of the later ones, each one's limit. */
export const FIRST_CHECK_MS = 15_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const CHECK_TIMEOUT_MS = 30_000;

/** What the update card shows. */
export type BannerState = 'hidden' | 'available' | 'downloading' | 'waiting' | 'installing' | 'error';

/** The update card's state machine. */
export interface UpdateBannerState {
  state: BannerState;
  enabled: boolean;
  release: UpdateRelease | null;
  version: string | null;
  downloaded: boolean;
  /** 0 to 1, or null while the size is unknown. */
  fraction: number | null;
  error: string | null;
  /** Starts the checks; the answer stops them. */
  start: () => () => void;
  check: () => Promise<void>;
  updateNow: () => Promise<void>;
  later: () => void;
  /** Installs when the download waits and no job is working any more. */
  installIfIdle: () => Promise<void>;
}

/** What the banner calls; tests pass fakes. */
export interface UpdateBannerDeps {
  insideShell: () => boolean;
  updaterEnabled: () => Promise<boolean>;
  check: (timeoutMs: number) => Promise<UpdateRelease | null>;
  download: (onEvent: (event: DownloadEvent) => void) => Promise<void>;
  install: () => Promise<void>;
  restart: () => Promise<void>;
  jobs: () => readonly Job[];
  subscribeJobs: (listener: () => void) => () => void;
}

/** Jobs that an install would cut off ("paused" ones resume after a restart). */
export function isBlockingJob(job: Pick<Job, 'status'>): boolean {
  return job.status === 'queued' || job.status === 'preparing' || job.status === 'running';
}

const defaultDeps: UpdateBannerDeps = {
  insideShell: insideWindowShell,
  updaterEnabled,
  check: checkForUpdate,
  download: downloadUpdate,
  install: installUpdate,
  restart: restartApp,
  jobs: () => Object.values(useJobsStore.getState().jobs),
  subscribeJobs: (listener) => useJobsStore.subscribe(listener),
};

/** An update banner over the given services. */
export function createUpdateBanner(deps: UpdateBannerDeps = defaultDeps) {
  return create<UpdateBannerState>((set, get) => {
    const blocked = () => deps.jobs().some(isBlockingJob);

    return {
      state: 'hidden',
      enabled: false,
      release: null,
      version: null,
      downloaded: false,
      fraction: null,
      error: null,

      start: () => {
        let stopped = false;
        let first: ReturnType<typeof setTimeout> | null = null;
        let every: ReturnType<typeof setInterval> | null = null;
        const unsubscribe = deps.subscribeJobs(() => void get().installIfIdle());
        const begin = (enabled: boolean) => {
          if (stopped) return;
          set({ enabled });
          if (!enabled) return;
          first = setTimeout(() => void get().check(), FIRST_CHECK_MS);
          every = setInterval(() => void get().check(), CHECK_INTERVAL_MS);
        };
        if (!deps.insideShell()) begin(false);
        else
          deps.updaterEnabled().then(
            (enabled) => begin(enabled === true),
            () => begin(false),
          );
        return () => {
          stopped = true;
          if (first !== null) clearTimeout(first);
          if (every !== null) clearInterval(every);
          unsubscribe();
        };
      },

      check: async () => {
        const { state } = get();
        if (state !== 'hidden' && state !== 'available' && state !== 'error') return;
        try {
          const release = await deps.check(CHECK_TIMEOUT_MS);
          if (!release) return;
          set({
            release,
            version: release.version,
            downloaded: false,
            error: null,
            state: 'available',
          });
        } catch (err) {
          console.warn('update check failed', errorText(err));
        }
      },

      updateNow: async () => {
        if (get().state === 'error') {
          set({ state: 'available' });
          await get().check();
        }
        if (!get().release) return;
        set({ error: null });
        if (!get().downloaded) {
          set({ state: 'downloading', fraction: null });
          let total = 0;
          let received = 0;
          try {
            await deps.download((event) => {
              if (event.event === 'Started') {
                total = event.contentLength ?? 0;
              } else if (event.event === 'Progress') {
                received += event.chunkLength;
                set({ fraction: total > 0 ? Math.min(1, received / total) : null });
              } else {
                set({ fraction: 1 });
              }
            });
            set({ downloaded: true });
          } catch (err) {
            set({ error: errorText(err), state: 'error' });
            return;
          }
        }
        set({ state: 'waiting' });
        await get().installIfIdle();
      },

      later: () => set({ state: 'hidden' }),

      installIfIdle: async () => {
        if (get().state !== 'waiting' || blocked()) return;
        set({ state: 'installing' });
        try {
          await deps.install();
          await deps.restart();
        } catch (err) {
          set({ error: errorText(err), state: 'error' });
        }
      },
    };
  });
}

/** The page's update banner. */
export const useUpdateBanner = createUpdateBanner();

/** Whether a job now holds the install back (for the button's label and the waiting line). */
export function useBlockingJob(): boolean {
  return useJobsStore((state) => Object.values(state.jobs).some(isBlockingJob));
}
