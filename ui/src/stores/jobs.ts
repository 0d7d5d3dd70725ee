import { create } from 'zustand';
import { listJobs, onJobUpdate, isActiveJob, type Job } from '../commands';
import { errorText } from '../errors';

/** The jobs the page knows, kept current by "job://update". */
export interface JobsState {
  jobs: Record<string, Job>;
  loaded: boolean;
  error: string | null;
  /** Subscribes to job changes once per page, then loads the list. */
  init: () => Promise<void>;
  /** Loads the whole list again. */
  refresh: () => Promise<void>;
  upsert: (job: Job) => void;
  remove: (ids: readonly string[]) => void;
}

/** What the jobs store calls; tests pass fakes. */
export interface JobsDeps {
  listJobs: () => Promise<Job[]>;
  onJobUpdate: (handler: (job: Job) => void) => Promise<() => void>;
}

/** A jobs store over the given commands. */
export function createJobsStore(deps: JobsDeps = { listJobs, onJobUpdate }) {
  let subscribed = false;
  return create<JobsState>((set, get) => ({
    jobs: {},
    loaded: false,
    error: null,
    init: async () => {
      if (!subscribed) {
        subscribed = true;
        try {
          await deps.onJobUpdate((job) => get().upsert(job));
        } catch (err) {
          // The next init tries again.
          subscribed = false;
          set({ error: errorText(err) });
        }
      }
      await get().refresh();
    },
    refresh: async () => {
      try {
        const list = await deps.listJobs();
        const jobs: Record<string, Job> = {};
        for (const job of list) jobs[job.id] = job;
        set({ jobs, loaded: true, error: null });
      } catch (err) {
        set({ loaded: true, error: errorText(err) });
      }
    },
    upsert: (job) => {
      if (!job || typeof job.id !== 'string') return;
      set((state) => ({ jobs: { ...state.jobs, [job.id]: job } }));
    },
    remove: (ids) =>
      set((state) => {
        const jobs = { ...state.jobs };
        for (const id of ids) delete jobs[id];
        return { jobs };
      }),
  }));
}

/** The page's jobs store. */
export const useJobsStore = createJobsStore();

/** The jobs in display order: newest first by creation time, compared as text. */
export function sortedJobs(jobs: Record<string, Job>): Job[] {
  return Object.values(jobs).sort((a, b) =>
    a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0,
  );
}

/** The jobs that still work or wait to work. */
export function activeJobs(jobs: Record<string, Job>): Job[] {
  return sortedJobs(jobs).filter(isActiveJob);
}

/** Failed jobs that ended after `seenAt` (by `finishedAt`, else `createdAt`, as text). */
export function newFailedJobs(jobs: Record<string, Job>, seenAt: string | null): Job[] {
  return Object.values(jobs).filter((job) => {
    if (job.status !== 'failed') return false;
    const at = job.finishedAt ?? job.createdAt;
    return seenAt === null || at > seenAt;
  });
}
