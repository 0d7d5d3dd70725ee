// Rules of the settings screen: which section opens, how stored values are shown, and the
// texts that depend on what the system check found.
import type { SystemReport, ToolStatus } from '../../commands';
import { text } from '../../texts';

/** The local-storage key of the last chosen section. */
export const SECTION_KEY = 'qb.settings.section';

/** Every section in its order; `dev` only shows in developer mode. */
export const SECTIONS = ['account', 'system', 'tools', 'appearance', 'advanced', 'about', 'dev'] as const;
export type SectionId = (typeof SECTIONS)[number];

function isSection(value: string | null | undefined): value is SectionId {
  return typeof value === 'string' && (SECTIONS as readonly string[]).includes(value);
}

/** The sections shown: all but `dev` unless developer mode is on. */
export function visibleSections(devMode: boolean): SectionId[] {
  return SECTIONS.filter((s) => s !== 'dev' || devMode);
}

/**
 * The section that opens: a known `s` query wins, then the stored one ("ai" counts as "dev"),
 * then "system"; a section that is not shown falls back ("dev" to "advanced", else "system").
 */
export function chooseSection(query: string | null, stored: string | null, devMode: boolean): SectionId {
  const storedId = stored === 'ai' ? 'dev' : stored;
  const wanted: SectionId = isSection(query) ? query : isSection(storedId) ? storedId : 'system';
  if (visibleSections(devMode).includes(wanted)) return wanted;
  return wanted === 'dev' ? 'advanced' : 'system';
}

/** The image counts offered per video. */
export const IMAGE_COUNTS = [4, 6, 8, 10, 12, 16, 20] as const;

/** The stored image cap as shown: a value outside the list shows as 10. */
export function shownImagesMax(value: unknown): number {
  return typeof value === 'number' && (IMAGE_COUNTS as readonly number[]).includes(value) ? value : 10;
}

/** The tiers of new videos. */
export const TIERS = ['economy', 'balanced', 'premium'] as const;
export type Tier = (typeof TIERS)[number];

/** The stored tier as shown; anything else shows as "balanced". */
export function shownTier(value: unknown): Tier {
  return typeof value === 'string' && (TIERS as readonly string[]).includes(value) ? (value as Tier) : 'balanced';
}

/** The accent colours with their swatches. */
export const ACCENT_SWATCHES = [
  { id: 'amber', color: '#e0a43a' },
  { id: 'blue', color: '#4f8fe6' },
  { id: 'violet', color: '#a78bfa' },
  { id: 'green', color: '#4fb07e' },
] as const;

/** The alert title when FFmpeg or FFprobe is missing, or null when both were found. */
export function missingToolsTitle(report: Pick<SystemReport, 'ffmpeg' | 'ffprobe'>): string | null {
  const ffmpeg = !report.ffmpeg?.found;
  const ffprobe = !report.ffprobe?.found;
  if (ffmpeg && ffprobe) return text('settings.system.missing', { tools: text('settings.system.bothTools') });
  if (ffmpeg) return text('settings.system.missing', { tools: 'FFmpeg' });
  if (ffprobe) return text('settings.system.missing', { tools: 'FFprobe' });
  return null;
}

/**
 * The processor line: the machine's threads, and the ones the studio may run on when its
 * process is held to fewer (a container, taskset), since that is what bounds its renders.
 */
export function processorText(report: Pick<SystemReport, 'cpuThreads' | 'usableThreads'>): string {
  const threads = text('settings.system.threads', { count: report.cpuThreads });
  const usable = report.usableThreads;
  if (typeof usable !== 'number' || !(usable > 0) || usable >= report.cpuThreads) return threads;
  return text('settings.system.usable', { threads, count: usable });
}

/** Python as the report gives it: a tool status, a version text (older cores) or nothing. */
export function pythonStatus(python: unknown): ToolStatus {
  if (python && typeof python === 'object') {
    const p = python as Partial<ToolStatus>;
    return { found: p.found === true, path: typeof p.path === 'string' ? p.path : '', version: p.version ?? null };
  }
  if (typeof python === 'string' && python !== '') return { found: true, path: '', version: python };
  return { found: false, path: '', version: null };
}

/** What "Verify" found for a path. */
export function verifyText(result: { status: ToolStatus } | { error: string }): string {
  if ('error' in result) return text('settings.tools.verifyFailed', { error: result.error });
  const { status } = result;
  if (!status.found) return text('settings.tools.notStarted');
  return status.version ? text('settings.tools.works', { version: status.version }) : text('settings.tools.worksPlain');
}

/** The saved form of a typed path: trimmed, or null when nothing is left. */
export function savedPath(typed: string): string | null {
  const value = typed.trim();
  return value === '' ? null : value;
}

/** The text of a stored path setting (null and absent read as empty). */
export function storedText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The tools whose paths are set here, with their file names on this system. */
export const TOOLS = [
  { key: 'ffmpegPath', file: 'ffmpeg' },
  { key: 'ffprobePath', file: 'ffprobe' },
] as const;

/** The example path of a tool: where the system package puts it. */
export function toolExamplePath(file: string): string {
  return `/usr/bin/${file}`;
}

/** Whether a server address looks like one. */
export function isServerAddress(value: string): boolean {
  return /^https?:\/\/\S+$/i.test(value);
}
