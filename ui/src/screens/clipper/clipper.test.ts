import { describe, expect, it } from 'vitest';
import {
  allSelected,
  clampLongest,
  clampShortest,
  clipCountText,
  clipEditRange,
  clipEditState,
  clipReasons,
  clipsByScore,
  countChoice,
  isShortForClips,
  keptSelection,
  playFrom,
  readSearchRow,
  scoreTone,
  searchPriceOptions,
  searchStageName,
  toggleAll,
} from './clipperLogic';
import { addPrices, estimateText } from '../autoedit/SharedParts';

describe('the clip lengths', () => {
  it.each([
    ['the shortest rounds and stays 5 s under the longest', 57.6, 60, 55],
    ['the shortest is at least 5 s', 2, 60, 5],
    ['the shortest is at most 170 s', 200, 180, 170],
    ['a typed fraction rounds', 20.4, 60, 20],
  ])('%s', (_name, typed, longest, expected) => {
    expect(clampShortest(typed, longest)).toBe(expected);
  });

  it.each([
    ['with the shortest at 20 s the longest cannot go below 25 s', 10, 20, 25],
    ['a shortest of 170 s forces the longest to at least 175 s', 100, 170, 175],
    ['the longest is at most 180 s', 400, 20, 180],
    ['a typed fraction rounds', 44.5, 20, 45],
  ])('%s', (_name, typed, shortest, expected) => {
    expect(clampLongest(typed, shortest)).toBe(expected);
  });

  it('warns about a file shorter than twice the shortest clip', () => {
    expect(isShortForClips(30, 20)).toBe(true);
    expect(isShortForClips(40, 20)).toBe(false);
    expect(isShortForClips(null, 20)).toBe(false);
  });

  it('shows a count outside the choices as 5', () => {
    expect(countChoice(8)).toBe(8);
    expect(countChoice(7)).toBe(5);
    expect(countChoice('3')).toBe(5);
  });
});

const search = {
  clips: [
    { id: 'c1', start: 10, end: 40, score: 71, title: 'A' },
    { id: 'c2', start: 50, end: 80, score: 93, title: 'B', autoeditId: 'e2' },
    { id: 'c3', start: 90, end: 120, score: 71, title: 'C' },
    { id: 'c4', start: 130, end: 160, score: 88, title: 'D' },
    { id: 'broken', start: 'x', end: 3 },
  ],
};

describe('the clips', () => {
  it('lists clips best first, ties in their order', () => {
    expect(clipsByScore(search).map((c) => c.id)).toEqual(['c2', 'c4', 'c1', 'c3']);
  });

  it('selects all clips without an edit, then clears', () => {
    const clips = clipsByScore(search);
    const all = toggleAll(clips, new Set());
    expect([...all].sort()).toEqual(['c1', 'c3', 'c4']);
    expect(allSelected(clips, all)).toBe(true);
    expect(toggleAll(clips, all).size).toBe(0);
    expect(allSelected(clips, new Set(['c1', 'c3']))).toBe(false);
    expect(toggleAll(clips, new Set(['c1'])).size).toBe(3);
  });

  it('drops clips from the selection once they have an edit', () => {
    const clips = clipsByScore(search);
    expect([...keptSelection(clips, new Set(['c1', 'c2', 'gone']))]).toEqual(['c1']);
  });

  it('starts a clip at its start from outside its range or near its end', () => {
    const clip = { start: 10, end: 40 };
    expect(playFrom(3, clip)).toBe(10);
    expect(playFrom(22, clip)).toBe(22);
    expect(playFrom(39.96, clip)).toBe(10);
    expect(playFrom(41, clip)).toBe(10);
  });

  it('colours scores from 80 as success and from 60 as accent', () => {
    expect([scoreTone(79.6), scoreTone(79.4), scoreTone(60), scoreTone(59.4)]).toEqual([
      'ok',
      'accent',
      'accent',
      'neutral',
    ]);
  });

  it('shows an edit made from a clip by its running stage, its status, or as created', () => {
    expect(clipEditState({ status: 'running', stage: 'transcribe' })).toBe('Transcript');
    expect(clipEditState({ status: 'done' })).toBe('Done');
    expect(clipEditState(undefined)).toBe('Edit created');
  });

  it("counts a row's clips and edited clips", () => {
    const row = readSearchRow({
      id: 's',
      source: { path: '/v/pod.mp4', duration: 120 },
      ...search,
    });
    expect(row.clips).toBe(5);
    expect(clipCountText({ clips: 3, edited: 1 })).toBe('3 clips · 1 edited');
    expect(clipCountText({ clips: 1, edited: 0 })).toBe('1 clip');
    expect(clipCountText({ clips: 0, edited: 0 })).toBe('');
  });
});

