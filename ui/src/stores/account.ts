import { create } from 'zustand';
import {
  cloudLogin,
  cloudLogout,
  cloudRegister,
  cloudStatus,
  getProfile,
  isActiveJob,
  onJobUpdate,
  onWalletUpdate,
  type AppSettings,
  type CloudProfile,
  type CloudStatus,
  type CloudUser,
  type Job,
  type JsonObject,
  type Wallet,
} from '../commands';
import { errorText } from '../errors';
import { useSettingsStore } from './settings';

/** Waits after failures in a row: 10 s, doubling, at most 300 s. */
export const BACKOFF_FIRST_MS = 10_000;
export const BACKOFF_MAX_MS = 300_000;
/** Focus refreshes only when the last success is older than this. */
export const FOCUS_REFRESH_AFTER_MS = 10_000;
/** The interval checks this often and refreshes when the last success is older than the next. */
export const INTERVAL_MS = 30_000;
export const INTERVAL_REFRESH_AFTER_MS = 180_000;
/** How long a run waits for the settings to arrive. */
export const SETTINGS_WAIT_MS = 3_000;

/** The cloud account as the page holds it. */
export interface AccountState {
  status: CloudStatus | null;
  user: CloudUser | null;
  wallet: Wallet | null;
  loading: boolean;
  error: string | null;
  disabled: boolean;
  init: (options?: { force?: boolean }) => Promise<void>;
  refresh: (options?: { force?: boolean }) => Promise<void>;
  login: (email: string, password: string) => Promise<void>;
  signedInWith: (user: CloudUser | null) => Promise<void>;
  register: (email: string, password: string, displayName?: string | null) => Promise<JsonObject>;
  logout: () => Promise<void>;
  setWallet: (wallet: Wallet | null) => void;
  setUser: (user: CloudUser | null) => void;
}

/** The window facts the store's refresh rules depend on; tests pass fakes. */
export interface AccountEnvironment {
  now: () => number;
  hasFocus: () => boolean;
  onFocus: (listener: () => void) => void;
}

/** What the account store calls; tests pass fakes. */
export interface AccountDeps {
  cloudStatus: () => Promise<CloudStatus>;
  getProfile: () => Promise<CloudProfile>;
  cloudLogin: (email: string, password: string) => Promise<CloudUser>;
  cloudRegister: (email: string, password: string, displayName?: string | null) => Promise<JsonObject>;
  cloudLogout: () => Promise<null>;
  /** The settings as they are now, and a way to hear when they change. */
  settings: {
    get: () => AppSettings | null;
    subscribe: (listener: () => void) => () => void;
  };
  env: AccountEnvironment;
  /**
   * Every change of a job. The cloud charges inside jobs, and every window hears every job, so
   * each one reloads the balance when a job ends, focused or not.
   */
  onJobUpdate?: (handler: (job: Job) => void) => Promise<() => void>;
  /** The wallet whenever any open page of the studio has read it. */
  onWalletUpdate?: (handler: (wallet: Wallet) => void) => Promise<() => void>;
}

const browserEnvironment: AccountEnvironment = {
  now: () => Date.now(),
  hasFocus: () => (typeof document === 'undefined' ? false : document.hasFocus()),
  onFocus: (listener) => {
    if (typeof window !== 'undefined') window.addEventListener('focus', listener);
  },
};

const defaultDeps: AccountDeps = {
  cloudStatus,
  getProfile,
  cloudLogin,
  cloudRegister,
  cloudLogout,
  settings: {
    get: () => useSettingsStore.getState().settings,
    subscribe: (listener) => useSettingsStore.subscribe(listener),
  },
  env: browserEnvironment,
  onJobUpdate,
  onWalletUpdate,
};

/** Developer mode: the settings' flag, else the status's flag, else unknown (null). */
export function developerMode(
  settings: AppSettings | null | undefined,
  status: CloudStatus | null | undefined,
): boolean | null {
  if (typeof settings?.developerByok === 'boolean') return settings.developerByok;
  if (typeof status?.developerByok === 'boolean') return status.developerByok;
  return null;
}

/** Administrators see the Inspiration screen; developer mode counts as one. */
export function isAdministrator(user: CloudUser | null | undefined, devMode: boolean | null): boolean {
  return user?.role === 'admin' || devMode === true;
}

