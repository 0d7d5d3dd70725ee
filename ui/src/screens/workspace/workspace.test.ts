import type { Production } from '../../commands';
import { describe, expect, it } from 'vitest';
import {
  deviationText,
  isWebLink,
  sameJson,
  scriptLength,
  scriptToSave,
  sectionEdited,
  splitAngle,
} from './scriptLogic';
import {
  STAGES,
  cleanSummary,
  elapsedText,
  expectedStageSeconds,
  fractionInStage,
  followStep,
  initialStage,
  isNetworkError,
  neededCredits,
  remainingSeconds,
  remainingText,
  smoothFinish,
  stageSummary,
  type ShownFinish,
  runStartsAtOnce,
  stageDurationSeconds,
  stagesBetween,
  unreviewedFinalAt,
  waitingJobOf,
  wasStopped,
  type StageRecord,
} from './workspaceLogic';

function stages(
  statuses: Record<string, string>,
  extra: Partial<Record<string, Partial<StageRecord>>> = {},
): StageRecord[] {
  return STAGES.map((stage) => ({
    stage,
    status: statuses[stage] ?? 'pending',
    summary: null,
    error: null,
    startedAt: null,
    finishedAt: null,
    ...extra[stage],
  }));
}

describe('initial stage', () => {
  it.each([
    [
      'a failed render wins over an earlier running stage',
      { research: 'done', script: 'running', render: 'failed' },
      'render',
    ],
    [
      'running before stale',
      { research: 'done', script: 'stale', storyboard: 'running' },
      'storyboard',
    ],
    [
      'stale before the first pending',
      { research: 'done', script: 'done', voice: 'stale' },
      'voice',
    ],
    [
      'the first stage neither done nor skipped',
      { research: 'skipped', script: 'done' },
      'storyboard',
    ],
    [
      'review when everything is finished',
      Object.fromEntries(STAGES.map((s) => [s, s === 'sound' ? 'skipped' : 'done'])),
      'review',
    ],
  ])('%s', (_name, statuses, expected) => {
    expect(initialStage(stages(statuses))).toBe(expected);
  });

  it('follows the running stage while following, and always jumps to a new failure', () => {
    const before = stages({ research: 'done', script: 'running' });
    const after = stages({ research: 'done', script: 'done', storyboard: 'running' });
    expect(
      followStep({ previous: before, next: after, selected: 'script', following: true }),
    ).toEqual({
      selected: 'storyboard',
      following: true,
    });
    expect(
      followStep({ previous: before, next: after, selected: 'research', following: false }),
    ).toEqual({
      selected: 'research',
      following: false,
    });
    const failed = stages({ research: 'done', script: 'done', storyboard: 'failed' });
    expect(
      followStep({ previous: after, next: failed, selected: 'research', following: false }),
    ).toEqual({
      selected: 'storyboard',
      following: true,
    });
  });
});

