// The production workspace against the real core and the cloud stand-in: one stage run alone
// through the price confirmation, a run followed on the rail and stopped (the held AI call keeps
// it "Stopping…" until the core ends the job), continuing with another tier, the research panel's
// links and the script panel's save, section rewrite and newer version.
import { randomUUID } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  answerJobsAtOnce,
  chargedUsd,
  expectWithinShown,
  holdingProbe,
  makeClip,
  pollJobsAgain,
  shownUsd,
  startStudio,
  type Studio,
} from './harness';

let studio: Studio;
let page: Page;
const email = `workspace-${randomUUID().slice(0, 8)}@example.com`;
let productionId = '';

// The one source page the production lists, served by a fake site that the studio reaches
// through its test routes: without a page of the user's the research cites nothing.
const sourceHost = 'sea-facts.example';
const sourceUrl = `http://${sourceHost}/salt`;
const sourcePage = `<!doctype html><html><head><title>Why the sea is salty</title></head><body><article>
<h1>Why the sea is salty</h1>
<p>Rain slowly dissolves minerals from rocks on land and rivers carry them down to the sea.</p>
<p>Most of the salt in sea water is sodium chloride, about thirty five grams in every litre.</p>
<p>When sea water evaporates under the sun the water leaves and the salt stays behind in the sea.</p>
</article></body></html>`;
let site: Server;

