import { describe, expect, it } from 'vitest';
import type { JsonObject } from '../../commands';
import { fitNumber, numberText, parseNumber, pickerColour, shownNumber } from './Controls';
import {
  anchoredScroll,
  captionPresetName,
  changeGraphicType,
  sceneBlockText,
  checkJsonBox,
  chooseTransition,
  controlKind,
  discardEdits,
  draggedLength,
  editTimeline,
  effectName,
  envelopeLevel,
  fitPps,
  initialEditorState,
  listLimits,
  listOf,
  loadTimeline,
  markSaved,
  maxTransition,
  minSceneLength,
  narrationMinimum,
  newListItem,
  objOf,
  packLanes,
  placeClips,
  placementPreset,
  propertyLabel,
  renderPredatesEdits,
  rulerLabel,
  rulerSteps,
  rulerTicks,
  seekTo,
  sceneLengthRefusal,
  setSceneLength,
  snapToFrame,
  type EditorState,
} from './editorLogic';

const scene = (id: string, duration: number, transition = 0): JsonObject => ({
  id,
  duration,
  layers: [],
  transitionIn: { kind: transition > 0 ? 'dissolve' : 'cut', duration: transition },
});
const timeline = (...scenes: JsonObject[]): JsonObject => ({
  fps: 25,
  width: 1080,
  height: 1920,
  scenes,
});

describe('the editor store', () => {
  const first = timeline(scene('a', 2), scene('b', 3));
  const loaded = (): EditorState => loadTimeline(initialEditorState, 'p1', first);

  it('load resets everything for another production', () => {
    const busy: EditorState = {
      ...loaded(),
      t: 4,
      playing: true,
      selection: { kind: 'scene', sceneId: 'a' },
    };
    const next = loadTimeline(busy, 'p2', timeline(scene('x', 1)));
    expect(next).toMatchObject({
      productionId: 'p2',
      t: 0,
      playing: false,
      selection: null,
      dirty: false,
    });
    expect(next.timeline).toEqual(timeline(scene('x', 1)));
  });

  it('load replaces a clean copy and clamps the playhead to the new length', () => {
    const at = seekTo(loaded(), 4.5);
    expect(at.t).toBe(4.5);
    const shorter = timeline(scene('a', 1));
    const next = loadTimeline(at, 'p1', shorter);
    expect(next.timeline).toEqual(shorter);
    expect(next.t).toBe(1);
    expect(next.remoteChanged).toBe(false);
  });

  it('load only flags a dirty copy, and an equal timeline changes nothing', () => {
    const dirty = editTimeline(loaded(), (d) => {
      (d.scenes as JsonObject[])[0]!.duration = 2.5;
    });
    expect(dirty.dirty).toBe(true);
    expect(loadTimeline(dirty, 'p1', first)).toBe(dirty);
    const remote = timeline(scene('a', 2), scene('b', 4));
    const next = loadTimeline(dirty, 'p1', remote);
    expect(next.remoteChanged).toBe(true);
    expect(next.saved?.timeline).toEqual(remote);
    expect((next.timeline!.scenes as JsonObject[])[0]!.duration).toBe(2.5);
    const dropped = discardEdits(next);
    expect(dropped).toMatchObject({ dirty: false, remoteChanged: false, timeline: remote });
  });

  it('an edit undone by hand is clean again and clears the remote flag', () => {
    const edited = editTimeline(loaded(), (d) => {
      (d.scenes as JsonObject[])[1]!.duration = 5;
    });
    const remote = loadTimeline(
      edited,
      'p1',
      timeline(scene('a', 2), scene('b', 3), scene('c', 1)),
    );
    expect(remote.remoteChanged).toBe(true);
    const back = editTimeline(remote, (d) => {
      d.scenes = (remote.saved!.timeline.scenes as JsonObject[]).map((s) => ({ ...s }));
    });
    expect(back.dirty).toBe(false);
    expect(back.remoteChanged).toBe(false);
  });

  it('edit works on a copy; markSaved makes both copies the stored one', () => {
    const state = loaded();
    const edited = editTimeline(state, (d) => {
      d.fps = 30;
    });
    expect(state.timeline!.fps).toBe(25);
    const stored = { ...edited.timeline!, note: 'stored' };
    expect(markSaved(edited, stored)).toMatchObject({
      dirty: false,
      remoteChanged: false,
      timeline: stored,
    });
  });

  it.each([
    [-1, 0],
    [2.2, 2.2],
    [99, 5],
  ])('seek(%s) lands at %s', (t, expected) => {
    expect(seekTo(loaded(), t).t).toBe(expected);
  });
});

