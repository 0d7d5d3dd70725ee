import { create } from 'zustand';
import { getSettings, updateSettings, type AppSettings, type JsonObject } from '../commands';
import { errorText } from '../errors';
import { readText, writeText } from './storage';

/** The local-storage key of the accent colour, applied before the settings arrive. */
export const ACCENT_KEY = 'qb.accent';

/** The accent colours the page knows. */
export const ACCENTS = ['amber', 'blue', 'violet', 'green'] as const;

/** Sets the page root's accent and remembers it for the next start. */
export function applyAccent(accent: unknown, root: HTMLElement | null = pageRoot()): void {
  if (typeof accent !== 'string' || accent === '') return;
  if (root) root.dataset.accent = accent;
  writeText(ACCENT_KEY, accent);
}

/** Applies the accent stored by the last run, before anything is loaded. */
export function applyStoredAccent(root: HTMLElement | null = pageRoot()): void {
  const accent = readText(ACCENT_KEY);
  if (accent && root) root.dataset.accent = accent;
}

function pageRoot(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

/** The application settings as the page holds them. */
export interface SettingsState {
  settings: AppSettings | null;
  loading: boolean;
  error: string | null;
  load: () => Promise<void>;
  save: (patch: JsonObject) => Promise<AppSettings>;
}

/** What the settings store calls; tests pass fakes. */
export interface SettingsDeps {
  getSettings: () => Promise<AppSettings>;
  updateSettings: (patch: JsonObject) => Promise<AppSettings>;
}

/** A settings store over the given commands. */
export function createSettingsStore(deps: SettingsDeps = { getSettings, updateSettings }) {
  return create<SettingsState>((set) => ({
    settings: null,
    loading: false,
    error: null,
    load: async () => {
      set({ loading: true });
      try {
        let settings = await deps.getSettings();
        // The interface speaks English only; a language left by older versions is rewritten.
        const language = settings?.language;
        if (typeof language === 'string' && language !== '' && language !== 'en') {
          try {
            settings = await deps.updateSettings({ language: 'en' });
          } catch {
            // Keep the first answer: the page works in English either way.
          }
        }
        applyAccent(settings?.accent);
        set({ settings, loading: false, error: null });
      } catch (err) {
        set({ loading: false, error: errorText(err) });
      }
    },
    save: async (patch) => {
      const settings = await deps.updateSettings(patch);
      applyAccent(settings?.accent);
      set({ settings, error: null });
      return settings;
    },
  }));
}

/** The page's settings store. */
export const useSettingsStore = createSettingsStore();
