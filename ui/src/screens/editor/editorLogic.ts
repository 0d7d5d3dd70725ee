// The pure rules of the timeline editor: the editor store's operations, whether the last render
// predates the edits, frame snapping, zoom and its anchor, the ruler's steps and ticks, lane
// packing, loudness envelopes, the scene length drag's minimum and the ripple of a length
// change, the transition and placement rules, graphic type changes and the property form read
// from a component's schema.
import type { JsonObject, Timeline } from '../../commands';
import { text } from '../../texts';
import { timelineSpans, timelineLength } from '../workspace/storyboardLogic';

export { timelineSpans, timelineLength };

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const objOf = (v: unknown): JsonObject | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
export const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/**
 * A caption preset as the page names it: the core stores the built-in presets as "pro:" and a
 * key ("pro:ad"); the key's name when the dictionary has one, else the key alone.
 */
export function captionPresetName(preset: unknown): string {
  if (typeof preset !== 'string' || preset === '') return '';
  const key = preset.startsWith('pro:') ? preset.slice(4) : preset;
  const name = text(`editor.captionPreset.${key}`);
  return name === `editor.captionPreset.${key}` ? key : name;
}

/** The frame rate of a timeline; one that is not above zero counts as 25. */
export function editorFps(timeline: JsonObject | null | undefined): number {
  const fps = num(timeline?.fps);
  return fps > 0 ? fps : 25;
}

/** `t` rounded to the nearest whole frame. */
export function snapToFrame(t: number, fps: number): number {
  const rate = fps > 0 ? fps : 25;
  return Math.round(t * rate) / rate;
}

// ---------------------------------------------------------------------------------------------
// The editor store's state and its five operations, as pure functions of the state.

export type Selection =
  | { kind: 'scene'; sceneId: string }
  | { kind: 'transition'; sceneId: string }
  | { kind: 'graphic'; sceneId: string; graphicId: string }
  | { kind: 'audio'; clipId: string }
  | { kind: 'caption'; index: number };

export interface EditorState {
  productionId: string | null;
  saved: { timeline: Timeline; json: string } | null;
  timeline: Timeline | null;
  dirty: boolean;
  remoteChanged: boolean;
  t: number;
  playing: boolean;
  pps: number;
  selection: Selection | null;
}

export const MIN_PPS = 4;
export const MAX_PPS = 1200;
export const DEFAULT_PPS = 40;

export const initialEditorState: EditorState = {
  productionId: null,
  saved: null,
  timeline: null,
  dirty: false,
  remoteChanged: false,
  t: 0,
  playing: false,
  pps: DEFAULT_PPS,
  selection: null,
};

const clampT = (t: number, timeline: Timeline | null) =>
  Math.min(Math.max(0, Number.isFinite(t) ? t : 0), timelineLength(timeline));

/** A newer stored timeline of `productionId`. */
export function loadTimeline(
  state: EditorState,
  productionId: string,
  timeline: Timeline,
): EditorState {
  const json = JSON.stringify(timeline);
  if (state.productionId !== productionId)
    return {
      ...initialEditorState,
      pps: state.pps,
      productionId,
      saved: { timeline, json },
      timeline,
    };
  if (state.saved && state.saved.json === json) return state;
  if (state.dirty) return { ...state, saved: { timeline, json }, remoteChanged: true };
  return {
    ...state,
    saved: { timeline, json },
    timeline,
    remoteChanged: false,
    t: clampT(state.t, timeline),
  };
}

/** Applies `change` to a deep copy of the working copy. */
export function editTimeline(state: EditorState, change: (draft: Timeline) => void): EditorState {
  if (!state.timeline) return state;
  const draft = structuredClone(state.timeline);
  change(draft);
  const dirty = JSON.stringify(draft) !== state.saved?.json;
  return {
    ...state,
    timeline: draft,
    dirty,
    remoteChanged: dirty ? state.remoteChanged : false,
    t: clampT(state.t, draft),
  };
}

/** The working copy goes back to the saved one. */
export function discardEdits(state: EditorState): EditorState {
  const timeline = state.saved?.timeline ?? null;
  return { ...state, timeline, dirty: false, remoteChanged: false, t: clampT(state.t, timeline) };
}

/** The timeline just stored becomes both copies. */
export function markSaved(state: EditorState, timeline: Timeline): EditorState {
  return {
    ...state,
    saved: { timeline, json: JSON.stringify(timeline) },
    timeline,
    dirty: false,
    remoteChanged: false,
    t: clampT(state.t, timeline),
  };
}

