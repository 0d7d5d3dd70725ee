// Topic to video through the cloud stand-in, the way a new user makes one: signed in, the wizard
// with research on and two source pages of a fake web site, the workspace following the run
// through its stages, the review finding the defect this test plants and Fix & re-render
// repairing it, a final render and its export. One production carries every check, so the whole
// road is paid for once. The studio is the test build of the program, whose web requests reach
// only the fakes on 127.0.0.1; the stand-in answers its cloud jobs at once.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  answerJobsAtOnce,
  artifactDir,
  chargedUsd,
  eventually,
  expectWithinShown,
  librarySql,
  shownUsd,
  signIn,
  startStudio,
  type Studio,
} from './harness';

// ---------------------------------------------------------------- the fake web site

const filesHost = 'files.cloud-standin.example';
const siteHosts = ['www.port-handbook.example', 'harbour-history.example'];
const pages: Record<string, { title: string; paragraphs: string[] }> = {
  'www.port-handbook.example/unloading': {
    title: 'How a container ship is unloaded',
    paragraphs: [
      'A container ship docks at the quay and the harbour cranes start work within minutes of its arrival.',
      'Each ship to shore crane lifts one container about every ninety seconds from the deck to the dock.',
      'Straddle carriers drive the containers from the cranes to long stacks in the container yard.',
      'A large harbour moves several thousand containers off a single ship in less than two days.',
    ],
  },
  'harbour-history.example/cranes': {
    title: 'A short history of harbour cranes',
    paragraphs: [
      'Before the container, dock workers carried sacks and crates off every ship by hand for weeks.',
      'The steel shipping container of 1956 let harbour cranes lift whole cargoes in standard boxes.',
      'Modern port cranes are taller than a twenty storey building and reach across the widest ships.',
    ],
  },
};
// The licences the stand-in's stock catalogue declares that the studio must refuse.
const refused = [
  'All rights reserved',
  'CC BY-NC 4.0',
  'YouTube Standard License (short muted excerpt)',
];
const sourceUrls = [
  'http://www.port-handbook.example/unloading',
  'http://harbour-history.example/cranes',
];

function pageHtml(page: { title: string; paragraphs: string[] }): string {
  const body = page.paragraphs.map((p) => `<p>${p}</p>`).join('\n');
  return `<!doctype html><html><head><title>${page.title}</title></head><body><article><h1>${page.title}</h1>\n${body}\n</article></body></html>`;
}

/** The fake site: its pages by host and path; everything else is 404. */
function startSite(): Promise<{ server: Server; port: number; served: string[] }> {
  const served: string[] = [];
  const server = createServer((req, res) => {
    const host = (req.headers.host ?? '').replace(/:\d+$/, '');
    const key = `${host}${(req.url ?? '/').split('?')[0]}`;
    const page = pages[key];
    if (!page) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    served.push(`http://${key}`);
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(pageHtml(page));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ server, port: (server.address() as AddressInfo).port, served }),
    ),
  );
}

// ---------------------------------------------------------------- the studio

let studio: Studio;
let page: Page;
let site: Awaited<ReturnType<typeof startSite>>;
const email = `road-${randomUUID().slice(0, 8)}@example.com`;
const topic = 'How a container ship is unloaded in a harbour';
let productionId = '';
// When each part of the road began, for the timing printed at the end.
const marks: { name: string; at: number }[] = [];
const mark = (name: string) => marks.push({ name, at: Date.now() });

beforeAll(async () => {
  site = await startSite();
  // The stand-in's result files go by a public-looking name, as the service's own do.
  studio = await startStudio({
    program: 'quillbay-e2e',
    cloudArgs: ['--files-host', filesHost],
    coreEnv: (cloudUrl) => ({
      QB_E2E_ROUTES: [
        ...siteHosts.map((h) => `${h}=${site.port}`),
        `${filesHost}=${new URL(cloudUrl).port}`,
      ].join(' '),
    }),
  });
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
  site?.server.close();
});