describe('whether the last render predates the edits', () => {
  // A timeline applied at 10:00:00, its quick preview made at 10:01:00 and saved a moment later.
  const production = (finishedAt: string | null) => ({
    updatedAt: '2026-12-19T10:01:00.020Z',
    stages: [
      { stage: 'voice', status: 'done', finishedAt: '2026-12-19T09:00:00.000Z' },
      { stage: 'edit', status: 'done', finishedAt },
      { stage: 'render', status: 'stale', finishedAt: null },
    ],
  });
  it.each([
    [
      'a render made after the applied timeline',
      '2026-12-19T10:00:00.000Z',
      '2026-12-19T10:01:00.000Z',
      false,
      false,
    ],
    [
      'a render made before the timeline changed',
      '2026-12-19T10:02:00.000Z',
      '2026-12-19T10:01:00.000Z',
      false,
      true,
    ],
    ['unsaved changes', '2026-12-19T10:00:00.000Z', '2026-12-19T10:01:00.000Z', true, true],
    // Without the edit's end, the production's last save is all there is to go by.
    ['no end of the edit', null, '2026-12-19T10:01:00.000Z', false, true],
  ])('%s', (_, finishedAt, createdAt, dirty, old) => {
    expect(renderPredatesEdits(production(finishedAt), createdAt, dirty)).toBe(old);
  });
});

describe('zoom', () => {
  it.each([
    [1000, 0, 40],
    [1000, 10, 84.4],
    [1000, 10000, 4],
    [100000, 1, 1200],
  ])('fit of width %s for %s s is %s px/s', (width, length, pps) => {
    expect(fitPps(width, length)).toBeCloseTo(pps, 6);
  });

  it('keeps the time under the anchor in place', () => {
    const scroll = 300;
    const anchor = 250;
    const before = (scroll + anchor) / 40;
    const next = anchoredScroll(scroll, anchor, 40, 48);
    expect((next + anchor) / 48).toBeCloseTo(before, 9);
    expect(anchoredScroll(0, 10, 40, 20)).toBe(0);
  });
});

describe('the ruler', () => {
  it.each([
    [4, 25, 30, 2],
    [40, 25, 5, 0.2],
    [100, 25, 1, 0.2],
    [1200, 25, 0.08, 0.04],
    [1200, 30, 5 / 30, 1 / 30],
    [0.1, 25, 600, 600],
  ])('at %s px/s and %s fps the steps are %s and %s', (pps, fps, major, minor) => {
    const steps = rulerSteps(pps, fps);
    expect(steps.major).toBeCloseTo(major, 9);
    expect(steps.minor).toBeCloseTo(minor, 9);
    expect(steps.major * pps >= 84 || steps.major === 600).toBe(true);
  });

  it('draws only the visible range with one step of margin, at most 3000 ticks', () => {
    const ticks = rulerTicks(10, 20, 40, 25);
    expect(ticks[0]!.t).toBeCloseTo(9.8, 9);
    expect(ticks[ticks.length - 1]!.t).toBeCloseTo(20.2, 9);
    expect(ticks.filter((t) => t.major).map((t) => t.t)).toEqual([10, 15, 20]);
    expect(rulerTicks(0, 1e6, 1200, 25)).toHaveLength(3000);
  });

  it.each([
    ['00:01:05:12', 5, '01:05'],
    ['00:00:00:12', 0.4, '00:00:12'],
    ['01:00:00:00', 60, '01:00:00'],
  ])('labels %s at a %s s step as %s', (code, major, label) => {
    expect(rulerLabel(code, major)).toBe(label);
  });
});

