import { describe, expect, it } from 'vitest';
import type { Job } from '../../commands';
import {
  adjustmentRows,
  checksPassed,
  confirmationSteps,
  emptyPlanLine,
  followEdits,
  nameScenes,
  planIsEmpty,
  quotedInstruction,
  readEditResult,
  reviewHeadline,
  scoreTone,
  unfixableCount,
  type EditEntry,
} from './reviewLogic';

function entry(n: number, jobId: string, state: EditEntry['state'] = 'running'): EditEntry {
  return {
    n,
    sentAt: '2026-01-01T10:00:00Z',
    instruction: `edit ${n}`,
    jobId,
    state,
    result: null,
    error: null,
  };
}

function job(id: string, status: Job['status'], error: string | null = null): Job {
  return { id, status, error } as Job;
}

describe('the review panel', () => {
  it('counts a check as passed unless a non-info issue of its code exists', () => {
    const qc = {
      checksRun: ['loudness', 'black_frames', 'flash', 'silence'],
      issues: [
        { severity: 'warning', code: 'loudness' },
        { severity: 'info', code: 'flash' },
        { severity: 'error', code: 'black_frames' },
        { severity: 'error', code: 'not_run' },
      ],
    };
    expect(checksPassed(qc)).toEqual({ passed: 2, total: 4 });
    expect(checksPassed(null)).toEqual({ passed: 0, total: 0 });
  });

  it('names the headline from the plan', () => {
    expect(reviewHeadline(null)).toEqual({ kind: 'checking' });
    expect(reviewHeadline({ findings: 'old' })).toEqual({ kind: 'outdated' });
    expect(reviewHeadline({ findings: [], lastFix: { reverted: true } })).toEqual({ kind: 'kept' });
    expect(reviewHeadline({ findings: [{ text: 'a', minor: true }] })).toEqual({ kind: 'good' });
    expect(reviewHeadline({ findings: [{ text: 'a' }, { text: 'b' }, { minor: true }] })).toEqual({
      kind: 'toFix',
      count: 2,
    });
  });

  it.each([
    [10, 'ok'],
    [8, 'ok'],
    [7.9, 'warn'],
    [6, 'warn'],
    [5, 'danger'],
  ])('gives a score of %s the %s tone', (score, tone) => {
    expect(scoreTone(score)).toBe(tone);
  });

  it('names scene ids that stand as whole words only', () => {
    const ids = ['s1', 's10', 'intro'];
    expect(nameScenes('s1 is dark, s10 too; see intro.', ids)).toBe(
      'scene 1 is dark, scene 2 too; see scene 3.',
    );
    expect(nameScenes('s1x and xs1 and s1-b stay', ids)).toBe('s1x and xs1 and s1-b stay');
    expect(nameScenes('(s10)', ids)).toBe('(scene 2)');
    expect(nameScenes('nothing', [])).toBe('nothing');
  });

  it('treats a plan without fixes, review and instruction as empty', () => {
    const plan = { findings: [], fixes: [], needsReview: false };
    expect(planIsEmpty(plan, '')).toBe(true);
    expect(planIsEmpty(plan, '   ')).toBe(true);
    expect(planIsEmpty(plan, 'darker')).toBe(false);
    expect(planIsEmpty({ ...plan, needsReview: true }, '')).toBe(false);
    expect(planIsEmpty({ ...plan, fixes: [{ text: 'x' }] }, '')).toBe(false);
  });

  it('picks the line of a plan without fixes', () => {
    expect(emptyPlanLine({ findings: [], fixes: [] })).toBe('creatorWorkspace.review.plan.nothing');
    expect(emptyPlanLine({ findings: [{ text: 'a' }], fixes: [], canReview: true })).toBe(
      'creatorWorkspace.review.plan.noneFixable',
    );
    expect(emptyPlanLine({ findings: [{ text: 'a' }], fixes: [] })).toBe(
      'creatorWorkspace.review.plan.noReview',
    );
    expect(emptyPlanLine({ findings: [], fixes: [{ text: 'x' }] })).toBeNull();
    const mixed = {
      findings: [{ text: 'a', fix: 'x' }, { text: 'b' }, { text: 'c', minor: true }],
      fixes: [{ text: 'x' }],
    };
    expect(unfixableCount(mixed)).toBe(1);
  });

  it('lists the confirmation steps with the instruction cut to 140 characters', () => {
    const long = 'a'.repeat(200);
    expect(quotedInstruction(long)).toBe(`${'a'.repeat(140)}…`);
    expect(quotedInstruction(` ${'b'.repeat(140)} `)).toBe('b'.repeat(140));
    const steps = confirmationSteps(
      { needsReview: true, canReview: true, fixes: [{ text: 'Brighten scene 2' }] },
      long,
    );
    expect(steps.map((s) => s.key)).toEqual([
      'creatorWorkspace.review.needsReview',
      'creatorWorkspace.review.step.fix',
      'creatorWorkspace.review.step.instruction',
      'creatorWorkspace.review.step.render',
      'creatorWorkspace.review.step.checkReview',
    ]);
    expect(steps[2].params?.text).toHaveLength(141);
    expect(confirmationSteps({ fixes: [] }, '').map((s) => s.key)).toEqual([
      'creatorWorkspace.review.step.render',
      'creatorWorkspace.review.step.checkOnly',
    ]);
  });
});