describe('the search steps', () => {
  it.each([
    ['select', 'Picking clips'],
    ['transcribe', 'Transcript'],
    ['analyze', 'Picture analysis'],
    ['ingest', 'Loading video'],
    ['something_new', 'something_new'],
  ])('%s is shown as "%s"', (stage, name) => {
    expect(searchStageName(stage)).toBe(name);
  });
});

describe('the prices', () => {
  it.each([
    [
      'a clip inside the video gets its margins',
      { start: 12.4, end: 41 },
      300,
      { start: 12.25, end: 41.3 },
    ],
    ['a clip near the start begins at 0', { start: 0.1, end: 20 }, 300, { start: 0, end: 20.3 }],
    [
      'a clip near the end stops at the end of the video',
      { start: 250, end: 299.9 },
      300,
      { start: 249.85, end: 300 },
    ],
    [
      'an unknown length does not limit the end',
      { start: 250, end: 299.9 },
      null,
      { start: 249.85, end: 300.2 },
    ],
  ])('%s', (_name, clip, duration, expected) => {
    const range = clipEditRange(clip, duration);
    expect(range.start).toBeCloseTo(expected.start, 9);
    expect(range.end).toBeCloseTo(expected.end, 9);
  });

  it('prices a search as a transcript and a plan, without clean-up, music or B-roll', () => {
    expect(searchPriceOptions({ language: 'de' })).toMatchObject({
      cleanAudio: false,
      music: false,
      broll: false,
      language: 'de',
      captions: true,
    });
    expect(searchPriceOptions({ language: null }).language).toBeNull();
  });

  it('adds the prices of several edits to a tenth of a cent', () => {
    expect(
      addPrices([
        { usdMin: 0.113, usdMax: 0.209, usdExpected: 0.16 },
        { usdMin: 0.021, usdMax: 0.04, usdExpected: 0.03 },
        { usdMin: 0.0001, usdMax: 0.0004, usdExpected: 0.0002 },
      ]),
    ).toEqual({ usdMin: 0.134, usdMax: 0.249, usdExpected: 0.19 });
    // One edit priced without a figure to expect leaves the sum without one: the range stays.
    expect(
      addPrices([
        { usdMin: 0.113, usdMax: 0.209, usdExpected: 0.16 },
        { usdMin: 0.021, usdMax: 0.04 },
      ]),
    ).toEqual({ usdMin: 0.134, usdMax: 0.249, usdExpected: null });
    expect(addPrices([])).toEqual({ usdMin: 0, usdMax: 0, usdExpected: 0 });
  });

  it('shows the figure to expect before the range, and one amount for a price that cannot vary', () => {
    const cases: [Parameters<typeof estimateText>[0], string][] = [
      [{ usdMin: 0.028, usdMax: 0.275, usdExpected: 0.17 }, '≈ $0.17 ($0.028–0.28)'],
      [{ usdMin: 0.028, usdMax: 0.065, usdExpected: 0.05 }, '≈ $0.050 ($0.028–0.065)'],
      // An older core names no figure to expect: the range alone.
      [{ usdMin: 0.028, usdMax: 0.065 }, '$0.028–0.065'],
      [{ usdMin: 0.028, usdMax: 0.065, usdExpected: null }, '$0.028–0.065'],
      // Signed out nothing is charged: no "about" before a price that is exact.
      [{ usdMin: 0, usdMax: 0, usdExpected: 0 }, '$0.00'],
    ];
    for (const [price, shown] of cases) expect(estimateText(price)).toBe(shown);
  });
});

describe('clip reasons', () => {
  it('names a reason every clip shares once and keeps each clip its own', () => {
    const same = 'makes sense without the rest of the video';
    const clips = [
      { id: 'a', reason: `${same} · strong opening line` },
      { id: 'b', reason: same },
      { id: 'c', reason: `concrete numbers · ${same}` },
    ];
    expect(clipReasons(clips)).toEqual({
      shared: [same],
      own: { a: 'strong opening line', b: '', c: 'concrete numbers' },
    });
  });

  it('shares nothing with one clip or when the clips differ', () => {
    expect(clipReasons([{ id: 'a', reason: 'x · y' }])).toEqual({
      shared: [],
      own: { a: 'x · y' },
    });
    expect(
      clipReasons([
        { id: 'a', reason: 'x' },
        { id: 'b', reason: '' },
      ]),
    ).toEqual({ shared: [], own: { a: 'x', b: '' } });
  });
});
