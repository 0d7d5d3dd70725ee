// AI Cut against the real core and the cloud stand-in, on one spoken recording of about 10 s:
// the drop zone, the options and their stored copy, the price, the start, the steps followed to
// the finished edit, its transcript with the cuts struck, a re-edit of the style only, the edit
// in the list.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  answerJobsAtOnce,
  eventually,
  expectWithinShown,
  holdingProbe,
  makeClip,
  priceLine,
  shownUsd,
  signIn,
  startStudio,
  withJobsReport,
  type EstimatedPrice,
  type Studio,
} from './harness';
import { dropFiles, makeSpokenRecording, makeTextFile } from './recordings';

// A whole edit runs nine steps through real media; on a busy machine it takes minutes. The limit
// only ends a run that hangs.
const EDIT_MS = 600_000;

let studio: Studio;
let page: Page;
let talk = '';
let talkSeconds = 0;
let notes = '';
let editId = '';
// The price the start page showed for the options the edit is then made with.
let shownPrice = '';
const email = `autoedit-${randomUUID().slice(0, 8)}@example.com`;

type Json = Record<string, unknown>;
interface Edit {
  id: string;
  status: string;
  stages: {
    stage: string;
    status: string;
    startedAt?: string | null;
    finishedAt?: string | null;
  }[];
  options: Json;
}
const stepStatus = (edit: Edit, stage: string) =>
  edit.stages.find((s) => s.stage === stage)?.status ?? 'pending';

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  const made = makeSpokenRecording(studio, 'talk.mp4', [
    {
      text: 'Um, I think I think we should start. So I wanted to. So I wanted to show you the plan.',
      pauseSec: 2,
    },
    { text: 'It is simple and it works.' },
  ]);
  talk = made.file;
  talkSeconds = made.duration;
  notes = makeTextFile(studio, 'notes.txt');
  await signIn(studio, email);
  await answerJobsAtOnce(studio);
});
afterAll(async () => {
  await studio?.stop();
});

/**
 * Waits until the edit shown ends: done, or stopped by an error, which fails at once with the
 * edit's error and what each job of the core did.
 */
async function editEnded(): Promise<void> {
  await withJobsReport(studio, async () => {
    await page
      .locator('[data-testid="autoedit-view"][data-status="done"], [data-testid="autoedit-view"][data-status="error"]')
      .waitFor({ timeout: EDIT_MS });
    const ended = await studio.ipc<Edit & { error?: string | null }>('autoedit_get', { id: editId });
    if (ended.status !== 'done') throw new Error(`the edit ended ${ended.status}: ${ended.error ?? ''}`);
  });
}

/** What a window saw of the run beside its jobs panel. */
interface RunAgainstPanel {
  compared: number;
  mismatches: string[];
}

/**
 * Runs in the page: on every change of the page, compares the edit's percentage and the running
 * step's text with the panel's row of the edit's job, whenever both show one.
 */
function followRunAgainstPanel(jobId: string): void {
  const run: RunAgainstPanel = { compared: 0, mismatches: [] };
  (window as unknown as { runAgainstPanel: RunAgainstPanel }).runAgainstPanel = run;
  const digits = (value: string | null | undefined) => value?.match(/^(\d+)\s?%$/)?.[1] ?? null;
  const check = () => {
    const figure = digits(document.querySelector('[data-testid="progress-figure"]')?.textContent);
    const row = document.querySelector(`.job-row[data-job-id="${jobId}"]`);
    const pct = digits(row?.querySelector('.job-row__pct')?.textContent);
    if (figure === null || !row || pct === null) return;
    run.compared += 1;
    if (figure !== pct) run.mismatches.push(`page ${figure} % / panel ${pct} %`);
    const step = document.querySelector('[data-testid="step"][data-status="running"] .step__detail');
    const detail = row.querySelector('.job-row__detail');
    if (step && detail && step.textContent !== detail.textContent)
      run.mismatches.push(`page "${step.textContent}" / panel "${detail.textContent}"`);
  };
  check();
  new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
}