describe('lanes, envelopes and clips', () => {
  it('packs an item into the first lane that ended by its start plus 1e-6', () => {
    expect(
      packLanes([
        { start: 0, end: 2 },
        { start: 1, end: 3 },
        { start: 2 - 5e-7, end: 4 },
        { start: 2.9, end: 5 },
        { start: 3.0000011, end: 6 },
      ]),
    ).toEqual({ lanes: [0, 1, 0, 2, 1], count: 3 });
  });

  it.each([
    [{ volumeDb: 0 }, 5, 40 / 46],
    [{ volumeDb: 6 }, 5, 1],
    [{ volumeDb: 20 }, 5, 1],
    [{ volumeDb: -40 }, 5, 0],
    [{ volumeDb: -17 }, 5, 0.5],
    [
      {
        volumeDb: 0,
        automation: [
          [2, 0],
          [4, -20],
        ],
      },
      3,
      30 / 46,
    ],
    [
      {
        volumeDb: 0,
        automation: [
          [2, 0],
          [4, -20],
        ],
      },
      9,
      20 / 46,
    ],
    [
      {
        volumeDb: 0,
        automation: [
          [2, -10],
          [4, -20],
        ],
      },
      0.5,
      30 / 46,
    ],
    [{ volumeDb: 6, fadeIn: 2 }, 0.5, 0.25],
    [{ volumeDb: 6, fadeOut: 4 }, 9, 0.25],
  ])('the level of %j at %s s is %s', (clip, t, level) => {
    expect(envelopeLevel(clip as JsonObject, t, 10)).toBeCloseTo(level, 9);
  });

  it('ends clips by duration, voice length or the next clip, dashing the open ones', () => {
    const placed = placeClips(
      [
        { id: 'm2', kind: 'music', path: '/b.mp3', start: 10 },
        { id: 'm1', kind: 'music', path: '/a.mp3', start: 2 },
        { id: 'v', kind: 'voice', path: '/v.wav', start: 0, inSec: 1 },
        { id: 'd', kind: 'music', path: '/c.mp3', start: 1, duration: 3 },
      ],
      new Map([['/v.wav', 4]]),
      10.2,
    );
    expect(placed.map((p) => [p.clip.id, p.start, p.end, p.open])).toEqual([
      ['v', 0, 3, false],
      ['d', 1, 4, false],
      ['m1', 2, 10, true],
      ['m2', 10, 10.5, true],
    ]);
  });

  it.each([
    ['/sfx/whoosh_soft.wav', 'whoosh soft'],
    ['C:\\x\\deadbeef12.mp3', null],
    ['/a/abc.mp3', 'abc'],
  ])('names the effect %s as %s', (path, name) => {
    expect(effectName(path)).toBe(name);
  });
});

describe('the scene length drag', () => {
  const t = timeline(scene('a', 2), scene('b', 2, 0.8), scene('c', 2, 0.6));
  it.each([
    [0, 0.84],
    [1, 1.44],
    [2, 0.64],
  ])('scene %s may not go below %s s', (index, min) => {
    expect(minSceneLength(t, index)).toBeCloseTo(min, 9);
  });
  it('snaps to frames and stops at the minimum', () => {
    expect(draggedLength(t, 1, 0.2)).toBeCloseTo(1.44, 9);
    expect(draggedLength(t, 1, 2.013)).toBeCloseTo(2, 9);
    expect(snapToFrame(1.03, 25)).toBeCloseTo(1.04, 9);
  });
});

