import {
  ChartLine,
  Clapperboard,
  Film,
  House,
  Library,
  Lightbulb,
  Palette,
  Scissors,
  Settings,
  Upload,
  WandSparkles,
  Workflow,
  type LucideIcon,
} from 'lucide-react';

/** One entry of the navigation. */
export interface NavEntry {
  id: string;
  path: string;
  labelKey: string;
  descriptionKey: string;
  icon: LucideIcon;
  /** Entries of a phase above 2 are not built yet and stay out of the sidebar. */
  phase: number;
  /** Keys of the three planned points of a coming-soon entry. */
  planned?: readonly [string, string, string];
  adminOnly?: boolean;
  bottom?: boolean;
}

const planned = (id: string) =>
  [`app.nav.${id}.point1`, `app.nav.${id}.point2`, `app.nav.${id}.point3`] as const;

/** The navigation in the sidebar's order before grouping. */
export const NAV_ENTRIES: readonly NavEntry[] = [
  { id: 'studio', path: '/', labelKey: 'app.nav.studio', descriptionKey: 'app.nav.studio.description', icon: House, phase: 1 },
  { id: 'creator', path: '/creator', labelKey: 'app.nav.creator', descriptionKey: 'app.nav.creator.description', icon: Clapperboard, phase: 2 },
  { id: 'autoedit', path: '/autoedit', labelKey: 'autoedit.nav.label', descriptionKey: 'autoedit.nav.description', icon: WandSparkles, phase: 2 },
  { id: 'clipper', path: '/clipper', labelKey: 'clipper.nav.label', descriptionKey: 'clipper.nav.description', icon: Scissors, phase: 2 },
  { id: 'editor', path: '/editor', labelKey: 'app.nav.editor', descriptionKey: 'app.nav.editor.description', icon: Film, phase: 2 },
  { id: 'style', path: '/style', labelKey: 'app.nav.style', descriptionKey: 'app.nav.style.description', icon: Palette, phase: 2 },
  { id: 'workflows', path: '/workflows', labelKey: 'app.nav.workflows', descriptionKey: 'app.nav.workflows.description', icon: Workflow, phase: 6, planned: planned('workflows') },
  { id: 'library', path: '/library', labelKey: 'app.nav.library', descriptionKey: 'app.nav.library.description', icon: Library, phase: 7, planned: planned('library') },
  { id: 'performance', path: '/performance', labelKey: 'app.nav.performance', descriptionKey: 'app.nav.performance.description', icon: ChartLine, phase: 7, planned: planned('performance') },
  { id: 'export', path: '/export', labelKey: 'app.nav.export', descriptionKey: 'app.nav.export.description', icon: Upload, phase: 2 },
  { id: 'references', path: '/inspirace', labelKey: 'app.nav.references', descriptionKey: 'app.nav.references.description', icon: Lightbulb, phase: 2, adminOnly: true, bottom: true },
  { id: 'settings', path: '/settings', labelKey: 'app.nav.settings', descriptionKey: 'app.nav.settings.description', icon: Settings, phase: 1, bottom: true },
];

/** The entry with the given id. */
export function navEntry(id: string): NavEntry {
  const entry = NAV_ENTRIES.find((e) => e.id === id);
  if (!entry) throw new Error(`no navigation entry "${id}"`);
  return entry;
}

/** One group of the sidebar. */
export interface NavGroup {
  titleKey: string | null;
  entries: NavEntry[];
}

/** Second lines of expanded items. */
export const NAV_HINTS: Readonly<Record<string, string>> = {
  autoedit: 'app.sidebar.autoeditHint',
  clipper: 'app.sidebar.clipperHint',
};

/**
 * The sidebar's groups: Home and My videos first, then the footage tools, then the studio
 * tools; any other entry that belongs in the sidebar joins the last group.
 */
export function sidebarGroups(isAdmin: boolean): { groups: NavGroup[]; bottom: NavEntry[] } {
  const shown = NAV_ENTRIES.filter((e) => e.phase <= 2 && (!e.adminOnly || isAdmin));
  const top = shown.filter((e) => !e.bottom);
  const byIds = (ids: string[]) => top.filter((e) => ids.includes(e.id));
  const placed = ['studio', 'creator', 'autoedit', 'clipper', 'editor', 'export', 'style'];
  const studio = byIds(['editor', 'export', 'style']).sort(
    (a, b) => ['editor', 'export', 'style'].indexOf(a.id) - ['editor', 'export', 'style'].indexOf(b.id),
  );
  const groups: NavGroup[] = [
    { titleKey: null, entries: byIds(['studio', 'creator']) },
    { titleKey: 'app.sidebar.groupFootage', entries: byIds(['autoedit', 'clipper']) },
    { titleKey: 'app.sidebar.groupStudio', entries: studio },
  ];
  groups[groups.length - 1]!.entries.push(...top.filter((e) => !placed.includes(e.id)));
  return { groups: groups.filter((g) => g.entries.length > 0), bottom: shown.filter((e) => e.bottom) };
}

/** Whether the entry's item is highlighted on `pathname`. */
export function isNavActive(entry: NavEntry, pathname: string): boolean {
  if (entry.id === 'studio') return pathname === '/';
  if (entry.id === 'creator' && (pathname === '/creator/new' || pathname.startsWith('/creator/new/')))
    return false;
  return pathname === entry.path || pathname.startsWith(`${entry.path}/`);
}

/** Pages of a production workspace or editor with an id, where the sidebar collapses. */
export function isWorkspacePath(pathname: string): boolean {
  const parts = pathname.split('/').filter(Boolean);
  if (parts.length < 2) return false;
  if (parts[0] === 'creator') return parts[1] !== 'new';
  return parts[0] === 'editor';
}
