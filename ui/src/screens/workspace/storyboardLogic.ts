// The pure rules of the storyboard, voiceover and preview panels: scene reading, start times,
// frame arithmetic, pending scene changes, the voice length check, and latest-wins bookkeeping.
import type { JsonObject, Production } from '../../commands';
import { sameJson } from './scriptLogic';

/** Frame rate used when there is no timeline. */
export const DEFAULT_FPS = 30;

/** How far a voice may differ from its scene before it counts as a mismatch, in seconds. */
export const MISMATCH_SEC = 0.3;

export type Scene = JsonObject;

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const obj = (v: unknown): JsonObject | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The storyboard's scenes, or null without a storyboard. */
export function storyboardScenes(production: Production): Scene[] | null {
  const board = obj(production.storyboard);
  if (!board) return null;
  return list(board.scenes).filter((s): s is Scene => obj(s) !== null);
}

/** The timeline, or null. */
export function timelineOf(production: Production): JsonObject | null {
  return obj(production.timeline);
}

/** The timeline's frame rate, else 30. */
export function fpsOf(timeline: JsonObject | null): number {
  const fps = num(timeline?.fps);
  return fps > 0 ? fps : DEFAULT_FPS;
}

/** A scene's shot path, or null. */
export function shotPath(scene: Scene): string | null {
  const path = str(obj(scene.asset)?.path);
  return path === '' ? null : path;
}

/** The candidate behind the scene's shot, or null. */
export function shotCandidate(scene: Scene): JsonObject | null {
  return obj(obj(scene.asset)?.candidate);
}

/** Whether the scene is drawn as a graphic rather than filmed. */
export function isGraphicScene(scene: Scene): boolean {
  const mode = str(scene.visualMode);
  if (mode === 'graphic' || mode === 'blackout') return true;
  if (list(scene.components).length > 0) return true;
  return shotPath(scene) === null && str(scene.assetKind) === 'graphic';
}

/** Where a scene's picture comes from, as its source panel names it. */
export type SceneSource = 'footage' | 'photo' | 'generated' | 'own' | 'graphic' | 'none';

/**
 * The source of the picture a scene actually has: its shot's provider and kind once the assets
 * stage (or the user) gave it one, a graphic when it is drawn, else none. The plan's wishes
 * (real footage, an archive photo) do not count: a scene whose search found nothing and that got
 * an AI picture is an AI picture.
 */
export function sceneSource(scene: Scene): SceneSource {
  if (shotPath(scene) !== null) {
    const candidate = shotCandidate(scene);
    const provider = str(candidate?.provider);
    if (provider === 'generated') return 'generated';
    if (provider === 'user') return 'own';
    return str(candidate?.kind) === 'video' ? 'footage' : 'photo';
  }
  return isGraphicScene(scene) ? 'graphic' : 'none';
}

const SOURCE_ORDER: readonly SceneSource[] = [
  'footage',
  'photo',
  'generated',
  'own',
  'graphic',
  'none',
];

/** How many scenes have each source, in the order the summary lists them, leaving out zeros. */
export function sourceCounts(scenes: readonly Scene[]): [SceneSource, number][] {
  const counts = new Map<SceneSource, number>();
  for (const scene of scenes) {
    const source = sceneSource(scene);
    counts.set(source, (counts.get(source) ?? 0) + 1);
  }
  return SOURCE_ORDER.filter((s) => (counts.get(s) ?? 0) > 0).map((s) => [s, counts.get(s)!]);
}

/** Whether any scene has a shot yet, which makes the scenes' own sources the thing to count. */
export const hasShots = (scenes: readonly Scene[]) => scenes.some((s) => shotPath(s) !== null);

/** Whether a candidate asks for its author to be credited. */
export const needsCredit = (candidate: JsonObject | null) =>
  candidate !== null && candidate.attributionRequired === true;

/** The motion fields of a scene with the defaults of missing ones. */
export function motionOf(scene: Scene) {
  return {
    layout: str(scene.layout) || 'full',
    kineticWords: list(scene.kineticWords).filter((w): w is string => typeof w === 'string'),
    emphasis: list(scene.emphasis).filter((i): i is number => typeof i === 'number'),
    kineticStyle: str(scene.kineticStyle) || null,
    shape: str(scene.shape) || null,
    effects: list(scene.effects).filter((e): e is string => typeof e === 'string'),
    secondaryQueries: list(scene.secondaryQueries).filter(
      (q): q is string => typeof q === 'string',
    ),
  };
}

/**
 * Start times of the storyboard scenes. With a timeline, its scenes start where the one before
 * ends, less the incoming transition (never below 0); other scenes start at the sum of the
 * storyboard durations before them.
 */
