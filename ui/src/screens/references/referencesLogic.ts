// The pure rules of the Inspiration screen: the style filter, when the list keeps polling, the
// row's subtitle, the figures of an analysis and when the description differs from the stored one.
import type { Job, Reference, StylePreset } from '../../commands';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const num = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

/** The filter that shows every reference. */
export const ALL_STYLES = '*';

/** The references the style filter lets through: `*` all, "" those for all styles, else one style's. */
export function filterReferences(references: readonly Reference[], filter: string): Reference[] {
  if (filter === ALL_STYLES) return [...references];
  return references.filter((r) => str(r.styleId) === filter);
}

/** Whether the list is still moving: any reference waiting for or in its analysis. */
export function needsPolling(references: readonly Reference[] | null | undefined): boolean {
  return (references ?? []).some((r) => r.status === 'pending' || r.status === 'analyzing');
}

/** The text key of a reference's status. */
export function statusKey(status: unknown): string {
  const known = ['pending', 'analyzing', 'done', 'failed'];
  return `references.status.${known.includes(str(status)) ? str(status) : 'pending'}`;
}

/** The name of the style a reference belongs to; null for all styles, the id when unknown. */
export function styleName(styleId: unknown, styles: readonly StylePreset[]): string | null {
  const id = str(styleId);
  if (id === '') return null;
  return str(styles.find((s) => s.id === id)?.name) || id;
}

/** A row's subtitle: the style (or `allStyles`), and " · " with the video type when set. */
export function rowSubtitle(
  reference: Reference,
  styles: readonly StylePreset[],
  allStyles: string,
): string {
  const name = styleName(reference.styleId, styles) ?? allStyles;
  const type = str(reference.videoType).trim();
  return type ? `${name} · ${type}` : name;
}

/** Whether the typed type or notes differ from the stored values. */
export function descriptionChanged(
  reference: Reference,
  videoType: string,
  editNotes: string,
): boolean {
  return videoType !== str(reference.videoType) || editNotes !== str(reference.editNotes);
}

/** The measured figures as the screen shows them. */
export function measuredFigures(analysis: Record<string, unknown>) {
  return {
    duration: `${Math.round(num(analysis.durationSec))} s`,
    avgShot: `${num(analysis.avgShotSec).toFixed(1)} s`,
    cutsPerMin: num(analysis.cutsPerMin).toFixed(1),
    pauses: `${Math.round(num(analysis.pauses))}×`,
    avgPause: num(analysis.avgPauseSec).toFixed(2),
    loudness: `${num(analysis.loudnessLufs).toFixed(1)} LUFS`,
    silence: String(Math.round(num(analysis.silenceRatio) * 100)),
  };
}

/** The active analysis job of a reference: a `reference_analyze` job whose title ends with its title. */
export function analysisJob(jobs: readonly Job[], title: string): Job | null {
  const active = ['queued', 'preparing', 'running', 'paused'];
  return (
    jobs.find(
      (j) =>
        j.kind === 'reference_analyze' &&
        active.includes(j.status) &&
        title !== '' &&
        j.title.endsWith(title),
    ) ?? null
  );
}

/** The lesson lines that have text, in the screen's order, with their text keys. */
export const LESSON_LINES = [
  'pacing',
  'hook',
  'voice',
  'transitions',
  'graphics',
  'captions',
  'footage',
  'color',
  'sound',
] as const;

/** The file names of chosen paths, joined by ", ". */
export function fileNames(paths: readonly string[]): string {
  return paths.map((p) => p.split(/[\\/]/).pop() ?? p).join(', ');
}