/** Moves the playhead, kept within the timeline. */
export function seekTo(state: EditorState, t: number): EditorState {
  return { ...state, t: clampT(t, state.timeline) };
}

/**
 * When the timeline last changed: the end of the edit stage, which the edit and every stored
 * change of the timeline stamp; the production's last save when the stage has no end.
 */
export function timelineChangedAt(production: JsonObject): string {
  const edit = listOf(production.stages)
    .map((s) => objOf(s))
    .find((s) => s?.stage === 'edit');
  const finished = str(edit?.finishedAt);
  return finished !== '' ? finished : str(production.updatedAt);
}

/**
 * Whether the last render may be older than the edits: the working copy has unsaved changes, or
 * the render was made before the timeline last changed. Every save stamps the production, the
 * render's own included, so its save time alone says nothing about the timeline.
 */
export function renderPredatesEdits(
  production: JsonObject,
  renderCreatedAt: string,
  dirty: boolean,
): boolean {
  return dirty || renderCreatedAt < timelineChangedAt(production);
}

// ---------------------------------------------------------------------------------------------
// Zoom.

/** Column of track names, in pixels. */
export const NAME_COLUMN = 132;
/** Room kept beside the timeline when it is fitted. */
export const FIT_MARGIN = 24;
/** The content is this much wider than the timeline. */
export const CONTENT_EXTRA = 160;

export const clampPps = (pps: number) =>
  Math.min(MAX_PPS, Math.max(MIN_PPS, Number.isFinite(pps) ? pps : DEFAULT_PPS));

/** The zoom that shows the whole timeline in `visibleWidth`; 40 for an empty timeline. */
export function fitPps(visibleWidth: number, length: number): number {
  if (!(length > 0)) return DEFAULT_PPS;
  return clampPps((visibleWidth - NAME_COLUMN - FIT_MARGIN) / length);
}

/**
 * The scroll offset that keeps the time under `anchorX` (pixels from the left edge of the track
 * area's visible part) in place when the zoom goes from `oldPps` to `newPps`.
 */
export function anchoredScroll(
  scrollLeft: number,
  anchorX: number,
  oldPps: number,
  newPps: number,
): number {
  const time = (scrollLeft + anchorX) / oldPps;
  return Math.max(0, time * newPps - anchorX);
}

/** The slider's position for a zoom, and back. */
export const ppsToSlider = (pps: number) => Math.log(clampPps(pps));
export const sliderToPps = (value: number) => clampPps(Math.exp(value));

// ---------------------------------------------------------------------------------------------
// Ruler.

export const MAJOR_MIN_PX = 84;
export const MINOR_MIN_PX = 7;
export const MAX_TICKS = 3000;

const MAJOR_SECONDS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];
const MINOR_SECONDS = [0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60];

function divides(minor: number, major: number): boolean {
  const ratio = major / minor;
  return Math.abs(ratio - Math.round(ratio)) < 1e-6;
}

/** The ruler's major and minor steps in seconds at `pps` pixels per second. */
export function rulerSteps(pps: number, fps: number): { major: number; minor: number } {
  const frames = [1, 2, 5, 10].map((n) => n / fps);
  const major = [...frames, ...MAJOR_SECONDS].find((s) => s * pps >= MAJOR_MIN_PX) ?? 600;
  const minor =
    [...frames, ...MINOR_SECONDS].find(
      (s) => s * pps >= MINOR_MIN_PX && s < major - 1e-9 && divides(s, major),
    ) ?? major;
  return { major, minor };
}

export interface Tick {
  t: number;
  major: boolean;
}

/** The ticks of the visible range from `from` to `to` seconds, one step of margin, at most 3000. */
export function rulerTicks(from: number, to: number, pps: number, fps: number): Tick[] {
  const { major, minor } = rulerSteps(pps, fps);
  const first = Math.max(0, Math.floor(from / minor) - 1);
  const last = Math.ceil(to / minor) + 1;
  const ticks: Tick[] = [];
  for (let i = first; i <= last && ticks.length < MAX_TICKS; i++) {
    const t = i * minor;
    ticks.push({ t, major: Math.abs(t / major - Math.round(t / major)) < 1e-6 });
  }
  return ticks;
}

