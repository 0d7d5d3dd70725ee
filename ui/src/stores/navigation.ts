import { create } from 'zustand';
import type { ProjectSummary } from '../commands';
import { readFlag, readText, writeFlag, writeText } from './storage';

/** Local-storage keys of the shell's navigation state. */
export const NAV_KEYS = {
  jobsOpen: 'qb.jobsDock',
  navCollapsed: 'qb.navCollapsed',
  navExpandedInWorkspaces: 'qb.navExpandedInWorkspaces',
  jobsSeenAt: 'qb.jobsSeenAt',
} as const;

/** The state of the frame: what is open, collapsed, and which project is shown. */
export interface NavigationState {
  currentProject: ProjectSummary | null;
  jobsOpen: boolean;
  navCollapsed: boolean;
  navExpandedInWorkspaces: boolean;
  /** When the jobs panel was last seen, as an ISO time text, or null. */
  jobsSeenAt: string | null;
  setCurrentProject: (project: ProjectSummary | null) => void;
  setJobsOpen: (open: boolean) => void;
  toggleJobs: () => void;
  setNavCollapsed: (collapsed: boolean) => void;
  setNavExpandedInWorkspaces: (expanded: boolean) => void;
  markJobsSeen: (at?: Date) => void;
}

/** A navigation store with its values read from local storage now. */
export function createNavigationStore() {
  return create<NavigationState>((set, get) => ({
    currentProject: null,
    jobsOpen: readFlag(NAV_KEYS.jobsOpen),
    navCollapsed: readFlag(NAV_KEYS.navCollapsed),
    navExpandedInWorkspaces: readFlag(NAV_KEYS.navExpandedInWorkspaces),
    jobsSeenAt: readText(NAV_KEYS.jobsSeenAt),
    setCurrentProject: (currentProject) => set({ currentProject }),
    setJobsOpen: (jobsOpen) => {
      writeFlag(NAV_KEYS.jobsOpen, jobsOpen);
      set({ jobsOpen });
    },
    toggleJobs: () => get().setJobsOpen(!get().jobsOpen),
    setNavCollapsed: (navCollapsed) => {
      writeFlag(NAV_KEYS.navCollapsed, navCollapsed);
      set({ navCollapsed });
    },
    setNavExpandedInWorkspaces: (navExpandedInWorkspaces) => {
      writeFlag(NAV_KEYS.navExpandedInWorkspaces, navExpandedInWorkspaces);
      set({ navExpandedInWorkspaces });
    },
    markJobsSeen: (at = new Date()) => {
      const jobsSeenAt = at.toISOString();
      writeText(NAV_KEYS.jobsSeenAt, jobsSeenAt);
      set({ jobsSeenAt });
    },
  }));
}

/** The page's navigation store. */
export const useNavigationStore = createNavigationStore();
