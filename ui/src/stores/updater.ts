import { create } from 'zustand';
import { updaterEnabled } from '../commands';

/** What the page knows about the self-update facility. */
export interface UpdaterState {
  status: 'idle' | 'loading' | 'ready' | 'error';
  enabled: boolean | null;
  error: string | null;
  /** Asks the core once more; a check already under way is not repeated. */
  load: () => Promise<void>;
}

/** The self-update facility's availability, asked of the core when the page starts. */
export const useUpdaterStore = create<UpdaterState>((set, get) => ({
  status: 'idle',
  enabled: null,
  error: null,
  load: async () => {
    if (get().status === 'loading') return;
    set({ status: 'loading', error: null });
    try {
      const enabled = await updaterEnabled();
      set({ status: 'ready', enabled: enabled === true });
    } catch (err) {
      set({ status: 'error', enabled: null, error: String(err) });
    }
  },
}));