describe('waiting, stopped and re-rendered productions', () => {
  const jobs = {
    q: { id: 'q', status: 'queued' },
    r: { id: 'r', status: 'running' },
    c: { id: 'c', status: 'cancelled' },
  };

  it('finds the queued run by the job the record names, else by the one the page started', () => {
    expect(waitingJobOf({ status: 'draft', jobId: 'q' }, jobs, undefined)?.id).toBe('q');
    expect(waitingJobOf({ status: 'cancelled', jobId: null }, jobs, 'q')?.id).toBe('q');
    // A record whose job has ended falls back to the run the page started since.
    expect(waitingJobOf({ status: 'draft', jobId: 'c' }, jobs, 'q')?.id).toBe('q');
    expect(waitingJobOf({ status: 'draft', jobId: 'r' }, jobs, undefined)).toBeNull();
    expect(waitingJobOf({ status: 'running', jobId: 'q' }, jobs, 'q')).toBeNull();
    expect(waitingJobOf({ status: 'draft', jobId: 'gone' }, jobs, undefined)).toBeNull();
  });

  it('gives a stopped stage no running length and says it starts over', () => {
    const now = Date.parse('2025-01-01T10:10:00Z');
    const started = '2025-01-01T10:00:00Z';
    const [stopped, running, done, fresh] = [
      { stage: 'render', status: 'pending', startedAt: started, finishedAt: null },
      { stage: 'render', status: 'running', startedAt: started, finishedAt: null },
      { stage: 'render', status: 'done', startedAt: started, finishedAt: '2025-01-01T10:02:18Z' },
      { stage: 'render', status: 'pending', startedAt: null, finishedAt: null },
    ] as StageRecord[];
    expect(stageDurationSeconds(stopped!, now)).toBeNull();
    expect(stageDurationSeconds(running!, now)).toBe(600);
    expect(stageDurationSeconds(done!, now)).toBe(138);
    expect(wasStopped(stopped!)).toBe(true);
    expect(wasStopped(fresh!)).toBe(false);
    expect(wasStopped(done!)).toBe(false);
  });

  it('tells a draft whose newest final came after its review', () => {
    const renders = [
      { kind: 'final', createdAt: '2025-01-01T10:00:00Z' },
      { kind: 'final', createdAt: '2025-01-02T10:00:00Z' },
      { kind: 'preview', createdAt: '2025-01-03T10:00:00Z' },
    ];
    const review = (status: string) => [
      { stage: 'render', status: 'done' },
      { stage: 'review', status },
    ];
    expect(unreviewedFinalAt({ status: 'draft', renders, stages: review('stale') })).toBe(
      '2025-01-02T10:00:00Z',
    );
    expect(unreviewedFinalAt({ status: 'draft', renders, stages: review('done') })).toBeNull();
    expect(unreviewedFinalAt({ status: 'ready', renders, stages: review('stale') })).toBeNull();
    expect(
      unreviewedFinalAt({ status: 'draft', renders: renders.slice(2), stages: review('stale') }),
    ).toBeNull();
  });
});

