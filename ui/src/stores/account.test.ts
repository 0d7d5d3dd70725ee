import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings, CloudProfile, CloudStatus, Job, Wallet } from '../commands';
import { createAccountStore, type AccountDeps } from './account';

const signedIn: CloudStatus = { signedIn: true, developerByok: false, developerByokAllowed: false };
const signedOut: CloudStatus = { signedIn: false, developerByok: false, developerByokAllowed: false };
const profile: CloudProfile = {
  user: { email: 'ana@example.com', displayName: 'Ana', emailVerified: true, role: 'user' },
  wallet: { available: 100, reserved: 0 },
};

/** A store over fakes whose clock is the fake timers' clock. */
function setup(options: { settings?: AppSettings | null; focused?: boolean } = {}) {
  let settings: AppSettings | null = options.settings === undefined ? { language: 'en' } : options.settings;
  const settingsListeners = new Set<() => void>();
  let focused = options.focused ?? true;
  const focusListeners: (() => void)[] = [];
  const jobListeners: ((job: Job) => void)[] = [];
  const walletListeners: ((wallet: Wallet) => void)[] = [];
  const deps: AccountDeps = {
    cloudStatus: vi.fn(async () => signedIn),
    getProfile: vi.fn(async () => profile),
    cloudLogin: vi.fn(async () => profile.user!),
    cloudRegister: vi.fn(async () => ({ email: 'ana@example.com' })),
    cloudLogout: vi.fn(async () => null),
    settings: {
      get: () => settings,
      subscribe: (listener) => {
        settingsListeners.add(listener);
        return () => settingsListeners.delete(listener);
      },
    },
    env: {
      now: () => Date.now(),
      hasFocus: () => focused,
      onFocus: (listener) => focusListeners.push(listener),
    },
    onJobUpdate: async (handler) => {
      jobListeners.push(handler);
      return () => {};
    },
    onWalletUpdate: async (handler) => {
      walletListeners.push(handler);
      return () => {};
    },
  };
  const store = createAccountStore(deps);
  return {
    deps,
    store,
    setFocused: (value: boolean) => (focused = value),
    focus: () => {
      focused = true;
      focusListeners.forEach((l) => l());
    },
    jobChanged: (job: Job) => jobListeners.forEach((l) => l(job)),
    walletRead: (wallet: Wallet) => walletListeners.forEach((l) => l(wallet)),
    setSettings: (value: AppSettings | null) => {
      settings = value;
      settingsListeners.forEach((l) => l());
    },
  };
}

