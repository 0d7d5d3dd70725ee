// Inspiration against the real core and the stand-in: the administrator gate keeps every
// reference command back, an administrator sees the list, and a generated clip added through the
// command layer is followed by the list's polling until it is learned; then its notes are saved
// and the preview shows the text the production AI receives.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Request } from 'playwright-core';
import { answerJobsAtOnce, holdingProbe, programPath, startStudio, type Studio } from './harness';

let studio: Studio;
let page: Page;
const email = `inspiration-${randomUUID().slice(0, 8)}@example.com`;
const sent: string[] = [];
const REFERENCE_COMMANDS = [
  'list_references',
  'add_references',
  'update_reference',
  'reanalyze_reference',
  'delete_reference',
  'reference_inspiration',
  'allow_reference_files',
];

interface Reference {
  id: string;
  status: string;
  editNotes: string;
  styleId: string;
}

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  page.on('request', (request: Request) => {
    const match = /\/ipc\/([^/?]+)/.exec(request.url());
    if (match) sent.push(decodeURIComponent(match[1]!));
  });
});
afterAll(async () => {
  await studio?.stop();
});

const referenceCalls = () => sent.filter((name) => REFERENCE_COMMANDS.includes(name));

/** Two two-second shots (a hard cut between them) over a tone, tiny. */
function makeReferenceClip(): string {
  const file = path.join(studio.workDir, 'harbour-walk.mp4');
  const run = spawnSync(
    programPath('ffmpeg'),
    [
      '-v',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'testsrc=size=160x90:rate=10:duration=2',
      '-f',
      'lavfi',
      '-i',
      'color=c=red:size=160x90:rate=10:duration=2',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:duration=4',
      '-filter_complex',
      '[0:v][1:v]concat=n=2:v=1:a=0[v]',
      '-map',
      '[v]',
      '-map',
      '2:a',
      '-c:v',
      'libx264',
      '-pix_fmt',
      'yuv420p',
      '-c:a',
      'aac',
      '-shortest',
      file,
    ],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return file;
}

describe('Inspiration', () => {
  it('shows a signed-in user without the administrator role only the notice, with no reference call', async () => {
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

    await studio.open('/inspirace');
    await page.getByText('Admins only').waitFor();
    await page
      .getByText('For now, only a ORVANTE administrator can manage reference videos.')
      .waitFor();
    expect(referenceCalls()).toEqual([]);
  });

  it('lists the references of an administrator and follows an analysis until it is learned', async () => {
    await studio.cloud('POST', '/_standin/account', { email, role: 'admin' });
    await page.reload();
    await studio.open('/inspirace');
    await page.getByText('No reference videos yet').waitFor();
    expect(referenceCalls()).toEqual(
      expect.arrayContaining(['list_references', 'allow_reference_files']),
    );
    // Over the loopback server there is no file dialog: its failure shows, and nothing is added.
    expect(await page.getByRole('button', { name: 'Add and analyze' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Choose videos…' }).click();
    await page.getByRole('alert').first().waitFor();

    // The analysis waits at its first probe until the list has been seen waiting.
    const probe = holdingProbe(studio);
    await answerJobsAtOnce(studio);
    await studio.ipc('update_settings', { patch: { ffprobePath: probe.path } });
    const added = await studio.ipc<Reference[]>('add_references', {
      paths: [makeReferenceClip()],
      input: { styleId: 'documentary', videoType: 'city walk', editNotes: '' },
    });
    expect(added).toHaveLength(1);
    const id = added[0]!.id;
    const row = page.locator(`[data-reference-id="${id}"]`);
    await page.reload();
    await row.locator('[data-status="pending"], [data-status="analyzing"]').waitFor();
    const listed = sent.filter((n) => n === 'list_references').length;
    probe.release();
    // The page is not opened again: only its polling brings the learned state.
    await row.locator('[data-status="done"]').waitFor({ timeout: 90_000 });
    expect(sent.filter((n) => n === 'list_references').length).toBeGreaterThan(listed);
    await page.getByText('References (1)').waitFor();
    expect(await row.textContent()).toContain('Modern Documentary · city walk');

    await page.getByLabel('Style filter').selectOption({ label: 'For all styles' });
    await page.getByText('References (0)').waitFor();
    await page.getByLabel('Style filter').selectOption({ label: 'All' });
    await row.waitFor();
  });

  it('saves the notes of a learned reference and previews what the AI receives', async () => {
    const id = (await studio.ipc<Reference[]>('list_references'))[0]!.id;
    await page.locator(`[data-reference-id="${id}"]`).click();
    const detail = page.getByTestId('reference-detail');
    await detail.getByText('What the AI learned').waitFor();
    const save = detail.getByRole('button', { name: 'Save description' });
    expect(await save.isDisabled()).toBe(true);
    await detail
      .getByLabel("How it's edited (in your own words)")
      .fill('slow pans, one hard cut, a steady tone');
    await detail
      .getByText('After saving, click “Re-analyze” so the AI takes the description into account.')
      .waitFor();
    await save.click();
    await expect
      .poll(async () => (await studio.ipc<Reference[]>('list_references'))[0]!.editNotes)
      .toBe('slow pans, one hard cut, a steady tone');
    await studio.screenshot('inspiration-detail');

    await page.locator(`[data-reference-id="${id}"]`).click();
    const preview = page.getByTestId('inspiration-preview');
    await preview.getByLabel('Style').selectOption('documentary');
    const expected = await studio.ipc<string>('reference_inspiration', { styleId: 'documentary' });
    expect(expected).not.toBe('');
    await expect
      .poll(async () => preview.getByTestId('inspiration-text').textContent())
      .toBe(expected);
    await studio.screenshot('inspiration-preview');
  });
});