describe('remaining time', () => {
  const start = Date.parse('2026-01-01T10:00:00Z');
  const iso = (sec: number) => new Date(start + sec * 1000).toISOString();
  // A whole run, now halfway through the render: the core's progress is weighted over the
  // stages (4, 5, 8, 10, 6, 4, 8, 45, 10), so the render's half is 0.675 of the run.
  const running = stages(
    {
      research: 'done',
      script: 'done',
      storyboard: 'done',
      assets: 'done',
      voice: 'done',
      sound: 'done',
      edit: 'done',
      render: 'running',
    },
    Object.fromEntries(STAGES.slice(0, 7).map((s, k) => [s, { finishedAt: iso(10 * (k + 1)) }])),
  );
  const job = { progress: 0.675, startedAt: iso(0), createdAt: iso(0) };

  it('reads the share of the running stage from the core weights', () => {
    expect(fractionInStage(running, 0, 7, 0.675)).toBeCloseTo(0.5, 9);
    // The plain per-stage formula would put the render at 0.675 × 9 − 7 < 0, so at its start.
    expect(Math.min(1, Math.max(0, 0.675 * 9 - 7))).toBe(0);
  });

  it('spreads the elapsed time by the time weights: pace alone, then with the estimate', () => {
    // done = 0.57 + 0.38 × 0.5 = 0.76; 760 s elapsed → 1000 s by pace → 240 s left.
    const nowMs = start + 760_000;
    expect(
      remainingSeconds({ stages: running, job, nowMs, estimateMinutesHigh: null }),
    ).toBeCloseTo(240, 6);
    // With an estimate of 20 min: 0.7 × 1000 + 0.3 × 1200 = 1060 → 300 s left.
    expect(remainingSeconds({ stages: running, job, nowMs, estimateMinutesHigh: 20 })).toBeCloseTo(
      300,
      6,
    );
  });

  it('expects each step to take what it took on this machine, built-in shares for the others', () => {
    // A 30 s video; the render took 20 s and the review 4 s for each second of video here.
    const rates = { render: 20, review: 4 };
    const nowMs = start + 760_000;
    // The render is half done: 300 s of it are left, then the review's 120 s, whatever the pace
    // the built-in weights would read from the elapsed time.
    expect(
      remainingSeconds({
        stages: running,
        job,
        nowMs,
        estimateMinutesHigh: 20,
        stepRates: rates,
        videoSec: 30,
      }),
    ).toBeCloseTo(300 + 120, 6);
    // The review never measured: its built-in share of the estimate, 0.05 × 20 min.
    expect(
      remainingSeconds({
        stages: running,
        job,
        nowMs,
        estimateMinutesHigh: 20,
        stepRates: { render: 20 },
        videoSec: 30,
      }),
    ).toBeCloseTo(300 + 60, 6);
    // Without an estimate for the unmeasured review, the elapsed pace decides as before.
    expect(
      remainingSeconds({
        stages: running,
        job,
        nowMs,
        estimateMinutesHigh: null,
        stepRates: { render: 20 },
        videoSec: 30,
      }),
    ).toBeCloseTo(240, 6);
    expect(expectedStageSeconds('render', rates, 30, null)).toBe(600);
    expect(expectedStageSeconds('render', rates, 0, 10)).toBeCloseTo(0.38 * 600, 9);
    expect(expectedStageSeconds('voice', rates, 30, null)).toBeNull();
  });

  it('follows a jumping estimate smoothly and starts afresh for a new job', () => {
    // Estimates of 17, 8, 7, 8 and 6 minutes a minute apart, ticked every second.
    const raw = [17, 8, 7, 8, 6];
    let shown: ShownFinish | null = null;
    const figures: number[] = [];
    for (let s = 0; s < raw.length * 60; s++) {
      const nowMs = start + s * 1000;
      const left = raw[Math.floor(s / 60)]! * 60 - (s % 60);
      shown = smoothFinish(shown, 'j1', left, nowMs);
      if (s % 60 === 59) figures.push(Math.round((shown!.endMs - nowMs) / 60_000));
    }
    // The first figure is the estimate itself; then the figure comes down without going back up.
    expect(figures[0]).toBe(16);
    for (let k = 1; k < figures.length; k++)
      expect(figures[k]!).toBeLessThanOrEqual(figures[k - 1]!);
    // Within a tick of nothing new it stays where it was.
    const held = smoothFinish(shown, 'j1', 300, shown!.atMs);
    expect(held!.endMs).toBe(shown!.endMs);
    const fresh = smoothFinish(shown, 'j2', 120, start);
    expect(fresh!.endMs).toBe(start + 120_000);
    expect(smoothFinish(shown, 'j1', null, start)).toBeNull();
  });

  it('starts the run at the first stage finished during this job', () => {
    // A run started after the edit stage: render alone, 10 s in at 50 % of a render-and-review run.
    const later = stages(
      { ...Object.fromEntries(STAGES.slice(0, 7).map((s) => [s, 'done'])), render: 'running' },
      Object.fromEntries(STAGES.slice(0, 7).map((s) => [s, { finishedAt: iso(-600) }])),
    );
    const fraction = fractionInStage(later, 7, 7, 0.45);
    expect(fraction).toBeCloseTo((0.45 * 55) / 45, 9);
    const left = remainingSeconds({
      stages: later,
      job: { progress: 0.45, startedAt: iso(0), createdAt: iso(0) },
      nowMs: start + 100_000,
      estimateMinutesHigh: null,
    });
    // done = 0.38 × 0.55 / 0.43 ≈ 0.486 → total ≈ 205.7 s → ≈ 105.7 s left.
    expect(left).toBeCloseTo(100 / ((0.38 * 0.55) / 0.43) - 100, 6);
  });

  it('says nothing without a running stage, and counts 0.3 without a progress', () => {
    expect(
      remainingSeconds({ stages: stages({}), job, nowMs: start, estimateMinutesHigh: 10 }),
    ).toBeNull();
    expect(fractionInStage(running, 0, 7, null)).toBe(0.3);
  });

  it.each([
    [30, 'almost there'],
    [80, 'about a minute left'],
    [200, 'about 3 minutes left'],
  ])('%d s → %s', (sec, expected) => {
    expect(remainingText(sec)).toBe(expected);
  });

  it.each([
    [42, '42 s'],
    [185, '3 min 05 s'],
    [0, '0 s'],
  ])('elapsed %d s → %s', (sec, expected) => {
    expect(elapsedText(sec)).toBe(expected);
  });
});