/** What a window's sampler saw, once a second, of its page beside its jobs panel. */
interface Sampled {
  samples: number;
  queued: number;
  mismatches: string[];
}

/**
 * Runs in the page: once a second, reads the page's figure and step text of one job and the
 * panel's row of that job at the same instant and notes where they differ. The production page
 * shows its progress as "N % text" and, while its run waits, "Queued" with what it waits for;
 * the AI Cut page shows its figure and the running step's text.
 */
function sampleAgainstPanel(arg: { jobId: string; screen: 'production' | 'autoedit' }): void {
  const run: Sampled = { samples: 0, queued: 0, mismatches: [] };
  (window as unknown as { sampled: Sampled }).sampled = run;
  const digits = (value: string | null | undefined) => value?.match(/^(\d+)\s?%$/)?.[1] ?? null;
  const sample = () => {
    const row = document.querySelector(`.job-row[data-job-id="${arg.jobId}"]`);
    if (!row) return;
    const status = row.getAttribute('data-status');
    const pct = digits(row.querySelector('.job-row__pct')?.textContent);
    const detail = row.querySelector('.job-row__detail')?.textContent ?? null;
    let figure: string | null;
    let step: string | null;
    if (arg.screen === 'production') {
      const waiting = document.querySelector('[data-testid="workspace-waiting"]');
      const badge = document.querySelector('[data-testid="production-status"]')?.textContent;
      if (waiting || status === 'queued') {
        run.samples += 1;
        run.queued += 1;
        const says = waiting?.querySelector('.workspace__progress-message')?.textContent ?? '';
        if (!waiting || badge !== 'Queued' || status !== 'queued' || !/^Starts /.test(says))
          run.mismatches.push(`page "${badge}" "${says}" / panel ${status}`);
        return;
      }
      const message = document.querySelector('[data-testid="workspace-progress"] .workspace__progress-message');
      const parts = message?.textContent?.match(/^(\d+) % (.*)$/);
      if (!parts) return;
      figure = parts[1]!;
      step = parts[2] || null;
    } else {
      figure = digits(document.querySelector('[data-testid="progress-figure"]')?.textContent);
      step = document.querySelector('[data-testid="step"][data-status="running"] .step__detail')?.textContent ?? null;
    }
    if (figure === null || pct === null) return;
    run.samples += 1;
    if (figure !== pct) run.mismatches.push(`page ${figure} % / panel ${pct} % (${status})`);
    if (step && detail && step !== detail) run.mismatches.push(`page "${step}" / panel "${detail}"`);
  };
  sample();
  setInterval(sample, 1000);
}

