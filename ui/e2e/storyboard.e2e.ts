// The storyboard, voiceover and preview parts of the workspace on a production the real pipeline
// made up to the edit: the placeholders before, then the film strip keys, a one-key scene save, the
// shot search and a chosen shot, play-all over the voice files, and the timeline frame viewer.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Request } from 'playwright-core';
import { answerJobsAtOnce, startStudio, type Studio } from './harness';

let studio: Studio;
let page: Page;
const email = `storyboard-${randomUUID().slice(0, 8)}@example.com`;
let productionId = '';

/** Every command the page sent, with its arguments. */
const sent: { name: string; args: Record<string, unknown> }[] = [];

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  page.on('request', (request: Request) => {
    const match = /\/ipc\/([^/?]+)/.exec(request.url());
    if (!match) return;
    let args: Record<string, unknown>;
    try {
      args = (request.postDataJSON() as Record<string, unknown>) ?? {};
    } catch {
      args = {};
    }
    sent.push({ name: decodeURIComponent(match[1]!), args });
  });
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

interface Candidate {
  id: string;
  provider: string;
  title?: string;
}
interface Scene {
  id: string;
  transition: string;
  asset: { path: string; candidate: Candidate | null } | null;
  voice: { path: string } | null;
}
interface Production {
  id: string;
  status: string;
  storyboard: { scenes: Scene[] } | null;
  timeline: { fps: number } | null;
}

const production = () => studio.ipc<Production>('get_production', { id: productionId });
const lastScene = (p: Production) => p.storyboard!.scenes[p.storyboard!.scenes.length - 1]!;
const railStage = (stage: string) => page.locator(`.stage-rail [data-stage="${stage}"]`);
const sentSince = (from: number, name: string) => sent.slice(from).filter((s) => s.name === name);
/** The frame number of a shown "HH:MM:SS:FF" timecode at a whole frame rate. */
const frameOfTimecode = (shown: string, fps: number) => {
  const [h, m, s, f] = shown.split(' / ')[0]!.split(':').map(Number);
  return ((h! * 60 + m!) * 60 + s!) * fps + f!;
};

/** Runs the stages from `from` to `until` through the core and waits for the run's end. */
async function runStages(from: string | null, until: string): Promise<void> {
  await studio.ipc('run_production', { id: productionId, fromStage: from, untilStage: until });
  let last: (Production & { stages?: unknown }) | null = null;
  await eventually(
    async () => {
      last = await production();
      const stage = (last.stages as { stage: string; status: string }[] | undefined)?.find(
        (s) => s.stage === until,
      );
      return last.status !== 'running' && stage?.status === 'done';
    },
    `the stages up to ${until}`,
    290_000,
  ).catch((err: Error) => {
    throw new Error(
      `${err.message}: ${JSON.stringify(last && { s: last.status, st: last.stages })}`,
    );
  });
}

