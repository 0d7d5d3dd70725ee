import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Job } from '../commands';
import { createJobsStore, jobMessageText, jobsAhead, newFailedJobs, sortedJobs } from './jobs';
import { createNavigationStore } from './navigation';
import { applyStoredAccent, createSettingsStore } from './settings';

function job(id: string, patch: Partial<Job> = {}): Job {
  return {
    id,
    kind: 'import_media',
    title: `Job ${id}`,
    status: 'queued',
    progress: null,
    message: null,
    error: null,
    projectId: null,
    mediaId: null,
    createdAt: '2025-03-10T12:00:00.000Z',
    startedAt: null,
    finishedAt: null,
    ...patch,
  };
}

/** A local storage in memory, optionally failing every call. */
function memoryStorage(failing = false): Storage {
  const data = new Map<string, string>();
  const guard = () => {
    if (failing) throw new Error('storage blocked');
  };
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    key: (i) => [...data.keys()][i] ?? null,
    getItem: (k) => (guard(), data.get(k) ?? null),
    setItem: (k, v) => (guard(), void data.set(k, String(v))),
    removeItem: (k) => (guard(), void data.delete(k)),
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('the jobs store', () => {
  it('subscribes once, loads the list and takes later events by id', async () => {
    let handler: (job: Job) => void = () => {};
    const deps = {
      listJobs: vi.fn(async () => [job('a'), job('b')]),
      onJobUpdate: vi.fn(async (h: (job: Job) => void) => {
        handler = h;
        return () => {};
      }),
    };
    const store = createJobsStore(deps);
    await store.getState().init();
    await store.getState().init();
    expect(deps.onJobUpdate).toHaveBeenCalledTimes(1);
    expect(store.getState()).toMatchObject({ loaded: true, error: null });
    handler(job('a', { status: 'running', progress: 0.5 }));
    handler(job('c'));
    expect(store.getState().jobs.a?.status).toBe('running');
    expect(Object.keys(store.getState().jobs).sort()).toEqual(['a', 'b', 'c']);
    store.getState().remove(['a', 'c']);
    expect(Object.keys(store.getState().jobs)).toEqual(['b']);
  });

  it('records a failed subscription and lets the next init try again', async () => {
    const deps = {
      listJobs: vi.fn(async () => []),
      onJobUpdate: vi.fn().mockRejectedValueOnce('stream refused').mockResolvedValue(() => {}),
    };
    const store = createJobsStore(deps);
    await store.getState().init();
    await store.getState().init();
    expect(deps.onJobUpdate).toHaveBeenCalledTimes(2);
    expect(store.getState().error).toBeNull();
  });

  it('keeps a failed list as its error text and marks itself loaded', async () => {
    const store = createJobsStore({
      listJobs: vi.fn().mockRejectedValue('Database: disk I/O error'),
      onJobUpdate: async () => () => {},
    });
    await store.getState().init();
    expect(store.getState()).toMatchObject({ loaded: true, error: 'Database: disk I/O error' });
  });

  it('orders newest first and counts failures after the last look', () => {
    const jobs = {
      a: job('a', { createdAt: '2025-03-10T10:00:00.000Z', status: 'failed', finishedAt: '2025-03-10T11:00:00.000Z' }),
      b: job('b', { createdAt: '2025-03-10T12:00:00.000Z', status: 'failed' }),
      c: job('c', { createdAt: '2025-03-10T11:00:00.000Z', status: 'completed' }),
    };
    expect(sortedJobs(jobs).map((j) => j.id)).toEqual(['b', 'c', 'a']);
    expect(newFailedJobs(jobs, '2025-03-10T11:30:00.000Z').map((j) => j.id)).toEqual(['b']);
    expect(newFailedJobs(jobs, '2025-03-10T12:30:00.000Z')).toEqual([]);
  });

  it('remembers the job started for an owner and keeps a newer copy an event brought', () => {
    const store = createJobsStore({ listJobs: async () => [], onJobUpdate: async () => () => {} });
    store.getState().upsert(job('a', { status: 'running' }));
    store.getState().started('prod-1', job('a'));
    store.getState().started('prod-2', job('b'));
    expect(store.getState().startedFor).toEqual({ 'prod-1': 'a', 'prod-2': 'b' });
    expect(store.getState().jobs.a?.status).toBe('running');
    expect(store.getState().jobs.b?.status).toBe('queued');
  });

  it('names the jobs a queued job waits for: those on a worker and those queued before it', () => {
    const at = (minute: number) => `2025-03-10T12:0${minute}:00.000Z`;
    const mine = job('mine', { createdAt: at(5) });
    const jobs = {
      mine,
      late: job('late', { createdAt: at(6), status: 'running' }),
      first: job('first', { createdAt: at(1) }),
      same: job('same', { createdAt: at(5) }),
      after: job('after', { createdAt: at(7) }),
      done: job('done', { createdAt: at(2), status: 'completed' }),
      failed: job('failed', { createdAt: at(3), status: 'failed' }),
      paused: job('paused', { createdAt: at(4), status: 'paused' }),
    };
    expect(jobsAhead(jobs, mine).map((j) => j.id)).toEqual(['first', 'paused', 'same', 'late']);
    expect(jobsAhead({ mine }, mine)).toEqual([]);
  });
});

describe('the settings store', () => {
  beforeEach(() => {
    vi.stubGlobal('localStorage', memoryStorage());
  });

  it('rewrites a language other than English and applies the accent', async () => {
    const root = { dataset: {} as Record<string, string> };
    vi.stubGlobal('document', { documentElement: root });
    const deps = {
      getSettings: vi.fn(async () => ({ language: 'de', accent: 'green' })),
      updateSettings: vi.fn(async () => ({ language: 'en', accent: 'green' })),
    };
    const store = createSettingsStore(deps);
    await store.getState().load();
    expect(deps.updateSettings).toHaveBeenCalledWith({ language: 'en' });
    expect(store.getState().settings).toEqual({ language: 'en', accent: 'green' });
    expect(root.dataset.accent).toBe('green');
    expect(localStorage.getItem('qb.accent')).toBe('green');
  });

  it('keeps the first answer when the rewrite fails, and leaves English alone', async () => {
    const deps = {
      getSettings: vi.fn(async () => ({ language: 'cs' })),
      updateSettings: vi.fn().mockRejectedValue('Database is locked'),
    };
    const store = createSettingsStore(deps);
    await store.getState().load();
    expect(store.getState()).toMatchObject({ settings: { language: 'cs' }, error: null });
    deps.getSettings.mockResolvedValue({ language: 'en' });
    deps.updateSettings.mockClear();
    await store.getState().load();
    expect(deps.updateSettings).not.toHaveBeenCalled();
  });

  it('stores a failed load as its text; a failed save goes to the caller', async () => {
    const store = createSettingsStore({
      getSettings: vi.fn().mockRejectedValue('Database: no such table'),
      updateSettings: vi.fn().mockRejectedValue('The ORVANTE Cloud address cannot be changed in this version.'),
    });
    await store.getState().load();
    expect(store.getState().error).toBe('Database: no such table');
    await expect(store.getState().save({ cloudUrl: 'x' })).rejects.toBe(
      'The ORVANTE Cloud address cannot be changed in this version.',
    );
  });

  it('applies a stored accent at once', () => {
    localStorage.setItem('qb.accent', 'amber');
    const root = { dataset: {} as Record<string, string> } as unknown as HTMLElement;
    applyStoredAccent(root);
    expect(root.dataset.accent).toBe('amber');
  });
});

describe('the navigation store', () => {
  it.each([
    ['1', true],
    ['0', false],
    ['true', false],
    [null, false],
  ])('reads a stored flag %j as %s', (stored, value) => {
    const storage = memoryStorage();
    if (stored !== null) storage.setItem('qb.navCollapsed', stored);
    vi.stubGlobal('localStorage', storage);
    expect(createNavigationStore().getState().navCollapsed).toBe(value);
  });

  it('mirrors its flags as "1" and "0" and the last look as an ISO time', () => {
    vi.stubGlobal('localStorage', memoryStorage());
    const store = createNavigationStore();
    store.getState().setJobsOpen(true);
    store.getState().setNavExpandedInWorkspaces(true);
    store.getState().setNavCollapsed(false);
    store.getState().markJobsSeen(new Date('2025-03-10T12:00:00Z'));
    expect(localStorage.getItem('qb.jobsDock')).toBe('1');
    expect(localStorage.getItem('qb.navExpandedInWorkspaces')).toBe('1');
    expect(localStorage.getItem('qb.navCollapsed')).toBe('0');
    expect(localStorage.getItem('qb.jobsSeenAt')).toBe('2025-03-10T12:00:00.000Z');
    expect(createNavigationStore().getState()).toMatchObject({ jobsOpen: true, jobsSeenAt: '2025-03-10T12:00:00.000Z' });
  });

  it('falls back to the defaults when local storage fails', () => {
    vi.stubGlobal('localStorage', memoryStorage(true));
    const store = createNavigationStore();
    expect(store.getState().jobsOpen).toBe(false);
    expect(() => store.getState().setJobsOpen(true)).not.toThrow();
    expect(store.getState().jobsOpen).toBe(true);
  });
});

describe('a job message as the page shows it', () => {
  it.each([
    ['a running job whose work is done is finishing', 'running', 'Done', 'Finishing…'],
    ['so is one whose work said it in Czech', 'running', 'Hotovo', 'Finishing…'],
    ['a queued job keeps other texts translated', 'queued', 'Záběry: scéna 2/5', 'Footage: scene 2/5'],
    ['a finished job keeps its "Done"', 'completed', 'Done', 'Done'],
    ['a running job keeps a longer text that begins with "Done"', 'running', 'Done – everything is up to date', 'Done – everything is up to date'],
    ['no message is none', 'running', null, ''],
  ] as const)('%s', (_name, status, message, shown) => {
    expect(jobMessageText({ status, message })).toBe(shown);
  });
});
