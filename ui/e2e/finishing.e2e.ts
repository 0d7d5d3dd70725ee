// The review panel, the text edits and the export screen on one production that the real
// pipeline rendered: the real quality findings, Fix & re-render through its confirmation, a text
// edit to its end, a final render with its progress and Stop, the AI label, and the saved copy.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  answerJobsAtOnce,
  chargedUsd,
  expectWithinShown,
  pollJobsAgain,
  shownUsd,
  startStudio,
  type Studio,
} from './harness';

let studio: Studio;
let page: Page;
const email = `finishing-${randomUUID().slice(0, 8)}@example.com`;
let productionId = '';

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
});

async function eventually(
  check: () => Promise<boolean>,
  what: string,
  ms = 120_000,
): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await check().catch(() => false)) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

interface Render {
  id: string;
  kind: string;
  profileId: string;
  path: string;
  durationSec: number;
}
interface Production {
  id: string;
  status: string;
  settings: { aiLabel?: boolean };
  renders: Render[];
  credits: string[] | null;
  qc: {
    integratedLufs: number | null;
    issues: { severity: string; code: string; message: string }[];
    checksRun: string[];
  } | null;
  stages?: { stage: string; status: string }[];
  overrides?: { musicDb?: number | null };
}
interface Job {
  id: string;
  kind: string;
  status: string;
}

const production = () => studio.ipc<Production>('get_production', { id: productionId });
const idle = async () => (await production()).status !== 'running';
const railStage = (stage: string) => page.locator(`.stage-rail [data-stage="${stage}"]`);

async function signIn(): Promise<void> {
  await page.getByTestId('sign-in-wall').waitFor();
  await page.getByLabel('Email').first().fill(email);
  await page.getByRole('button', { name: 'Send me a code' }).click();
  const mail = await studio.cloud<{ code: string }>(
    'GET',
    `/_standin/codes/${encodeURIComponent(email)}?kind=signin`,
  );
  await page.getByLabel('6-digit code').fill(mail.code);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByTestId('home').waitFor();
}