describe('the text-edit log', () => {
  it('moves entries with the state of their jobs', () => {
    const log = [entry(4, 'j4'), entry(3, 'j3'), entry(2, 'j2'), entry(1, 'j1', 'done')];
    const jobs = {
      j4: job('j4', 'running'),
      j3: job('j3', 'completed'),
      j2: job('j2', 'failed', 'The model gave up.'),
      j1: job('j1', 'failed'),
    };
    const { entries, fetch } = followEdits(log, jobs);
    expect(entries.map((e) => e.state)).toEqual(['running', 'fetching', 'failed', 'done']);
    expect(entries[2].error).toBe('The model gave up.');
    expect(fetch.map((e) => e.n)).toEqual([3]);
    // Nothing moves a second time: the same log comes back.
    expect(followEdits(entries, jobs).entries).toBe(entries);
  });

  it.each([
    ['cancelled', 'The task was cancelled.'],
    ['failed', 'The task failed.'],
  ] as const)('fails a %s job without an error with its own text', (status, message) => {
    const { entries } = followEdits([entry(1, 'j')], { j: job('j', status) });
    expect(entries[0]).toMatchObject({ state: 'failed', error: message });
  });

  it('reads an edit result only with both lists', () => {
    expect(readEditResult({ applied: ['a'], rejected: [] })).toEqual({
      applied: ['a'],
      rejected: [],
    });
    expect(readEditResult({ applied: ['a'] })).toBeNull();
    expect(readEditResult(null)).toBeNull();
    expect(readEditResult('done')).toBeNull();
  });

  it('lists the adjustments in force', () => {
    expect(
      adjustmentRows({
        caption: { fontSize: 64 },
        grade: { brightness: 0.1, hue: 2, label: 'x' },
        musicDb: -6,
        pacing: 1.25,
      }),
    ).toEqual([
      { label: 'Captions · fontSize', value: '64' },
      { label: 'Color · Brightness', value: '0.10' },
      { label: 'Color · hue', value: '2.00' },
      { label: 'Music', value: '-6 dB' },
      { label: 'Pause pacing', value: '×1.25' },
    ]);
    expect(adjustmentRows({ musicDb: 0, pacing: 1, grade: {} })).toEqual([]);
    expect(adjustmentRows({ musicDb: 3, pacing: 0 })).toEqual([{ label: 'Music', value: '+3 dB' }]);
  });
});