describe('a scene length change as a ripple edit', () => {
  // Built like an edit: a voice clip per scene named after it, the second line starting 0.1 s
  // before its picture, a caption per line, a whoosh in the third scene, a music bed and an
  // ambience bed cut to the video's length with the music's volume keys along it.
  const edited = (): JsonObject => ({
    ...timeline(scene('a', 3.36), scene('b', 3, 0.4), scene('c', 2.5)),
    audio: [
      { id: 'a-vo', kind: 'voice', path: 'a.wav', start: 0.1, duration: 3 },
      { id: 'b-vo', kind: 'voice', path: 'b.wav', start: 2.86, duration: 2.7 },
      { id: 'c-vo', kind: 'voice', path: 'c.wav', start: 6.06, duration: 2 },
      { id: 'whoosh', kind: 'sfx', path: 'w.wav', start: 6.2, duration: 0.5 },
      { id: 'amb', kind: 'sfx', path: 'room.wav', start: 0, duration: 8.46 },
      {
        id: 'music',
        kind: 'music',
        path: 'm.wav',
        start: 0,
        duration: 8.46,
        automation: [
          [0, -6],
          [2.5, 0],
          [5.96, 0],
          [7.5, 2],
        ],
      },
    ],
    captions: {
      style: {},
      cues: [
        { start: 0.1, end: 3.1, text: 'One', words: [{ text: 'One', start: 0.1, end: 3.1 }] },
        { start: 2.86, end: 5.5, text: 'Two', words: [{ text: 'Two', start: 2.86, end: 5.5 }] },
        { start: 6.06, end: 8, text: 'Three', words: [] },
      ],
    },
  });
  const starts = (t: JsonObject, key: 'audio' | 'cues') =>
    (key === 'audio' ? listOf(t.audio) : listOf(objOf(t.captions)?.cues)).map((x) =>
      Number((objOf(x)!.start as number).toFixed(6)),
    );

  it.each([
    // Scene a grows by 0.64 s: everything from scene b on follows, the beds reach the new end.
    [0, 4, [0.1, 3.5, 6.7, 6.84, 0, 0], [0.1, 3.5, 6.7], 9.1],
    // Scene b shrinks by 1 s: only scene c's clips and caption move.
    [1, 2, [0.1, 2.86, 5.06, 5.2, 0, 0], [0.1, 2.86, 5.06], 7.46],
    // The last scene grows: nothing moves, the beds grow with it.
    [2, 3, [0.1, 2.86, 6.06, 6.2, 0, 0], [0.1, 2.86, 6.06], 8.96],
  ])('scene %i to %f s', (index, length, audio, cues, end) => {
    const t = edited();
    setSceneLength(t, index, length);
    expect(starts(t, 'audio')).toEqual(audio);
    expect(starts(t, 'cues')).toEqual(cues);
    const clips = listOf(t.audio).map((c) => objOf(c)!);
    for (const bed of clips.slice(4))
      expect((bed.start as number) + (bed.duration as number)).toBeCloseTo(end, 9);
    // Voice clips keep their lengths, and cue words move with their cue.
    expect(clips.slice(0, 3).map((c) => c.duration)).toEqual([3, 2.7, 2]);
    const cue = objOf(listOf(objOf(t.captions)?.cues)[1])!;
    expect(objOf(listOf(cue.words)[0])!.start).toBeCloseTo(cue.start as number, 9);
  });

  it('moves the volume keys of later scenes and keeps the earlier ones', () => {
    const t = edited();
    setSceneLength(t, 0, 4);
    const music = objOf(listOf(t.audio)[5])!;
    expect(music.automation).toEqual([
      [0, -6],
      [2.5, 0],
      [expect.closeTo(6.6, 9), 0],
      [expect.closeTo(8.14, 9), 2],
    ]);
  });
});