/** A major tick's label: the timecode without a "00:" hour and, for steps of a second or more, frames. */
export function rulerLabel(timecode: string, major: number): string {
  let label = timecode.startsWith('00:') ? timecode.slice(3) : timecode;
  if (major >= 1 - 1e-9) label = label.slice(0, label.lastIndexOf(':'));
  return label;
}

// ---------------------------------------------------------------------------------------------
// Lanes, envelopes and the scene length drag.

export interface Span {
  start: number;
  end: number;
}

/** The lane of each item: the first whose last item ends at or before its start plus 1e-6. */
export function packLanes(items: readonly Span[]): { lanes: number[]; count: number } {
  const ends: number[] = [];
  const lanes = items.map((item) => {
    let lane = ends.findIndex((end) => end <= item.start + 0.000001);
    if (lane < 0) {
      lane = ends.length;
      ends.push(item.end);
    } else ends[lane] = item.end;
    return lane;
  });
  return { lanes, count: ends.length };
}

/** The automation value at `t`: linear between points, held outside them; 0 without points. */
export function automationAt(points: readonly [number, number][], t: number): number {
  if (points.length === 0) return 0;
  const sorted = [...points].sort((a, b) => a[0] - b[0]);
  if (t <= sorted[0]![0]) return sorted[0]![1];
  const lastPoint = sorted[sorted.length - 1]!;
  if (t >= lastPoint[0]) return lastPoint[1];
  for (let i = 1; i < sorted.length; i++) {
    const [t1, v1] = sorted[i]!;
    const [t0, v0] = sorted[i - 1]!;
    if (t <= t1) return t1 === t0 ? v1 : v0 + ((v1 - v0) * (t - t0)) / (t1 - t0);
  }
  return lastPoint[1];
}

/** The automation pairs of an audio clip. */
export function automationOf(clip: JsonObject): [number, number][] {
  return listOf(clip.automation)
    .filter((p): p is [number, number] => Array.isArray(p) && p.length >= 2)
    .map((p) => [num(p[0]), num(p[1])]);
}

/**
 * The envelope's height (0..1) at `t` seconds into a clip lasting `length`: the level from
 * −40..+6 dB, shaped by the linear fades.
 */
export function envelopeLevel(clip: JsonObject, t: number, length: number): number {
  const db = num(clip.volumeDb) + automationAt(automationOf(clip), t);
  let level = Math.min(1, Math.max(0, (db + 40) / 46));
  const fadeIn = num(clip.fadeIn);
  const fadeOut = num(clip.fadeOut);
  if (fadeIn > 0 && t < fadeIn) level *= Math.max(0, t / fadeIn);
  if (fadeOut > 0 && t > length - fadeOut) level *= Math.max(0, (length - t) / fadeOut);
  return level;
}

/** The longest scene the core stores, in seconds. */
export const MAX_SCENE_LENGTH = 600;

/** The shortest a scene may be dragged: the larger of 0.5 s and both transitions plus a frame. */
export function minSceneLength(timeline: Timeline, index: number): number {
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});
  const fps = editorFps(timeline);
  const own = index > 0 ? num(objOf(scenes[index]?.transitionIn)?.duration) : 0;
  const next =
    index + 1 < scenes.length ? num(objOf(scenes[index + 1]?.transitionIn)?.duration) : 0;
  return Math.max(0.5, own + next + 1 / fps);
}

/**
 * Why the core would refuse the timeline for the length of the scene at `index` (its own
 * sentence), or null: a transition into or out of the scene longer than half the shorter of the
 * two scenes, or a graphic or an effect that no longer fits in the scene. Shown at the length
 * field, where the change was made, instead of only when the timeline is applied.
 */
export function sceneLengthProblem(timeline: Timeline, index: number): string | null {
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});
  const scene = scenes[index];
  if (!scene) return null;
  const length = num(scene.duration);
  const id = str(scene.id);
  // The first scene's entry transition joins nothing; the core does not look at it.
  for (const k of [index, index + 1]) {
    if (k < 1 || k >= scenes.length) continue;
    const overlap = num(objOf(scenes[k]!.transitionIn)?.duration);
    const shorter = Math.min(num(scenes[k]!.duration), num(scenes[k - 1]!.duration));
    if (overlap > shorter / 2)
      return text('editor.in.refuse.transition', { scene: str(scenes[k]!.id) });
  }
  const slack = 0.01;
  for (const raw of listOf(scene.graphics)) {
    const graphic = objOf(raw);
    if (graphic && num(graphic.start) + num(graphic.duration) > length + slack)
      return text('editor.in.refuse.graphic', { graphic: str(graphic.id), scene: id });
  }
  for (const raw of listOf(scene.effects)) {
    const effect = objOf(raw);
    if (effect && num(effect.start) > length + slack)
      return text('editor.in.refuse.effect', { scene: id });
  }
  return null;
}

