import { create } from 'zustand';
import { listJobs, onJobUpdate, isActiveJob, type Job } from '../commands';
import { errorText, translateCoreText } from '../errors';
import { text } from '../texts';

/**
 * A job's message as the page shows it, in the interface's words. A job still at work whose
 * work reported "Done" has its last steps left (the thumbnail, the save, the clean-up): it is
 * finishing, and says so, since "Done" is also the name of a finished job's status.
 */
export function jobMessageText(job: Pick<Job, 'status' | 'message'>): string {
  const message = translateCoreText(job.message);
  return isActiveJob(job) && /^Done\.?$/.test(message) ? text('app.job.finishing') : message;
}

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
  /**
   * The job this page last started for each production, by production id. A production's own
   * record names its job only once a worker has taken it; until then the page knows it from here.
   */
  startedFor: Record<string, string>;
  /** Puts a job this page started for `ownerId` in the store and remembers it as the owner's. */
  started: (ownerId: string, job: Job) => void;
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
    startedFor: {},
    started: (ownerId, job) => {
      if (!job || typeof job.id !== 'string') return;
      // An event may have brought a newer copy of the job already.
      if (!get().jobs[job.id]) get().upsert(job);
      set((state) => ({ startedFor: { ...state.startedFor, [ownerId]: job.id } }));
    },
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

/**
 * How many jobs hold a worker and how many wait for one. Only two jobs work at a time, so a
 * count that put the waiting ones with the working ones would say more runs than can.
 */
export function jobCounts(jobs: Record<string, Job>): { running: number; queued: number } {
  let running = 0;
  let queued = 0;
  for (const job of Object.values(jobs)) {
    if (!isActiveJob(job)) continue;
    if (job.status === 'queued') queued += 1;
    else running += 1;
  }
  return { running, queued };
}

/** The top bar's words for the counts of `jobCounts`, or null when nothing is active. */
export function jobCountsText(counts: { running: number; queued: number }): string | null {
  const parts: string[] = [];
  if (counts.running > 0) parts.push(text('app.topbar.running', { count: counts.running }));
  if (counts.queued > 0) parts.push(text('app.topbar.queued', { count: counts.queued }));
  return parts.length > 0 ? parts.join(' · ') : null;
}

/**
 * The jobs a queued job waits for, oldest first: those that hold a worker now, and those queued
 * no later than it (the workers take jobs in the order they were queued).
 */
export function jobsAhead(jobs: Record<string, Job>, job: Job): Job[] {
  return Object.values(jobs)
    .filter(
      (other) =>
        other.id !== job.id &&
        isActiveJob(other) &&
        (other.status !== 'queued' || other.createdAt <= job.createdAt),
    )
    .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
}

/** What a queued job waits for, in words: the jobs ahead of it, or that it starts next. */
export function queueWaitText(jobs: Record<string, Job>, job: Job): string {
  const ahead = jobsAhead(jobs, job);
  if (ahead.length === 0) return text('creatorWorkspace.queued.next');
  const names = ahead.map((other) => translateCoreText(other.title) || text('app.jobs.untitled'));
  return text('creatorWorkspace.queued.behind', { count: ahead.length, jobs: names.join(', ') });
}

/** Failed jobs that ended after `seenAt` (by `finishedAt`, else `createdAt`, as text). */
export function newFailedJobs(jobs: Record<string, Job>, seenAt: string | null): Job[] {
  return Object.values(jobs).filter((job) => {
    if (job.status !== 'failed') return false;
    const at = job.finishedAt ?? job.createdAt;
    return seenAt === null || at > seenAt;
  });
}