describe('the storyboard, voiceover and preview', () => {
  it('shows the placeholders before the pipeline has made anything', async () => {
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
    await answerJobsAtOnce(studio);

    const created = await studio.ipc<Production>('create_production', {
      prompt: 'How lighthouses guide ships',
      settings: {
        videoType: 'explainer',
        durationSec: 10,
        language: 'en',
        researchDepth: 'quick',
        visualMode: 'mixed',
        quality: 'balanced',
      },
    });
    productionId = created.id;
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    await railStage('storyboard').click();
    await page.getByText('No storyboard yet · Storyboard').waitFor();
    await page.getByText('Nothing to play yet · ').waitFor();
    await studio.screenshot('storyboard-placeholder');
    await railStage('voice').click();
    await page.getByText('Voiceover not recorded yet · ').waitFor();
    await studio.screenshot('voiceover-placeholder');
  });

  it('runs the pipeline to the storyboard and switches scenes on the strip with the arrow keys', async () => {
    await runStages(null, 'storyboard');
    const p = await production();
    expect(p.storyboard!.scenes.length).toBeGreaterThan(1);
    await railStage('storyboard').click();
    const strip = page.getByTestId('film-strip');
    await strip.waitFor();
    expect(await page.getByTestId('film-card').count()).toBe(p.storyboard!.scenes.length);
    const selected = () =>
      page.locator('[data-testid="film-card"][aria-selected="true"]').getAttribute('data-scene-id');
    const ids = p.storyboard!.scenes.map((s) => s.id);
    expect(await selected()).toBe(ids[0]);
    await strip.focus();
    await page.keyboard.press('ArrowRight');
    await eventually(async () => (await selected()) === ids[1], 'the next scene');
    await page.keyboard.press('ArrowLeft');
    await eventually(async () => (await selected()) === ids[0], 'the first scene');
    await page.keyboard.press('ArrowLeft');
    expect(await selected()).toBe(ids[0]);
    await studio.screenshot('storyboard-strip');
  }, 200_000);

  it('runs the remaining stages up to the edit', async () => {
    await runStages('assets', 'edit');
    await railStage('storyboard').click();
    await page.getByTestId('scene-detail').waitFor();
    // The stage bar sums the storyboard up as the scenes' source panels name their sources, not
    // from what the plan asked for: every AI-generated, video or photo shot the panels show.
    const cards = page.getByTestId('film-card');
    const shown = { 'AI-generated': 0, 'real footage': 0, photo: 0 };
    for (let i = 0; i < (await cards.count()); i++) {
      await cards.nth(i).click();
      const source = page.getByTestId('source-block');
      if ((await source.count()) === 0) continue;
      const row = (label: string) =>
        source.locator('.kv-row', { has: page.getByText(label, { exact: true }) }).locator('dd');
      const provider = await row('Provider').innerText();
      if (provider === 'AI-generated') shown['AI-generated']++;
      else if ((await row('Clip length').innerText()) === 'photo') shown.photo++;
      else shown['real footage']++;
    }
    const summary = await page
      .locator('[data-testid="stage-bar"][data-stage="storyboard"] .stage-bar__summary')
      .innerText();
    expect(summary).toMatch(new RegExp(`^${await cards.count()} scenes?( · |$)`));
    for (const [source, count] of Object.entries(shown)) {
      const item = new RegExp(`(^| · )(\\d+) ${source}s?( · |$)`).exec(summary);
      expect([source, item ? Number(item[2]) : 0]).toEqual([source, count]);
    }
    await cards.first().click();
    await page.getByTestId('stage-bar').scrollIntoViewIfNeeded();
    await studio.screenshot('storyboard-sources');
    // A scene dragged onto another stays where it is, and the strip says why.
    const order = () =>
      cards.evaluateAll((all) => all.map((c) => (c as HTMLElement).dataset.sceneId));
    const before = await order();
    await cards.first().dragTo(cards.nth(1));
    expect(await page.getByTestId('order-fixed').innerText()).toBe(
      "The scene order follows the script and can't be changed by dragging.",
    );
    expect(await order()).toEqual(before);
  }, 320_000);

  it('saves a transition change as a one-key scene patch', async () => {
    const scene = lastScene(await production());
    await page.getByTestId('film-card').last().click();
    const next = scene.transition === 'bloom' ? 'paperTear' : 'bloom';
    const detail = page.locator(`[data-testid="scene-detail"][data-scene-id="${scene.id}"]`);
    await detail.getByTestId('transition-select').selectOption(next);
    const from = sent.length;
    await detail.getByTestId('save-scene').click();
    await eventually(
      async () => (await detail.getByTestId('save-scene').count()) === 0,
      'the save',
    );
    const saves = sentSince(from, 'update_scene');
    expect(saves).toHaveLength(1);
    expect(saves[0]!.args).toMatchObject({ id: productionId, sceneId: scene.id });
    expect(saves[0]!.args.patch).toEqual({ transition: next });
    expect(lastScene(await production()).transition).toBe(next);
  });

  it('says what a regenerate costs before it queues anything', async () => {
    const scene = lastScene(await production());
    const detail = page.locator(`[data-testid="scene-detail"][data-scene-id="${scene.id}"]`);
    const from = sent.length;
    await detail.getByTestId('regen-run').click();
    const confirm = detail.getByTestId('regen-confirm');
    await confirm.waitFor();
    expect(await confirm.locator('p').innerText()).toMatch(
      /^This costs \S*\$\d+\.\d+\S*\. Regenerate\?$/,
    );
    expect(sentSince(from, 'estimate_scene_regenerate')).toHaveLength(1);
    expect(sentSince(from, 'regenerate_scene')).toHaveLength(0);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    expect(sentSince(from, 'regenerate_scene')).toHaveLength(0);
  });

  it('lists the candidates of the footage search and puts a chosen one into the scene', async () => {
    const scene = lastScene(await production());
    const detail = page.locator(`[data-testid="scene-detail"][data-scene-id="${scene.id}"]`);
    const found = await studio.ipc<Candidate[]>('search_scene_assets', {
      id: productionId,
      sceneId: scene.id,
    });
    expect(found.length).toBeGreaterThan(0);
    await detail.getByTestId('replace-shot').click();
    const results = page.getByTestId('shot-result');
    await eventually(async () => (await results.count()) === found.length, 'the shot results');
    await studio.screenshot('storyboard-shot-search');

    const current = scene.asset?.candidate ?? null;
    const pick = found.findIndex(
      (c) => !(current && c.id === current.id && c.provider === current.provider),
    );
    expect(pick).toBeGreaterThanOrEqual(0);
    const from = sent.length;
    await results.nth(pick).getByRole('button', { name: 'Use', exact: true }).click();
    const strip = detail.getByTestId('job-strip').first();
    await eventually(
      async () =>
        ['completed', 'failed', 'call-failed'].includes(
          (await strip.getAttribute('data-state')) ?? '',
        ),
      'the end of the shot job',
    );
    expect(`${await strip.getAttribute('data-state')} ${await strip.textContent()}`).toMatch(
      /^completed /,
    );
    await eventually(
      async () => lastScene(await production()).asset?.candidate?.id === found[pick]!.id,
      'the chosen shot',
      20_000,
    );
    expect(sentSince(from, 'choose_scene_asset')).toHaveLength(1);
    const jobs = await studio.ipc<{ kind: string; status: string }[]>('list_jobs');
    expect(jobs.some((j) => j.kind === 'asset_fetch' && j.status === 'completed')).toBe(true);
    const path = lastScene(await production()).asset!.path;
    await eventually(
      async () => (await detail.getByTestId('scene-shot').getAttribute('data-path')) === path,
      'the new shot on screen',
    );
    await page.getByText('Used in scene').first().waitFor();
  });

  it('plays all voice files one after the other', async () => {
    await railStage('voice').click();
    await page.getByTestId('voiceover-panel').waitFor();
    const voiced = (await production()).storyboard!.scenes.filter((s) => s.voice?.path).length;
    expect(voiced).toBeGreaterThan(0);
    await page.getByTestId('play-all').click();
    await eventually(
      async () => (await page.getByTestId('play-all').textContent()) === 'Stop',
      'play-all',
    );
    await page.locator('[data-testid="voice-row"][data-state="playing"]').first().waitFor();
    await studio.screenshot('voiceover-playing');
    // Each file ends and the next voiced scene starts, until the last one stops playback.
    await eventually(
      async () => (await page.getByTestId('play-all').textContent()) === 'Play all',
      'the end of play-all',
      60_000,
    );
    expect(await page.locator('.voiceover__error').count()).toBe(0);
    expect(await page.locator('[data-testid="voice-row"][data-state="playing"]').count()).toBe(0);
  });

  it('steps the timeline frame viewer by one frame and renders only where a scrub stops', async () => {
    const p = await production();
    const fps = p.timeline!.fps || 30;
    const viewer = page.getByTestId('frame-viewer');
    await viewer.waitFor();
    const time = page.locator('[data-testid="frame-viewer"] [data-testid="player-time"]');
    // The viewer follows the scene picked in the storyboard, the last one above; a scene back at
    // a time (Shift+←) brings it to the start.
    await viewer.focus();
    for (let i = 0; i < p.storyboard!.scenes.length; i++) {
      if ((await time.textContent())!.startsWith('00:00:00:00 / ')) break;
      await page.keyboard.press('Shift+ArrowLeft');
    }
    const failure = viewer.getByRole('alert');
    await eventually(
      async () =>
        (await failure.count()) > 0 ||
        (await page.locator('[data-testid="timeline-frame"][data-frame="0"]').count()) > 0,
      'the first timeline frame',
      // The first still renders its scene's motion overlay at full size: on a busy machine that
      // alone can take a minute.
      180_000,
    );
    expect(await failure.count(), (await failure.allTextContents()).join(' ')).toBe(0);
    expect((await time.textContent())!.startsWith('00:00:00:00 / ')).toBe(true);
    await viewer.focus();
    await page.keyboard.press('ArrowRight');
    expect((await time.textContent())!.startsWith('00:00:00:01 / ')).toBe(true);
    await page
      .locator('[data-testid="timeline-frame"][data-frame="1"]')
      .waitFor({ timeout: 30_000 });

    const from = sent.length;
    const bar = await viewer.getByTestId('scrub-bar').boundingBox();
    expect(bar).not.toBeNull();
    const y = bar!.y + bar!.height / 2;
    await page.mouse.move(bar!.x + 2, y);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++) await page.mouse.move(bar!.x + (bar!.width * 0.7 * i) / 20, y);
    await page.mouse.up();
    // The viewer shows a frame it has already rendered at once, so a scrub passing over one
    // shows it before the frame where the scrub stopped comes back: wait for that one.
    const stop = frameOfTimecode((await time.textContent())!, fps);
    expect(stop).toBeGreaterThan(1);
    const frame = page.locator('[data-testid="timeline-frame"]');
    await eventually(
      async () => Number(await frame.getAttribute('data-frame')) === stop,
      'the frame where the scrub stopped',
      30_000,
    );
    const frameAsked = (s: { args: Record<string, unknown> }) =>
      Math.floor(Number(s.args.t) * fps + 0.0001);
    const asked = sentSince(from, 'render_timeline_frame').map(frameAsked);
    const askedBefore = sent
      .slice(0, from)
      .filter((s) => s.name === 'render_timeline_frame')
      .map(frameAsked);
    // Only the stop is rendered; none of the frames the scrub passed over is.
    if (askedBefore.includes(stop)) expect(asked.filter((n) => n !== stop)).toEqual([]);
    else expect(asked).toEqual([stop]);
    await studio.screenshot('preview-frame-viewer');
  }, 300_000);
});
