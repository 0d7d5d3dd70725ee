import { describe, expect, it } from 'vitest';
import { TRANSITIONS, transitionLabel } from '../../texts/motionVocabulary';
import {
  FrameCache,
  Latest,
  storyboardTotal,
  cardTime,
  componentTitle,
  componentTitles,
  frameOf,
  isGraphicScene,
  isLandscape,
  isMismatch,
  nextVoiced,
  rendersOf,
  sceneStarts,
  scenePatch,
  snapViewerTime,
  spanAt,
  stepFrames,
  timeOfFrame,
  timelineLength,
  timelineSpans,
  toggleEmphasis,
  toggleIn,
  splitQueries,
  withKineticText,
} from './storyboardLogic';

describe('component titles', () => {
  it.each([
    { name: 'lowerThird', title_cs: 'Lower third', out: 'Lower third' },
    { name: 'lowerThird', title_cs: 'Spodní titulek', out: 'Lower third' },
    { name: 'big_number-counter', title_cs: 'Číslo', out: 'Big number counter' },
    { name: 'mapFlyTo', title_cs: undefined, out: 'Map fly to' },
    { name: 'Title card', title_cs: 'Úvodní karta', out: 'Title card' },
    { name: 'quoteCard', title_cs: '', out: 'Quote card' },
  ])('$name with "$title_cs" reads "$out"', ({ name, title_cs, out }) => {
    expect(componentTitle({ name, title_cs })).toBe(out);
  });

  it('orders the catalogue by title and skips entries without a name', () => {
    const titles = componentTitles([
      { name: 'zoomCard', title_cs: 'Zoom card' },
      { title_cs: 'Nameless' },
      { name: 'arrowPath', title_cs: 'Šipka' },
    ]);
    expect([...titles.entries()]).toEqual([
      ['arrowPath', 'Arrow path'],
      ['zoomCard', 'Zoom card'],
    ]);
  });
});

describe('scene starts', () => {
  const scenes = [
    { id: 'a', durationSec: 3 },
    { id: 'b', durationSec: 4 },
    { id: 'c', durationSec: 2 },
  ];

  it('adds the storyboard durations without a timeline', () => {
    expect(sceneStarts(scenes, null)).toEqual([0, 3, 7]);
  });

  it('overlaps timeline scenes by their incoming transition, never below 0', () => {
    const timeline = {
      fps: 25,
      scenes: [
        { id: 'a', duration: 3, transitionIn: { duration: 1 } },
        { id: 'b', duration: 4, transitionIn: { duration: 0.5 } },
        { id: 'c', duration: 0.2, transitionIn: { duration: 0 } },
        { id: 'd', duration: 1, transitionIn: { duration: 9 } },
      ],
    };
    expect(timelineSpans(timeline).map((s) => s.start)).toEqual([0, 2.5, 6.5, 0]);
    expect(sceneStarts(scenes, timeline)).toEqual([0, 2.5, 6.5]);
    expect(timelineLength(timeline)).toBe(1);
  });

  it('places storyboard scenes missing from the timeline by the storyboard sum', () => {
    const timeline = { scenes: [{ id: 'a', duration: 2 }] };
    expect(sceneStarts(scenes, timeline)).toEqual([0, 3, 7]);
  });

  it('finds the span at a time with a millisecond of slack', () => {
    const spans = timelineSpans({
      scenes: [
        { id: 'a', duration: 2 },
        { id: 'b', duration: 2 },
      ],
    });
    expect([0, 1.9995, 3, 9].map((t) => spanAt(spans, t))).toEqual([0, 1, 1, 1]);
    expect(spanAt([], 1)).toBe(-1);
  });

  it.each([
    [0, '0:00.0'],
    [4, '0:04.0'],
    [4.417, '0:04.4'],
    [59.99, '0:59.9'],
    [62.5, '1:02.5'],
    [3725.25, '1:02:05.2'],
    [-1, '0:00.0'],
  ])('shows a start of %f s on a card as %s', (t, shown) => {
    expect(cardTime(t)).toBe(shown);
  });
});

