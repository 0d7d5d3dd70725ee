// The new video wizard and My videos against the real core and the cloud stand-in: the four
// steps, the cloud price and what was sent for it, the created production and its settings,
// the card with its estimate and then its charged cost, deletion, and the refused start
// without credit.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { answerJobsAtOnce, pollJobsAgain, startStudio, WAIT_MS, type Studio } from './harness';

let studio: Studio;
let page: Page;
const email = `creator-${randomUUID().slice(0, 8)}@example.com`;
let productionId = '';

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
});

async function eventually(check: () => Promise<boolean>, what: string, ms = 60_000): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await check().catch(() => false)) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

async function latestCode(): Promise<string> {
  const mail = await studio.cloud<{ code: string }>(
    'GET',
    `/_standin/codes/${encodeURIComponent(email)}?kind=signin`,
  );
  return mail.code;
}

/** A session of the test's own on the same account, for calls the page never makes. */
async function ownToken(): Promise<string> {
  const start = await studio.cloud<{ requestId: string }>('POST', '/v1/auth/email/start', {
    deviceName: 'e2e',
    email,
  });
  const verified = await studio.cloud<{ accessToken: string }>('POST', '/v1/auth/email/verify', {
    requestId: start.requestId,
    deviceId: 'e2e-device',
    deviceName: 'e2e',
    platform: 'linux',
    code: await latestCode(),
  });
  return verified.accessToken;
}

interface LoggedRequest {
  method: string;
  path: string;
  body: string;
}

const priceAmount = () => page.getByTestId('price-amount').innerText();