describe('review, text edits and export', () => {
  it('reviews the rendered production and starts Fix & re-render after its confirmation', async () => {
    await signIn();
    await answerJobsAtOnce(studio);
    const created = await studio.ipc<Production>('create_production', {
      prompt: 'How bees find flowers',
      settings: {
        videoType: 'explainer',
        durationSec: 10,
        language: 'en',
        researchDepth: 'quick',
        visualMode: 'mixed',
        quality: 'premium',
      },
    });
    productionId = created.id;
    // The run starts from the workspace, whose confirmation shows the price at the premium tier.
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    await page.getByRole('button', { name: 'Continue production' }).click();
    const confirm = page.getByTestId('run-confirm-dialog');
    await confirm.getByText('Expected', { exact: true }).waitFor();
    const sums = await confirm.getByTestId('run-confirm-sums').locator('dd').allInnerTexts();
    await page.getByTestId('run-confirm').click();
    let last: Production | null = null;
    await eventually(
      async () => {
        last = await production();
        return (
          last.status !== 'running' &&
          last.stages?.find((s) => s.stage === 'review')?.status === 'done'
        );
      },
      'the whole pipeline',
      480_000,
    ).catch((err: Error) => {
      throw new Error(
        `${err.message}: ${JSON.stringify(last && { s: last.status, st: last.stages })}`,
      );
    });
    const p = await production();
    expect(p.qc).not.toBeNull();
    expectWithinShown(
      await chargedUsd(studio, productionId),
      shownUsd(sums.join(' ')),
      'the whole run at the premium tier',
    );

    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    await railStage('review').click();
    const panel = page.getByTestId('review-panel');
    await panel.waitFor();
    // The plan arrives: the headline leaves "Checking…".
    await eventually(
      async () =>
        (await page.getByTestId('review-headline').getAttribute('data-kind')) !== 'checking',
      'the fix plan',
    );
    // The measured loudness of the real report, with one decimal.
    await page.getByTestId('review-checks').locator('summary').click();
    const loudness = await page.getByTestId('review-loudness').innerText();
    if (p.qc!.integratedLufs !== null)
      expect(loudness).toContain(`${p.qc!.integratedLufs.toFixed(1)} LUFS`);
    else expect(loudness).toContain('not measured');
    // Every check the report ran is listed with its mark.
    expect(await page.locator('.review-checks__list li').count()).toBe(p.qc!.checksRun.length);
    const passed = p.qc!.checksRun.filter(
      (c) => !p.qc!.issues.some((i) => i.severity !== 'info' && i.code === c),
    ).length;
    await page
      .getByText(`Technical checks (${passed} of ${p.qc!.checksRun.length} passed)`)
      .waitFor();
    await studio.screenshot('review-panel');

    // An instruction makes the plan non-empty; the confirmation quotes it.
    await page.getByTestId('fix-instruction').fill('make the ending calmer');
    await eventually(async () => page.getByTestId('fix-button').isEnabled(), 'the fix button');
    await page.getByTestId('fix-button').click();
    const confirmation = page.getByTestId('fix-confirmation');
    await confirmation.waitFor();
    await confirmation.getByText('Apply your change: “make the ending calmer”').waitFor();
    await confirmation.getByText('Rendering and technical checks (on this computer)').waitFor();
    await studio.screenshot('review-fix-confirmation');
    // The fix job's cloud calls poll again, so it is surely still running when the label is
    // changed below; once the core has refused that, the rest of it is answered at once.
    await pollJobsAgain(studio);
    await page.getByTestId('fix-confirm').click();
    await page.getByTestId('job-strip').waitFor();
    const jobs = await studio.ipc<Job[]>('list_jobs');
    const fixJob = jobs.find((j) => j.kind === 'fix');
    expect(fixJob).toBeDefined();
    await page.getByTestId('jobs-button').click();
    await page.getByTestId('jobs-panel').waitFor();
    await page.getByTestId('jobs-panel').locator(`[data-job-id="${fixJob!.id}"]`).waitFor();
    await page.getByTestId('jobs-button').click();

    // While the fix runs the core refuses a settings write: the AI label flips back.
    await studio.open(`/export/${encodeURIComponent(productionId)}`);
    const box = page.getByTestId('ai-label');
    await box.waitFor();
    // The box was written before the fix started; the write now is refused, so it flips back.
    await eventually(async () => (await production()).status === 'running', 'the fix to run');
    const before = await box.isChecked();
    await box.click();
    await page.getByText("Couldn't change the AI label setting").waitFor();
    expect(await box.isChecked()).toBe(before);
    await answerJobsAtOnce(studio);
    await eventually(idle, 'the fix job', 290_000);
  }, 900_000);

  it('sends a text edit from "Applying" to its end with the job\'s own outcome', async () => {
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    const field = page.getByTestId('edit-instruction');
    await eventually(async () => field.isEnabled(), 'the edit field');
    const musicBefore = (await production()).overrides?.musicDb ?? 0;
    await field.fill('make the music quieter');
    await field.press('Control+Enter');
    const entry = page.getByTestId('edit-entry').first();
    await entry.waitFor();
    await eventually(
      async () => ['done', 'failed'].includes((await entry.getAttribute('data-state')) ?? ''),
      'the edit to end',
      290_000,
    );
    const jobs = await studio.ipc<(Job & { error: string | null })[]>('list_jobs');
    const edit = jobs.find((j) => j.kind === 'edit');
    expect(await entry.getAttribute('data-state'), edit?.error ?? '').toBe('done');
    await entry.getByText('Done').waitFor();
    await eventually(idle, 'the edit job', 290_000);
    // The edit was applied: the music sits lower than before.
    expect((await production()).overrides?.musicDb ?? 0).toBeLessThan(musicBefore);
  }, 600_000);

  it('renders "shorts" with progress and Stop, keeps the AI label and saves a copy', async () => {
    // A change of the timeline puts render and review out of date; the render below then makes
    // a new final without a review of its own, and the run leaves the production a draft.
    const stored = await studio.ipc<{ timeline: unknown }>('get_production', { id: productionId });
    await studio.ipc('update_timeline', { id: productionId, timeline: stored.timeline });
    expect((await production()).stages?.find((s) => s.stage === 'review')?.status).toBe('stale');

    await studio.open(`/export/${encodeURIComponent(productionId)}`);
    await page.getByTestId('export-detail').waitFor();
    // A browser has no save dialog of ours: the render is offered as the browser's own download,
    // from the served asset address, under the name the dialog would have proposed.
    const offered = (await production()).renders;
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByTestId('save-render').first().click(),
    ]);
    expect(download.suggestedFilename()).toMatch(/ - .+\.mp4$/);
    expect(await download.failure()).toBeNull();
    const saved = await download.path();
    const size = statSync(saved).size;
    expect(size).toBeGreaterThan(0);
    expect(offered.some((r) => statSync(r.path).size === size)).toBe(true);

    await page.locator('[data-preset="shorts"] input[type="radio"]').check();
    const rendersBefore = (await production()).renders.length;
    await page.getByTestId('render-final').click();
    await page.getByTestId('render-stop').waitFor();
    await page
      .getByTestId('render-job')
      .locator('.progress, [role="progressbar"]')
      .first()
      .waitFor();
    await studio.screenshot('export-rendering');
    await eventually(
      async () =>
        (await page.getByTestId('render-job').getAttribute('data-status')) === 'completed',
      'the final render',
      290_000,
    );
    const p = await production();
    expect(p.renders.length).toBeGreaterThan(rendersBefore);
    const final = p.renders.find((r) => r.kind === 'final' && r.profileId === 'shorts')!;
    expect(final).toBeDefined();
    // The production reads "Draft", and both My videos and the workspace say what is true: a new
    // final exists and its review can be run again.
    expect(p.status).toBe('draft');
    expect(p.stages?.find((s) => s.stage === 'review')?.status).toBe('stale');
    await studio.open('/creator');
    const card = page.locator(`[data-production-id="${productionId}"]`);
    await card.getByTestId('card-note').waitFor();
    expect(await card.getByTestId('card-note').textContent()).toBe(
      'New final render · its review is out of date',
    );
    expect(await card.getByTestId('card-status').textContent()).toBe('Draft');
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    const note = page.getByTestId('unreviewed-final');
    await note.waitFor();
    await note.getByRole('button', { name: 'Review again' }).waitFor();
    await studio.screenshot('workspace-unreviewed-final');
    await studio.open(`/export/${encodeURIComponent(productionId)}`);
    await page.getByTestId('export-detail').waitFor();

    // The AI label is written at once and survives a reload.
    const box = page.getByTestId('ai-label');
    const wanted = !(await box.isChecked());
    await box.click();
    await eventually(async () => (await production()).settings.aiLabel === wanted, 'the AI label');
    await page.reload();
    await page.getByTestId('ai-label').waitFor();
    expect(await page.getByTestId('ai-label').isChecked()).toBe(wanted);
    await studio.screenshot('export-screen');

    // The copy through the command layer: ffprobe reads it, the credits lie beside it.
    const dest = path.join(studio.workDir, 'Bees - YouTube Shorts.mp4');
    const written = await studio.ipc<string>('export_render', {
      id: productionId,
      renderId: final.id,
      destPath: dest,
    });
    expect(written).toBe(dest);
    const probe = spawnSync(
      'ffprobe',
      ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', dest],
      { encoding: 'utf8' },
    );
    expect(probe.status).toBe(0);
    expect(Math.abs(Number(probe.stdout.trim()) - final.durationSec)).toBeLessThan(0.25);
    const credits = dest.replace(/\.mp4$/, '.credits.txt');
    expect(existsSync(credits)).toBe((p.credits ?? []).length > 0);
  }, 600_000);
});