export function sceneStarts(scenes: readonly Scene[], timeline: JsonObject | null): number[] {
  const timed = timelineStarts(timeline);
  let sum = 0;
  return scenes.map((scene) => {
    const start = timed.get(str(scene.id)) ?? sum;
    sum += num(scene.durationSec);
    return start;
  });
}

/** One timeline scene placed on the time axis. */
export interface TimelineSpan {
  id: string;
  start: number;
  duration: number;
}

/** The timeline's scenes with their starts. */
export function timelineSpans(timeline: JsonObject | null): TimelineSpan[] {
  const spans: TimelineSpan[] = [];
  let end = 0;
  list(timeline?.scenes).forEach((raw, i) => {
    const scene = obj(raw) ?? {};
    const overlap = i === 0 ? 0 : num(obj(scene.transitionIn)?.duration);
    const start = Math.max(0, end - overlap);
    const duration = num(scene.duration);
    spans.push({ id: str(scene.id), start, duration });
    end = start + duration;
  });
  return spans;
}

function timelineStarts(timeline: JsonObject | null): Map<string, number> {
  return new Map(timelineSpans(timeline).map((s) => [s.id, s.start]));
}

/**
 * The length the storyboard's summary shows: the video's once the edit has made a timeline
 * (its scenes' lengths and transitions, an added ending included), else the planned scenes'.
 */
export function storyboardTotal(
  scenes: readonly { durationSec?: unknown }[],
  timeline: JsonObject | null,
): number {
  const length = timelineLength(timeline);
  if (length > 0) return length;
  return scenes.reduce((sum, s) => sum + num(s.durationSec), 0);
}

/** The timeline's length: the last scene's start plus its duration. */
export function timelineLength(timeline: JsonObject | null): number {
  const spans = timelineSpans(timeline);
  const last = spans[spans.length - 1];
  return last ? last.start + last.duration : 0;
}

/** The index of the span playing at `t`: the last one starting at most `t` + 1 ms. */
export function spanAt(spans: readonly TimelineSpan[], t: number): number {
  let found = -1;
  spans.forEach((s, i) => {
    if (s.start <= t + 0.001) found = i;
  });
  return found;
}

/** The frame shown at time `t`. */
export const frameOf = (t: number, fps: number) => Math.floor(t * fps + 0.0001);

/** The time that safely shows frame `n` (a quarter frame in). */
export const timeOfFrame = (n: number, fps: number) => (n <= 0 ? 0 : (n + 0.25) / fps);

/** The time after stepping `step` frames from `t`, clamped to 0..length. */
export function stepFrames(t: number, step: number, fps: number, length: number): number {
  return Math.min(Math.max(0, timeOfFrame(frameOf(t, fps) + step, fps)), Math.max(0, length));
}

/** The frame viewer's time: clamped to 0..(length − one frame) and snapped to its frame. */
export function snapViewerTime(t: number, fps: number, length: number): number {
  const clamped = Math.min(Math.max(0, t), Math.max(0, length - 1 / fps));
  return timeOfFrame(frameOf(clamped, fps), fps);
}

/** Keys a scene save may send. */
export const EDITABLE_KEYS = [
  'narration',
  'visual',
  'camera',
  'transition',
  'layout',
  'kineticWords',
  'emphasis',
  'kineticStyle',
  'shape',
  'effects',
  'secondaryQueries',
] as const;

/** The scene's own value of an editable key, with the motion defaults. */
export function baseValue(scene: Scene, key: string): unknown {
  const motion = motionOf(scene) as Record<string, unknown>;
  if (key in motion) return motion[key];
  return scene[key] ?? '';
}

/** The pending changes that differ from the scene (by their JSON), among the editable keys. */
export function scenePatch(scene: Scene, pending: JsonObject): JsonObject {
  const patch: JsonObject = {};
  for (const key of EDITABLE_KEYS) {
    if (!(key in pending)) continue;
    if (!sameJson(pending[key], baseValue(scene, key))) patch[key] = pending[key];
  }
  return patch;
}

/** New kinetic words from the text box; emphasis at or beyond the new count is dropped. */
export function withKineticText(emphasis: readonly number[], input: string) {
  const kineticWords = input.split(/\s+/).filter((w) => w !== '');
  return { kineticWords, emphasis: emphasis.filter((i) => i < kineticWords.length) };
}

/** Emphasis with word `i` toggled, kept sorted. */
export function toggleEmphasis(emphasis: readonly number[], i: number): number[] {
  const next = emphasis.includes(i) ? emphasis.filter((e) => e !== i) : [...emphasis, i];
  return next.sort((a, b) => a - b);
}

/** A list with `value` toggled. */
export function toggleIn(values: readonly string[], value: string): string[] {
  return values.includes(value) ? values.filter((v) => v !== value) : [...values, value];
}

/** The trimmed non-empty parts of a comma-separated text. */
export const splitQueries = (input: string) =>
  input
    .split(',')
    .map((q) => q.trim())
    .filter((q) => q !== '');