describe('a scene shortened under its narration', () => {
  // The first scene's voice lasts 3.505 s from 0.2 s; the whoosh into the second scene's cut
  // starts 0.06 s before it, the pop of the first scene sits near its end.
  const voiced = (firstVoice = 3.505): JsonObject => ({
    ...timeline(scene('a', 4.42), scene('b', 3), scene('c', 2)),
    audio: [
      { id: 'a-vo', kind: 'voice', path: 'a.wav', start: 0.2, duration: firstVoice },
      { id: 'b-vo', kind: 'voice', path: 'b.wav', start: 4.42, duration: 2.5 },
      { id: 'c-vo', kind: 'voice', path: 'c.wav', start: 7.42, duration: 1.5 },
      { id: 'b-tsfx', kind: 'sfx', path: 'whoosh.wav', start: 4.36, duration: 0.4 },
      { id: 'a-sfx-pop', kind: 'sfx', path: 'pop.wav', start: 4.3, duration: 0.2 },
    ],
  });

  it.each([
    // To the frame after the narration's end, 3.705 s.
    [0, 3.72],
    // Scene b's narration leaves 0.5 s before scene c's voice: 2.5 s, on a frame 2.52 s.
    [1, 2.52],
    // Nothing speaks after the last scene.
    [2, 0],
  ])('scene %i may be made as short as %f s', (index, least) => {
    expect(narrationMinimum(voiced(), index)).toBeCloseTo(least, 9);
  });

  it('refuses a length under the narration with its reason, and takes the least one', () => {
    const t = voiced();
    expect(sceneLengthRefusal(t, 0, 3.5)).toBe(
      "Scene 1 can't be shorter than 3.720 s: its narration would still be playing when the next voice starts.",
    );
    expect(sceneLengthRefusal(t, 0, 3.72)).toBeNull();
    expect(sceneLengthRefusal(t, 0, 6)).toBeNull();
    expect(draggedLength(t, 0, 1)).toBeCloseTo(3.72, 9);
  });

  it('keeps an overlap the edit had from growing, and lets the scene grow', () => {
    // The first voice already runs 0.28 s into the second scene's.
    const t = voiced(4.5);
    expect(narrationMinimum(t, 0)).toBeCloseTo(4.44, 9);
    expect(sceneLengthRefusal(t, 0, 4.4)).not.toBeNull();
    expect(sceneLengthRefusal(t, 0, 5)).toBeNull();
  });

  it('moves the whoosh with the cut it leads into and the pop with its own scene', () => {
    const t = voiced();
    setSceneLength(t, 0, 4);
    const at = (id: string) =>
      listOf(t.audio)
        .map((c) => objOf(c)!)
        .find((c) => c.id === id)!;
    expect(at('b-tsfx').start).toBeCloseTo(3.94, 9);
    expect(at('b-vo').start).toBeCloseTo(4, 9);
    expect(at('a-sfx-pop').start).toBeCloseTo(4.3, 9);
  });
});

describe('transitions and placement', () => {
  it('a cut has no length; another kind from 0 gets 0.4 s or the neighbours allow', () => {
    const t = timeline(scene('a', 3), scene('b', 3, 0.5), scene('c', 0.3, 0));
    expect(chooseTransition('cut', 0.5, maxTransition(t, 1))).toEqual({ kind: 'cut', duration: 0 });
    expect(chooseTransition('dissolve', 0, maxTransition(t, 1))).toEqual({
      kind: 'dissolve',
      duration: 0.4,
    });
    const short = chooseTransition('dissolve', 0, maxTransition(t, 2));
    expect(short.duration).toBeCloseTo(0.26, 9);
    expect(chooseTransition('blur', 0.7, 2)).toEqual({ kind: 'blur', duration: 0.7 });
  });

  it.each([
    [null, 'full'],
    [{ x: 0.6, y: 0.06, w: 0.34, h: 0.24 }, 'pip'],
    [{ x: 0.6000004, y: 0.06, w: 0.34, h: 0.24 }, 'pip'],
    [{ x: 0.600002, y: 0.06, w: 0.34, h: 0.24 }, 'custom'],
    [{ x: 0, y: 0.5, w: 1, h: 0.5 }, 'bottom'],
    [{ x: 0.1, y: 0.22, w: 0.8, h: 0.5 }, 'card'],
  ])('the rect %j shows as %s', (rect, preset) => {
    expect(placementPreset(rect)).toBe(preset);
  });
});

