// AI Clipper against the real core and the cloud stand-in, on one spoken recording of about two
// minutes: the start page with its clamped lengths, the search started, the clips best first with
// players that pause each other, and the chosen clips handed to AI Cut.
import { randomUUID } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { answerJobsAtOnce, startStudio, type Studio } from './harness';
import { dropFiles, eventually, makeSpokenRecording, signIn, type SpokenRecording } from './recordings';

let studio: Studio;
let page: Page;
let recording: SpokenRecording;
let searchId = '';
const email = `clipper-${randomUUID().slice(0, 8)}@example.com`;

const SENTENCES = [
  'Welcome back to the show.',
  'Today we talk about how small teams ship software without burning out.',
  'The first thing I learned is that you have to say no to most ideas.',
  'Every feature you add is a feature you have to keep alive for years.',
  'So we keep a short list, and we cut it again every month.',
  'The second lesson surprised me the most.',
  'Our best releases came after we stopped working late.',
  'Tired people make careful work impossible.',
  'One winter we pushed for a big launch and worked every weekend.',
  'The launch went out on time, but we spent two months fixing what we broke.',
  'Since then we plan for rest the way we plan for code.',
  'The third idea is simple. Write things down.',
  'A short note about why you made a choice saves an hour of guessing later.',
  'And finally, talk to the people who use your work.',
  'One real conversation beats a hundred guesses in a meeting room.',
  'That is all for today. Thanks for listening, and see you next week.',
];

type Json = Record<string, unknown>;

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  recording = makeSpokenRecording(
    studio,
    'podcast.mp4',
    SENTENCES.map((text) => ({ text, pauseSec: 3 })),
    130,
  );
  await signIn(studio, email);
  await answerJobsAtOnce(studio);
});
afterAll(async () => {
  await studio?.stop();
});

/** The value a length field shows once it lost the focus. */
async function typeSeconds(label: string, value: string): Promise<string> {
  const field = page.getByLabel(label);
  await field.fill(value);
  await field.press('Enter');
  return field.inputValue();
}

/**
 * Stores found clips in the search's record as the search job leaves them, so that the list,
 * the players and the making of edits are shown on clips of known scores.
 */
function storeFoundClips(id: string, clips: Json[]): void {
  const file = path.join(studio.dataDir, 'clipper', id, 'clipper.json');
  const record = JSON.parse(readFileSync(file, 'utf8')) as Json;
  const stages = (record.stages as Json[]).map((s) => ({ ...s, status: 'done' }));
  const stored = clips.map((clip) => ({ features: null, autoeditId: null, ...clip }));
  writeFileSync(file, JSON.stringify({ ...record, status: 'done', error: null, jobId: null, stages, clips: stored }));
}

describe('AI Clipper', () => {
  it('clamps the clip lengths and starts a search of the dropped recording', async () => {
    expect(recording.duration).toBeGreaterThan(110);
    await studio.open('/clipper');
    await page.getByTestId('clipper-start').waitFor();
    await page.getByText('No searches yet.').waitFor();
    expect(await page.getByRole('button', { name: 'Find clips' }).isDisabled()).toBe(true);
    await page.getByText('Choose a video first.').waitFor();
    await studio.screenshot('clipper-start');

    await dropFiles(studio, [recording.file]);
    await page.getByTestId('picked-file').waitFor();
    // The shortest clip stays 5 s under the longest, the longest 5 s over the shortest.
    expect(await typeSeconds('Shortest clip in seconds', '200')).toBe('55');
    expect(await typeSeconds('Longest clip in seconds', '20')).toBe('60');
    expect(await typeSeconds('Shortest clip in seconds', '20.4')).toBe('20');
    expect(await typeSeconds('Longest clip in seconds', '300')).toBe('180');
    expect(await typeSeconds('Longest clip in seconds', '40')).toBe('40');
    await page.getByRole('radio', { name: '3', exact: true }).click();

    await page.getByRole('button', { name: 'Find clips' }).click();
    await page.waitForURL(/#\/clipper\/[0-9a-f-]+$/);
    searchId = decodeURIComponent(page.url().split('/clipper/')[1]!);
    const search = await studio.ipc<Json>('clipper_get', { id: searchId });
    expect(search.options).toMatchObject({ count: 3, minSec: 20, maxSec: 40, aspect: '9:16', language: null });
    await page.getByTestId('clipper-view').waitFor();
    await expect.poll(() => page.locator('.autoedit-view__line').textContent()).toContain('3 clips, 20–40 s');
  });

  it('lists the clips best first and plays one clip at a time', async () => {
    // The search job ends one way or another before its record is filled in.
    await eventually(async () => (await studio.ipc<Json>('clipper_get', { id: searchId })).status !== 'running', 'the search to end');
    storeFoundClips(searchId, [
      { id: 'clip-a', start: 6, end: 30, score: 64, title: 'Say no to most ideas', hook: 'You have to say no', reason: 'A clear rule.' },
      { id: 'clip-b', start: 40, end: 70, score: 91, title: 'Rest beats overtime', hook: 'Tired people make careful work impossible', reason: 'A strong claim with a story.' },
      { id: 'clip-c', start: 80, end: 110, score: 83, title: 'Write things down', hook: 'Write things down', reason: 'Short and practical.' },
    ]);
    // The search view is open already: the page loads the changed record afresh.
    await page.reload();
    await page.getByTestId('clip-list').waitFor();
    const ids = await page.getByTestId('clip-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-clip-id')));
    expect(ids).toEqual(['clip-b', 'clip-c', 'clip-a']);
    await page.getByText('3 clips found').waitFor();
    await studio.screenshot('clipper-clips');

    const players = page.getByTestId('clip-player');
    const playing = (k: number) => players.nth(k).getAttribute('data-playing');
    await players.nth(0).getByRole('button', { name: 'Play clip' }).click();
    await expect.poll(() => playing(0)).toBe('true');
    const first = await players.nth(0).locator('video').evaluate((v) => (v as HTMLVideoElement).currentTime);
    expect(first).toBeGreaterThanOrEqual(40);
    await players.nth(1).getByRole('button', { name: 'Play clip' }).click();
    await expect.poll(() => playing(1)).toBe('true');
    expect(await playing(0)).toBe('false');
    expect(await players.nth(1).locator('video').evaluate((v) => (v as HTMLVideoElement).currentTime)).toBeGreaterThanOrEqual(80);
    await players.nth(1).getByRole('button', { name: 'Pause clip' }).click();
  });

  it('hands the chosen clips to AI Cut', async () => {
    await page.getByRole('button', { name: 'Select all' }).click();
    await page.getByRole('button', { name: 'Clear selection' }).waitFor();
    await page.getByTestId('clip-card').nth(2).getByRole('checkbox').uncheck();
    await page.getByRole('button', { name: 'Edit 2 clips' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Each clip becomes its own AI Cut edit with these settings.').waitFor();
    await dialog.getByRole('button', { name: 'Edit', exact: true }).click();
    // Making edits from clips is not part of this build yet: the core's own text in the card.
    await dialog.getByText('Could not create the edits').waitFor();
    await dialog.getByText('The command clipper_make is not available yet (Clipper is not part of this build).').waitFor();
  });
});