beforeAll(async () => {
  site = createServer((req, res) => {
    const host = (req.headers.host ?? '').replace(/:\d+$/, '');
    if (host === sourceHost && (req.url ?? '').split('?')[0] === '/salt') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(sourcePage);
    } else {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  await new Promise<void>((resolve) => site.listen(0, '127.0.0.1', resolve));
  const port = (site.address() as AddressInfo).port;
  studio = await startStudio({
    program: 'quillbay-e2e',
    coreEnv: () => ({ QB_E2E_ROUTES: `${sourceHost}=${port}` }),
  });
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
  site?.close();
});

async function eventually(check: () => Promise<boolean>, what: string, ms = 90_000): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await check().catch(() => false)) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

interface Stage {
  stage: string;
  status: string;
}
interface Production {
  id: string;
  status: string;
  jobId: string | null;
  stages: Stage[];
  settings: Record<string, unknown>;
  research: { sources: { url: string }[] } | null;
  script: { sections: { id: string; text: string }[] } & Record<string, unknown>;
}

const production = () => studio.ipc<Production>('get_production', { id: productionId });
const stageStatus = async (stage: string) =>
  (await production()).stages.find((s) => s.stage === stage)?.status;
const railStage = (stage: string) => page.locator(`.stage-rail [data-stage="${stage}"]`);

/** The bodies of the cloud estimates asked since `after` (a request sequence number). */
async function estimateBodies(after: number): Promise<Record<string, unknown>[]> {
  const log = await studio.cloud<{ seq: number; method: string; path: string; body: string }[]>(
    'GET',
    '/_standin/requests',
  );
  const list = Array.isArray(log)
    ? log
    : ((log as unknown as { requests: typeof log }).requests ?? []);
  return list
    .filter((r) => r.seq > after && r.method === 'POST' && r.path === '/v1/estimate')
    .map((r) => JSON.parse(r.body) as Record<string, unknown>);
}

async function lastSeq(): Promise<number> {
  const log = await studio.cloud<unknown>('GET', '/_standin/requests');
  const list = (Array.isArray(log) ? log : ((log as { requests?: unknown[] }).requests ?? [])) as {
    seq: number;
  }[];
  return list.length ? list[list.length - 1]!.seq : 0;
}

describe('the production workspace', () => {
  it('signs in and opens a new production on its first unfinished stage', async () => {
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

    const created = await studio.ipc<Production>('create_production', {
      prompt: 'Why the sea is salty',
      settings: {
        videoType: 'explainer',
        durationSec: 30,
        language: 'en',
        researchDepth: 'quick',
        visualMode: 'mixed',
        quality: 'balanced',
        sourceUrls: [sourceUrl],
      },
    });
    productionId = created.id;
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    expect(await page.getByTestId('stage-bar').getAttribute('data-stage')).toBe('research');
    await page.getByText("Research: this step hasn't run yet.").waitFor();
    await page.getByRole('button', { name: 'Continue production' }).waitFor();
  });

  it('runs one stage alone after the price confirmation for that stage', async () => {
    await answerJobsAtOnce(studio);
    const seq = await lastSeq();
    await page.getByRole('button', { name: 'Run this step only' }).click();
    const dialog = page.getByTestId('run-confirm-dialog');
    await dialog.waitFor();
    await dialog.getByText('Expected', { exact: true }).waitFor();
    const bodies = await estimateBodies(seq);
    expect(bodies.at(-1)).toMatchObject({ quality: 'balanced', stages: ['research'] });
    await dialog
      .getByText(
        "The estimate only covers the stages that will run now. Completed stages aren't charged again.",
      )
      .waitFor();
    // The dialog's minimum and maximum at the balanced tier hold what the stage was charged.
    const sums = await dialog.getByTestId('run-confirm-sums').locator('dd').allInnerTexts();
    await page.getByTestId('run-confirm').click();
    await eventually(async () => (await stageStatus('research')) === 'done', 'the research stage');
    await page.getByTestId('research-facts').waitFor();
    expect(await stageStatus('script')).toBe('pending');
    expectWithinShown(
      await chargedUsd(studio, productionId),
      shownUsd(sums.join(' ')),
      'the research stage at the balanced tier',
    );
  });

  it('opens only web links from the research sources', async () => {
    const research = (await production()).research!;
    const web = research.sources.filter((s) => /^https?:\/\//.test(s.url)).length;
    expect(web).toBeGreaterThan(0);
    await page.getByTestId('research-sources').waitFor();
    expect(await page.getByRole('button', { name: 'Open in browser' }).count()).toBe(web);
    // A source number in a fact highlights its row.
    const ref = page.locator('.source-ref').first();
    if ((await ref.count()) > 0) {
      await ref.click();
      expect(await page.locator('[data-testid="research-sources"] tr.is-highlighted').count()).toBe(
        1,
      );
    }
    await studio.screenshot('workspace-research');
  });

  it('says that a run queued behind other jobs waits, and for which, until it is stopped', async () => {
    // Two imports whose probes are held keep both workers busy.
    const project = await studio.ipc<{ id: string }>('create_project', { name: 'Queue ahead' });
    const clips = ['ahead-1.mp4', 'ahead-2.mp4'].map((name) => makeClip(studio, name));
    const probe = holdingProbe(studio);
    await studio.ipc('update_settings', { patch: { ffprobePath: probe.path } });
    try {
      await studio.ipc('import_media', { projectId: project.id, paths: clips });
      await eventually(async () => {
        const jobs = await studio.ipc<{ kind: string; status: string }[]>('list_jobs');
        return jobs.filter((j) => j.kind === 'import_media' && j.status === 'running').length === 2;
      }, 'both imports running');

      await page.getByRole('button', { name: 'Continue production' }).click();
      await page.getByTestId('run-confirm-dialog').getByText('Expected', { exact: true }).waitFor();
      await page.getByTestId('run-confirm').click();
      const waiting = page.getByTestId('workspace-waiting');
      await waiting.waitFor();
      expect(await page.getByTestId('production-status').textContent()).toBe('Queued');
      expect(await waiting.locator('.workspace__progress-stage').textContent()).toBe(
        'Waiting for its turn',
      );
      expect(await waiting.locator('.workspace__progress-message').textContent()).toBe(
        'Starts once 2 jobs ahead of it have finished: Import: ahead-1.mp4, Import: ahead-2.mp4',
      );
      expect(await page.getByRole('button', { name: 'Continue production' }).count()).toBe(0);
      expect((await production()).status).toBe('draft');
      // The top bar counts the two imports at work apart from the run that waits.
      await expect
        .poll(() => page.getByTestId('jobs-button').textContent())
        .toBe('2 running · 1 queued');
      await studio.screenshot('workspace-queued');

      // My videos files the waiting run under "In production" and says that it waits; a page
      // loaded afresh knows it from the record, not from the click that started it.
      await studio.open('/creator');
      const card = page.locator(`[data-production-id="${productionId}"]`);
      await card.getByTestId('card-status').waitFor();
      expect(await card.getByTestId('card-status').textContent()).toBe('Queued');
      expect(await page.getByRole('tab', { name: /^In production/ }).textContent()).toBe(
        'In production (1)',
      );
      expect(await page.getByRole('tab', { name: /^Drafts/ }).isDisabled()).toBe(true);
      await studio.open(`/creator/${encodeURIComponent(productionId)}`);
      await waiting.waitFor();
      expect(await page.getByTestId('production-status').textContent()).toBe('Queued');

      // Stopping a run that has not started takes it off the queue at once.
      await page.getByTestId('stop-button').click();
      await page.getByRole('button', { name: 'Really stop?' }).click();
      await waiting.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Continue production' }).waitFor();
      expect(await page.getByTestId('production-status').textContent()).toBe('Draft');
    } finally {
      probe.release();
      await studio.ipc('update_settings', { patch: { ffprobePath: null } });
    }
    await eventually(async () => {
      const jobs = await studio.ipc<{ kind: string; status: string }[]>('list_jobs');
      return jobs.every((j) => j.kind !== 'import_media' || j.status === 'completed');
    }, 'the imports to end');
  });

  it('follows a run on the rail, stops it through "Stopping…" and shows the stopped card', async () => {
    // The script's AI call is held for a few seconds, so the run is caught mid-stage and the
    // cancel waits for the call to come back. Its cloud calls poll as the service's do, so the
    // stage is still running when it is stopped.
    await pollJobsAgain(studio);
    await studio.cloud('POST', '/_standin/inject', {
      path: '/v1/ai/llm',
      method: 'POST',
      delayMs: 4000,
      delayOnly: true,
    });
    const seq = await lastSeq();
    await page.getByRole('button', { name: 'Continue production' }).click();
    const dialog = page.getByTestId('run-confirm-dialog');
    await page.getByRole('dialog').getByText('Price estimate – continue production').waitFor();
    await dialog.getByText('Expected', { exact: true }).waitFor();
    const body = (await estimateBodies(seq)).at(-1)!;
    expect(body.stages).not.toContain('research');
    expect(body.stages).toContain('script');
    expect(await page.getByTestId('run-confirm').innerText()).toBe('Continue production');
    await page.getByTestId('run-confirm').click();

    await eventually(
      async () => (await railStage('script').getAttribute('data-status')) === 'running',
      'script running',
    );
    expect(await page.getByTestId('stage-bar').getAttribute('data-stage')).toBe('script');
    await page.getByText('step 2 of 9 · Script').waitFor();
    await page.getByText(/running for \d+ s/).waitFor();
    await studio.screenshot('workspace-rail-midrun');

    const stop = page.getByTestId('stop-button');
    await stop.click();
    // The core may end the job within milliseconds of the cancel, so "Stopping…" is looked for
    // by an observer of the page itself rather than by polling from here.
    await page.evaluate(() => {
      const seen = window as unknown as { sawStopping?: boolean };
      seen.sawStopping = false;
      const look = () => {
        for (const button of document.querySelectorAll('button'))
          if (button.textContent?.includes('Stopping…')) seen.sawStopping = true;
      };
      new MutationObserver(look).observe(document.body, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    });
    await page.getByRole('button', { name: 'Really stop?' }).click();
    await page.getByTestId('stopped-card').waitFor();
    expect(
      await page.evaluate(() => (window as unknown as { sawStopping?: boolean }).sawStopping),
    ).toBe(true);
    await page.getByText('Production is stopped').waitFor();
    await page.getByText('Finished steps are saved. You can continue from Script.').waitFor();
    expect((await production()).status).toBe('cancelled');
    await studio.screenshot('workspace-stopped');
  });

  it('continues from the stage with another tier, written before the run', async () => {
    const seq = await lastSeq();
    await page.getByRole('button', { name: 'Continue from Script' }).click();
    const dialog = page.getByTestId('run-confirm-dialog');
    await dialog.getByText('Expected', { exact: true }).waitFor();
    await dialog.getByRole('radio', { name: 'Cinema' }).click();
    await eventually(
      async () => (await estimateBodies(seq)).some((b) => b.quality === 'premium'),
      'the estimate at the new tier',
    );
    const premium = (await estimateBodies(seq)).filter((b) => b.quality === 'premium').at(-1)!;
    expect(premium.stages).not.toContain('research');
    await dialog.getByText('Expected', { exact: true }).waitFor();
    await studio.screenshot('workspace-confirmation');
    // The next AI calls are held too, so the run can be stopped again once the script is done.
    await studio.cloud('POST', '/_standin/inject', {
      path: '/v1/ai/llm',
      method: 'POST',
      delayMs: 3000,
      delayOnly: true,
      count: 3,
    });
    // Both workers are busy, so the continued run waits: the page says so, and the stopped
    // card of the run before goes.
    const project = await studio.ipc<{ id: string }>('create_project', { name: 'Queue again' });
    const clips = ['again-1.mp4', 'again-2.mp4'].map((name) => makeClip(studio, name));
    const probe = holdingProbe(studio);
    await studio.ipc('update_settings', { patch: { ffprobePath: probe.path } });
    try {
      await studio.ipc('import_media', { projectId: project.id, paths: clips });
      await eventually(async () => {
        const jobs = await studio.ipc<{ kind: string; status: string }[]>('list_jobs');
        return jobs.filter((j) => j.kind === 'import_media' && j.status === 'running').length === 2;
      }, 'both imports running');
      await page.getByTestId('run-confirm').click();
      await page.getByTestId('workspace-waiting').waitFor();
      expect(await page.getByTestId('stopped-card').count()).toBe(0);
      expect((await production()).status).toBe('cancelled');
    } finally {
      probe.release();
      await studio.ipc('update_settings', { patch: { ffprobePath: null } });
    }
    await eventually(
      async () => (await production()).settings.quality === 'premium',
      'the new tier',
    );
    await eventually(async () => (await stageStatus('script')) === 'done', 'the script stage');
    await page.getByTestId('stop-button').click();
    await page.getByRole('button', { name: 'Really stop?' }).click();
    await page.getByTestId('stopped-card').waitFor();
    await studio.cloud('DELETE', '/_standin/inject');
  });

  it('saves a script edit, follows a section rewrite and loads a newer version', async () => {
    await answerJobsAtOnce(studio);
    await railStage('script').click();
    await page.getByTestId('script-panel').waitFor();
    const first = page.locator('[data-testid="script-section"] textarea').first();
    await first.fill('The sea is salty because rivers carry minerals into it.');
    await page.getByText('Edited').first().waitFor();
    await page.getByTestId('script-save').click();
    await eventually(
      async () =>
        (await production()).script.sections[0]!.text ===
        'The sea is salty because rivers carry minerals into it.',
      'the saved script',
    );
    // The page hides the save bar once it has handled the save's answer, which may come a moment
    // after the core has stored the script.
    await expect.poll(() => page.getByTestId('script-savebar').count()).toBe(0);
    await studio.screenshot('workspace-script');

    await page.getByTestId('section-rewrite').first().click();
    await page.getByTestId('section-instruction').fill('shorter and punchier');
    await page.getByTestId('section-instruction').press('Enter');
    await page.getByTestId('section-job').first().waitFor();
    await eventually(
      async () =>
        (await page.getByTestId('section-job').first().getAttribute('data-state')) === 'completed',
      'the section rewrite',
    );

    // A dirty working copy is warned about a newer script instead of being replaced.
    await first.fill('A local edit that is not saved yet.');
    const current = (await production()).script;
    const sections = current.sections.map((s, i) =>
      i === 1 ? { ...s, text: 'Changed elsewhere.' } : s,
    );
    await studio.ipc('update_script', { id: productionId, script: { ...current, sections } });
    await page
      .getByText('The script has changed in production meanwhile.', { exact: false })
      .waitFor();
    await page.getByRole('button', { name: 'Load new version' }).click();
    await eventually(
      async () =>
        (await page.locator('[data-testid="script-section"] textarea').nth(1).inputValue()) ===
        'Changed elsewhere.',
      'the new version',
    );
    expect(await first.inputValue()).not.toBe('A local edit that is not saved yet.');
  });
});