describe('stage summaries', () => {
  it.each([
    [
      'voice',
      'piper:cs_CZ-jirka-medium: 42.5s (3 new, 2 from cache)',
      '42.5 s of narration · 5 scenes',
    ],
    ['voice', 'alloy: 12s (1 nově, 0 z mezipaměti)', '12 s of narration · 1 scene'],
    ['research', '8 facts · 5 sources · gpt-5 web_search', '8 facts · 5 sources'],
    ['render', 'MP4 1080x1920 (h264_nvenc)', 'MP4 1080x1920'],
    ['render', 'MP4 1080x1920, libx264', 'MP4 1080x1920'],
    ['storyboard', '12 scenes · styl film35', '12 scenes'],
    ['assets', '9 clips (3 stock, 0 AI), 0 photos', '9 clips (3 stock)'],
    ['assets', '0 clips, 4 photos (0 stock)', '4 photos'],
    ['sound', 'music bed, 4 SFX v knihovně, 6 požadováno storyboardem', 'music bed'],
    ['script', 'Scénář hotov', ''],
    ['script', null, ''],
  ])('%s: %s', (stage, summary, expected) => {
    expect(cleanSummary(stage, summary)).toBe(expected);
  });
});

describe('the storyboard summary from the scenes own sources', () => {
  const shot = (provider: string, kind: string) => ({
    asset: { path: `/lib/${provider}.${kind}`, candidate: { provider, kind } },
  });
  const plan = '5 ideas · 3 real footage · 2 archive photos';
  const production = (scenes: unknown[]) =>
    ({ id: 'p', storyboard: { scenes } }) as unknown as Production;

  it('counts what the scenes got, not what the plan asked for', () => {
    // The plan wanted real footage for the first scene; its search found nothing and it got an
    // AI picture, which its source panel names "AI-generated".
    const scenes = [
      { cine: { visualType: 'real_footage' }, ...shot('generated', 'image') },
      { cine: { visualType: 'real_footage' }, ...shot('pexels', 'video') },
      { cine: { visualType: 'real_footage' }, ...shot('archive', 'video') },
      { cine: { visualType: 'archive_photo' }, ...shot('wikimedia', 'image') },
      { cine: { visualType: 'archive_photo' }, ...shot('user', 'image') },
      { visualMode: 'graphic' },
      {},
    ];
    expect(stageSummary('storyboard', plan, production(scenes))).toBe(
      '7 scenes · 2 real footage · 1 photo · 1 AI-generated · 1 own file · 1 graphic · 1 without a shot',
    );
  });

  it('keeps the plan while no scene has a shot, and other stages their own summary', () => {
    const scenes = [{ cine: { visualType: 'real_footage' } }, { visualMode: 'graphic' }];
    expect(stageSummary('storyboard', plan, production(scenes))).toBe(plan);
    expect(stageSummary('storyboard', plan, null)).toBe(plan);
    expect(
      stageSummary('assets', '0 clips, 4 photos (0 stock)', production([shot('pexels', 'video')])),
    ).toBe('4 photos');
  });
});