/** An account store with its refresh rules; the default instance is the page's. */
export function createAccountStore(deps: AccountDeps = defaultDeps) {
  const { env } = deps;
  let backoffMs: number | null = null;
  let deadline: number | null = null;
  let backoffTimer: ReturnType<typeof setTimeout> | null = null;
  let lastSuccessAt: number | null = null;
  let inFlight: Promise<void> | null = null;
  let listenersInstalled = false;

  const store = create<AccountState>((set, get) => {
    const devMode = () => developerMode(deps.settings.get(), get().status) === true;

    const clearBackoff = () => {
      backoffMs = null;
      deadline = null;
      if (backoffTimer !== null) clearTimeout(backoffTimer);
      backoffTimer = null;
    };

    const extendBackoff = () => {
      backoffMs = backoffMs === null ? BACKOFF_FIRST_MS : Math.min(backoffMs * 2, BACKOFF_MAX_MS);
      deadline = env.now() + backoffMs;
      if (backoffTimer !== null) clearTimeout(backoffTimer);
      backoffTimer = setTimeout(() => {
        backoffTimer = null;
        if (env.hasFocus()) void get().init();
      }, backoffMs);
    };

    const waitForSettings = () =>
      new Promise<void>((resolve) => {
        if (deps.settings.get()) return resolve();
        let unsubscribe: () => void = () => {};
        const timer = setTimeout(() => {
          unsubscribe();
          resolve();
        }, SETTINGS_WAIT_MS);
        unsubscribe = deps.settings.subscribe(() => {
          if (!deps.settings.get()) return;
          clearTimeout(timer);
          unsubscribe();
          resolve();
        });
      });

    const signedIn = () => get().status?.signedIn === true;

    const installListeners = () => {
      if (listenersInstalled) return;
      listenersInstalled = true;
      env.onFocus(() => {
        if (get().disabled || devMode()) return;
        if (deadline !== null) {
          if (env.now() >= deadline) void get().init();
        } else if (signedIn() && (lastSuccessAt === null || env.now() - lastSuccessAt > FOCUS_REFRESH_AFTER_MS)) {
          void get().refresh();
        }
      });
      // Another page (a second tab, the window) that read the balance shows this one the same,
      // so two pages never show two balances.
      deps.onWalletUpdate?.((wallet) => {
        if (!wallet || typeof wallet !== 'object' || get().disabled || !signedIn()) return;
        set({ wallet });
      })?.catch(() => {
        // Without the event the balance still follows jobs, focus and the interval.
      });
      // A job that ends has had its charges settled: the balance is loaded again, also when a
      // load is already on its way (it may have left before the charge).
      const ended = new Set<string>();
      deps.onJobUpdate?.((job) => {
        if (!job || isActiveJob(job)) {
          if (job) ended.delete(job.id);
          return;
        }
        if (ended.has(job.id)) return;
        ended.add(job.id);
        if (get().disabled || devMode() || !signedIn()) return;
        const pending = inFlight ?? Promise.resolve();
        void pending.then(() => get().refresh({ force: true }));
      })?.catch(() => {
        // Without job events the balance still follows focus and the interval.
      });
      setInterval(() => {
        if (get().disabled || !signedIn() || !env.hasFocus()) return;
        if (lastSuccessAt === null || env.now() - lastSuccessAt > INTERVAL_REFRESH_AFTER_MS) {
          void get().refresh();
        }
      }, INTERVAL_MS);
    };

    /** GET /v1/me; a failure that turns out to be a signed-out account counts as success. */
    const loadProfile = async (): Promise<boolean> => {
      try {
        const profile = await deps.getProfile();
        set({ user: profile?.user ?? null, wallet: profile?.wallet ?? null, error: null });
        return true;
      } catch (err) {
        set({ error: errorText(err) });
        try {
          const status = await deps.cloudStatus();
          set({ status });
          if (!status.signedIn) {
            set({ user: null, wallet: null });
            return true;
          }
        } catch {
          // The first error stays the one shown.
        }
        return false;
      }
    };

    const initBody = async (): Promise<boolean> => {
      try {
        let status: CloudStatus;
        try {
          status = await deps.cloudStatus();
        } catch (err) {
          set({ error: errorText(err) });
          return false;
        }
        set({ status });
        if (status.signedIn) return await loadProfile();
        set({ user: null, wallet: null, error: null });
        return true;
      } finally {
        set({ loading: false });
      }
    };

    const refreshBody = async (): Promise<boolean> => {
      try {
        if (!get().status) {
          try {
            const status = await deps.cloudStatus();
            set({ status });
            if (!status.signedIn) {
              set({ user: null, wallet: null, error: null });
              return true;
            }
          } catch (err) {
            set({ error: errorText(err) });
            return false;
          }
        }
        return await loadProfile();
      } finally {
        set({ loading: false });
      }
    };

    const guarded = (body: () => Promise<boolean>, force: boolean): Promise<void> => {
      installListeners();
      if (inFlight) return inFlight;
      inFlight = (async () => {
        await waitForSettings();
        if (devMode()) {
          clearBackoff();
          set({ disabled: true, loading: false, error: null, status: null, user: null, wallet: null });
          return;
        }
        set({ disabled: false });
        if (!force && deadline !== null && env.now() < deadline) return;
        const ok = await body();
        if (ok) {
          clearBackoff();
          lastSuccessAt = env.now();
        } else {
          extendBackoff();
        }
      })().finally(() => {
        inFlight = null;
      });
      return inFlight;
    };

    const markSignedIn = async (user: CloudUser | null) => {
      const status = get().status;
      set({ user, ...(status ? { status: { ...status, signedIn: true } } : {}) });
      await get().refresh({ force: true });
    };

    return {
      status: null,
      user: null,
      wallet: null,
      loading: true,
      error: null,
      disabled: false,
      init: (options) => guarded(initBody, options?.force ?? false),
      refresh: (options) => guarded(refreshBody, options?.force ?? false),
      login: async (email, password) => {
        const user = await deps.cloudLogin(email, password);
        await markSignedIn(user ?? null);
      },
      signedInWith: (user) => markSignedIn(user),
      register: (email, password, displayName) => deps.cloudRegister(email, password, displayName ?? null),
      logout: async () => {
        await deps.cloudLogout();
        const status = get().status;
        set({ user: null, wallet: null, ...(status ? { status: { ...status, signedIn: false } } : {}) });
      },
      setWallet: (wallet) => set({ wallet }),
      setUser: (user) => set({ user }),
    };
  });
  return store;
}

/** The page's account store. */
export const useAccountStore = createAccountStore();