describe('AI Cut', () => {
  it('takes the first dropped video, keeps the options and shows the price', async () => {
    await studio.open('/autoedit');
    await page.getByTestId('autoedit-start').waitFor();
    await page.getByText('No edits yet. The first one will appear here.').waitFor();
    await page.getByText('In a browser, drag the video here from your file manager – the file dialog opens only in the ORVANTE app.').waitFor();
    await studio.screenshot('autoedit-start');

    await dropFiles(studio, [notes]);
    await page.getByText('That is not a video file. Use MP4, MOV, MKV or WEBM.').waitFor();
    await dropFiles(studio, [notes, talk]);
    const picked = page.getByTestId('picked-file');
    await picked.waitFor();
    expect(await picked.getByTitle(talk).textContent()).toBe('talk.mp4');
    // The page cannot load a file the core does not hold yet.
    await page.getByTestId('preview-empty').waitFor();

    await expect
      .poll(() => page.getByTestId('options-summary').textContent())
      .toBe(
        'Automatic, based on the video · captions, graphics, B-roll, music, sounds, clean audio',
      );
    // The figure to expect comes first, the range after it.
    expect(await page.getByTestId('estimate').textContent()).toMatch(/^Estimated price≈ \$\d.* \(\$\d/);

    // The square format is the smallest frame the edit renders.
    await page.getByRole('radio', { name: '1:1' }).click();
    await page.getByRole('button', { name: 'More options' }).click();
    await page.getByLabel('Language').selectOption('en');
    // Only captions and the audio clean-up stay on: what the edit adds besides the cuts is not what
    // this file follows, and every added layer lengthens the render.
    for (const name of ['Graphics', 'B-roll', 'Music', 'Sound effects'])
      await page.getByRole('switch', { name }).uncheck({ force: true });
    await page.getByPlaceholder('E.g. keep the joke at the start').fill('Keep it short.');
    const stored = JSON.parse(
      (await page.evaluate(() => localStorage.getItem('qb.autoedit.options'))) ?? '{}',
    ) as Json;
    expect(stored).toMatchObject({
      aspect: '1:1',
      language: 'en',
      graphics: false,
      broll: false,
      music: false,
      sfx: false,
      instructions: null,
      background: 'keep',
    });

    // The price follows the options; the core's own estimate for them is what the page shows.
    const price = await studio.ipc<EstimatedPrice>('autoedit_estimate', {
      mediaPath: talk,
      options: { ...stored, instructions: 'Keep it short.' },
    });
    await expect.poll(() => page.getByTestId('estimate').textContent()).toMatch(priceLine(price));
    // Without music and B-roll the options fix every call the edit makes, so the price spans
    // no more than twice the figure to expect.
    expect(price.usdMax).toBeLessThanOrEqual(2 * price.usdExpected!);
    shownPrice = (await page.getByTestId('estimate').textContent()) ?? '';
    await page.getByRole('button', { name: 'More options' }).click();
    await expect
      .poll(() => page.getByTestId('options-summary').textContent())
      .toBe('Automatic, based on the video · captions, clean audio');
    await studio.screenshot('autoedit-start-file');
  });

  it('creates and runs the edit and follows its steps', async () => {
    const balance = (shown: Page) => shown.locator('.chip--balance').textContent();
    await page.locator('.chip--balance').waitFor();
    const balanceBefore = await balance(page);
    await page.getByRole('button', { name: 'Edit video' }).click();
    await page.waitForURL(/#\/autoedit\/[0-9a-f-]+$/);
    editId = decodeURIComponent(page.url().split('/autoedit/')[1]!);
    const created = await studio.ipc<Edit>('autoedit_get', { id: editId });
    expect(created.options).toMatchObject({
      aspect: '1:1',
      language: 'en',
      graphics: false,
      broll: false,
      music: false,
      sfx: false,
      instructions: 'Keep it short.',
    });

    const view = page.getByTestId('autoedit-view');
    await view.waitFor();
    await page.locator('[data-testid="step"][data-status="running"]').first().waitFor();
    await studio.screenshot('autoedit-running');
    // The source plays once the core holds the edit.
    await eventually(
      async () =>
        page
          .locator('.autoedit-progress__side video')
          .evaluate((v) => (v as HTMLVideoElement).readyState >= 1),
      'the original video to load',
      20_000,
    );

    // A second window follows the same edit. In both the jobs panel is open beside the page:
    // whatever the page shows of the run (its percentage, the running step's text) is what the
    // panel shows of the edit's job at the same moment.
    const { jobId } = await studio.ipc<{ jobId: string }>('autoedit_get', { id: editId });
    expect(jobId).toBeTruthy();
    const second = await studio.context.newPage();
    await second.goto(`${studio.origin}/#/autoedit/${encodeURIComponent(editId)}`);
    const windows = [page, second];
    for (const shown of windows) {
      await shown.getByTestId('autoedit-view').waitFor();
      await shown.getByTestId('jobs-button').click();
      await shown.getByTestId('jobs-panel').waitFor();
      await shown.evaluate(followRunAgainstPanel, jobId);
    }

    // Each step the core finishes stays shown as done until the whole edit is: the last one
    // then gives way to the result at once, so every row's status the page shows is written down.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { stepsSeen: string[] }).stepsSeen = seen;
      const note = () => {
        for (const row of document.querySelectorAll('[data-testid="step"]')) {
          const entry = `${row.getAttribute('data-stage')}:${row.getAttribute('data-status')}`;
          if (!seen.includes(entry)) seen.push(entry);
        }
      };
      note();
      new MutationObserver(note).observe(document.body, {
        subtree: true,
        childList: true,
        attributes: true,
      });
    });
    await editEnded();
    for (const shown of windows) {
      const run = await shown.evaluate(() => (window as unknown as { runAgainstPanel: RunAgainstPanel }).runAgainstPanel);
      expect(run.mismatches).toEqual([]);
      // The comparison ran: the percentage was seen beside the panel's more than once.
      expect(run.compared).toBeGreaterThan(1);
    }
    // The edit's charges show in both windows once it has ended, neither of them focused again.
    await eventually(
      async () => {
        const [first, other] = await Promise.all(windows.map(balance));
        return first === other && first !== balanceBefore;
      },
      'the balance after the edit in both windows',
      20_000,
    );
    await second.close();
    await page.getByTestId('jobs-button').click();
    await page.getByTestId('jobs-panel').waitFor({ state: 'detached' });
    const seen = await page.evaluate(
      () => (window as unknown as { stepsSeen: string[] }).stepsSeen,
    );
    const doneInOrder = seen
      .filter((entry) => entry.endsWith(':done'))
      .map((entry) => entry.split(':')[0]);
    // The last step is seen done only when the result comes a moment after it.
    expect(doneInOrder.filter((stage) => stage !== 'review')).toEqual([
      'ingest',
      'clean_audio',
      'transcribe',
      'analyze',
      'plan',
      'build',
      'render',
    ]);
    expect(seen).toContain('review:running');
    const edit = await studio.ipc<
      Edit & {
        plan: { cuts: { fromWord: number; toWord: number; reason: string }[] };
        transcript: { words: { text: string }[] };
      }
    >('autoedit_get', { id: editId });
    expect(stepStatus(edit, 'review')).toBe('done');

    // The result: the figures and the transcript with every cut of the plan struck through.
    await page.getByTestId('result-figures').getByText('Cut out').waitFor();
    expect(edit.plan.cuts.length).toBeGreaterThan(0);
    const cuts = page.getByTestId('cut-run');
    await cuts.first().waitFor();
    expect(await cuts.count()).toBe(edit.plan.cuts.length);
    const words = edit.transcript.words.map((w) => w.text);
    for (const [k, cut] of edit.plan.cuts.entries()) {
      const run = cuts.nth(k);
      expect(await run.getAttribute('data-reason')).toBe(cut.reason);
      expect(await run.locator('s').textContent()).toBe(
        words.slice(cut.fromWord, cut.toWord + 1).join(' '),
      );
    }
    await page.getByTestId('transcript-legend').waitFor();
    await page.getByText('Struck-through words were cut').waitFor();
    await cuts.first().scrollIntoViewIfNeeded();
    await studio.screenshot('autoedit-done');
    await page.getByRole('radio', { name: 'Only what stayed' }).click();
    expect(await cuts.count()).toBe(0);
    await page.getByRole('radio', { name: 'Everything' }).click();
    await cuts.first().waitFor();
  }, EDIT_MS + 60_000);

  it('reruns a style-only re-edit from the plan', async () => {
    const before = await studio.ipc<Edit>('autoedit_get', { id: editId });
    const finished = (edit: Edit, stage: string) =>
      edit.stages.find((s) => s.stage === stage)?.finishedAt ?? null;
    const shownStyle = await page.getByTestId('chosen-style').textContent();
    await page.getByRole('button', { name: 'Change settings and re-edit' }).click();
    const dialog = page.getByRole('dialog');
    const style = dialog.getByLabel('Style');
    // A style other than the one the first edit used.
    const choices = await style
      .locator('option')
      .evaluateAll((options) =>
        options.map((o) => ({ value: (o as HTMLOptionElement).value, name: o.textContent ?? '' })),
      );
    const other = choices.find((c) => c.value !== before.options.style && c.name !== shownStyle)!;
    await style.selectOption(other.value);
    await dialog.getByRole('button', { name: 'Re-edit' }).click();
    await dialog.waitFor({ state: 'detached' });
    await editEnded();
    await expect.poll(() => page.getByTestId('chosen-style').textContent()).toBe(other.name);

    // Only the plan and what follows it were made again.
    const after = await studio.ipc<Edit>('autoedit_get', { id: editId });
    expect(after.options.style).toBe(other.value);
    for (const stage of ['ingest', 'clean_audio', 'transcribe', 'analyze'])
      expect(finished(after, stage)).toBe(finished(before, stage));
    for (const stage of ['plan', 'build', 'render', 'review']) {
      expect(stepStatus(after, stage)).toBe('done');
      expect(finished(after, stage)! > finished(before, stage)!).toBe(true);
    }
  }, EDIT_MS + 60_000);

  it('lists the edit with its status, length and format', async () => {
    await studio.open('/autoedit');
    const row = page.getByTestId('edit-row').first();
    await row.waitFor();
    expect(await page.getByTestId('edit-row').count()).toBe(1);
    const shown = await row.textContent();
    expect(shown).toContain('talk.mp4');
    expect(shown).toContain('1:1');
    expect(shown).toContain('Done');
    expect(shown).toContain(`${Math.round(talkSeconds)} s`);
    await studio.screenshot('autoedit-list');
  });

  it("shows the edit's cost the same on its page, its Export, its card and the spent total", async () => {
    const edit = await studio.ipc<{ costUsd: number; productionId: string | null }>(
      'autoedit_get',
      { id: editId },
    );
    // The stand-in charged the transcription and the plan at the least, inside the price the
    // start page showed for these options.
    expect(edit.costUsd).toBeGreaterThan(0);
    expectWithinShown(edit.costUsd, shownUsd(shownPrice), 'the AI Cut');
    expect(edit.productionId).toBeTruthy();
    const cost = `$${edit.costUsd.toFixed(edit.costUsd < 0.1 ? 3 : 2)}`;

    await studio.open(`/autoedit/${encodeURIComponent(editId)}`);
    const onPage = page.locator('.prop', { hasText: 'Cost so far' }).locator('.prop__value');
    await expect.poll(() => onPage.first().textContent()).toBe(cost);

    await studio.open(`/export/${encodeURIComponent(edit.productionId!)}`);
    const charged = page.getByTestId('cost-card').locator('strong');
    await expect.poll(() => charged.textContent()).toBe(cost);

    // The edit's production is the one card of My videos, so the spent total is its cost.
    await studio.open('/creator');
    const card = page
      .locator(`.pcard[data-production-id="${edit.productionId}"]`)
      .getByTestId('card-cost');
    await expect.poll(() => card.textContent()).toBe(cost);
    await expect
      .poll(() => page.getByTestId('my-videos').textContent())
      .toContain(`You've spent ${cost} on them so far.`);
    await studio.screenshot('autoedit-cost-everywhere');
  });

  it('runs beside a production, each page saying what its job in the panel says, every second', async () => {
    interface Job {
      id: string;
      kind: string;
      status: string;
    }
    interface Production {
      id: string;
      status: string;
      stages: { stage: string; status: string }[];
    }
    const production = await studio.ipc<Production>('create_production', {
      prompt: 'How bees find flowers',
      settings: {
        videoType: 'explainer',
        durationSec: 10,
        language: 'en',
        researchDepth: 'quick',
        visualMode: 'mixed',
        quality: 'balanced',
      },
    });
    await studio.open(`/creator/${encodeURIComponent(production.id)}`);
    await page.getByTestId('workspace').waitFor();
    await page.getByTestId('jobs-button').click();
    await page.getByTestId('jobs-panel').waitFor();

    // The edit is made while the probe still answers: making it reads the file.
    const created = await studio.ipc<Edit>('autoedit_create', {
      mediaPath: talk,
      options: { aspect: '1:1', language: 'en', graphics: false, broll: false, music: false, sfx: false },
      range: null,
      title: null,
    });
    // An import whose probe is held keeps one of the two workers busy and the AI Cut takes the
    // other, so the production waits its turn until the probe goes on.
    const probe = holdingProbe(studio);
    await studio.ipc('update_settings', { patch: { ffprobePath: probe.path } });
    const second = await studio.context.newPage();
    try {
      const project = await studio.ipc<{ id: string }>('create_project', { name: 'Held import' });
      await studio.ipc('import_media', { projectId: project.id, paths: [makeClip(studio, 'held.mp4')] });
      await eventually(
        async () =>
          (await studio.ipc<Job[]>('list_jobs')).some((j) => j.kind === 'import_media' && j.status === 'running'),
        'the held import running',
        20_000,
      );
      await studio.ipc('autoedit_run', { id: created.id, fromStage: null });
      await second.goto(`${studio.origin}/#/autoedit/${encodeURIComponent(created.id)}`);
      await second.getByTestId('autoedit-view').waitFor();
      // A new window may open with the panel as the first window left it.
      if (!(await second.getByTestId('jobs-panel').isVisible())) await second.getByTestId('jobs-button').click();
      await second.getByTestId('jobs-panel').waitFor();
      const { jobId: editJob } = await studio.ipc<{ jobId: string }>('autoedit_get', { id: created.id });
      expect(editJob).toBeTruthy();
      await second.evaluate(sampleAgainstPanel, { jobId: editJob, screen: 'autoedit' as const });

      await page.getByRole('button', { name: 'Continue production' }).click();
      await page.getByTestId('run-confirm').click();
      await page.getByTestId('workspace-waiting').waitFor();
      const queued = (await studio.ipc<Job[]>('list_jobs')).find(
        (j) => j.kind === 'production' && j.status === 'queued',
      );
      expect(queued).toBeTruthy();
      await page.evaluate(sampleAgainstPanel, { jobId: queued!.id, screen: 'production' as const });
      // The waiting is seen by more than one sample before the run may start.
      await eventually(
        async () => (await page.evaluate(() => (window as unknown as { sampled: Sampled }).sampled.queued)) >= 3,
        'three samples of the queued production',
        20_000,
      );
      probe.release();
      await studio.ipc('update_settings', { patch: { ffprobePath: null } });

      await withJobsReport(studio, async () => {
        await second
          .locator('[data-testid="autoedit-view"][data-status="done"], [data-testid="autoedit-view"][data-status="error"]')
          .waitFor({ timeout: EDIT_MS });
        await eventually(
          async () => {
            const p = await studio.ipc<Production>('get_production', { id: production.id });
            const job = (await studio.ipc<Job[]>('list_jobs')).find((j) => j.id === queued!.id);
            return p.status !== 'running' && job !== undefined && !['queued', 'running'].includes(job.status);
          },
          'the production to end',
          EDIT_MS,
        );
      });
      const edit = await studio.ipc<Edit>('autoedit_get', { id: created.id });
      expect(edit.status).toBe('done');
      const ended = await studio.ipc<Production>('get_production', { id: production.id });
      expect(ended.stages.find((s) => s.stage === 'review')?.status).toBe('done');

      const [onProduction, onEdit] = await Promise.all(
        [page, second].map((shown) =>
          shown.evaluate(() => (window as unknown as { sampled: Sampled }).sampled),
        ),
      );
      expect(onProduction.mismatches).toEqual([]);
      expect(onEdit.mismatches).toEqual([]);
      // Both runs were seen running beside the panel, the production after its wait.
      expect(onProduction.samples - onProduction.queued).toBeGreaterThan(1);
      expect(onEdit.samples).toBeGreaterThan(1);
    } finally {
      probe.release();
      await studio.ipc('update_settings', { patch: { ffprobePath: null } }).catch(() => undefined);
      await second.close();
    }
  }, 2 * EDIT_MS + 60_000);
});