/** Lets promise callbacks run without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-10T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('the account store', () => {
  it('loads the status and the profile on init', async () => {
    const { store, deps } = setup();
    expect(store.getState().loading).toBe(true);
    await store.getState().init();
    expect(store.getState()).toMatchObject({ status: signedIn, user: profile.user, wallet: profile.wallet, loading: false, error: null });
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
  });

  it('signed out: no profile, no error', async () => {
    const { store, deps } = setup();
    vi.mocked(deps.cloudStatus).mockResolvedValue(signedOut);
    await store.getState().init();
    expect(store.getState()).toMatchObject({ status: signedOut, user: null, wallet: null, error: null, loading: false });
    expect(deps.getProfile).not.toHaveBeenCalled();
  });

  it('loads the balance again in every window when a job ends, focused or not', async () => {
    const { store, deps, jobChanged } = setup({ focused: false });
    await store.getState().init();
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
    const charged = { ...profile, wallet: { available: 62, reserved: 0 } };
    vi.mocked(deps.getProfile).mockResolvedValue(charged);
    const job = (status: Job['status']) => ({ id: 'j1', kind: 'voice_preview', status }) as Job;
    for (const [status, loads] of [
      ['queued', 1],
      ['running', 1],
      ['completed', 2],
      // The same end heard again loads nothing more; a retried job that ends again does.
      ['completed', 2],
      ['running', 2],
      ['failed', 3],
      ['cancelled', 3],
    ] as const) {
      jobChanged(job(status));
      await settle();
      expect(deps.getProfile, status).toHaveBeenCalledTimes(loads);
    }
    expect(store.getState().wallet).toEqual(charged.wallet);
  });

  it('shows the balance another page read, without loading it again, while signed in', async () => {
    const { store, deps, walletRead } = setup({ focused: false });
    await store.getState().init();
    expect(store.getState().wallet).toEqual(profile.wallet);
    // The other tab read the balance after a charge made there.
    walletRead({ available: 958, reserved: 0 });
    await settle();
    expect(store.getState().wallet).toEqual({ available: 958, reserved: 0 });
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
    // Signed out, a wallet heard from elsewhere is not shown.
    await store.getState().logout();
    walletRead({ available: 500, reserved: 0 });
    await settle();
    expect(store.getState().wallet).toBeNull();
  });

  it('loads the balance once more when a job ends while a load is on its way', async () => {
    const { store, deps, jobChanged } = setup({ focused: false });
    await store.getState().init();
    let answer: (value: CloudProfile) => void = () => {};
    vi.mocked(deps.getProfile).mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const early = store.getState().refresh({ force: true });
    await settle();
    jobChanged({ id: 'j2', kind: 'production', status: 'completed' } as Job);
    const charged = { ...profile, wallet: { available: 40, reserved: 0 } };
    vi.mocked(deps.getProfile).mockResolvedValue(charged);
    answer(profile);
    await early;
    await settle();
    expect(deps.getProfile).toHaveBeenCalledTimes(3);
    expect(store.getState().wallet).toEqual(charged.wallet);
  });

  it('merges overlapping runs into the one in flight', async () => {
    const { store, deps } = setup();
    await Promise.all([store.getState().init(), store.getState().init(), store.getState().refresh()]);
    expect(deps.cloudStatus).toHaveBeenCalledTimes(1);
  });

  it('waits after failures in a row 10, 20, 40, 80, 160 s and then 300 s', async () => {
    const { store, deps } = setup();
    vi.mocked(deps.cloudStatus).mockRejectedValue('Cannot connect to ORVANTE Cloud. Check your internet connection.');
    await store.getState().init();
    expect(store.getState().error).toBe('Cannot connect to ORVANTE Cloud. Check your internet connection.');
    expect(store.getState().loading).toBe(false);
    const waits = [10, 20, 40, 80, 160, 300, 300];
    for (const seconds of waits) {
      const calls = vi.mocked(deps.cloudStatus).mock.calls.length;
      await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
      expect(deps.cloudStatus).toHaveBeenCalledTimes(calls);
      await vi.advanceTimersByTimeAsync(1);
      expect(deps.cloudStatus).toHaveBeenCalledTimes(calls + 1);
    }
  });

  it('refuses unforced runs before the deadline, forced ones go through, a success clears the wait', async () => {
    const { store, deps } = setup();
    vi.mocked(deps.cloudStatus).mockRejectedValueOnce('offline');
    await store.getState().init();
    await store.getState().init();
    expect(deps.cloudStatus).toHaveBeenCalledTimes(1);
    await store.getState().init({ force: true });
    expect(deps.cloudStatus).toHaveBeenCalledTimes(2);
    expect(store.getState().error).toBeNull();
    // The old timer is gone with the success: nothing more runs at the old deadline.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.cloudStatus).toHaveBeenCalledTimes(2);
  });

  it('an unfocused window lets neither the back-off timer nor the interval call the cloud', async () => {
    const { store, deps, setFocused, focus } = setup();
    vi.mocked(deps.cloudStatus).mockRejectedValueOnce('offline');
    await store.getState().init();
    setFocused(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.cloudStatus).toHaveBeenCalledTimes(1);
    // Focus after the deadline runs the delayed init.
    focus();
    await settle();
    expect(deps.cloudStatus).toHaveBeenCalledTimes(2);
    expect(store.getState().status).toEqual(signedIn);
    setFocused(false);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
  });

  it('focus refreshes only when the last success is older than 10 s', async () => {
    const { store, deps, focus } = setup();
    await store.getState().init();
    await vi.advanceTimersByTimeAsync(5_000);
    focus();
    await settle();
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(6_000);
    focus();
    await settle();
    expect(deps.getProfile).toHaveBeenCalledTimes(2);
  });

  it('the 30-second interval refreshes a signed-in, focused window after 180 s', async () => {
    const { store, deps } = setup();
    await store.getState().init();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.getProfile).toHaveBeenCalledTimes(2);
  });

  it('a failing profile of an account that turns out signed out starts no back-off', async () => {
    const { store, deps } = setup();
    await store.getState().init();
    vi.mocked(deps.getProfile).mockRejectedValue('CLOUD:not_signed_in: Sign in first');
    vi.mocked(deps.cloudStatus).mockResolvedValue(signedOut);
    await store.getState().refresh({ force: true });
    expect(store.getState()).toMatchObject({ status: signedOut, user: null, wallet: null });
    // No back-off: an unforced run goes through at once.
    await store.getState().refresh();
    expect(deps.getProfile).toHaveBeenCalledTimes(3);
  });

  it('a failing profile of a signed-in account keeps the error and backs off', async () => {
    const { store, deps } = setup();
    vi.mocked(deps.getProfile).mockRejectedValue('CLOUD:server_error: busy');
    await store.getState().init();
    expect(store.getState().error).toBe('busy');
    await store.getState().refresh();
    expect(deps.getProfile).toHaveBeenCalledTimes(1);
  });

  it('waits up to 3 s for the settings, and takes developer mode from them', async () => {
    const { store, deps, setSettings } = setup({ settings: null });
    const run = store.getState().init();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(deps.cloudStatus).not.toHaveBeenCalled();
    setSettings({ developerByok: true });
    await run;
    expect(deps.cloudStatus).not.toHaveBeenCalled();
    expect(store.getState()).toMatchObject({ disabled: true, loading: false, status: null, user: null, error: null });
  });

  it('goes on without settings after 3 s', async () => {
    const { store, deps } = setup({ settings: null });
    const run = store.getState().init();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(deps.cloudStatus).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(deps.cloudStatus).toHaveBeenCalledTimes(1);
  });

  it('signs in with a password and out again', async () => {
    const { store, deps } = setup();
    vi.mocked(deps.cloudStatus).mockResolvedValueOnce(signedOut);
    await store.getState().init();
    await store.getState().login('ana@example.com', 'secret-pass');
    expect(deps.cloudLogin).toHaveBeenCalledWith('ana@example.com', 'secret-pass');
    expect(store.getState().status?.signedIn).toBe(true);
    expect(store.getState().wallet).toEqual(profile.wallet);
    await store.getState().logout();
    expect(store.getState()).toMatchObject({ user: null, wallet: null, status: { signedIn: false } });
  });
});
