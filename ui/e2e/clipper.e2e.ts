// AI Clipper against the real core and the cloud stand-in, on one spoken recording of about two
// minutes: the start page with its clamped lengths, the search started, the clips best first with
// players that pause each other, and the chosen clips handed to AI Cut.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  answerJobsAtOnce,
  eventually,
  priceLine,
  signIn,
  startStudio,
  WAIT_MS,
  type EstimatedPrice,
  type Studio,
} from './harness';
import { dropFiles, makeSpokenRecording, type SpokenRecording } from './recordings';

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

/** The AI Cut options the page sends with its estimates: the defaults, with `patch` over them. */
function editOptions(patch: Json = {}): Json {
  return {
    aspect: '9:16',
    targetSec: null,
    style: 'auto',
    captions: true,
    graphics: true,
    broll: true,
    music: true,
    sfx: true,
    cleanAudio: true,
    background: 'keep',
    backgroundPrompt: null,
    language: null,
    instructions: null,
    ...patch,
  };
}

/** The value a length field shows once it lost the focus. */
async function typeSeconds(label: string, value: string): Promise<string> {
  const field = page.getByLabel(label);
  await field.fill(value);
  await field.press('Enter');
  return field.inputValue();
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
    // The served page cannot load a file the core has not been given; the search's view plays it.
    await page.getByTestId('preview-empty').getByText('The preview appears once the search has started.').waitFor();
    // The shortest clip stays 5 s under the longest, the longest 5 s over the shortest.
    expect(await typeSeconds('Shortest clip in seconds', '200')).toBe('55');
    expect(await typeSeconds('Longest clip in seconds', '20')).toBe('60');
    expect(await typeSeconds('Shortest clip in seconds', '20.4')).toBe('20');
    expect(await typeSeconds('Longest clip in seconds', '300')).toBe('180');
    expect(await typeSeconds('Longest clip in seconds', '40')).toBe('40');
    await page.getByRole('radio', { name: '3', exact: true }).click();
    // Before the search starts, the page shows its price: the core's estimate of transcribing the
    // whole recording and planning from it, with no audio clean-up, music or B-roll, which a
    // search does not make.
    const searchPrice = await studio.ipc<EstimatedPrice>('autoedit_estimate', {
      mediaPath: recording.file,
      options: editOptions({ cleanAudio: false, music: false, broll: false }),
    });
    expect(searchPrice.usdMax).toBeGreaterThan(0);
    // A search's calls are fixed by its length: its price spans no more than twice its figure.
    expect(searchPrice.usdExpected).not.toBeNull();
    expect(searchPrice.usdMax).toBeLessThanOrEqual(2 * searchPrice.usdExpected!);
    await expect.poll(() => page.getByTestId('estimate').textContent(), { timeout: WAIT_MS }).toMatch(priceLine(searchPrice));

    // The recording's own timed words are the transcription the stand-in answers, so that no
    // two-minute recognition runs.
    await studio.cloud('POST', '/_standin/transcribe/answers', {
      language: 'en',
      durationSec: Math.round(recording.duration * 1000) / 1000,
      words: recording.words.map((w) => ({ ...w, type: 'word', speakerId: 'speaker_0' })),
    });
    await page.getByRole('button', { name: 'Find clips' }).click();
    await page.waitForURL(/#\/clipper\/[0-9a-f-]+$/);
    searchId = decodeURIComponent(page.url().split('/clipper/')[1]!);
    const search = await studio.ipc<Json>('clipper_get', { id: searchId });
    expect(search.options).toMatchObject({ count: 3, minSec: 20, maxSec: 40, aspect: '9:16', language: null });
    await page.getByTestId('clipper-view').waitFor();
    await expect.poll(() => page.locator('.autoedit-view__line').textContent()).toContain('3 clips, 20–40 s');
  });

  it('lists the clips the search found best first and plays one clip at a time', async () => {
    await eventually(async () => (await studio.ipc<Json>('clipper_get', { id: searchId })).status === 'done', 'the search to finish');
    const found = await studio.ipc<{ clips: { id: string; score: number; start: number; end: number }[] }>('clipper_get', {
      id: searchId,
    });
    expect(found.clips.length).toBeGreaterThanOrEqual(2);
    // Every clip inside the asked 20–40 s, and the page names what the search cost.
    for (const clip of found.clips) expect(clip.end - clip.start).toBeGreaterThanOrEqual(20);
    for (const clip of found.clips) expect(clip.end - clip.start).toBeLessThanOrEqual(40);
    await expect.poll(() => page.locator('.autoedit-view__line').textContent()).toMatch(/ · Search cost \$\d/);
    const best = [...found.clips].sort((a, b) => b.score - a.score);
    await page.getByTestId('clip-list').waitFor();
    const ids = await page.getByTestId('clip-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-clip-id')));
    expect(ids).toEqual(best.map((c) => c.id));
    await page.getByText(`${best.length} clips found`).waitFor();
    // The score has its scale, and a reason every clip shares is named once for the list.
    expect(await page.getByTestId('clip-score').first().textContent()).toBe(`${Math.round(best[0]!.score)}/100`);
    const reasons = await page.locator('.clip-card__reason').allTextContents();
    const shared = page.getByTestId('clip-shared-reason');
    if ((await shared.count()) > 0) {
      const named = (await shared.textContent())!.replace(/^Every clip: /, '').split(' · ');
      for (const reason of reasons) for (const part of named) expect(reason.split(' · ')).not.toContain(part);
    }
    await studio.screenshot('clipper-clips');

    const players = page.getByTestId('clip-player');
    const playing = (k: number) => players.nth(k).getAttribute('data-playing');
    await players.nth(0).getByRole('button', { name: 'Play clip' }).click();
    await expect.poll(() => playing(0)).toBe('true');
    const first = await players.nth(0).locator('video').evaluate((v) => (v as HTMLVideoElement).currentTime);
    expect(first).toBeGreaterThanOrEqual(best[0]!.start - 0.05);
    await players.nth(1).getByRole('button', { name: 'Play clip' }).click();
    await expect.poll(() => playing(1)).toBe('true');
    expect(await playing(0)).toBe('false');
    expect(await players.nth(1).locator('video').evaluate((v) => (v as HTMLVideoElement).currentTime)).toBeGreaterThanOrEqual(best[1]!.start - 0.05);
    await players.nth(1).getByRole('button', { name: 'Pause clip' }).click();
  });

  it('hands the chosen clips to AI Cut', async () => {
    await page.getByRole('button', { name: 'Select all' }).click();
    await page.getByRole('button', { name: 'Clear selection' }).waitFor();
    const cards = page.getByTestId('clip-card');
    for (let k = 2; k < (await cards.count()); k += 1) await cards.nth(k).getByRole('checkbox').uncheck();
    const chosenIds = await cards.evaluateAll((all) => all.slice(0, 2).map((c) => c.getAttribute('data-clip-id')));
    await page.getByRole('button', { name: 'Edit 2 clips' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Each clip becomes its own AI Cut edit with these settings.').waitFor();

    // The dialog's price is the sum of the two edits' estimates, each over its clip's range with
    // the margins the edit gets, and it follows the settings.
    const search = await studio.ipc<{ clips: { id: string; start: number; end: number }[]; source: { duration: number } }>(
      'clipper_get',
      { id: searchId },
    );
    const editsPrice = async (options: Json) => {
      const prices = await Promise.all(
        chosenIds.map((id) => {
          const clip = search.clips.find((c) => c.id === id)!;
          const range = { start: Math.max(clip.start - 0.15, 0), end: Math.min(clip.end + 0.3, search.source.duration) };
          return studio.ipc<EstimatedPrice>('autoedit_estimate', { mediaPath: recording.file, options, range });
        }),
      );
      const sum = (pick: (p: EstimatedPrice) => number) =>
        Math.round(prices.reduce((t, p) => t + pick(p), 0) * 1000) / 1000;
      return { usdMin: sum((p) => p.usdMin), usdMax: sum((p) => p.usdMax), usdExpected: sum((p) => p.usdExpected ?? NaN) };
    };
    const withBroll = await editsPrice(editOptions());
    await expect.poll(() => dialog.getByTestId('estimate').textContent(), { timeout: WAIT_MS }).toMatch(priceLine(withBroll));
    // The clean-up runs on this computer and costs nothing; the B-roll's look at each cue's
    // footage is a cloud call, so the price follows that switch.
    await dialog.getByRole('button', { name: 'More options' }).click();
    await dialog.getByRole('switch', { name: 'Clean up audio' }).uncheck({ force: true });
    expect(await editsPrice(editOptions({ cleanAudio: false }))).toEqual(withBroll);
    await dialog.getByRole('switch', { name: 'Clean up audio' }).check({ force: true });
    await dialog.getByRole('switch', { name: 'B-roll' }).uncheck({ force: true });
    const withoutBroll = await editsPrice(editOptions({ broll: false }));
    expect(withoutBroll.usdMax).toBeLessThan(withBroll.usdMax);
    await expect.poll(() => dialog.getByTestId('estimate').textContent(), { timeout: WAIT_MS }).toMatch(priceLine(withoutBroll));
    await studio.screenshot('clipper-make-price');
    await dialog.getByRole('switch', { name: 'B-roll' }).check({ force: true });
    await dialog.getByRole('button', { name: 'Edit', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    // Both clips now show their edit and open it; the edits are AI Cut edits of the clips' ranges.
    await expect.poll(() => page.getByTestId('clip-edit-state').count()).toBe(2);
    const edits = await studio.ipc<{ id: string; range: { start: number; end: number } | null }[]>('autoedit_list');
    expect(edits).toHaveLength(2);
    expect(edits.every((e) => e.range !== null)).toBe(true);
    await studio.open('/autoedit');
    await expect.poll(() => page.getByTestId('edit-row').count()).toBe(2);
    await page.getByText('Clip from podcast.mp4').first().waitFor();
  });
});