describe('run confirmation', () => {
  it('starts edit and render alone, or anything in developer mode, without the dialog', () => {
    expect(runStartsAtOnce(stagesBetween('edit', 'render'), false)).toBe(true);
    expect(runStartsAtOnce(stagesBetween('edit'), false)).toBe(false);
    expect(runStartsAtOnce(stagesBetween('research'), true)).toBe(true);
    expect(stagesBetween('voice', 'voice')).toEqual(['voice']);
    expect(stagesBetween('render')).toEqual(['render', 'review']);
  });

  it.each([
    ['Failed to connect to api', true],
    ['Request TIMED OUT', true],
    ['Server nedostupný', true],
    ['HTTP 500: internal error', false],
  ])('network failure: %s', (error, expected) => {
    expect(isNetworkError(error)).toBe(expected);
  });

  it('needs the expected credits of a fixed price, else the maximum', () => {
    expect(neededCredits({ fixed: true, credits: { min: 1, expected: 5, max: 9 } })).toBe(5);
    expect(neededCredits({ fixed: false, credits: { min: 1, expected: 5, max: 9 } })).toBe(9);
    expect(neededCredits({ credits: null })).toBeNull();
  });
});

describe('script estimates', () => {
  const base = {
    title: 'T',
    targetSec: 20,
    estimatedSec: 20,
    wordsPerSec: 2,
    revisions: [],
    sections: [
      { id: 'a', purpose: 'hook', text: 'one two three four', estSec: 8 },
      { id: 'b', purpose: 'outro', text: 'five six', estSec: 12 },
    ],
  };
  const edit = (index: number, patch: object) => ({
    ...base,
    sections: base.sections.map((s, i) => (i === index ? { ...s, ...patch } : s)),
  });

  it('keeps stored estimates while clean and re-estimates an edited section from the pace', () => {
    expect(scriptLength(base, base, false)).toMatchObject({
      estimates: [8, 12],
      totalSec: 20,
      deviation: 0,
    });
    const work = edit(0, { text: 'one two three four five six seven eight nine ten' });
    const length = scriptLength(work, base, !sameJson(work, base));
    expect(length.estimates).toEqual([5, 12]);
    expect(length.totalSec).toBe(17);
    expect(length.offTarget).toBe(true);
    expect(deviationText(length.deviation)).toBe('-15 %');
    expect(sectionEdited(work, base, 0)).toBe(true);
  });

  it('is clean again once an edit is undone by hand', () => {
    const undone = edit(0, { text: 'one two three four' });
    expect(sameJson(undone, base)).toBe(true);
    expect(scriptLength(undone, base, false).estimates[0]).toBe(8);
  });

  it('re-estimates a section whose id changed even with the same text', () => {
    const work = edit(1, { id: 'z' });
    expect(scriptLength(work, base, true).estimates).toEqual([8, 1]);
  });

  it('shows no deviation without a target', () => {
    const untargeted = { ...base, targetSec: 0 };
    expect(scriptLength(untargeted, untargeted, false)).toMatchObject({
      deviation: 0,
      offTarget: false,
    });
    expect(deviationText(0.123)).toBe('+12 %');
  });

  it('saves every estimate and their sum', () => {
    const work = edit(1, { text: 'five six seven eight' });
    const saved = scriptToSave(work, base);
    expect(saved.estimatedSec).toBe(10);
    expect(
      (saved.sections as { estSec: number; purpose: string }[]).map((s) => [s.estSec, s.purpose]),
    ).toEqual([
      [8, 'hook'],
      [2, 'outro'],
    ]);
  });
});

describe('research', () => {
  it('splits the angle into plain lines and hooks without their stars', () => {
    expect(splitAngle('★ Hook one\n★★ Hook two')).toEqual({
      plain: [],
      hooks: ['Hook one', 'Hook two'],
    });
    expect(splitAngle('The angle\n\n★ A hook')).toEqual({
      plain: ['The angle'],
      hooks: ['A hook'],
    });
  });

  it.each([
    ['https://example.com/a', true],
    ['http://example.com', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['not a url', false],
  ])('opens %s: %s', (url, expected) => {
    expect(isWebLink(url)).toBe(expected);
  });
});