interface Stage {
  stage: string;
  status: string;
  summary: string | null;
  startedAt: string | null;
  finishedAt: string | null;
}
interface Render {
  id: string;
  kind: string;
  profileId: string;
  path: string;
  durationSec: number;
}
interface Asset {
  path?: string;
  candidate: {
    provider: string;
    kind: string;
    license?: string;
    title?: string;
    author?: string;
    attributionRequired?: boolean;
  };
}
interface StoryScene {
  id: string;
  narration: string;
  visual: string;
  asset?: Asset | null;
  cine?: { source?: string; shot?: string; visualType?: string; graphic?: string } | null;
}
interface Production {
  id: string;
  status: string;
  jobId: string | null;
  stages: Stage[];
  settings: Record<string, unknown>;
  research: { sources: { url: string; title?: string }[]; facts: { text: string }[] } | null;
  script: { sections: { id: string; text: string }[] } | null;
  storyboard: { scenes: StoryScene[] } | null;
  timeline: { fps?: number; scenes: unknown[] } | null;
  renders: Render[];
  credits: string[] | null;
  qc: Record<string, unknown> | null;
}
interface Job {
  id: string;
  kind: string;
  status: string;
  error?: string | null;
  createdAt: string;
}
interface StandinJob {
  jobId: string;
  path: string;
  status: string;
  credits: number;
  price: number;
  productionId: string | null;
  body: Record<string, unknown>;
}

const production = () => studio.ipc<Production>('get_production', { id: productionId });
const railStage = (stage: string) => page.locator(`.stage-rail [data-stage="${stage}"]`);

async function jobLog(id: string): Promise<string> {
  const lines = await studio.ipc<{ text: string }[]>('get_job_logs', { id });
  return lines.map((l) => l.text).join('\n');
}

/** Every job of the core, oldest first (the test makes one production only). */
async function productionJobs(): Promise<Job[]> {
  const jobs = await studio.ipc<Job[]>('list_jobs');
  return [...jobs].sort((a, b) => a.createdAt.localeCompare(b.createdAt));
}

function ffprobe(file: string): {
  format: { duration: string };
  streams: Record<string, unknown>[];
} {
  const run = spawnSync(
    'ffprobe',
    ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file],
    { encoding: 'utf8' },
  );
  expect(run.status).toBe(0);
  return JSON.parse(run.stdout);
}

function integratedLoudness(file: string): number {
  const run = spawnSync(
    'ffmpeg',
    ['-hide_banner', '-nostats', '-i', file, '-vn', '-af', 'ebur128', '-f', 'null', '-'],
    { encoding: 'utf8' },
  );
  const text = run.stderr;
  const at = text.lastIndexOf('Integrated loudness:');
  const m = /I:\s+(-?[\d.]+) LUFS/.exec(text.slice(at));
  return m ? Number(m[1]) : NaN;
}

/** Keeps a text beside the screenshots, to be read after the run. */
function keep(name: string, text: string): void {
  mkdirSync(artifactDir, { recursive: true });
  writeFileSync(path.join(artifactDir, name), text);
}

const seconds = (stamp: string | null) => (stamp ? Date.parse(stamp) / 1000 : NaN);