/**
 * The length a drag to `value` gives the scene at `index`: snapped to frames, at least the
 * minimum, and never so short that two voices would play at once.
 */
export function draggedLength(timeline: Timeline, index: number, value: number): number {
  return Math.max(
    minSceneLength(timeline, index),
    narrationMinimum(timeline, index),
    snapToFrame(value, editorFps(timeline)),
  );
}

/** The scene whose time an instant falls in: the last one starting at most `t` + 1 ms, else 0. */
function sceneIndexAt(starts: readonly number[], t: number): number {
  let found = 0;
  starts.forEach((start, i) => {
    if (start <= t + 0.001) found = i;
  });
  return found;
}

/**
 * The scene an audio clip belongs to, given the scenes' starts: a voice clip the scene it is
 * named after ("{scene id}-vo"), a sound effect the scene whose id its own begins with ("{scene
 * id}-tsfx" is the whoosh leading into that scene's cut, so it starts just before it), any other
 * clip the scene it starts in.
 */
function clipOwner(clip: JsonObject, ids: readonly string[], starts: readonly number[]): number {
  const id = str(clip.id);
  if (clip.kind === 'voice') {
    const named = ids.findIndex((scene) => `${scene}-vo` === id);
    if (named >= 0) return named;
  } else if (clip.kind === 'sfx') {
    let named = -1;
    ids.forEach((scene, i) => {
      if (
        scene !== '' &&
        id.startsWith(`${scene}-`) &&
        (named < 0 || scene.length > ids[named]!.length)
      )
        named = i;
    });
    if (named >= 0) return named;
  }
  return sceneIndexAt(starts, num(clip.start));
}

/**
 * The shortest the scene at `index` may be made, to the frame, without a voice that plays up to
 * it running into a voice of a later scene: shortening it pulls every later voice earlier by as
 * much, so the gap between the last of the one and the first of the other is all it may lose.
 * A gap already closed stays as it is, and 0 where no timed voice follows.
 */
export function narrationMinimum(timeline: Timeline, index: number): number {
  const scenes = listOf(timeline.scenes);
  const length = num(objOf(scenes[index])?.duration);
  const ids = scenes.map((s) => str(objOf(s)?.id));
  const starts = timelineSpans(timeline).map((s) => s.start);
  const voices = listOf(timeline.audio)
    .map((c) => objOf(c))
    .filter(
      (c): c is JsonObject => c !== null && c.kind === 'voice' && typeof c.duration === 'number',
    )
    .map((clip) => ({
      start: num(clip.start),
      end: num(clip.start) + num(clip.duration),
      owner: clipOwner(clip, ids, starts),
    }));
  let room = Infinity;
  for (const first of voices) {
    if (first.owner > index) continue;
    for (const later of voices)
      if (later.owner > index && later.start >= first.start)
        room = Math.min(room, Math.max(0, later.start - first.end));
  }
  if (!Number.isFinite(room)) return 0;
  const fps = editorFps(timeline);
  return Math.ceil((length - room) * fps - 0.000001) / fps;
}

/**
 * Why the scene at `index` may not be given `length` seconds, or null when it may: a scene
 * made shorter than its narration would have two voices play at once and their captions drawn
 * over each other.
 */
export function sceneLengthRefusal(
  timeline: Timeline,
  index: number,
  length: number,
): string | null {
  const least = narrationMinimum(timeline, index);
  if (length >= least - 0.000001) return null;
  return text('editor.sceneUnderNarration', { n: index + 1, min: least.toFixed(3) });
}

/**
 * Sets the length of the scene at `index` as a ripple edit: the voice clips, sound effects and
 * caption cues of the scenes after it, and the music's volume keys there, move with their
 * scenes, and a bed that reached the end of the video still does. A clip belongs to the scene
 * `clipOwner` names; a caption cue to the scene of the voice clip it starts in, so a line that
 * starts before its picture moves with it.
 */
