// The rules of the Clipper screens that need no page: the search options and the clip-length
// clamps, the clips in score order, the selection, the in-place player's range and the texts
// of rows and edits made from clips.
import type { JsonObject } from '../../commands';
import { text } from '../../texts';
import {
  createdAtMs,
  normalizedOptions,
  stageName,
  statusPresentation,
  type EditOptions,
} from '../autoedit/autoeditLogic';

/**
 * A step of the clip search by name: the AI Cut step names, and the search's own "select" step,
 * which AI Cut does not have.
 */
export function searchStageName(stage: unknown): string {
  if (stage === 'select') return text('clipper.stage.select');
  return stageName(stage);
}

export const CLIP_COUNTS = [3, 5, 8, 10] as const;
export const SHORTEST_MIN = 5;
export const SHORTEST_MAX = 170;
export const LONGEST_MAX = 180;
/** The longest clip is at least this much longer than the shortest. */
export const LENGTH_GAP = 5;

/** The search options the screen sends (no instructions). */
export interface SearchOptions {
  count: number;
  minSec: number;
  maxSec: number;
  aspect: string;
  language: string | null;
}

export const DEFAULT_SEARCH: Readonly<SearchOptions> = {
  count: 5,
  minSec: 20,
  maxSec: 60,
  aspect: '9:16',
  language: null,
};

