// AI Cut against the real core and the cloud stand-in, on one spoken recording of about 10 s:
// the drop zone, the options and their stored copy, the price, the start, the steps followed,
// the edit in the list.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { answerJobsAtOnce, startStudio, type Studio } from './harness';
import { dropFiles, eventually, makeSpokenRecording, makeTextFile, signIn } from './recordings';

let studio: Studio;
let page: Page;
let talk = '';
let talkSeconds = 0;
let notes = '';
let editId = '';
const email = `autoedit-${randomUUID().slice(0, 8)}@example.com`;

type Json = Record<string, unknown>;
interface Edit {
  id: string;
  status: string;
  stages: { stage: string; status: string; startedAt?: string | null; finishedAt?: string | null }[];
  options: Json;
}
const stepStatus = (edit: Edit, stage: string) => edit.stages.find((s) => s.stage === stage)?.status ?? 'pending';

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  const made = makeSpokenRecording(studio, 'talk.mp4', [
    { text: 'Um, I think I think we should start. So I wanted to. So I wanted to show you the plan.', pauseSec: 2 },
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

describe('AI Cut', () => {
  it('takes the first dropped video, keeps the options and shows the price', async () => {
    await studio.open('/autoedit');
    await page.getByTestId('autoedit-start').waitFor();
    await page.getByText('No edits yet. The first one will appear here.').waitFor();
    await page.getByText('Choosing files only works in the ORVANTE app.').waitFor();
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
      .toBe('Automatic, based on the video · captions, graphics, B-roll, music, sounds, clean audio');
    const shownPrice = await page.getByTestId('estimate').textContent();
    expect(shownPrice).toMatch(/^Estimated price\$\d/);

    await page.getByRole('button', { name: 'More options' }).click();
    await page.getByLabel('Language').selectOption('en');
    await page.getByRole('switch', { name: 'Music' }).uncheck({ force: true });
    await page.getByRole('switch', { name: 'B-roll' }).uncheck({ force: true });
    await page.getByPlaceholder('E.g. keep the joke at the start').fill('Keep it short.');
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('qb.autoedit.options'))) ?? '{}') as Json;
    expect(stored).toMatchObject({ language: 'en', music: false, broll: false, instructions: null, background: 'keep' });

    // The price follows the options; the core's own estimate for them is what the page shows.
    const price = await studio.ipc<{ usdMin: number; usdMax: number }>('autoedit_estimate', {
      mediaPath: talk,
      options: { ...stored, instructions: 'Keep it short.' },
    });
    // Amounts under 10 cents show a third decimal.
    const dollars = (usd: number) => usd.toFixed(usd < 0.1 ? 3 : 2);
    await expect
      .poll(() => page.getByTestId('estimate').textContent())
      .toMatch(new RegExp(`^Estimated price\\$${dollars(price.usdMin)}(–${dollars(price.usdMax)})?$`));
    await page.getByRole('button', { name: 'More options' }).click();
    await expect
      .poll(() => page.getByTestId('options-summary').textContent())
      .toBe('Automatic, based on the video · captions, graphics, sounds, clean audio');
    await studio.screenshot('autoedit-start-file');
  });

  it('creates and runs the edit and follows its steps', async () => {
    await page.getByRole('button', { name: 'Edit video' }).click();
    await page.waitForURL(/#\/autoedit\/[0-9a-f-]+$/);
    editId = decodeURIComponent(page.url().split('/autoedit/')[1]!);
    const created = await studio.ipc<Edit>('autoedit_get', { id: editId });
    expect(created.options).toMatchObject({ language: 'en', music: false, broll: false, instructions: 'Keep it short.' });

    const view = page.getByTestId('autoedit-view');
    await view.waitFor();
    await page.locator('[data-testid="step"][data-status="running"]').first().waitFor();
    await studio.screenshot('autoedit-running');
    // The source plays once the core holds the edit.
    await eventually(
      async () => page.locator('.autoedit-progress__side video').evaluate((v) => (v as HTMLVideoElement).readyState >= 1),
      'the original video to load',
      20_000,
    );

    // Each visible step the core finishes shows as done, in order, up to the plan.
    for (const stage of ['ingest', 'clean_audio', 'transcribe', 'analyze', 'plan']) {
      await page.locator(`[data-testid="step"][data-stage="${stage}"][data-status="done"]`).waitFor({ timeout: 150_000 });
    }
    const edit = await studio.ipc<Edit>('autoedit_get', { id: editId });
    expect(stepStatus(edit, 'plan')).toBe('done');

    // The assembly is not part of this build: the step stops with the core's text, retried on its row only.
    await page.locator('[data-testid="step"][data-stage="build"][data-status="failed"]').waitFor({ timeout: 60_000 });
    await expect.poll(() => page.getByTestId('progress-headline').textContent()).toBe('The edit stopped at „Assembly“');
    const retry = page.getByRole('button', { name: 'Try again from this step' });
    expect(await retry.count()).toBe(1);
    expect(await page.locator('[data-stage="build"]').getByRole('button', { name: 'Try again from this step' }).count()).toBe(1);
    await page.locator('[data-stage="build"]').getByText('is not available in this build').waitFor();
    await studio.screenshot('autoedit-stopped');
  });

  it('lists the edit with its status, length and format', async () => {
    await studio.open('/autoedit');
    const row = page.getByTestId('edit-row').first();
    await row.waitFor();
    expect(await page.getByTestId('edit-row').count()).toBe(1);
    const shown = await row.textContent();
    expect(shown).toContain('talk.mp4');
    expect(shown).toContain('9:16');
    expect(shown).toContain('Stopped');
    expect(shown).toContain(`${Math.round(talkSeconds)} s`);
    await studio.screenshot('autoedit-list');
  });
});