describe('graphic types', () => {
  it.each([
    [
      { type: 'title', text: 'Hello', y: 0.2 },
      'lowerThird',
      { type: 'lowerThird', title: 'Hello' },
    ],
    [
      { type: 'lowerThird', title: 'Ann', subtitle: 'x' },
      'callout',
      { type: 'callout', text: 'Ann', x: 0.5, y: 0.5 },
    ],
    [{ type: 'kineticText', words: ['a', 'b'] }, 'statCard', { type: 'statCard', label: 'a b' }],
    [{ type: 'counter', label: 'km' }, 'kineticText', { words: ['km'] }],
    [{ type: 'highlightBox' }, 'kineticText', { words: ['Your', 'text'] }],
    [{ type: 'title', text: 'x' }, 'component', { type: 'component', name: '', props: {} }],
  ])('%j turned into %s keeps the main text', (kind, type, expected) => {
    expect(changeGraphicType(kind, type)).toMatchObject(expected);
  });
});

describe('property forms from a schema', () => {
  it.each([
    [{ type: 'string', format: 'color' }, 'fill', 'colour'],
    [{ type: 'string', pattern: '^#[0-9a-f]{6}$' }, 'fill', 'colour'],
    [{ type: 'string', pattern: '#.*' }, 'fill', 'colour'],
    [{ type: 'string', title: 'Barva textu' }, 'fill', 'colour'],
    [{ type: 'string' }, 'accentColor', 'colour'],
    [{ type: 'string' }, 'label', 'text'],
    [{ type: 'string', maxLength: 61 }, 'body', 'textarea'],
    [{ type: 'string', maxLength: 60 }, 'body', 'text'],
    [{ type: 'string', enum: ['a', 'b'] }, 'mode', 'select'],
    [{ type: 'number', minimum: 0, maximum: 1 }, 'v', 'slider'],
    [{ type: 'integer', minimum: 0 }, 'v', 'number'],
    [{ type: 'boolean' }, 'v', 'checkbox'],
    [{ type: 'array', items: { type: 'string' } }, 'v', 'list'],
    [{ type: 'array', items: { type: 'string', enum: ['a'] } }, 'v', 'json'],
    [{ type: 'array', items: { type: 'object', properties: { a: {} } } }, 'v', 'objectList'],
    [{ type: 'object', properties: { a: {} } }, 'v', 'group'],
    [{ type: 'object' }, 'v', 'json'],
  ])('%j under %s gets a %s control', (schema, key, kind) => {
    expect(controlKind(schema as JsonObject, key)).toBe(kind);
  });

  it.each([
    ['barHeight', 'Bar height'],
    ['max_items-count', 'Max items count'],
    ['URLText', 'Urltext'],
  ])('labels %s as %s', (key, label) => {
    expect(propertyLabel({}, key)).toBe(label);
  });

  it('honours minItems and maxItems, and new items get the defaults', () => {
    expect(listLimits({ minItems: 2, maxItems: 3 }, 2)).toEqual({ canAdd: true, canRemove: false });
    expect(listLimits({ minItems: 2, maxItems: 3 }, 3)).toEqual({ canAdd: false, canRemove: true });
    expect(newListItem({ type: 'number', minimum: 3 })).toBe(3);
    expect(newListItem({ type: 'string' })).toBe('');
    expect(
      newListItem({
        type: 'object',
        required: ['a', 'b', 'c', 'd'],
        properties: {
          a: { type: 'string' },
          b: { type: 'boolean' },
          c: { type: 'array' },
          d: { type: 'number' },
          e: { default: 7 },
          f: {},
        },
      }),
    ).toEqual({ a: '', b: false, c: [], d: 0, e: 7 });
  });

  it.each([
    ['', { type: 'integer' }, { ok: true, remove: true }],
    [
      '1.5',
      { type: 'integer' },
      { ok: false, problem: { key: 'type', params: { type: 'whole number' } } },
    ],
    ['2', { type: 'integer' }, { ok: true, value: 2 }],
    [
      '"x"',
      { type: 'number' },
      { ok: false, problem: { key: 'type', params: { type: 'number' } } },
    ],
    [
      '[1]',
      { type: 'array', minItems: 2 },
      { ok: false, problem: { key: 'atLeast', params: { count: 2 } } },
    ],
    [
      '[1,2,3]',
      { type: 'array', maxItems: 2 },
      { ok: false, problem: { key: 'atMost', params: { count: 2 } } },
    ],
    ['{"a":1}', { type: 'object' }, { ok: true, value: { a: 1 } }],
    ['{a', { type: 'object' }, { ok: false, problem: { key: 'invalid' } }],
  ])('the JSON box %s against %j reads as %j', (text, schema, expected) => {
    expect(checkJsonBox(text, schema as JsonObject)).toMatchObject(expected);
  });
});