/** The count choice shown: a value outside the choices shows as 5. */
export function countChoice(value: unknown): number {
  return (CLIP_COUNTS as readonly unknown[]).includes(value) ? (value as number) : 5;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** A typed shortest length: rounded, 5 to min(170, longest − 5). */
export function clampShortest(value: number, longest: number): number {
  const v = Number.isFinite(value) ? Math.round(value) : SHORTEST_MIN;
  return clamp(v, SHORTEST_MIN, Math.min(SHORTEST_MAX, longest - LENGTH_GAP));
}

/** A typed longest length: rounded, shortest + 5 to 180. */
export function clampLongest(value: number, shortest: number): number {
  const v = Number.isFinite(value) ? Math.round(value) : LONGEST_MAX;
  return clamp(v, shortest + LENGTH_GAP, LONGEST_MAX);
}

/** Whether the file is short for the clip length: under twice the shortest clip. */
export function isShortForClips(durationSec: number | null, minSec: number): boolean {
  return durationSec !== null && Number.isFinite(durationSec) && durationSec < 2 * minSec;
}

/** One found clip. */
export interface Clip {
  id: string;
  start: number;
  end: number;
  title: string;
  score: number;
  hook: string;
  reason: string;
  autoeditId: string | null;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const textOf = (v: unknown) => (typeof v === 'string' ? v : '');

/** The search's clips, highest score first (ties keep their order). */
export function clipsByScore(search: JsonObject | null): Clip[] {
  const list = Array.isArray(search?.clips) ? (search.clips as JsonObject[]) : [];
  const clips = list.flatMap((c) =>
    c && typeof c.id === 'string' && isNumber(c.start) && isNumber(c.end)
      ? [
          {
            id: c.id,
            start: c.start,
            end: c.end,
            title: textOf(c.title),
            score: isNumber(c.score) ? c.score : 0,
            hook: textOf(c.hook),
            reason: textOf(c.reason),
            autoeditId:
              typeof c.autoeditId === 'string' && c.autoeditId !== '' ? c.autoeditId : null,
          },
        ]
      : [],
  );
  return clips
    .map((clip, at) => ({ clip, at }))
    .sort((a, b) => b.clip.score - a.clip.score || a.at - b.at)
    .map((x) => x.clip);
}

/**
 * The reasons of the clips ("a · b"), with the ones every clip shares taken out: a reason that
 * all clips of a search have (the scorer rates most windows of a talk as standing on their own)
 * tells no clip from another, so the page names it once for the list. With one clip nothing is
 * shared.
 */
export function clipReasons(clips: readonly Pick<Clip, 'id' | 'reason'>[]): {
  shared: string[];
  own: Record<string, string>;
} {
  const parts = (reason: string) =>
    reason
      .split(' · ')
      .map((p) => p.trim())
      .filter((p) => p !== '');
  const lists = clips.map((c) => parts(c.reason));
  const shared =
    clips.length > 1 ? (lists[0] ?? []).filter((p) => lists.every((l) => l.includes(p))) : [];
  const own: Record<string, string> = {};
  clips.forEach((c, i) => {
    own[c.id] = (lists[i] ?? []).filter((p) => !shared.includes(p)).join(' · ');
  });
  return { shared, own };
}

/** Clips that can still be chosen: those without an edit. */
export function selectableIds(clips: readonly Clip[]): string[] {
  return clips.filter((c) => c.autoeditId === null).map((c) => c.id);
}

/** Whether every selectable clip is selected (and there is one). */
export function allSelected(clips: readonly Clip[], selected: ReadonlySet<string>): boolean {
  const ids = selectableIds(clips);
  return ids.length > 0 && ids.every((id) => selected.has(id));
}

/** "Select all" over the clips without an edit, or "Clear selection" when all are chosen. */
export function toggleAll(clips: readonly Clip[], selected: ReadonlySet<string>): Set<string> {
  return allSelected(clips, selected) ? new Set() : new Set(selectableIds(clips));
}

/** The selection without clips that got an edit or vanished meanwhile. */
export function keptSelection(clips: readonly Clip[], selected: ReadonlySet<string>): Set<string> {
  const ids = new Set(selectableIds(clips));
  return new Set([...selected].filter((id) => ids.has(id)));
}

/** The time a clip's player starts from: its start when outside the range or within 0.05 s of its end. */
export function playFrom(current: number, clip: Pick<Clip, 'start' | 'end'>): number {
  return current < clip.start || current >= clip.end - 0.05 ? clip.start : current;
}

/** The fraction of the clip played at `current`. */
export function playedFraction(current: number, clip: Pick<Clip, 'start' | 'end'>): number {
  const length = clip.end - clip.start;
  return length > 0 ? Math.min(1, Math.max(0, (current - clip.start) / length)) : 0;
}

/** The colour family of a score: success from 80, accent from 60. */
export function scoreTone(score: number): 'ok' | 'accent' | 'neutral' {
  const rounded = Math.round(score);
  return rounded >= 80 ? 'ok' : rounded >= 60 ? 'accent' : 'neutral';
}

/** What a clip with an edit shows: the running stage's name, else the status; "Edit created" when the list lacks it. */
export function clipEditState(edit: JsonObject | undefined): string {
  if (!edit) return text('clipper.clip.editCreated');
  if (edit.status === 'running')
    return stageName(edit.stage) || statusPresentation('running').label;
  return statusPresentation(edit.status).label;
}

/** One row of the list of searches. */
export interface SearchRow {
  id: string;
  title: string;
  createdAt: number | null;
  status: string;
  sourcePath: string;
  sourceDuration: number | null;
  clips: number;
  edited: number;
}

export function readSearchRow(item: JsonObject): SearchRow {
  const source = (item.source && typeof item.source === 'object' ? item.source : {}) as JsonObject;
  const clips = Array.isArray(item.clips) ? (item.clips as JsonObject[]) : [];
  return {
    id: textOf(item.id),
    title: textOf(item.title),
    createdAt: createdAtMs(item.createdAt),
    status: typeof item.status === 'string' ? item.status : 'idle',
    sourcePath: textOf(source.path),
    sourceDuration: isNumber(source.duration) ? source.duration : null,
    clips: clips.length,
    edited: clips.filter((c) => c && typeof c.autoeditId === 'string' && c.autoeditId !== '')
      .length,
  };
}

/** "{count} clips" plus " · {count} edited" when any has an edit; empty without clips. */
export function clipCountText(row: Pick<SearchRow, 'clips' | 'edited'>): string {
  if (row.clips === 0) return '';
  const clips = text('clipper.row.clips', { count: row.clips });
  return row.edited > 0 ? `${clips} · ${text('clipper.row.edited', { count: row.edited })}` : clips;
}

/** The search options held by a search, with the screen's defaults for what is missing. */
export function searchOptionsOf(search: JsonObject | null): SearchOptions {
  const o = (
    search?.options && typeof search.options === 'object' ? search.options : {}
  ) as JsonObject;
  return {
    count: isNumber(o.count) ? o.count : DEFAULT_SEARCH.count,
    minSec: isNumber(o.minSec) ? o.minSec : DEFAULT_SEARCH.minSec,
    maxSec: isNumber(o.maxSec) ? o.maxSec : DEFAULT_SEARCH.maxSec,
    aspect: typeof o.aspect === 'string' ? o.aspect : DEFAULT_SEARCH.aspect,
    language: typeof o.language === 'string' ? o.language : null,
  };
}

/** How far before a clip's start the AI Cut edit made from it begins. */
export const EDIT_LEAD_SEC = 0.15;
/** How far past a clip's end the AI Cut edit made from it runs. */
export const EDIT_TAIL_SEC = 0.3;

/**
 * The part of the source an edit made from a clip covers: a little before the clip's start
 * (never before 0) to a little past its end (never past a known source length), as the core
 * makes it, so that its price is the price of what will be edited.
 */
export function clipEditRange(
  clip: Pick<Clip, 'start' | 'end'>,
  sourceDuration: number | null,
): { start: number; end: number } {
  const end = clip.end + EDIT_TAIL_SEC;
  return {
    start: Math.max(clip.start - EDIT_LEAD_SEC, 0),
    end: sourceDuration !== null && sourceDuration > 0 ? Math.min(end, sourceDuration) : end,
  };
}

/**
 * The AI Cut options whose estimate prices a search: the whole recording is transcribed and its
 * strongest parts go to one AI pick, which the AI Cut estimate prices as its transcript and plan.
 * A search cleans no audio, chooses no music and looks for no B-roll footage, so none of them is
 * priced: the footage checks of a whole recording's B-roll made most of a search's price.
 */
export function searchPriceOptions(search: Pick<SearchOptions, 'language'>): EditOptions {
  return normalizedOptions({
    cleanAudio: false,
    music: false,
    broll: false,
    language: search.language,
  });
}