/** Whether a layout shows extra shots beside the main one. */
export const usesExtraShots = (layout: string) =>
  layout === 'split' || layout === 'collage' || layout === 'pip' || layout === 'photoCard';

const CZECH_DIACRITIC = /[áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ]/;

/** A motion catalogue entry's title as the storyboard shows it. */
export function componentTitle(entry: { name: string; title_cs?: unknown }): string {
  const title = typeof entry.title_cs === 'string' ? entry.title_cs : '';
  if (title !== '' && !CZECH_DIACRITIC.test(title)) return title;
  if (entry.name.includes(' ')) return entry.name;
  const words = entry.name
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[_\-\s]+/)
    .filter((w) => w !== '')
    .join(' ')
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** Component titles by name from the motion catalogue, sorted by title. */
export function componentTitles(catalog: readonly unknown[]): Map<string, string> {
  const entries = catalog
    .map((raw) => obj(raw))
    .filter((e): e is JsonObject => e !== null && typeof e.name === 'string')
    .map(
      (e) =>
        [String(e.name), componentTitle({ name: String(e.name), title_cs: e.title_cs })] as const,
    )
    .sort((a, b) => a[1].localeCompare(b[1]));
  return new Map(entries);
}

/** Whether a voice length differs from its scene by more than the allowed 0.3 s. */
export function isMismatch(voiceSec: number, sceneSec: number): boolean {
  // Rounded to milliseconds so that 0.3 s read from floating point counts as exactly 0.3.
  return Math.round(Math.abs(voiceSec - sceneSec) * 1000) > MISMATCH_SEC * 1000;
}

/** A scene's voice, or null when it has no recording. */
export function voiceOf(
  scene: Scene,
): { path: string; durationSec: number; timingSource: string } | null {
  const voice = obj(scene.voice);
  const path = str(voice?.path);
  if (!voice || path === '') return null;
  return {
    path,
    durationSec: num(voice.durationSec),
    timingSource: str(voice.timingSource) || 'none',
  };
}

/** The index of the next voiced scene after `from` (−1 for the first), or −1. */
export function nextVoiced(scenes: readonly Scene[], from: number): number {
  for (let i = from + 1; i < scenes.length; i++) if (voiceOf(scenes[i]) !== null) return i;
  return -1;
}

/** Numbers requests so that only the latest answer is used. */
export class Latest {
  private n = 0;
  /** A new request's number. */
  next(): number {
    return ++this.n;
  }
  /** Whether `n` is still the latest request. */
  isLatest(n: number): boolean {
    return n === this.n;
  }
}

/** Frame paths by frame number, kept until the timeline changes. */
export class FrameCache {
  private frames = new Map<number, string>();
  private key: unknown = undefined;
  /** Drops every frame when `timeline` is another one than before. */
  useTimeline(timeline: unknown): void {
    if (timeline !== this.key) {
      this.key = timeline;
      this.frames.clear();
    }
  }
  get(frame: number): string | undefined {
    return this.frames.get(frame);
  }
  set(frame: number, path: string): void {
    this.frames.set(frame, path);
  }
}

/** A render record as the preview reads it. */
export interface RenderRecord {
  id: string;
  kind: string;
  profileId: string;
  path: string;
  createdAt: string;
  durationSec: number;
}

/** The renders, newest first. */
export function rendersOf(production: Production): RenderRecord[] {
  return list(production.renders)
    .map((raw) => obj(raw))
    .filter((r): r is JsonObject => r !== null && str(r.path) !== '')
    .map((r) => ({
      id: str(r.id),
      kind: str(r.kind),
      profileId: str(r.profileId),
      path: str(r.path),
      createdAt: str(r.createdAt),
      durationSec: num(r.durationSec),
    }))
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** Whether two candidates are the same shot (by provider and id, else by address). */
export function sameCandidate(a: JsonObject | null, b: JsonObject | null): boolean {
  if (!a || !b) return false;
  if (str(a.id) !== '' && str(b.id) !== '')
    return a.id === b.id && str(a.provider) === str(b.provider);
  return str(a.url) !== '' && a.url === b.url;
}

/** Whether a candidate counts as landscape (not taller than wide). */
export const isLandscape = (candidate: JsonObject) => num(candidate.height) <= num(candidate.width);

/**
 * A scene's start as a card shows it: minutes and seconds with tenths, "0:04.4", "1:02.5"
 * (hours in front from one hour up). A timecode without its hours, "00:04:00", reads as four
 * minutes where it means four seconds and no frames.
 */
export function cardTime(seconds: number): string {
  const tenths = Math.floor(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 10 + 1e-6);
  const whole = Math.floor(tenths / 10);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = `${String(whole % 60).padStart(2, '0')}.${tenths % 10}`;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
