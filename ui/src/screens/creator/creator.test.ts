// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import type { JobCost } from '../../commands';
import {
  buildCostMap,
  costText,
  readVideoEstimates,
  storeVideoEstimate,
  VIDEO_ESTIMATES_KEY,
} from '../../stores';
import {
  applyUpdate,
  filterCounts,
  applyFilter,
  activityOf,
  activeJobsKey,
  hasUnreviewedFinal,
  sortByUpdated,
  spentSum,
  titleWords,
} from './myVideosLogic';
import { cloudEstimateBody, composePrice, priceText } from './price';
import { BUILT_IN_TYPES, createCatalogStore, type VideoTypeRecord } from './videoTypes';
import {
  INITIAL_WIZARD,
  activeTier,
  badUrlCount,
  badVideoLinkCount,
  clampStep,
  topicHasNoWords,
  topicLength,
  topicUsable,
  effectiveSettings,
  recommendedStyleId,
  lengthChoices,
  lengthLabel,
  optionsSummary,
  optionValue,
  topicItemCount,
  parseVoiceSpeed,
  samplePrice,
  startBar,
  topicPlaceholderExample,
  topicSubtitle,
  typeSettingsPart,
  voiceGroups,
  withOption,
  type WizardState,
} from './wizardLogic';

const typeOf = (id: string): VideoTypeRecord => BUILT_IN_TYPES.find((t) => t.id === id)!;
const style = (id: string) => ({ id, name: id });
const state = (patch: Partial<WizardState> = {}): WizardState => ({ ...INITIAL_WIZARD, ...patch });

describe('effective settings', () => {
  it('adds the recommended length and the first existing style until the user chooses', () => {
    const docu = typeOf('documentary');
    // "documentary" is missing from the list: the next recommended style that exists is taken.
    const styles = [style('minimal-cinematic'), style('cinematic-story')];
    expect(effectiveSettings(state({ brief: { platform: 'reels' } }), docu, styles)).toEqual({
      platform: 'reels',
      durationSec: 60,
      styleId: 'minimal-cinematic',
    });
    // While the styles are unknown no style is set; a chosen length and style are kept as chosen.
    expect(effectiveSettings(state(), docu, null)).toEqual({ durationSec: 60 });
    const chosen = state({
      brief: { durationSec: 15, styleId: 'luxury' },
      durationTouched: true,
      styleTouched: true,
    });
    expect(effectiveSettings(chosen, docu, styles)).toEqual({ durationSec: 15, styleId: 'luxury' });
  });

  it('sets no style when none of the type list exists', () => {
    expect(effectiveSettings(state(), typeOf('mystery'), [style('luxury')])).toEqual({
      durationSec: 60,
    });
  });

  it('takes the picked tier, else a valid default tier, else balanced', () => {
    expect(activeTier({ quality: 'premium', tierTouched: true }, 'economy')).toBe('premium');
    expect(activeTier({ quality: 'premium', tierTouched: false }, 'economy')).toBe('economy');
    expect(activeTier({ quality: 'premium', tierTouched: false }, 'gold')).toBe('balanced');
  });

  it('reaches the look and summary steps only with a topic', () => {
    expect(clampStep(3, '   ')).toBe(1);
    expect(clampStep(3, 'Bees')).toBe(3);
    expect(clampStep(-1, 'Bees')).toBe(0);
  });

  it('holds the topic to 8000 characters as the core counts them, after trimming', () => {
    expect(clampStep(3, 'a'.repeat(8000))).toBe(3);
    expect(clampStep(3, 'a'.repeat(8001))).toBe(1);
    expect(clampStep(3, `  ${'a'.repeat(8000)}  `)).toBe(3);
    // An emoji is one character to the core, two to the browser's own count.
    expect(topicLength('🙂'.repeat(8000))).toBe(8000);
    expect(topicUsable('🙂'.repeat(8000))).toBe(true);
    expect(topicUsable('🙂'.repeat(8001))).toBe(false);
  });

  it.each([
    ['!!!', true],
    ['🙂🙂🙂', true],
    ['… — ?!', true],
    ['Bees', false],
    ['1999', false],
    ['Včely 🐝', false],
    ['蜜蜂', false],
    ['   ', false],
  ])('asks before spending money on "%s" when it has no letters or digits: %s', (topic, asks) => {
    expect(topicHasNoWords(topic)).toBe(asks);
  });
});