export function setSceneLength(draft: Timeline, index: number, length: number): void {
  const scenes = listOf(draft.scenes);
  const scene = objOf(scenes[index]);
  if (!scene) return;
  const before = timelineSpans(draft).map((s) => s.start);
  const oldEnd = timelineLength(draft);
  scene.duration = length;
  const after = timelineSpans(draft).map((s) => s.start);
  const newEnd = timelineLength(draft);
  const shiftOf = (owner: number) => (after[owner] ?? 0) - (before[owner] ?? 0);
  const ids = scenes.map((s) => str(objOf(s)?.id));
  const clips = listOf(draft.audio)
    .map((c) => objOf(c))
    .filter((c): c is JsonObject => c !== null);
  const owners = new Map<JsonObject, number>();
  for (const clip of clips) owners.set(clip, clipOwner(clip, ids, before));
  // Of the voice clips playing at `t`, the one that began last.
  const voiceOwnerAt = (t: number): number | null => {
    let latest: JsonObject | null = null;
    for (const clip of clips) {
      if (clip.kind !== 'voice') continue;
      const start = num(clip.start);
      const end = typeof clip.duration === 'number' ? start + clip.duration : Infinity;
      if (t >= start - 0.000001 && t < end && (!latest || start > num(latest.start))) latest = clip;
    }
    return latest ? (owners.get(latest) ?? null) : null;
  };
  // Cues are placed by the clips before any clip moves.
  const cueOwners = listOf(objOf(draft.captions)?.cues)
    .map((c) => objOf(c))
    .filter((c): c is JsonObject => c !== null)
    .map((cue) => {
      const start = num(cue.start);
      return [cue, voiceOwnerAt(start) ?? sceneIndexAt(before, start)] as const;
    });
  // A frame's slack: a bed cut to the video's length ends on its last frame.
  const slack = 0.5 / editorFps(draft);
  for (const clip of clips) {
    const owner = owners.get(clip) ?? 0;
    const start = num(clip.start);
    const reachedEnd = typeof clip.duration === 'number' && start + clip.duration >= oldEnd - slack;
    if (owner > index) clip.start = Math.max(0, start + shiftOf(owner));
    else if (reachedEnd && clip.kind !== 'voice')
      clip.duration = Math.max(0, num(clip.duration) + newEnd - oldEnd);
    if (Array.isArray(clip.automation))
      clip.automation = automationOf(clip).map(([t, db]) => {
        const keyOwner = sceneIndexAt(before, t);
        return [keyOwner > index ? Math.max(0, t + shiftOf(keyOwner)) : t, db];
      });
  }
  for (const [cue, owner] of cueOwners) {
    if (owner <= index) continue;
    const by = shiftOf(owner);
    cue.start = Math.max(0, num(cue.start) + by);
    cue.end = Math.max(0, num(cue.end) + by);
    for (const rawWord of listOf(cue.words)) {
      const word = objOf(rawWord);
      if (!word) continue;
      word.start = Math.max(0, num(word.start) + by);
      word.end = Math.max(0, num(word.end) + by);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Transitions.

export const TRANSITION_CODES: Readonly<Record<string, string>> = {
  cut: 'CUT',
  dissolve: 'DIS',
  fadeBlack: 'FTB',
  fadeWhite: 'FTW',
  wipeLeft: 'WPL',
  wipeUp: 'WPU',
  slideLeft: 'SLL',
  slideUp: 'SLU',
  whip: 'WHP',
  zoomIn: 'ZM',
  blur: 'BLR',
  zoomThrough: 'ZTH',
  lightLeak: 'LLK',
  glitch: 'GLT',
  circleReveal: 'CIR',
  diagonalWipe: 'DWP',
  whipBlur: 'WBL',
  flash: 'FLS',
  shapeReveal: 'SHR',
  stripes: 'STR',
  bloom: 'BLM',
  paperTear: 'PTR',
};

/** The longest a transition into scene `index` may be: the shorter neighbour less one frame. */
export function maxTransition(timeline: Timeline, index: number): number {
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});
  if (index <= 0 || index >= scenes.length) return 0;
  const shorter = Math.min(num(scenes[index - 1]!.duration), num(scenes[index]!.duration));
  return Math.max(0, shorter - 1 / editorFps(timeline));
}

/** The transition after choosing `kind`: a cut has no length; another from 0 gets 0.4 s at most. */
export function chooseTransition(
  kind: string,
  duration: number,
  max: number,
): { kind: string; duration: number } {
  if (kind === 'cut') return { kind, duration: 0 };
  if (duration <= 0) return { kind, duration: Math.min(0.4, max) };
  return { kind, duration };
}

// ---------------------------------------------------------------------------------------------
// Layer placement presets.

export const PLACEMENTS: readonly { id: string; rect: [number, number, number, number] | null }[] =
  [
    { id: 'full', rect: null },
    { id: 'top', rect: [0, 0, 1, 0.5] },
    { id: 'bottom', rect: [0, 0.5, 1, 0.5] },
    { id: 'left', rect: [0, 0, 0.5, 1] },
    { id: 'right', rect: [0.5, 0, 0.5, 1] },
    { id: 'pip', rect: [0.6, 0.06, 0.34, 0.24] },
    { id: 'card', rect: [0.1, 0.22, 0.8, 0.5] },
  ];

/** The preset a layer's rect matches (each value within 1e-6), else "custom". */
export function placementPreset(rect: unknown): string {
  const r = objOf(rect);
  if (!r) return 'full';
  const values = [num(r.x), num(r.y), num(r.w), num(r.h)];
  const match = PLACEMENTS.find(
    (p) => p.rect !== null && p.rect.every((v, i) => Math.abs(v - values[i]!) <= 0.000001),
  );
  return match ? match.id : 'custom';
}

// ---------------------------------------------------------------------------------------------
// Graphics.

export const GRAPHIC_TYPES = [
  'title',
  'counter',
  'callout',
  'highlightBox',
  'dateStamp',
  'lowerThird',
  'progressBar',
  'kineticText',
  'shape',
  'frame',
  'statCard',
  'locationPin',
  'component',
] as const;

/** The main text of a graphic's content. */
export function mainText(kind: JsonObject): string {
  const type = str(kind.type);
  if (type === 'lowerThird' && str(kind.title) !== '') return str(kind.title);
  if (typeof kind.text === 'string') return kind.text;
  if (type === 'counter' || type === 'statCard' || type === 'locationPin') return str(kind.label);
  if (type === 'kineticText')
    return listOf(kind.words)
      .filter((w): w is string => typeof w === 'string')
      .join(' ');
  return '';
}

/** The content a graphic of `type` starts with, carrying `text` over. */
export function initialKind(type: string, text: string): JsonObject {
  switch (type) {
    case 'title':
      return { type, text, subtitle: null, y: 0.2 };
    case 'counter':
      return {
        type,
        from: 0,
        to: 100,
        decimals: 0,
        prefix: '',
        suffix: '',
        ...(text ? { label: text } : {}),
        y: 0.4,
      };
    case 'callout':
      return { type, text, x: 0.5, y: 0.5 };
    case 'highlightBox':
      return { type, x: 0.25, y: 0.4, w: 0.5, h: 0.2 };
    case 'dateStamp':
      return { type, text };
    case 'lowerThird':
      return { type, title: text, subtitle: null };
    case 'progressBar':
      return { type, from: 0, to: 1 };
    case 'kineticText':
      return {
        type,
        words: (text || 'Your text').split(/\s+/).filter(Boolean),
        style: 'slam',
        emphasis: [],
        y: 0.5,
      };
    case 'shape':
      return {
        type,
        shape: 'underline',
        x: 0.2,
        y: 0.55,
        w: 0.6,
        h: 0.05,
        x2: 0.8,
        y2: 0.55,
        stroke: 8,
        drawOn: 1,
      };
    case 'frame':
      return { type, style: 'corners' };
    case 'statCard':
      return {
        type,
        value: 100,
        decimals: 0,
        prefix: '',
        suffix: '',
        label: text,
        ring: false,
        y: 0.5,
      };
    case 'locationPin':
      return { type, label: text, x: 0.5, y: 0.5 };
    default:
      return { type: 'component', name: '', props: {} };
  }
}

/** A graphic's content after its type changed to `type`. */
export function changeGraphicType(kind: JsonObject, type: string): JsonObject {
  return initialKind(type, mainText(kind));
}

// ---------------------------------------------------------------------------------------------
// Property forms read from a component's schema.

export type ControlKind =
  | 'select'
  | 'colour'
  | 'text'
  | 'textarea'
  | 'slider'
  | 'number'
  | 'checkbox'
  | 'list'
  | 'objectList'
  | 'group'
  | 'json';

/** The kind of control a schema property gets. */
export function controlKind(schema: JsonObject, key: string): ControlKind {
  const type = schema.type;
  const enumValues = listOf(schema.enum);
  if (
    enumValues.length > 0 &&
    enumValues.every((v) => typeof v === 'string' || typeof v === 'number')
  )
    return 'select';
  if (type === 'string') {
    const pattern = str(schema.pattern);
    const title = `${str(schema['x-title-en'])} ${str(schema.title)} ${key}`.toLowerCase();
    if (
      schema.format === 'color' ||
      pattern.startsWith('#') ||
      pattern.startsWith('^#') ||
      /colou?r|barva/.test(title)
    )
      return 'colour';
    return num(schema.maxLength) > 60 ? 'textarea' : 'text';
  }
  if (type === 'number' || type === 'integer')
    return typeof schema.minimum === 'number' && typeof schema.maximum === 'number'
      ? 'slider'
      : 'number';
  if (type === 'boolean') return 'checkbox';
  if (type === 'array') {
    const items = objOf(schema.items);
    if (
      items &&
      (items.type === 'string' || items.type === 'number' || items.type === 'integer') &&
      !items.enum
    )
      return 'list';
    if (items && items.type === 'object' && objOf(items.properties)) return 'objectList';
    return 'json';
  }
  if (type === 'object' && objOf(schema.properties)) return 'group';
  return 'json';
}

/** A property's label: its English title, else the key split into words. */
export function propertyLabel(schema: JsonObject, key: string): string {
  const title = str(schema['x-title-en']);
  if (title !== '') return title;
  const words = key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[_\-\s]+/)
    .filter(Boolean)
    .join(' ')
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The value a new list item gets. */
export function newListItem(items: JsonObject): unknown {
  if (items.type === 'number' || items.type === 'integer')
    return typeof items.minimum === 'number' ? items.minimum : 0;
  if (items.type === 'object') {
    const out: JsonObject = {};
    const props = objOf(items.properties) ?? {};
    const required = new Set(
      listOf(items.required).filter((r): r is string => typeof r === 'string'),
    );
    for (const [key, raw] of Object.entries(props)) {
      const prop = objOf(raw) ?? {};
      if (prop.default !== undefined) out[key] = structuredClone(prop.default);
      else if (required.has(key))
        out[key] =
          prop.type === 'boolean'
            ? false
            : prop.type === 'array'
              ? []
              : prop.type === 'number' || prop.type === 'integer'
                ? 0
                : '';
    }
    return out;
  }
  return '';
}

/** Whether another list item may be added, and one removed. */
export function listLimits(
  schema: JsonObject,
  length: number,
): { canAdd: boolean; canRemove: boolean } {
  const min = typeof schema.minItems === 'number' ? schema.minItems : 0;
  const max = typeof schema.maxItems === 'number' ? schema.maxItems : Infinity;
  return { canAdd: length < max, canRemove: length > min };
}

/** The name of a schema type in the JSON box's message. */
function typeName(type: unknown): string {
  switch (type) {
    case 'string':
      return 'text';
    case 'number':
      return 'number';
    case 'integer':
      return 'whole number';
    case 'boolean':
      return 'yes/no';
    case 'array':
      return 'list';
    default:
      return 'object';
  }
}

export type JsonCheck =
  | { ok: true; value: unknown; remove: boolean }
  | { ok: false; problem: { key: string; params: Record<string, string | number> } };

/** Reads a JSON box's text against its schema; an empty box removes the value. */
export function checkJsonBox(textValue: string, schema: JsonObject): JsonCheck {
  if (textValue.trim() === '') return { ok: true, value: undefined, remove: true };
  let value: unknown;
  try {
    value = JSON.parse(textValue);
  } catch (err) {
    return { ok: false, problem: { key: 'invalid', params: { msg: (err as Error).message } } };
  }
  const type = schema.type;
  const typeOk =
    type === undefined ||
    (type === 'string' && typeof value === 'string') ||
    (type === 'number' && typeof value === 'number') ||
    (type === 'integer' && typeof value === 'number' && Number.isInteger(value)) ||
    (type === 'boolean' && typeof value === 'boolean') ||
    (type === 'array' && Array.isArray(value)) ||
    (type === 'object' && objOf(value) !== null);
  if (!typeOk) return { ok: false, problem: { key: 'type', params: { type: typeName(type) } } };
  if (Array.isArray(value)) {
    if (typeof schema.minItems === 'number' && value.length < schema.minItems)
      return { ok: false, problem: { key: 'atLeast', params: { count: schema.minItems } } };
    if (typeof schema.maxItems === 'number' && value.length > schema.maxItems)
      return { ok: false, problem: { key: 'atMost', params: { count: schema.maxItems } } };
  }
  return { ok: true, value, remove: false };
}

// ---------------------------------------------------------------------------------------------
// Audio and captions.

/** Captions are drawn word by word from this zoom up. */
export const WORD_PPS = 110;

/** The file name of a sound effect as its label, or null for a hashed name. */
export function effectName(path: string): string | null {
  const base = path.split(/[\\/]/).pop() ?? '';
  const stem = base.includes('.') ? base.slice(0, base.lastIndexOf('.')) : base;
  if (/^[0-9a-f]{8,}$/i.test(stem)) return null;
  return stem.replace(/_/g, ' ');
}

export interface PlacedClip {
  clip: JsonObject;
  start: number;
  end: number;
  /** Drawn dashed: the clip plays to the end of a file of unknown length. */
  open: boolean;
}

/**
 * The clips of one kind on the time axis. A clip ends at start + duration; a voice clip without
 * one uses the voice length of its file less its in point; else it runs to the next clip of the
 * track (or the timeline's end), at least 0.5 s, and is marked open.
 */
export function placeClips(
  clips: readonly JsonObject[],
  voiceLengths: ReadonlyMap<string, number>,
  length: number,
): PlacedClip[] {
  const sorted = [...clips].sort((a, b) => num(a.start) - num(b.start));
  return sorted.map((clip, i) => {
    const start = num(clip.start);
    if (typeof clip.duration === 'number')
      return { clip, start, end: start + clip.duration, open: false };
    const voice = clip.kind === 'voice' ? voiceLengths.get(str(clip.path)) : undefined;
    if (voice !== undefined)
      return { clip, start, end: start + voice - num(clip.inSec), open: false };
    const next = sorted.slice(i + 1).find((c) => num(c.start) > start);
    const until = next ? num(next.start) : length;
    return { clip, start, end: Math.max(start + 0.5, until), open: true };
  });
}

/** A scene's picture, when its first layer shows a file. */
export function firstLayerPath(scene: JsonObject): string | null {
  const layer = objOf(listOf(scene.layers)[0]);
  const path = str(objOf(layer?.source)?.path);
  return path === '' ? null : path;
}

/**
 * The text a scene block shows: its note when it holds a letter or digit, else `narration`. An
 * AI edit notes the range of transcript words a scene keeps ("AI edit: words 0–72"), which is
 * the cut's bookkeeping: the block shows the words spoken instead, or the range in words.
 */
export function sceneBlockText(scene: JsonObject, narration: string): string {
  const note = str(scene.note);
  const range = /^AI edit: words (\d+)\s*[–-]\s*(\d+)$/.exec(note.trim());
  if (range) {
    if (narration.trim() !== '') return narration;
    return text('editor.scene.keptWords', { from: Number(range[1]) + 1, to: Number(range[2]) + 1 });
  }
  return /[\p{L}\p{N}]/u.test(note) ? note : narration;
}

// ---------------------------------------------------------------------------------------------
// Shots by name.

/**
 * The names of the production's downloaded shots by file path: the storyboard's main and extra
 * shots as "{title} · {provider}" (the search query when the shot has no title). Downloaded files
 * are named by a hash of their address, which tells a user nothing.
 */
export function shotNames(production: JsonObject): Map<string, string> {
  const names = new Map<string, string>();
  const scenes = listOf(objOf(production.storyboard)?.scenes);
  const add = (value: unknown) => {
    const shot = objOf(value);
    const candidate = objOf(shot?.candidate);
    const path = str(shot?.path);
    if (path === '' || !candidate || names.has(path)) return;
    const title = [str(candidate.title), str(candidate.query)].find((v) => v.trim() !== '');
    const provider = str(candidate.provider);
    const key = `creatorWorkspace.sb.provider.${provider}`;
    const providerLabel = provider === '' ? '' : text(key) === key ? provider : text(key);
    const name = [title?.trim(), providerLabel].filter((part) => part).join(' · ');
    if (name !== '') names.set(path, name);
  };
  for (const value of scenes) {
    const scene = objOf(value);
    add(scene?.asset);
    for (const extra of listOf(scene?.extraAssets)) add(extra);
  }
  return names;
}
