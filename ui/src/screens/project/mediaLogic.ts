// The rules of the media bin that do not need a screen: which files may be imported, how a
// changed list is merged, which item is selected after a removal and how the keys move.
import { AUDIO_EXTENSIONS, VIDEO_EXTENSIONS, type MediaItem } from '../../commands';
import { readText, writeText } from '../../stores/storage';
import { text } from '../../texts';
import type { Tone } from '../../widgets';

/** The local-storage key of the bin's view. */
export const BIN_VIEW_KEY = 'qb.binView';

/** How the bin lays out its clips. */
export type BinView = 'grid' | 'list';

/** The stored view; anything but "list" reads as the grid. */
export function readBinView(): BinView {
  return readText(BIN_VIEW_KEY) === 'list' ? 'list' : 'grid';
}

/** Remembers the bin's view. */
export function writeBinView(view: BinView): void {
  writeText(BIN_VIEW_KEY, view);
}

/** The last segment of a path, with either separator. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

const ACCEPTED = new Set([...VIDEO_EXTENSIONS, ...AUDIO_EXTENSIONS]);

/** Whether a file's extension (the text after the file name's last ".") is a known medium. */
export function isAcceptedMedia(path: string): boolean {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  return ACCEPTED.has(name.slice(dot + 1).toLowerCase());
}

/** Paths split into the ones that can be imported and the ones that cannot. */
export function splitByExtension(paths: readonly string[]): { accepted: string[]; skipped: string[] } {
  const accepted: string[] = [];
  const skipped: string[] = [];
  for (const path of paths) (isAcceptedMedia(path) ? accepted : skipped).push(path);
  return { accepted, skipped };
}

/** At most four file names joined by ", ", with " …" when there are more. */
export function fileList(paths: readonly string[]): string {
  const names = paths.map(fileNameOf);
  const shown = names.slice(0, 4).join(', ');
  return names.length > 4 ? `${shown} …` : shown;
}

/** The notice of files left out for their format, or null when none was. */
export function skippedNotice(skipped: readonly string[]): string | null {
  if (skipped.length === 0) return null;
  return text('project.import.skipped', { count: skipped.length, files: fileList(skipped) });
}

/** The notice of files that were already in the project, or null when every file was new. */
export function duplicateNotice(acceptedCount: number, answeredCount: number): string | null {
  const count = acceptedCount - answeredCount;
  return count > 0 ? text('project.import.duplicates', { count }) : null;
}

/** Replaces items with the same id in place and appends the new ones at the end. */
export function mergeMedia(list: readonly MediaItem[], changed: readonly MediaItem[]): MediaItem[] {
  const out = [...list];
  for (const item of changed) {
    const at = out.findIndex((m) => m.id === item.id);
    if (at >= 0) out[at] = item;
    else out.push(item);
  }
  return out;
}

/** After removing `removedId`: the item now at the same position, else the last, else none. */
export function selectionAfterRemoval(list: readonly MediaItem[], removedId: string): string | null {
  const at = list.findIndex((m) => m.id === removedId);
  const rest = list.filter((m) => m.id !== removedId);
  if (rest.length === 0) return null;
  if (at < 0) return rest[0]!.id;
  return (rest[at] ?? rest[rest.length - 1]!).id;
}

/**
 * The index the Up and Down keys move to: one row, which in the grid is `columns` items,
 * clamped to the list. Other keys leave it.
 */
export function binStep(index: number, key: string, columns: number, length: number): number {
  if (length === 0) return -1;
  const step = Math.max(1, columns);
  if (index < 0) return 0;
  if (key === 'ArrowDown') return Math.min(length - 1, index + step);
  if (key === 'ArrowUp') return Math.max(0, index - step);
  return index;
}

/** The name of a project made by importing files: the first file's name, and how many more. */
export function projectNameForImport(paths: readonly string[]): string {
  const first = fileNameOf(paths[0] ?? '');
  const dot = first.lastIndexOf('.');
  const base = dot > 0 ? first.slice(0, dot) : first;
  return paths.length > 1 ? `${base} + ${paths.length - 1}` : base;
}

/** How an item's status is shown: its label, tone and whether it pulses. */
export function statusPresentation(status: MediaItem['status']): { label: string; tone: Tone; pulse: boolean } {
  switch (status) {
    case 'pending':
      return { label: text('project.status.pending'), tone: 'info', pulse: true };
    case 'ready':
      return { label: text('project.status.ready'), tone: 'ok', pulse: false };
    case 'missing':
      return { label: text('project.status.missing'), tone: 'warn', pulse: false };
    default:
      return { label: text('project.status.error'), tone: 'danger', pulse: false };
  }
}

/** "1× video, 1× audio", or "–" for an item that is not ready and has no streams. */
export function streamsText(item: Pick<MediaItem, 'status' | 'videoStreams' | 'audioStreams'>): string {
  const v = item.videoStreams;
  const a = item.audioStreams;
  if (item.status !== 'ready' && !v && !a) return text('common.dash');
  return `${v ?? 0}${text('project.inspector.videoStreams')}, ${a ?? 0}${text('project.inspector.audioStreams')}`;
}

/** The sum of the items' known durations in seconds. */
export function totalDuration(items: readonly MediaItem[]): number {
  return items.reduce((sum, m) => sum + (typeof m.durationSec === 'number' && Number.isFinite(m.durationSec) ? m.durationSec : 0), 0);
}