describe('lengths and texts of a type', () => {
  it.each([
    ['top_list', [30, 45, 55, 60, 90, 120]],
    ['motivation', [15, 30, 35, 45, 60]],
    ['facts', [30, 40, 45, 60, 90]],
    ['auto', [15, 30, 45, 60, 90, 120]],
  ])('offers the lengths of %s with its recommended one added', (id, lengths) => {
    expect(lengthChoices(typeOf(id))).toEqual(lengths);
  });

  it('writes lengths as seconds below a minute and m:ss from one up', () => {
    expect([45, 60, 90, 120].map(lengthLabel)).toEqual(['45 s', '1:00', '1:30', '2:00']);
  });

  it('cuts the subtitle and the placeholder out of the input hint', () => {
    expect(topicSubtitle('What the video is about – one sentence is enough, e.g. "Why".')).toBe(
      'One sentence is enough, e.g. "Why".',
    );
    expect(topicSubtitle('O čem je video - stačí věta')).toBe('Stačí věta');
    expect(topicSubtitle('Which story, e.g. "X".')).toBe('Which story, e.g. "X".');
    expect(topicPlaceholderExample('Which story, e.g. "The pilot".')).toBe('"The pilot".');
    expect(topicPlaceholderExample('No example here')).toBeNull();
  });

  it('keeps only option values that differ from the default (counts always), numbers rounded and clamped', () => {
    const [count, order, criterion] = typeOf('top_list').extraFields as [never, never, never];
    let options = withOption({}, count, 7.6);
    expect(options).toEqual({ itemCount: 8 });
    options = withOption(options, count, 99);
    expect(options).toEqual({ itemCount: 10 });
    options = withOption(options, count, 5);
    expect(options).toEqual({ itemCount: 5 });
    options = withOption(options, count, null);
    expect(options).toEqual({});
    expect(withOption({ order: 'ranking' }, order, 'countdown')).toEqual({});
    options = withOption(withOption(options, order, 'ranking'), criterion, 'x'.repeat(300));
    expect(options.order).toBe('ranking');
    expect(String(options.criterion)).toHaveLength(200);
    expect(withOption(options, criterion, '')).toEqual({ order: 'ranking' });
  });

  it('lists the set options by label, without "(optional)"', () => {
    const top = typeOf('top_list');
    expect(optionsSummary(top, { itemCount: 7, order: 'ranking', criterion: 'speed' })).toBe(
      'Number of entries: 7 · Order: Best first · Ranking criterion: speed',
    );
  });
});

describe('checks of typed values', () => {
  it('counts the lines that are not web addresses, blank lines aside', () => {
    expect(
      badUrlCount(
        'https://a.example/x\n\n  http://b.example  \nnot a link\nhttps://has space.example',
      ),
    ).toBe(2);
    expect(badUrlCount('')).toBe(0);
  });

  it('counts the lines that are not links to one video', () => {
    const good = [
      'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
      'https://youtube.com/watch?feature=share&v=dQw4w9WgXcQ',
      'https://youtu.be/dQw4w9WgXcQ?t=10',
      'https://www.youtube.com/shorts/dQw4w9WgXcQ',
      'https://www.youtube.com/embed/dQw4w9WgXcQ',
      'https://m.youtube.com/live/dQw4w9WgXcQ',
    ];
    const bad = [
      'https://www.youtube.com/watch?v=short',
      'https://vimeo.com/123',
      'https://www.youtube.com/@channel',
    ];
    expect(badVideoLinkCount(good.join('\n'))).toBe(0);
    expect(badVideoLinkCount([...good, ...bad].join('\n'))).toBe(3);
  });

  it('reads a voice speed with a comma as a decimal point', () => {
    expect(['1,1', ' 0.9 ', '0', '-1', 'fast', ''].map(parseVoiceSpeed)).toEqual([
      1.1,
      0.9,
      null,
      null,
      null,
      null,
    ]);
  });

  it('groups the voices of the video language and multilingual ones apart from the rest', () => {
    const voices = [
      { id: 'a', language: 'en-GB' },
      { id: 'b', language: 'multi' },
      { id: 'c', language: 'de-DE' },
    ];
    const groups = voiceGroups(voices, 'en-US');
    expect(groups.own.map((v) => v.id)).toEqual(['a', 'b']);
    expect(groups.other.map((v) => v.id)).toEqual(['c']);
  });
});