describe('frame arithmetic', () => {
  it.each([
    { t: 0, fps: 30, frame: 0 },
    { t: 1, fps: 30, frame: 30 },
    { t: 0.0332, fps: 30, frame: 0 },
    { t: 0.0333333, fps: 30, frame: 1 },
    { t: 1 / 30, fps: 30, frame: 1 },
    { t: 2.0999999, fps: 10, frame: 21 },
  ])('time $t at $fps fps is frame $frame', ({ t, fps, frame }) => {
    expect(frameOf(t, fps)).toBe(frame);
  });

  it('puts a frame a quarter in and frames at or below 0 at 0', () => {
    expect(timeOfFrame(3, 25)).toBeCloseTo(0.13, 10);
    expect(timeOfFrame(0, 25)).toBe(0);
    expect(timeOfFrame(-2, 25)).toBe(0);
    for (const n of [1, 7, 29, 300]) expect(frameOf(timeOfFrame(n, 30), 30)).toBe(n);
  });

  it('steps frames within the length, and back from 0 stays 0', () => {
    expect(stepFrames(0, -1, 30, 10)).toBe(0);
    expect(frameOf(stepFrames(1, 1, 30, 10), 30)).toBe(31);
    expect(frameOf(stepFrames(1, -30, 30, 10), 30)).toBe(0);
    expect(stepFrames(9.99, 30, 30, 10)).toBe(10);
  });

  it('keeps the frame viewer inside the last frame and on frame times', () => {
    expect(frameOf(snapViewerTime(99, 25, 4), 25)).toBe(99);
    expect(snapViewerTime(-3, 25, 4)).toBe(0);
    expect(snapViewerTime(1.01, 25, 4)).toBeCloseTo(1.01, 10);
  });
});

describe('scene patch', () => {
  const scene = {
    id: 's1',
    narration: 'Hello there',
    transition: 'cut',
    effects: ['shake'],
    kineticWords: ['big', 'news'],
    emphasis: [1],
  };

  it('keeps only the keys whose JSON differs', () => {
    expect(scenePatch(scene, { transition: 'dissolve', narration: 'Hello there' })).toEqual({
      transition: 'dissolve',
    });
  });

  it('leaves nothing after an effect toggled on and off', () => {
    const on = toggleIn(['shake'], 'flash');
    const off = toggleIn(on, 'flash');
    expect(on).toEqual(['shake', 'flash']);
    expect(scenePatch(scene, { effects: off })).toEqual({});
  });

  it('reads missing motion fields as their defaults', () => {
    expect(scenePatch({ id: 's2' }, { layout: 'full', shape: null, secondaryQueries: [] })).toEqual(
      {},
    );
    expect(scenePatch({ id: 's2' }, { layout: 'pip' })).toEqual({ layout: 'pip' });
  });

  it('sends no key outside the editable ones', () => {
    expect(scenePatch(scene, { id: 'other', durationSec: 9 })).toEqual({});
  });

  it('drops emphasis beyond the new words, and all of it when the text is cleared', () => {
    expect(withKineticText([0, 2, 3], '  one  two three ')).toEqual({
      kineticWords: ['one', 'two', 'three'],
      emphasis: [0, 2],
    });
    expect(withKineticText([0, 1], '')).toEqual({ kineticWords: [], emphasis: [] });
  });

  it('keeps emphasis sorted and splits extra queries', () => {
    expect(toggleEmphasis([3, 0], 1)).toEqual([0, 1, 3]);
    expect(toggleEmphasis([0, 1, 3], 1)).toEqual([0, 3]);
    expect(splitQueries(' harbour , , old ship,')).toEqual(['harbour', 'old ship']);
  });
});