describe('the new video wizard', () => {
  it('signs in', async () => {
    await page.getByTestId('sign-in-wall').waitFor();
    await page.getByLabel('Email').first().fill(email);
    await page.getByRole('button', { name: 'Send me a code' }).click();
    await page.getByLabel('6-digit code').fill(await latestCode());
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByTestId('home').waitFor();
    await page.getByText('No videos yet').waitFor();
  });

  it('walks the four steps and shows the cloud price with the body that was sent', async () => {
    await studio.open('/creator/new');
    await page.getByTestId('wizard').waitFor();
    await page.locator('.type-card[data-type="top_list"]').waitFor();
    expect(await page.locator('.type-card').count()).toBe(9);
    await page.locator('.type-card[data-type="top_list"]').click();
    await page.getByTestId('type-about').getByText('Typical length: 30–120 s').waitFor();
    // Without a topic the look and summary steps are out of reach.
    expect(await page.locator('.wizard-steps__item[data-step="tier"]').isDisabled()).toBe(true);
    await studio.screenshot('creator-step1-type');

    await page.getByRole('button', { name: 'Continue' }).click();
    await page.locator('section[data-step="topic"] textarea').waitFor();
    expect(await page.getByRole('button', { name: 'Continue' }).isDisabled()).toBe(true);
    // The topic is held to the core's 8000 characters, with a counter that says so.
    const topicBox = page.locator('section[data-step="topic"] textarea');
    await topicBox.fill('a'.repeat(8001));
    const count = page.getByTestId('topic-count');
    expect(await count.textContent()).toBe(
      'The topic is too long (max 8000 characters). 8,001 / 8,000 characters',
    );
    expect(await page.getByRole('button', { name: 'Continue' }).isDisabled()).toBe(true);
    expect(await page.locator('.wizard-steps__item[data-step="tier"]').isDisabled()).toBe(true);
    await topicBox.fill('');
    await topicBox.focus();
    // The topic box has the focus: typing goes straight into it.
    await page.keyboard.type('The most dangerous animals in Europe');
    expect(await count.textContent()).toBe('36 / 8,000 characters');
    await page.getByRole('button', { name: 'Number of entries: More' }).click();
    expect(await page.getByLabel('Number of entries', { exact: true }).inputValue()).toBe('6');
    await studio.screenshot('creator-step2-topic');
    await page.keyboard.press('Control+Enter');
    await page.locator('section[data-step="look"]').waitFor();

    // The type's recommended length is among the choices; 60 s is picked.
    await page.locator('.length-choice[data-seconds="55"]').waitFor();
    await page.locator('.length-choice[data-seconds="60"]').click();
    await page.locator('.style-card[data-style]').first().waitFor();
    await studio.screenshot('creator-step3-look');

    // A sample of a voice of the video language, made by a voice-sample job and played here.
    const voiceSelect = page.getByTestId('voice-block').getByLabel('Voice', { exact: true });
    await eventually(
      async () => (await voiceSelect.locator('optgroup option').count()) > 0,
      'the voices',
    );
    const voice = await voiceSelect
      .locator('optgroup')
      .first()
      .locator('option')
      .evaluateAll((options) =>
        (options as HTMLOptionElement[]).map((o) => o.value).find((v) => v.startsWith('cloud:')),
      );
    expect(voice).toBeTruthy();
    await voiceSelect.selectOption(voice!);
    // The sample's price is said before it is played, and it is what the cloud then charges.
    const priceNote = (await page.getByTestId('sample-price').textContent()) ?? '';
    const priced = /^Each sample of this voice costs \$[\d.]+ \((\d+) credits?\)\.$/.exec(
      priceNote,
    );
    expect(priced, priceNote).not.toBeNull();
    expect(await page.getByRole('button', { name: 'Play sample' }).getAttribute('title')).toBe(
      priceNote,
    );
    const consumed = async () =>
      (
        await studio.ipc<{ wallet: { lifetimeConsumed: number } }>('cloud_request', {
          method: 'GET',
          path: '/v1/me',
        })
      ).wallet.lifetimeConsumed;
    const consumedBefore = await consumed();
    await answerJobsAtOnce(studio);
    await page.getByRole('button', { name: 'Play sample' }).click();
    const ready = page.getByTestId('sample-ready');
    await ready.waitFor({ timeout: 90_000 });
    expect((await consumed()) - consumedBefore).toBe(Number(priced![1]));
    await pollJobsAgain(studio);
    const jobs = await studio.ipc<{ id: string; kind: string; status: string }[]>('list_jobs');
    const sampleJob = jobs.find((j) => j.kind === 'voice_preview' && j.status === 'completed')!;
    const result = await studio.ipc<{ path: string; durationSec: number }>('get_job_result', {
      id: sampleJob.id,
    });
    const seconds = Math.floor(result.durationSec);
    expect(await ready.innerText()).toBe(`Sample ready · 0:${String(seconds).padStart(2, '0')}`);
    const audio = page.getByTestId('sample-audio');
    await eventually(
      async () => audio.evaluate((a: HTMLAudioElement) => a.readyState >= 1 && a.duration > 0),
      'the sample to load in the player',
    );
    await studio.screenshot('creator-step3-sample');
    await voiceSelect.selectOption('');
    expect(await ready.count()).toBe(0);

    // The further settings: the file dialog exists only in the window, so here it says so under its field.
    await page.getByRole('button', { name: /^More options/ }).click();
    await page.getByTestId('own-media').getByRole('button', { name: 'Add files…' }).click();
    await page
      .getByTestId('own-media')
      .locator('.field__error')
      .getByText(/is not available when ORVANTE runs in a browser\./)
      .waitFor();
    await page.getByLabel('Sources (URLs)').fill('https://example.com/a\nnot a link');
    await page.getByText('1 line is not a web address').waitFor();
    await page.getByLabel('Sources (URLs)').fill('');
    await studio.screenshot('creator-step3-more');

    await page.getByRole('button', { name: 'Review' }).click();
    await page.getByTestId('summary').waitFor();
    await eventually(
      async () => (await page.getByTestId('price-panel').getAttribute('data-source')) === 'cloud',
      'the cloud price',
    );
    // The figure to expect first, then the range.
    expect(await priceAmount()).toMatch(
      /^≈ \$\d+\.\d\d(\d)?( \(\$\d+\.\d\d(\d)?–\d+\.\d\d(\d)?\))?$/,
    );
    expect(await page.getByTestId('price-panel').innerText()).toContain(
      'Deducted from your credit based on actual usage – usually closer to the lower end.',
    );
    const summary = await page.getByTestId('summary').innerText();
    expect(summary).toContain('Top list');
    expect(summary).toContain('Number of entries: 6');
    expect(summary).toContain('60 s · English (US)');
    await studio.screenshot('creator-step4-tier');
    await page.getByTestId('start-bar').scrollIntoViewIfNeeded();
    await studio.screenshot('creator-step4-summary');

    const log = await studio.cloud<{ requests: LoggedRequest[] }>(
      'GET',
      '/_standin/requests?path=/v1/estimate',
    );
    const bodies = log.requests
      .filter((r) => r.method === 'POST')
      .map((r) => JSON.parse(r.body) as Record<string, unknown>);
    const balanced = bodies.filter((b) => b.quality === 'balanced').pop();
    // The type, the look and the style go with the request: they decide how the pictures are
    // made.
    expect(balanced).toMatchObject({
      kind: 'short',
      durationSec: 60,
      quality: 'balanced',
      language: 'en-US',
      options: { research: 'quick', voice: true },
      videoType: 'top_list',
    });
    // Every tier card asks for its own price.
    expect(new Set(bodies.map((b) => b.quality))).toEqual(
      new Set(['economy', 'balanced', 'premium']),
    );
  });

  it('creates the video and lands on its workspace with the settings and the estimate kept', async () => {
    // The production's AI calls fail at once, so that nothing is charged before the test charges it.
    await studio.cloud('POST', '/_standin/inject', {
      path: '/v1/ai/*',
      status: 503,
      code: 'provider_unavailable',
      count: 100000,
    });
    await studio.cloud('POST', '/_standin/inject', {
      path: '/v1/assets/*',
      status: 503,
      code: 'provider_unavailable',
      count: 100000,
    });
    // A topic without letters or digits is asked about before anything is made or charged.
    await page.locator('.wizard-steps__item[data-step="topic"]').click();
    const topicBox = page.locator('section[data-step="topic"] textarea');
    await topicBox.fill('🙂🙂🙂');
    await page.locator('.wizard-steps__item[data-step="tier"]').click();
    await page.getByRole('button', { name: 'Create video' }).click();
    const ask = page.getByTestId('wordless-topic');
    await ask.waitFor();
    expect(await ask.textContent()).toContain('The topic “🙂🙂🙂” has no letters or digits');
    expect(await studio.ipc<unknown[]>('list_productions')).toHaveLength(0);
    await ask.getByRole('button', { name: 'Change the topic' }).click();
    await topicBox.fill('The most dangerous animals in Europe');
    await page.locator('.wizard-steps__item[data-step="tier"]').click();
    expect(await page.getByTestId('wordless-topic').count()).toBe(0);

    const priceText = await priceAmount();
    await page.getByRole('button', { name: 'Create video' }).click();
    await eventually(
      async () => /#\/creator\/[^/]+$/.test(page.url()) && !page.url().endsWith('/new'),
      'the workspace route',
    );
    productionId = decodeURIComponent(page.url().split('/').pop()!);
    const production = await studio.ipc<{ settings: Record<string, unknown>; prompt: string }>(
      'get_production',
      {
        id: productionId,
      },
    );
    expect(production.prompt).toBe('The most dangerous animals in Europe');
    expect(production.settings).toMatchObject({
      videoType: 'top_list',
      videoTypeOptions: { itemCount: 6 },
      durationSec: 60,
      quality: 'balanced',
    });
    const estimates = await page.evaluate(() =>
      JSON.parse(localStorage.getItem('qb.videoEstimates') ?? '{}'),
    );
    const kept = estimates[productionId] as [number, number];
    expect(kept).toHaveLength(2);
    expect(kept[0]).toBeGreaterThan(0);
    expect(kept[1]).toBeGreaterThanOrEqual(kept[0]);
    expect(priceText).toContain(kept[0].toFixed(2));
  });

  it('lists the video in My videos with its estimate, then with the charged cost, and deletes it', async () => {
    await studio.open('/creator');
    const card = page.locator(`[data-production-id="${productionId}"]`);
    await card.waitFor();
    await eventually(
      async () => (await card.getByTestId('card-cost').innerText()).startsWith('~$'),
      'the estimate on the card',
    );
    // The voice sample heard in the wizard was charged to the wallet but belongs to no video, and
    // the page says so, so that what it counts and the balance agree.
    const elsewhere =
      'Another $0.010 of your credit went to work that is not one of these videos: voice samples, AI Cut, AI Clipper and videos you deleted.';
    await expect
      .poll(() => page.locator('.page-header__text').innerText(), { timeout: WAIT_MS })
      .toBe(`All your videos in one place – drafts and finished. ${elsewhere}`);
    await studio.screenshot('creator-my-videos');

    // The run ends (a running production could not be deleted either); then AI calls work again.
    const current = await studio.ipc<{ status: string; jobId: string | null }>('get_production', {
      id: productionId,
    });
    if (current.status === 'running' && current.jobId)
      await studio.ipc('cancel_job', { id: current.jobId });
    await eventually(
      async () =>
        (await studio.ipc<{ status: string }>('get_production', { id: productionId })).status !==
        'running',
      'the run to end',
    );
    await eventually(
      async () => (await card.getAttribute('data-status')) !== 'running',
      'the card to follow',
    );
    await studio.cloud('DELETE', '/_standin/inject');

    // A charged job of the stand-in tagged with the production.
    const token = await ownToken();
    const answer = await studio.context.request.fetch(`${studio.cloudUrl}/v1/ai/echo`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'X-Production-Id': productionId },
      data: { credits: 37 },
    });
    expect(answer.ok()).toBe(true);
    const usage = await studio.context.request.fetch(`${studio.cloudUrl}/v1/usage/productions`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    const items = ((await usage.json()) as { items: { productionId: string; credits: number }[] })
      .items;
    const charged = items.find((i) => i.productionId === productionId)!.credits;
    expect(charged).toBeGreaterThanOrEqual(37);
    const dollars = `$${(charged * 0.01).toFixed(charged * 0.01 < 0.1 ? 3 : 2)}`;

    await page.getByRole('button', { name: 'Refresh list' }).click();
    await eventually(
      async () => (await card.getByTestId('card-cost').innerText()) === dollars,
      'the charged cost',
    );
    await expect
      .poll(() => page.locator('.page-header__text').innerText(), { timeout: WAIT_MS })
      .toBe(`All your videos in one place. You've spent ${dollars} on them so far. ${elsewhere}`);
    expect(await card.getByTestId('card-cost').getAttribute('title')).toBe(
      'Cost: charged to your AI credit',
    );
    await studio.screenshot('creator-my-videos-charged');

    await card.hover();
    await card.getByRole('button', { name: 'Delete video' }).click();
    await card
      .getByText(
        'Delete this video, including its script and renders? Your own files stay untouched.',
      )
      .waitFor();
    await card.getByRole('button', { name: 'Delete', exact: true }).click();
    await card.waitFor({ state: 'detached' });
    const left = await studio.ipc<{ id: string }[]>('list_productions');
    expect(left.some((p) => p.id === productionId)).toBe(false);
  });

  it('sends the count a topic states ("Top 5 …") at every length, as the page shows it', async () => {
    // The runs these videos start fail at once: only what the wizard sent is looked at here; the
    // type roads render a top list of these settings and check its cards on screen.
    for (const path of ['/v1/ai/*', '/v1/assets/*'])
      await studio.cloud('POST', '/_standin/inject', {
        path,
        status: 503,
        code: 'provider_unavailable',
        count: 100000,
      });
    const topicText = 'Top 5 fastest rockets that flew to the moon';
    for (const seconds of [30, 45]) {
      await studio.open('/creator/new');
      await page.locator('.type-card[data-type="top_list"]').click();
      await page.getByRole('button', { name: 'Continue' }).click();
      const topicBox = page.locator('section[data-step="topic"] textarea');
      await topicBox.waitFor();
      await topicBox.fill(topicText);
      await expect
        .poll(() => page.getByLabel('Number of entries', { exact: true }).inputValue(), {
          timeout: WAIT_MS,
        })
        .toBe('5');
      await page.keyboard.press('Control+Enter');
      await page.locator(`.length-choice[data-seconds="${seconds}"]`).click();
      await page.getByRole('button', { name: 'Review' }).click();
      await page.getByTestId('summary').waitFor();
      expect(await page.getByTestId('summary').innerText()).toContain('Number of entries: 5');
      await page.getByRole('button', { name: 'Create video' }).click();
      await eventually(
        async () => /#\/creator\/[^/]+$/.test(page.url()) && !page.url().endsWith('/new'),
        'the workspace route',
      );
      const id = decodeURIComponent(page.url().split('/').pop()!);
      const made = await studio.ipc<{ settings: Record<string, unknown>; jobId: string | null }>(
        'get_production',
        { id },
      );
      expect(made.settings).toMatchObject({
        videoType: 'top_list',
        videoTypeOptions: { itemCount: 5 },
        durationSec: seconds,
      });
      await eventually(
        async () =>
          (await studio.ipc<{ status: string }>('get_production', { id })).status !== 'running',
        'the run to end',
      );
      await studio.ipc('delete_production', { id });
    }
    await studio.cloud('DELETE', '/_standin/inject');
  });

  it('offers no "Create video" without credit', async () => {
    await studio.cloud('POST', '/_standin/account', { email, available: 0 });
    await studio.open('/creator/new');
    await page.locator('.type-card[data-type="facts"]').dblclick();
    await page.locator('section[data-step="topic"] textarea').fill('Strange facts about octopuses');
    await page.keyboard.press('Control+Enter');
    await page.locator('section[data-step="look"]').waitFor();
    await page.getByRole('button', { name: 'Review' }).click();
    const bar = page.getByTestId('start-bar');
    await bar.getByText("You don't have enough credit for this video (balance $0.00).").waitFor();
    expect(await bar.getByRole('button', { name: 'Create video' }).count()).toBe(0);
    await bar.scrollIntoViewIfNeeded();
    await studio.screenshot('creator-no-credit');
  });
});