describe('the type part of a new production', () => {
  it('names the type and its options with the core catalogue', () => {
    const s = state({
      typeId: 'top_list',
      options: { itemCount: 7 },
      instructions: '  Be brief  ',
    });
    expect(typeSettingsPart(s, typeOf('top_list'), true)).toEqual({
      videoType: 'top_list',
      videoTypeOptions: { itemCount: 7 },
      instructions: 'Be brief',
    });
    expect(typeSettingsPart(state(), typeOf('auto'), true)).toEqual({ videoType: 'auto' });
  });

  it("sends the count the page shows: the set one, the topic's, else the default", () => {
    const field = typeOf('top_list').extraFields.find((f) => f.key === 'itemCount')!;
    const part = (s: Partial<WizardState>) =>
      typeSettingsPart(state({ typeId: 'top_list', ...s }), typeOf('top_list'), true)
        .videoTypeOptions;
    expect(part({ prompt: 'Tallest volcanoes' })).toEqual({ itemCount: 5 });
    expect(part({ prompt: 'Top 7 tallest volcanoes' })).toEqual({ itemCount: 7 });
    expect(part({ prompt: 'top ten fastest cars' })).toEqual({ itemCount: 10 });
    expect(part({ prompt: 'Top 40 hits of 1990' })).toEqual({ itemCount: 10 });
    // Set by the user, even to the catalogue's default, the count stays over the topic's.
    const set = withOption({}, field, 5);
    expect(set).toEqual({ itemCount: 5 });
    expect(part({ prompt: 'Top 7 tallest volcanoes', options: set })).toEqual({ itemCount: 5 });
    expect(optionValue({}, field, 'Top 7 tallest volcanoes')).toBe(7);
    expect(optionValue({}, field, 'Volcanoes of 2024')).toBe(5);
    const cases: [string, number | null][] = [
      ['Top 5 tallest volcanoes', 5],
      ['TOP5 beaches', 5],
      ['top-7 cities', 7],
      ['7 reasons to learn Czech', 7],
      ['Ten facts about owls', 10],
      ['The 5 tallest buildings', 5],
      ['Žebříček 6 hradů', 6],
      ['Top volcanoes of 2024', null],
      ['The 1990s in music', null],
      ['5', null],
    ];
    for (const [topic, count] of cases) expect(topicItemCount(topic), topic).toBe(count);
  });

  it('sends a narrative and writes the type out with the built-in copy', () => {
    const s = state({
      typeId: 'top_list',
      options: { order: 'ranking', criterion: 'rychlost' },
      instructions: 'A\n\nB',
    });
    const part = typeSettingsPart(s, typeOf('top_list'), false);
    expect(part.videoType).toBeUndefined();
    expect(part.narrative).toBe('list');
    expect(String(part.instructions).split('\n')).toEqual([
      'A',
      'B',
      `Formát videa: Žebříček – ${typeOf('top_list').description}`,
      'Počet položek: 5',
      'Pořadí: Nejlepší první',
      'Kritérium žebříčku: rychlost',
    ]);
    expect(typeSettingsPart(state(), typeOf('auto'), false)).toEqual({ narrative: 'auto' });
    expect(typeSettingsPart(state(), typeOf('motivation'), false).narrative).toBe('story');
  });

  it('uses the built-in copy when the catalogue fails or is empty, and asks only once', async () => {
    let calls = 0;
    const failing = createCatalogStore(() => {
      calls += 1;
      return Promise.reject('boom');
    });
    await failing.getState().load();
    await failing.getState().load();
    expect(calls).toBe(1);
    expect(failing.getState().fromCore).toBe(false);
    expect(failing.getState().types?.map((t) => t.id)).toHaveLength(9);
    const empty = createCatalogStore(() => Promise.resolve([]));
    await empty.getState().load();
    expect(empty.getState().fromCore).toBe(false);
    const core = createCatalogStore(() =>
      Promise.resolve([{ ...typeOf('news'), name: 'News summary' }]),
    );
    await core.getState().load();
    expect(core.getState().fromCore).toBe(true);
    expect(core.getState().types?.map((t) => t.id)).toEqual(['news']);
  });
});