describe('topic to video through the cloud stand-in', () => {
  it('drives the wizard, the workspace, the review, the fix and the export on one production', async () => {
    mark('sign-in');
    await signIn(studio, email);
    await answerJobsAtOnce(studio);

    // ------------------------------------------------------------ the wizard
    mark('wizard');
    await studio.open('/creator/new');
    await page.getByTestId('wizard').waitFor();
    await page.locator('.type-card[data-type="explainer"]').click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.locator('section[data-step="topic"] textarea').waitFor();
    await page.keyboard.type(topic);
    await page.keyboard.press('Control+Enter');
    await page.locator('section[data-step="look"]').waitFor();
    const lengths = page.locator('.length-choice[data-seconds]');
    await lengths.first().waitFor();
    const shortest = Math.min(
      ...(await lengths.evaluateAll((els) =>
        els.map((e) => Number(e.getAttribute('data-seconds'))),
      )),
    );
    await page.locator(`.length-choice[data-seconds="${shortest}"]`).click();
    const voiceSelect = page.getByTestId('voice-block').getByLabel('Voice', { exact: true });
    await eventually(
      async () => (await voiceSelect.locator('optgroup option').count()) > 0,
      'the voices',
    );
    const voice = await voiceSelect
      .locator('option')
      .evaluateAll((options) =>
        (options as HTMLOptionElement[]).map((o) => o.value).find((v) => v.startsWith('cloud:')),
      );
    expect(voice).toBeTruthy();
    await voiceSelect.selectOption(voice!);
    await page.getByRole('button', { name: /^More options/ }).click();
    await page
      .getByRole('radiogroup', { name: 'Research' })
      .getByRole('radio', { name: 'Quick' })
      .click();
    await page
      .getByRole('radiogroup', { name: 'Visual mode' })
      .getByRole('radio', { name: 'Cinematic' })
      .click();
    await page.getByLabel('Sources (URLs)').fill(sourceUrls.join('\n'));
    await studio.screenshot('road-wizard-look');
    await page.getByRole('button', { name: 'Review' }).click();
    await page.getByTestId('summary').waitFor();
    // The road runs at the economy tier, its quickest; the other tiers' price checks are in the
    // workspace's and the finishing files.
    await page.locator('.tier-card[data-tier="economy"]').click();
    await eventually(
      async () =>
        (await page.getByTestId('price-panel').getAttribute('data-source')) === 'cloud' &&
        (await page.locator('.tier-card[data-tier="economy"]').getAttribute('aria-checked')) ===
          'true',
      'the cloud price of the economy tier',
    );
    const shownPrice = shownUsd(await page.getByTestId('price-amount').innerText());
    await studio.screenshot('road-wizard-summary');
    await page.getByRole('button', { name: 'Create video' }).click();
    await eventually(
      async () => /#\/creator\/[^/]+$/.test(page.url()) && !page.url().endsWith('/new'),
      'the workspace route',
    );
    productionId = decodeURIComponent(page.url().split('/').pop()!);
    const created = await production();
    expect(created.settings).toMatchObject({
      quality: 'economy',
      videoType: 'explainer',
      durationSec: shortest,
      researchDepth: 'quick',
      visualMode: 'cinematic',
      voiceId: voice,
      sourceUrls,
    });

    // ------------------------------------------------------------ the workspace follows the run
    mark('pipeline');
    await page.getByTestId('workspace').waitFor();
    const shot = new Set<string>();
    let last: Production | null = null;
    await eventually(
      async () => {
        last = await production();
        // A picture of the rail while each stage runs, the first time it is seen running.
        const running = last.stages.find((s) => s.status === 'running');
        if (running && !shot.has(running.stage)) {
          shot.add(running.stage);
          await studio.screenshot(`road-stage-${running.stage}`);
        }
        return last.status !== 'running' && last.stages.every((s) => s.status !== 'running');
      },
      'the whole pipeline',
      1_500_000,
    ).catch(async (err: Error) => {
      const jobs = await productionJobs();
      keep('road-job-log.txt', `${await jobLog(jobs.at(-1)!.id)}\n\n${studio.cloudOutput()}`);
      throw new Error(
        `${err.message}: ${JSON.stringify(last && { s: last.status, st: last.stages })}`,
      );
    });
    let p = await production();
    const runJobs = await productionJobs();
    const runJob = runJobs.filter((j) => j.kind === 'production').pop()!;
    const log = await jobLog(runJob.id);
    keep('road-job-log.txt', `${log}\n\n${studio.cloudOutput()}`);
    keep(
      'road-standin-jobs.json',
      JSON.stringify(
        (await studio.cloud<{ jobs: StandinJob[] }>('GET', '/_standin/jobs')).jobs,
        null,
        1,
      ),
    );
    const failure = path.join(
      studio.dataDir,
      'productions',
      productionId,
      'segments',
      'last-failure',
    );
    if (existsSync(failure)) {
      cpSync(failure, path.join(artifactDir, 'road-last-failure'), { recursive: true });
      const named =
        readFileSync(path.join(failure, 'timeline.json'), 'utf8').match(/"\/[^"]+"/g) ?? [];
      const missing = named.map((n) => JSON.parse(n) as string).filter((f) => !existsSync(f));
      keep('road-missing.txt', missing.join('\n'));
      keep('road-core-output.txt', studio.coreOutput());
      cpSync(path.join(studio.dataDir, 'asset-cache'), path.join(artifactDir, 'road-asset-cache'), {
        recursive: true,
      });
    }
    expect(
      p.stages.map((s) => [s.stage, s.status]),
      log,
    ).toEqual(p.stages.map((s) => [s.stage, s.status === 'skipped' ? 'skipped' : 'done']));
    expect(['ready', 'needs_attention']).toContain(p.status);

    // The research stands on the fake site's pages, which the core fetched.
    expect(site.served).toEqual(expect.arrayContaining(sourceUrls));
    const cited = p.research!.sources.map((s) => s.url);
    expect(cited).toEqual(expect.arrayContaining(sourceUrls));
    await railStage('research').click();
    await page.getByTestId('research-sources').waitFor();
    await page
      .getByTestId('research-sources')
      .getByText(pages['www.port-handbook.example/unloading']!.title)
      .waitFor();
    await studio.screenshot('road-research');
    // The script says what the research found.
    const scriptText = p
      .script!.sections.map((s) => s.text)
      .join(' ')
      .toLowerCase();
    expect(scriptText).toMatch(/crane|container|harbour/);
    await railStage('script').click();
    await studio.screenshot('road-script');
    await railStage('storyboard').click();
    await studio.screenshot('road-storyboard');

    // At least half of the scenes show downloaded footage or pictures.
    const share =
      /Footage by length: video (\d+) %, photos (\d+) %, no footage \(graphics\) (\d+) %/.exec(log);
    expect(share, log).not.toBeNull();
    expect(Number(share![1]) + Number(share![2])).toBeGreaterThanOrEqual(50);

    // The narration is the cloud voice's: the speech jobs of the stand-in made it.
    const cloudJobs = () =>
      studio
        .cloud<{ jobs: StandinJob[] }>('GET', '/_standin/jobs')
        .then((r) => r.jobs.filter((j) => j.productionId === productionId));
    const speech = (await cloudJobs()).filter((j) => j.path === '/v1/ai/tts');
    expect(speech.length).toBeGreaterThan(0);
    expect(new Set(speech.map((j) => j.body.voice))).toEqual(
      new Set([voice!.replace(/^cloud:/, '')]),
    );
    expect(log).toContain(`Voiceover: voice ${voice}`);

    // What the run was charged lies within the price the wizard showed for its tier.
    expectWithinShown(
      await chargedUsd(studio, productionId),
      shownPrice,
      'the road at the economy tier',
    );

    // No AI request of the road got the schema's generic filling instead of a real answer.
    const answers = studio
      .cloudOutput()
      .split('\n')
      .filter((l) => l.startsWith('llm answer: '));
    expect(answers.length).toBeGreaterThan(0);
    expect(answers.filter((l) => l.endsWith(' from the schema alone'))).toEqual([]);

    // The motion step had the component library and film mode's blank-frame check ran.
    expect(log).not.toContain('Motion component library is not available');
    expect(log).not.toContain('Blank-frame check unavailable');
    expect(log).not.toContain('Film-mode graphics skipped');

    // ------------------------------------------------------------ the planted defect
    // One AI picture's description is swapped for one that has nothing to do with its line, and
    // the review of it is dropped, as if the picture had come out wrong: the fix plan then asks
    // for a review, which finds it, and Fix & re-render redraws it.
    mark('review and fix');
    // An AI picture, which the review knows by its description.
    const plantedAt = p.storyboard!.scenes.findIndex(
      (s) => s.cine && !s.cine.graphic && s.asset?.candidate.provider === 'generated',
    );
    expect(plantedAt, JSON.stringify(p.storyboard)).toBeGreaterThanOrEqual(0);
    const planted = p.storyboard!.scenes[plantedAt]!;
    const wrong = 'A bowl of oranges on a kitchen table';
    librarySql(
      studio,
      `UPDATE productions SET data = json_remove(json_set(data, '$.storyboard.scenes[${plantedAt}].cine.shot', '${wrong}'), '$.qc.coherence') WHERE id = '${productionId}';`,
    );
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    await railStage('review').click();
    await page.getByTestId('review-panel').waitFor();
    await eventually(
      async () =>
        (await page.getByTestId('review-headline').getAttribute('data-kind')) !== 'checking',
      'the fix plan',
    );
    await studio.screenshot('road-review');
    await eventually(async () => page.getByTestId('fix-button').isEnabled(), 'the fix button');
    await page.getByTestId('fix-button').click();
    await page.getByTestId('fix-confirmation').waitFor();
    await studio.screenshot('road-fix-confirmation');
    await page.getByTestId('fix-confirm').click();
    await eventually(
      async () => (await productionJobs()).some((j) => j.kind === 'fix'),
      'the fix job',
    );
    await eventually(
      async () => (await production()).status !== 'running',
      'the fix to end',
      600_000,
    );
    const fixJob = (await productionJobs()).filter((j) => j.kind === 'fix').pop()!;
    const fixLog = await jobLog(fixJob.id);
    keep('road-fix-log.txt', fixLog);
    expect(fixJob.status, fixLog).toBe('completed');
    // The review named the planted picture, and the repair drew it anew from its line.
    expect(fixLog).toContain(wrong);
    p = await production();
    const repaired = p.storyboard!.scenes.find((s) => s.id === planted.id)!;
    expect(repaired.cine!.shot).not.toBe(wrong);
    expect(JSON.stringify(p.qc)).not.toContain(wrong);
    await railStage('review').click();
    await page.getByTestId('review-panel').waitFor();
    await studio.screenshot('road-review-after-fix');

    // ------------------------------------------------------------ render and export
    mark('render and export');
    await studio.open(`/export/${encodeURIComponent(productionId)}`);
    await page.getByTestId('export-detail').waitFor();
    await studio.screenshot('road-export');
    // The final render for the production's own format: every scene comes from the cache the
    // fix's render left, so only the assembly runs again.
    // At most three finals are kept, so the new one is told by its id, not by the count.
    const rendersBefore = new Set(p.renders.map((r) => r.id));
    const profileId = p.renders.filter((r) => r.kind === 'final').pop()!.profileId;
    const render = await studio.ipc<Job>('render_production', {
      id: productionId,
      kind: 'final',
      profileId,
    });
    await eventually(
      async () =>
        ['completed', 'failed'].includes(
          (await productionJobs()).find((j) => j.id === render.id)?.status ?? '',
        ),
      'the final render',
      600_000,
    );
    expect(
      (await productionJobs()).find((j) => j.id === render.id)!.status,
      await jobLog(render.id),
    ).toBe('completed');
    p = await production();
    const final = p.renders.filter((r) => r.kind === 'final').pop()!;
    expect(rendersBefore.has(final.id), JSON.stringify(p.renders)).toBe(false);
    await page.reload();
    await page.getByTestId('export-detail').waitFor();
    await studio.screenshot('road-export-rendered');
    const dest = path.join(studio.workDir, 'Container ship.mp4');
    const written = await studio.ipc<string>('export_render', {
      id: productionId,
      renderId: final.id,
      destPath: dest,
    });
    expect(written).toBe(dest);
    mark('end');

    // The file as the offline road measures it.
    const facts = ffprobe(dest);
    const duration = Number(facts.format.duration);
    expect(Math.abs(duration - final.durationSec)).toBeLessThan(0.5);
    const video = facts.streams.find((s) => s.codec_type === 'video')!;
    const audio = facts.streams.find((s) => s.codec_type === 'audio')!;
    expect(video).toBeDefined();
    expect(video.r_frame_rate).toBe(`${p.timeline!.fps ?? 30}/1`);
    expect(audio.codec_name).toBe('aac');
    expect(Math.abs(integratedLoudness(dest) - -14)).toBeLessThanOrEqual(1);

    // Every downloaded item reached the video with a licence its service declared, none of the
    // refused ones; those that their licence or their archive asks to name are in the credits,
    // and the credits file beside the export holds the production's credits, or is absent when
    // there are none.
    keep('road-production.json', JSON.stringify(p, null, 1));
    const archives = ['loc', 'nasa', 'archive', 'wikimedia', 'openverse'];
    const downloaded = p
      .storyboard!.scenes.map((s) => s.asset?.candidate)
      .filter((c): c is NonNullable<typeof c> => !!c && c.provider !== 'generated');
    expect(downloaded.length).toBeGreaterThan(0);
    const creditLines = (p.credits ?? []).join('\n');
    for (const c of downloaded) {
      expect(c.license, JSON.stringify(c)).toBeTruthy();
      expect(refused).not.toContain(c.license);
      if (c.attributionRequired || archives.includes(c.provider))
        expect(creditLines, JSON.stringify(c)).toContain(
          `${c.title} \u2013 ${c.author} (${c.license}`,
        );
    }
    const creditsFile = dest.replace(/\.mp4$/, '.credits.txt');
    expect(existsSync(creditsFile)).toBe((p.credits ?? []).length > 0);
    if (existsSync(creditsFile)) {
      const credits = readFileSync(creditsFile, 'utf8');
      for (const line of p.credits!) expect(credits).toContain(line);
    }

    // The production's cost is what the stand-in charged for it.
    const cost = await studio.ipc<{ credits?: number; usd?: number; totalCredits?: number }>(
      'get_production_cost',
      { id: productionId },
    );
    const charged = (await cloudJobs()).reduce((sum, j) => sum + (j.credits ?? 0), 0);
    const jobsCharged = [...(await productionJobs())].reverse();
    let counted = NaN;
    for (const j of jobsCharged) {
      const m = /total for the video (\d+)\)/.exec(await jobLog(j.id));
      if (m) {
        counted = Number(m[1]);
        break;
      }
    }
    expect(counted).toBe(charged);
    console.log(`cost: ${JSON.stringify(cost)}; the stand-in charged ${charged} credits`);

    // The run time of the road and each stage's share.
    const total = (marks.at(-1)!.at - marks[0]!.at) / 1000;
    const parts = marks
      .slice(0, -1)
      .map((m, i) => `${m.name} ${((marks[i + 1]!.at - m.at) / 1000).toFixed(1)} s`);
    const stageTimes = p.stages
      .filter((s) => s.startedAt && s.finishedAt)
      .map((s) => {
        const t = seconds(s.finishedAt) - seconds(s.startedAt);
        return `${s.stage} ${t.toFixed(1)} s`;
      });
    console.log(`cloud road: ${total.toFixed(1)} s in all – ${parts.join(', ')}`);
    console.log(`pipeline stages: ${stageTimes.join(', ')}`);
  }, 2_700_000);
});
