import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, Job, JobStatus } from '../commands';
import { CHECK_INTERVAL_MS, createUpdateBanner, FIRST_CHECK_MS, type UpdateBannerDeps } from './updateBanner';

function setup(overrides: Partial<UpdateBannerDeps> = {}) {
  let jobs: Pick<Job, 'status'>[] = [];
  const listeners = new Set<() => void>();
  let downloadEvents: (emit: (e: DownloadEvent) => void) => Promise<void> = async (emit) => {
    emit({ event: 'Started', contentLength: 100 });
    emit({ event: 'Progress', chunkLength: 100 });
    emit({ event: 'Finished' });
  };
  const deps: UpdateBannerDeps = {
    insideShell: () => true,
    updaterEnabled: vi.fn(async () => true),
    check: vi.fn(async () => ({ version: '1.1.0' })),
    download: vi.fn((emit) => downloadEvents(emit)),
    install: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
    jobs: () => jobs as Job[],
    subscribeJobs: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    ...overrides,
  };
  const banner = createUpdateBanner(deps);
  return {
    deps,
    banner,
    setJobs: (statuses: JobStatus[]) => {
      jobs = statuses.map((status) => ({ status }));
      listeners.forEach((l) => l());
    },
    setDownload: (fn: typeof downloadEvents) => (downloadEvents = fn),
    listeners,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the update banner', () => {
  it('checks 15 s after it starts and every 6 hours, until it goes away', async () => {
    const { banner, deps, listeners } = setup({ check: vi.fn(async () => null) });
    const stop = banner.getState().start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(deps.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.check).toHaveBeenCalledWith(30_000);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(banner.getState().state).toBe('hidden');
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(listeners.size).toBe(0);
  });

  it.each([
    ['outside the window shell', { insideShell: () => false }],
    ['when the core refuses', { updaterEnabled: vi.fn().mockRejectedValue('no') }],
    ['when the build has no updater', { updaterEnabled: vi.fn(async () => false) }],
  ])('never checks %s', async (_why, overrides) => {
    const { banner, deps } = setup(overrides as Partial<UpdateBannerDeps>);
    banner.getState().start();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(deps.check).not.toHaveBeenCalled();
    expect(banner.getState().enabled).toBe(false);
  });

  it('offers a release, downloads it and installs at once without jobs', async () => {
    const { banner, deps } = setup();
    await banner.getState().check();
    expect(banner.getState()).toMatchObject({ state: 'available', version: '1.1.0' });
    await banner.getState().updateNow();
    expect(deps.install).toHaveBeenCalledTimes(1);
    expect(deps.restart).toHaveBeenCalledTimes(1);
    expect(banner.getState().state).toBe('installing');
  });

  it('waits for a running job, not for a paused one, and installs when it ends', async () => {
    const { banner, deps, setJobs } = setup();
    banner.getState().start();
    setJobs(['running', 'paused']);
    await banner.getState().check();
    await banner.getState().updateNow();
    expect(banner.getState()).toMatchObject({ state: 'waiting', downloaded: true });
    expect(deps.install).not.toHaveBeenCalled();
    setJobs(['queued']);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.install).not.toHaveBeenCalled();
    setJobs(['cancelled', 'paused']);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.install).toHaveBeenCalledTimes(1);
  });

  it('shows an unknown fraction until the end when the download has no length', async () => {
    const { banner, setDownload } = setup();
    let finish: () => void = () => {};
    const fractions: (number | null)[] = [];
    banner.subscribe((s) => fractions.push(s.fraction));
    setDownload(
      (emit) =>
        new Promise<void>((resolve) => {
          emit({ event: 'Started' });
          emit({ event: 'Progress', chunkLength: 500 });
          finish = () => {
            emit({ event: 'Finished' });
            resolve();
          };
        }),
    );
    await banner.getState().check();
    const run = banner.getState().updateNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(banner.getState()).toMatchObject({ state: 'downloading', fraction: null });
    finish();
    await run;
    expect(fractions).toContain(1);
    expect(fractions.filter((f) => f !== null && f !== 1)).toEqual([]);
  });

  it('reports the fraction downloaded over the total', async () => {
    const { banner, setDownload } = setup();
    const seen: (number | null)[] = [];
    setDownload(async (emit) => {
      emit({ event: 'Started', contentLength: 200 });
      emit({ event: 'Progress', chunkLength: 50 });
      seen.push(banner.getState().fraction);
      emit({ event: 'Progress', chunkLength: 100 });
      seen.push(banner.getState().fraction);
    });
    await banner.getState().check();
    await banner.getState().updateNow();
    expect(seen).toEqual([0.25, 0.75]);
  });

  it('does not check while downloading or waiting', async () => {
    const { banner, deps, setJobs } = setup();
    setJobs(['running']);
    await banner.getState().check();
    await banner.getState().updateNow();
    expect(banner.getState().state).toBe('waiting');
    await banner.getState().check();
    expect(deps.check).toHaveBeenCalledTimes(1);
  });

  it('a failed download shows its text; "Try again" checks first and downloads the new release', async () => {
    const { banner, deps, setDownload } = setup();
    setDownload(async () => {
      throw 'File: the server sent nothing for 150 s';
    });
    await banner.getState().check();
    await banner.getState().updateNow();
    expect(banner.getState()).toMatchObject({ state: 'error', error: 'File: the server sent nothing for 150 s' });
    setDownload(async (emit) => emit({ event: 'Finished' }));
    vi.mocked(deps.check).mockResolvedValue({ version: '1.2.0' });
    await banner.getState().updateNow();
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(deps.download).toHaveBeenCalledTimes(2);
    expect(banner.getState().version).toBe('1.2.0');
    expect(deps.install).toHaveBeenCalledTimes(1);
  });

  it('after a failed install, "Try again" without a newer release installs the download already made', async () => {
    const { banner, deps } = setup();
    vi.mocked(deps.install).mockRejectedValueOnce('The file is a symbolic link and was not replaced.');
    await banner.getState().check();
    await banner.getState().updateNow();
    expect(banner.getState()).toMatchObject({ state: 'error', error: 'The file is a symbolic link and was not replaced.' });
    vi.mocked(deps.check).mockResolvedValue(null);
    await banner.getState().updateNow();
    expect(deps.download).toHaveBeenCalledTimes(1);
    expect(deps.install).toHaveBeenCalledTimes(2);
    expect(deps.restart).toHaveBeenCalledTimes(1);
  });

  it('"Later" hides the card until a later check finds a release', async () => {
    const { banner } = setup();
    await banner.getState().check();
    banner.getState().later();
    expect(banner.getState().state).toBe('hidden');
    await banner.getState().check();
    expect(banner.getState().state).toBe('available');
  });

  it('a failing check only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { banner } = setup({ check: vi.fn().mockRejectedValue('The update check timed out.') });
    await banner.getState().check();
    expect(banner.getState().state).toBe('hidden');
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