describe('the price', () => {
  const local = {
    usdLow: 0.4,
    usdHigh: 0.9,
    minutes: 10,
    minutesLow: 8,
    minutesHigh: 14,
    breakdown: [{ label: 'Script', usd: 0.1 }],
  };
  const cloud = {
    credits: { min: 40, expected: 50, max: 70 },
    fixed: false,
    breakdown: [
      { step: 'script', credits: 12 },
      { step: 'aiVideo', credits: 20 },
    ],
  };

  it('builds the cloud body with its defaults and the stages mapped to estimate steps', () => {
    expect(cloudEstimateBody({ videoType: 'auto' }, 'economy')).toEqual({
      kind: 'short',
      durationSec: 45,
      quality: 'economy',
      language: 'en-US',
      options: { research: 'quick', voice: true },
      videoType: 'auto',
    });
    // The type, the look and the style decide how the pictures are made, so the body names them.
    expect(
      cloudEstimateBody(
        { videoType: 'mystery', visualMode: 'mixed', styleId: 'mystery', durationSec: 30 },
        'economy',
      ),
    ).toMatchObject({ videoType: 'mystery', visualMode: 'mixed', styleId: 'mystery' });
    expect(
      cloudEstimateBody({ videoType: 'top_list', visualMode: '' }, 'balanced'),
    ).not.toHaveProperty('visualMode');
    const body = cloudEstimateBody(
      { durationSec: 90, language: 'de-DE', researchDepth: 'deep', voiceId: 'none' },
      'premium',
      ['assets', 'sound'],
    );
    expect(body).toEqual({
      kind: 'short',
      durationSec: 90,
      quality: 'premium',
      language: 'de-DE',
      options: { research: 'deep', voice: false },
      stages: ['visuals', 'aiImages', 'aiVideo', 'music'],
    });
  });

  it('prices from the cloud in cloud mode, with the local times and labelled lines', () => {
    const price = composePrice({ cloudMode: true, cloud, local, creditUsd: 0.01 })!;
    expect(price.source).toBe('cloud');
    expect(price.usdLow).toBeCloseTo(0.4);
    expect(price.usdExpected).toBeCloseTo(0.5);
    expect(price.usdHigh).toBeCloseTo(0.7);
    expect([price.minutesLow, price.minutesHigh]).toEqual([8, 14]);
    expect(price.lines.map((l) => l.label)).toEqual(['Script', 'Generated video']);
    expect(price.lines[1]!.usd).toBeCloseTo(0.2);
    expect(price.credits).toEqual({ min: 40, max: 70 });
  });

  it('takes the expected credits as the high end of a fixed price, and the times as 0 without a local answer', () => {
    const price = composePrice({
      cloudMode: true,
      cloud: { ...cloud, fixed: true },
      local: null,
      creditUsd: 0.02,
    })!;
    expect(price.usdHigh).toBeCloseTo(1.0);
    expect([price.minutesLow, price.minutesHigh]).toEqual([0, 0]);
  });

  it('prices locally outside cloud mode or without a cloud answer, and not at all without either', () => {
    expect(composePrice({ cloudMode: false, cloud, local, creditUsd: 0.01 })?.source).toBe('local');
    expect(composePrice({ cloudMode: true, cloud: null, local, creditUsd: 0.01 })).toMatchObject({
      source: 'local',
      usdLow: 0.4,
      // The lines' sum, kept inside the range.
      usdExpected: 0.4,
      usdHigh: 0.9,
      credits: null,
    });
    expect(composePrice({ cloudMode: true, cloud: null, local: null, creditUsd: 0.01 })).toBeNull();
  });

  it('writes the expected figure first and the range after it, three decimals below ten cents', () => {
    const text = (usdExpected: number, usdLow: number, usdHigh: number) =>
      priceText({ usdLow, usdExpected, usdHigh });
    expect(text(0.62, 0.42, 0.97)).toBe('≈ $0.62 ($0.42–0.97)');
    expect(text(0.42, 0.42, 0.42)).toBe('≈ $0.42');
    expect(text(0.06, 0.045, 0.08)).toBe('≈ $0.060 ($0.045–0.080)');
    expect(text(1500, 1234.5, 2000)).toBe('≈ $1,500.00 ($1,234.50–2,000.00)');
  });

  it('offers sign-in when signed out, refuses a start beyond the wallet, and starts otherwise', () => {
    const price = { usdHigh: 0.7, minutesLow: 8, minutesHigh: 14, credits: { max: 70 } };
    expect(
      startBar({ signedIn: false, devMode: false, price, wallet: null, creditUsd: 0.01 }),
    ).toEqual({ kind: 'signIn' });
    expect(
      startBar({
        signedIn: true,
        devMode: false,
        price,
        wallet: { available: 0 },
        creditUsd: 0.01,
      }),
    ).toEqual({
      kind: 'noCredit',
      balance: 0,
    });
    expect(
      startBar({ signedIn: true, devMode: false, price, wallet: {}, creditUsd: 0.01 }),
    ).toEqual({
      kind: 'noCredit',
      balance: null,
    });
    expect(
      startBar({
        signedIn: true,
        devMode: false,
        price,
        wallet: { available: 70 },
        creditUsd: 0.01,
      }),
    ).toEqual({
      kind: 'create',
      note: { max: 0.7, low: 8, high: 14 },
    });
    // Developer mode works signed out and on its own keys; a local price has no credits to check.
    expect(
      startBar({ signedIn: false, devMode: true, price: null, wallet: null, creditUsd: 0.01 }),
    ).toEqual({
      kind: 'create',
      note: null,
    });
  });
});