describe('scene reading', () => {
  it.each([
    { scene: { asset: { path: '/a.mp4' }, assetKind: 'graphic' }, graphic: false },
    { scene: { assetKind: 'graphic' }, graphic: true },
    { scene: { visualMode: 'blackout', asset: { path: '/a.mp4' } }, graphic: true },
    { scene: { components: [{ name: 'x' }] }, graphic: true },
    { scene: { visualMode: 'mystery' }, graphic: false },
  ])('$scene is graphic: $graphic', ({ scene, graphic }) => {
    expect(isGraphicScene(scene)).toBe(graphic);
  });

  it('counts a square candidate as landscape, a tall one not', () => {
    expect(isLandscape({ width: 1080, height: 1080 })).toBe(true);
    expect(isLandscape({ width: 1080, height: 1081 })).toBe(false);
  });

  it('offers every transition kind the renderer knows, each with a name', () => {
    expect(TRANSITIONS).toHaveLength(22);
    expect(TRANSITIONS).toEqual(
      expect.arrayContaining(['shapeReveal', 'bloom', 'stripes', 'paperTear']),
    );
    for (const kind of TRANSITIONS)
      expect(transitionLabel(kind)).not.toBe(`editor.transition.${kind}`);
    expect(transitionLabel('someNewKind')).toBe('someNewKind');
  });

  it('sorts renders newest first and skips those without a file', () => {
    const renders = rendersOf({
      renders: [
        { id: 'old', kind: 'final', path: '/a.mp4', createdAt: '2026-01-01T10:00:00Z' },
        { id: 'none', kind: 'final', path: '', createdAt: '2026-03-01T10:00:00Z' },
        { id: 'new', kind: 'preview', path: '/b.mp4', createdAt: '2026-02-01T10:00:00Z' },
      ],
    });
    expect(renders.map((r) => r.id)).toEqual(['new', 'old']);
  });
});

describe('voice lengths', () => {
  it.each([
    { voice: 5.3, scene: 5, off: false },
    { voice: 5.31, scene: 5, off: true },
    { voice: 4.7, scene: 5, off: false },
    { voice: 4.69, scene: 5, off: true },
    { voice: 3.3, scene: 3, off: false },
  ])('$voice s against $scene s is a mismatch: $off', ({ voice, scene, off }) => {
    expect(isMismatch(voice, scene)).toBe(off);
  });

  it('finds the next voiced scene, and none after the last', () => {
    const scenes = [
      { voice: { path: '/a.mp3' } },
      {},
      { voice: { path: '/c.mp3' } },
      { voice: { path: '' } },
    ];
    expect(nextVoiced(scenes, -1)).toBe(0);
    expect(nextVoiced(scenes, 0)).toBe(2);
    expect(nextVoiced(scenes, 2)).toBe(-1);
  });
});

describe('latest wins and the frame cache', () => {
  it('uses only the latest of several numbered requests', async () => {
    const latest = new Latest();
    const answers: string[] = [];
    const ask = (answer: string, delay: number) => {
      const n = latest.next();
      return new Promise<void>((done) =>
        setTimeout(() => {
          if (latest.isLatest(n)) answers.push(answer);
          done();
        }, delay),
      );
    };
    await Promise.all([ask('first', 20), ask('second', 5), ask('third', 10)]);
    expect(answers).toEqual(['third']);
  });

  it('keeps frames by number until the timeline changes', () => {
    const cache = new FrameCache();
    cache.useTimeline('t1');
    cache.set(12, '/f12.jpg');
    cache.useTimeline('t1');
    expect(cache.get(12)).toBe('/f12.jpg');
    expect(cache.get(13)).toBeUndefined();
    cache.useTimeline('t2');
    expect(cache.get(12)).toBeUndefined();
  });
});

describe('the storyboard summary', () => {
  const scenes = [{ durationSec: 10 }, { durationSec: 17.9 }];
  it('shows the video length once a timeline exists, the planned length before', () => {
    // The edit lengthened a scene, joined two by a 0.5 s dissolve and added an ending.
    const timeline = {
      scenes: [
        { id: 'a', duration: 12 },
        { id: 'b', duration: 18, transitionIn: { duration: 0.5 } },
        { id: 'end', duration: 3 },
      ],
    };
    expect(storyboardTotal(scenes, timeline)).toBeCloseTo(32.5);
    expect(storyboardTotal(scenes, null)).toBeCloseTo(27.9);
    expect(storyboardTotal(scenes, { scenes: [] })).toBeCloseTo(27.9);
  });
});