describe('the shared controls', () => {
  it.each([
    ['1,5', 1.5],
    [' -0.25 ', -0.25],
    ['.5', 0.5],
    ['2.', 2],
    ['', null],
    ['-', null],
    ['1.2.3', null],
    ['abc', null],
  ])('reads %j as %s', (typed, value) => {
    expect(parseNumber(typed)).toBe(value);
  });

  it.each([
    [1.23456, 0, 2, 0, 1.235],
    [5, 0, 2, 0, 2],
    [-1, 0, 2, 0, 0],
    [0.123456, 0, 1, 5, 0.12346],
  ])('fits %s into %s..%s with %s decimals as %s', (value, min, max, decimals, fitted) => {
    expect(fitNumber(value, min, max, decimals)).toBe(fitted);
  });

  it.each([
    ['#a1b2c3', '#a1b2c3'],
    ['#A1B2C3CC', '#A1B2C3'],
    ['red', '#000000'],
    ['', '#000000'],
  ])('a picker shows %j as %s', (value, shown) => {
    expect(pickerColour(value)).toBe(shown);
  });

  it('shows a value without trailing zeros', () => {
    expect(numberText(1.5)).toBe('1.5');
    expect(numberText(2)).toBe('2');
    expect(numberText(0.1 + 0.2)).toBe('0.3');
  });

  it.each([
    // value, decimals, step: what the field shows while not focused
    [3.367521, 3, 1 / 25, '3.368'],
    [0.890863, 2, 0.05, '0.89'],
    [1.5, 3, 1 / 30, '1.5'],
    [2, 2, 0.05, '2'],
    [12.345678, 0, 0.1, '12.3'],
    [7.25, 0, 1, '7'],
    [0.333333, 0, 1 / 30, '0.333'],
  ])('shows %f at %i decimals and step %f as %s', (value, decimals, step, shown) => {
    expect(shownNumber(value, decimals, step)).toBe(shown);
  });
});

describe('caption presets', () => {
  it.each([
    ['pro:ad', 'Under the speaker'],
    ['pro:karaoke', 'Karaoke'],
    ['pro:newkind', 'newkind'],
    ['mine', 'mine'],
    [null, ''],
  ])('names %s as %s', (preset, name) => {
    expect(captionPresetName(preset)).toBe(name);
  });
});

describe('scene blocks', () => {
  it('shows an AI edit scene by its words, not by the cut bookkeeping', () => {
    const note = { note: 'AI edit: words 0–72' };
    expect(sceneBlockText(note, 'so here is the thing')).toBe('so here is the thing');
    expect(sceneBlockText(note, '')).toBe('Words 1–73 of the recording');
    expect(sceneBlockText({ note: 'Opening shot' }, 'spoken')).toBe('Opening shot');
    expect(sceneBlockText({ note: '—' }, 'spoken')).toBe('spoken');
  });
});