describe('the production cost map', () => {
  beforeEach(() => localStorage.clear());
  const cost = (productionId: string, usd: number, measured: boolean, voiceUsd = 0): JobCost => ({
    productionId,
    usd,
    voiceUsd,
    measured,
  });

  it('lets measured costs replace estimates and charged credits replace both', () => {
    const map = buildCostMap({
      estimates: { a: [0.4, 0.9], b: [0.2, 0.3], c: [1, 2] },
      costs: [cost('b', 0.25, true), cost('c', 0.5, false), cost('d', 0.05, false, 0.05)],
      usage: [
        { productionId: 'a', credits: 33 },
        { productionId: 'c', credits: 0 },
      ],
      creditUsd: 0.01,
    });
    expect(map.a).toEqual({ usd: 0.33, high: null, source: 'charged' });
    expect(map.b).toEqual({ usd: 0.25, high: null, source: 'measured' });
    // Neither measured nor with a voice cost, and no credits charged: the estimate stays.
    expect(map.c).toEqual({ usd: 1, high: 2, source: 'estimate' });
    expect(map.d?.source).toBe('measured');
  });

  it('adds what an AI edit recorded to the production it made, as its page shows it', () => {
    const map = buildCostMap({
      estimates: { e2: [0.1, 0.2] },
      costs: null,
      usage: [{ productionId: 'e1', credits: 2 }],
      creditUsd: 0.01,
      edits: [
        // The edit's own calls, beside a later render of its production charged to it.
        { productionId: 'e1', costUsd: 0.05 },
        { productionId: 'e2', costUsd: 0.03 },
        { productionId: null, costUsd: 0.04 },
        { productionId: 'e3', costUsd: 0 },
      ],
    });
    expect(map.e1).toEqual({ usd: 0.07, high: null, source: 'charged' });
    expect(map.e2).toEqual({ usd: 0.03, high: null, source: 'charged' });
    expect(map.e3).toBeUndefined();
    expect(
      buildCostMap({
        estimates: {},
        costs: null,
        usage: null,
        creditUsd: null,
        edits: [{ productionId: 'e1', costUsd: 0.05 }],
      }).e1?.source,
    ).toBe('measured');
  });

  it('ignores the usage without a credit value', () => {
    const map = buildCostMap({
      estimates: {},
      costs: null,
      usage: [{ productionId: 'a', credits: 5 }],
      creditUsd: null,
    });
    expect(map).toEqual({});
  });

  it('keeps estimates in local storage and skips broken entries', () => {
    storeVideoEstimate('p1', 0.4, 0.9);
    storeVideoEstimate('p2', 1, 1);
    expect(readVideoEstimates()).toEqual({ p1: [0.4, 0.9], p2: [1, 1] });
    localStorage.setItem(
      VIDEO_ESTIMATES_KEY,
      JSON.stringify({ p1: [0.4], p2: ['x', 1], p3: [0.1, 0.2] }),
    );
    expect(readVideoEstimates()).toEqual({ p3: [0.1, 0.2] });
    localStorage.setItem(VIDEO_ESTIMATES_KEY, 'not json');
    expect(readVideoEstimates()).toEqual({});
  });

  it('writes estimates with "~" and other costs precisely', () => {
    expect(costText({ usd: 0.4, high: 0.9, source: 'estimate' })).toBe('~$0.40–0.90');
    expect(costText({ usd: 0.4, high: 0.4, source: 'estimate' })).toBe('~$0.40');
    expect(costText({ usd: 0.045, high: null, source: 'charged' })).toBe('$0.045');
    expect(costText(undefined)).toBe('–');
  });
});

describe('My videos', () => {
  const rows = [
    { id: 'a', status: 'ready', updatedAt: '2025-01-01T10:00:00Z', title: 'A' },
    { id: 'b', status: 'failed', updatedAt: '2025-01-03T10:00:00Z', title: 'B' },
    { id: 'c', status: 'cancelled', updatedAt: '2025-01-02T10:00:00Z', title: 'C' },
    { id: 'd', status: 'running', updatedAt: '2025-01-04T10:00:00Z', title: 'D' },
    { id: 'e', status: 'needs_attention', updatedAt: '2025-01-05T10:00:00Z', title: 'E' },
    { id: 'f', status: 'draft', updatedAt: '2025-01-06T10:00:00Z', title: 'F' },
  ];

  it('counts failed and cancelled productions as drafts', () => {
    expect(filterCounts(rows)).toEqual({ all: 6, ready: 1, attention: 1, running: 1, draft: 3 });
    expect(applyFilter(rows, 'draft').map((r) => r.id)).toEqual(['b', 'c', 'f']);
  });

  it('files productions with a job at work or waiting under "In production", whatever their status says', () => {
    const live = [
      { id: 'q', status: 'draft', jobStatus: 'queued' },
      { id: 'r', status: 'draft', jobStatus: 'running' },
      { id: 'p', status: 'cancelled', jobStatus: 'preparing' },
      { id: 'x', status: 'ready', jobStatus: 'paused' },
      { id: 'y', status: 'running', jobStatus: null },
      { id: 'z', status: 'draft', jobStatus: null },
    ];
    expect(live.map((r) => activityOf(r))).toEqual([
      'queued',
      'working',
      'working',
      'working',
      'working',
      null,
    ]);
    expect(filterCounts(live)).toEqual({ all: 6, ready: 0, attention: 0, running: 5, draft: 1 });
    expect(applyFilter(live, 'draft').map((r) => r.id)).toEqual(['z']);
  });

  it('tells a draft that holds a final newer than its review', () => {
    const final = '2025-01-06T10:00:00Z';
    const cases: [Record<string, unknown>, boolean][] = [
      [{ status: 'draft', finalAt: final, reviewStatus: 'stale' }, true],
      [{ status: 'draft', finalAt: final, reviewStatus: 'pending' }, true],
      [{ status: 'draft', finalAt: final, reviewStatus: 'done' }, false],
      [{ status: 'draft', finalAt: null, reviewStatus: 'stale' }, false],
      [{ status: 'ready', finalAt: final, reviewStatus: 'stale' }, false],
    ];
    for (const [row, expected] of cases) expect(hasUnreviewedFinal(row)).toBe(expected);
  });

  it('keys the active jobs so that a job starting, waiting or ending changes the key', () => {
    const queued = { a: { id: 'a', status: 'queued' }, b: { id: 'b', status: 'completed' } };
    const taken = { a: { id: 'a', status: 'running' }, b: { id: 'b', status: 'completed' } };
    const ended = { a: { id: 'a', status: 'completed' }, b: { id: 'b', status: 'completed' } };
    expect(activeJobsKey(queued)).toBe('a:queued');
    expect(activeJobsKey(taken)).not.toBe(activeJobsKey(queued));
    expect(activeJobsKey(ended)).toBe('');
    expect(activeJobsKey({ b: taken.b, a: taken.a })).toBe(activeJobsKey(taken));
  });

  it('patches a known production and sorts again, and asks to reload for an unknown one', () => {
    const sorted = sortByUpdated(rows);
    expect(sorted.map((r) => r.id)).toEqual(['f', 'e', 'd', 'b', 'c', 'a']);
    const patched = applyUpdate(sorted, {
      id: 'a',
      status: 'running',
      updatedAt: '2025-02-01T00:00:00Z',
      stages: [],
    });
    expect(patched.reload).toBe(false);
    expect(patched.list[0]).toEqual({
      id: 'a',
      status: 'running',
      updatedAt: '2025-02-01T00:00:00Z',
      title: 'A',
    });
    expect(applyUpdate(sorted, { id: 'zz' }).reload).toBe(true);
  });

  it('sums only measured and charged costs', () => {
    const costs = {
      a: { usd: 0.5, high: null, source: 'charged' as const },
      b: { usd: 0.25, high: null, source: 'measured' as const },
      c: { usd: 9, high: 10, source: 'estimate' as const },
    };
    expect(spentSum(rows, costs)).toBeCloseTo(0.75);
    expect(spentSum(rows, { c: costs.c })).toBeNull();
  });

  it('shows at most seven words of a title on the tile', () => {
    expect(titleWords('  one two three four five six seven eight ')).toBe(
      'one two three four five six seven',
    );
  });
});

describe('the price of a voice sample', () => {
  it.each([
    ['a voice made on this computer is free', 0, 0.01, { credits: 0, usd: 0 }],
    ['a cloud sample costs whole credits, at least one', 0.0047, 0.01, { credits: 1, usd: 0.01 }],
    ['a figure of exactly two credits is two', 0.02, 0.01, { credits: 2, usd: 0.02 }],
    ['a cheaper credit takes more of them', 0.0047, 0.001, { credits: 5, usd: 0.005 }],
    ['a voice the core cannot price has none', undefined, 0.01, null],
    ['nor does a priced voice without a credit value', 0.0047, 0, null],
  ])('%s', (_name, usd, creditUsd, expected) => {
    const price = samplePrice(usd, creditUsd);
    if (expected === null) expect(price).toBeNull();
    else {
      expect(price?.credits).toBe(expected.credits);
      expect(price?.usd).toBeCloseTo(expected.usd, 9);
    }
  });
});

describe('the one recommended style', () => {
  it('is the first of the type default and recommended styles that the list holds', () => {
    const docu = typeOf('documentary');
    const all = [docu.defaultStyleId, ...docu.recommendedStyleIds].map(style);
    expect(recommendedStyleId(docu, all)).toBe(docu.defaultStyleId);
    expect(recommendedStyleId(docu, all.slice(1))).toBe(all[1]!.id);
    expect(recommendedStyleId(docu, [style('luxury')])).toBeNull();
  });
});
