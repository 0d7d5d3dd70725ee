// Starts the real studio core (`quillbay --serve`) on a fresh data folder beside the local
// stand-in of the cloud service, and a headless Chromium on the page it serves.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
/** The build folder that holds the programs; scripts/test sets it for sanitizer builds too. */
export const buildDir = process.env.QB_BUILD_DIR ?? path.join(repo, 'build');
/** Where screenshots of the main screens are kept. */
export const artifactDir = path.join(buildDir, 'e2e-screenshots');
const CHROMIUM = process.env.QB_CHROMIUM ?? '/usr/bin/chromium';
// A slow, busy machine can take long to start a program or to draw a screen; these limits are
// there to end a run that hangs, never to measure speed.
const START_TIMEOUT_MS = 60_000;
/** The long side of every frame the studios of these files render. */
export const DRAFT_RENDER_SIDE = 640;
/** How long a wait for something on the page may take. */
export const WAIT_MS = 30_000;

/** A child process whose first line matching `pattern` has been read from its output. */
interface Started {
  child: ChildProcess;
  match: RegExpExecArray;
  output: () => string;
}

function startProcess(
  command: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  pattern: RegExp,
): Promise<Started> {
  return new Promise((resolve, reject) => {
    // A process group of its own, so that stopping it also stops what it started (the keyring).
    const child = spawn(command, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let done = false;
    const finish = (error: Error | null, match?: RegExpExecArray) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (error) {
        stopProcess(child);
        reject(error);
      } else resolve({ child, match: match!, output: () => out });
    };
    const timer = setTimeout(
      () => finish(new Error(`${command} did not start within ${START_TIMEOUT_MS} ms:\n${out}`)),
      START_TIMEOUT_MS,
    );
    const onData = (chunk: Buffer) => {
      out += chunk.toString();
      const match = pattern.exec(out);
      if (match) finish(null, match);
    };
    child.stdout!.on('data', onData);
    child.stderr!.on('data', (chunk: Buffer) => (out += chunk.toString()));
    child.on('error', (err) => finish(err));
    child.on('exit', (code, signal) =>
      finish(new Error(`${command} ended (${code ?? signal}) before it was ready:\n${out}`)),
    );
  });
}

function stopProcess(child: ChildProcess): void {
  if (child.pid === undefined || child.exitCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    // Already gone.
  }
}

function waitForExit(child: ChildProcess, ms: number): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      try {
        if (child.pid !== undefined) process.kill(-child.pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
      resolve();
    }, ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

function hasProgram(name: string): boolean {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
}

/** One running studio: the core, the cloud stand-in and a browser page on the core. */
export interface Studio {
  /** The page address the core printed, with its token. */
  pageUrl: string;
  /** The core's origin, e.g. http://127.0.0.1:40123. */
  origin: string;
  cloudUrl: string;
  /** The application data folder ($XDG_DATA_HOME/app.orvante). */
  dataDir: string;
  /** A folder of the test's own (media to import, helper programs), gone after the run. */
  workDir: string;
  page: Page;
  context: BrowserContext;
  /** Opens a route of the page ("/creator/abc"). */
  open: (route: string) => Promise<void>;
  /** Calls a command of the core the way the page does, with the page's cookie. */
  ipc: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  /** Calls the stand-in (its control paths included). */
  cloud: <T = unknown>(method: string, pathname: string, body?: unknown) => Promise<T>;
  /** Keeps a screenshot of the page under build/e2e-screenshots/. */
  screenshot: (name: string) => Promise<string>;
  /** Everything the core wrote to its output so far. */
  coreOutput: () => string;
  /** Everything the stand-in wrote to its output so far. */
  cloudOutput: () => string;
  stop: () => Promise<void>;
}

/** How a file wants its studio started; the defaults are the product as a user runs it. */
export interface StudioOptions {
  /** The core program in the build folder ("quillbay-e2e" has the HTTP test seam). */
  program?: string;
  /** More arguments for the stand-in. */
  cloudArgs?: string[];
  /** More environment for the core only, given the stand-in's address. */
  coreEnv?: (cloudUrl: string) => Record<string, string>;
}

/** Starts the stand-in, the core on a fresh data folder and Chromium on the core's page. */
export async function startStudio(options: StudioOptions = {}): Promise<Studio> {
  const core = path.join(buildDir, options.program ?? 'quillbay');
  const standin = path.join(buildDir, 'quillbay-cloud-standin');
  for (const program of [core, standin, CHROMIUM]) {
    if (!existsSync(program)) throw new Error(`${program} is missing; run scripts/build first`);
  }
  const root = mkdtempSync(path.join(tmpdir(), 'qb-e2e-'));
  const dirs = {
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    cache: path.join(root, 'cache'),
    runtime: path.join(root, 'runtime'),
    browser: path.join(root, 'browser'),
    work: path.join(root, 'work'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
  };

  const processes: ChildProcess[] = [];
  let context: BrowserContext | null = null;
  const stop = async () => {
    await context?.close().catch(() => {});
    for (const child of processes.reverse()) {
      stopProcess(child);
      await waitForExit(child, 5_000);
    }
    rmSync(root, { recursive: true, force: true });
  };

  try {
    const cloud = await startProcess(
      standin,
      ['--port', '0', ...(options.cloudArgs ?? [])],
      env,
      /listening (http:\/\/127\.0\.0\.1:\d+)/,
    );
    processes.push(cloud.child);
    const cloudUrl = cloud.match[1]!;

    // The session goes to the desktop keyring: a private bus with a freshly unlocked keyring of
    // its own (a random password, gone with the temporary home), so nothing of the machine's
    // keyring is touched and nothing is kept in the clear.
    for (const program of ['dbus-run-session', 'gnome-keyring-daemon']) {
      if (!hasProgram(program))
        throw new Error(`${program} is missing; run scripts/install-deps first`);
    }
    const coreEnv = {
      ...env,
      // Every render is a draft of at most 640 pixels on its long side with the preview's
      // encoder settings, as in the core's own suites; no file here is about the full size.
      QUILLBAY_DRAFT_RENDER_SIDE: String(DRAFT_RENDER_SIDE),
      ...options.coreEnv?.(cloudUrl),
      QUILLBAY_CLOUD_URL: cloudUrl,
      QB_KEYRING_PASSWORD: randomBytes(16).toString('hex'),
    };
    const launcher = path.join(root, 'start-core.sh');
    writeFileSync(
      launcher,
      [
        '#!/bin/sh',
        'printf %s "$QB_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97',
        'unset QB_KEYRING_PASSWORD',
        'exec "$@"',
        '',
      ].join('\n'),
      { mode: 0o700 },
    );
    const command = 'dbus-run-session';
    const args = ['--', launcher, core, '--serve', '--port', '0'];
    const served = await startProcess(
      command,
      args,
      coreEnv,
      /serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+)/,
    );
    processes.push(served.child);
    const pageUrl = served.match[1]!;
    const origin = new URL(pageUrl).origin;

    context = await chromium.launchPersistentContext(dirs.browser, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1440, height: 900 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
    // An animation that repeats forever (a spinner, a pulsing dot, an indeterminate progress bar
    // whose stripe moves by its position) plays once and stops. Looping, it has the headless
    // browser lay out and paint a frame sixty times a second for as long as a run shows it, which
    // on a two-core machine took CPU from the studio under test for minutes; no file judges a
    // loop's motion, and a screenshot stills animations anyway.
    await context.addInitScript(() => {
      const still = () => {
        const style = document.createElement('style');
        style.dataset.e2e = 'loops-once';
        style.textContent = '*, *::before, *::after { animation-iteration-count: 1 !important; }';
        document.documentElement.append(style);
      };
      if (document.documentElement) still();
      else document.addEventListener('DOMContentLoaded', still, { once: true });
    });
    context.setDefaultTimeout(WAIT_MS);
    context.setDefaultNavigationTimeout(2 * WAIT_MS);
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (err) => console.error('page error:', err.message));
    // The first load carries the token and sets the cookie; later loads go by the fragment.
    await page.goto(pageUrl);
    const ctx = context;

    const studio: Studio = {
      pageUrl,
      origin,
      cloudUrl,
      dataDir: path.join(dirs.data, 'app.orvante'),
      workDir: dirs.work,
      page,
      context: ctx,
      open: async (route) => {
        await page.goto(`${origin}/#${route}`);
      },
      ipc: async (name, args = {}) => {
        const answer = await ctx.request.post(`${origin}/ipc/${encodeURIComponent(name)}`, {
          data: args,
          headers: { Origin: origin },
        });
        const body = await answer.text();
        if (!answer.ok()) throw new Error(`${name}: ${answer.status()} ${body}`);
        return (body === '' ? null : JSON.parse(body)) as never;
      },
      cloud: async (method, pathname, body) => {
        const answer = await ctx.request.fetch(`${cloudUrl}${pathname}`, {
          method,
          ...(body === undefined ? {} : { data: body }),
        });
        const textBody = await answer.text();
        if (!answer.ok()) throw new Error(`${method} ${pathname}: ${answer.status()} ${textBody}`);
        try {
          return JSON.parse(textBody) as never;
        } catch {
          return textBody as never;
        }
      },
      screenshot: async (name) => {
        mkdirSync(artifactDir, { recursive: true });
        const file = path.join(artifactDir, `${name}.png`);
        // Animations and transitions run to their end first, so a picture never catches a fade.
        await page.screenshot({ path: file, animations: 'disabled' });
        return file;
      },
      coreOutput: served.output,
      cloudOutput: cloud.output,
      stop,
    };
    return studio;
  } catch (err) {
    await stop();
    throw err;
  }
}

/** Runs SQL on the core's library database (the test's way to leave records behind). */
export function librarySql(studio: Studio, sql: string): string {
  const db = path.join(studio.dataDir, 'library.db');
  const run = spawnSync('sqlite3', ['-cmd', '.timeout 5000', db, sql], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`);
  return run.stdout;
}

/** The absolute path of a program on PATH. */
export function programPath(name: string): string {
  const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
  const where = found.stdout.trim();
  if (found.status !== 0 || !where) throw new Error(`${name} is not on PATH`);
  return where;
}

/** Makes a one-second test clip with the real ffmpeg and gives its path. */
export function makeClip(studio: Studio, name: string): string {
  const file = path.join(studio.workDir, name);
  const run = spawnSync(
    programPath('ffmpeg'),
    [
      '-v',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'testsrc=size=160x90:rate=10',
      '-t',
      '1',
      '-pix_fmt',
      'yuv420p',
      file,
    ],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return file;
}

/** An ffprobe that holds every probe until the test lets it go on. */
export interface HeldProbe {
  /** The program to configure as the ffprobe path. */
  path: string;
  /** Lets every held and later probe run the real ffprobe. */
  release: () => void;
}

/**
 * Writes an ffprobe that waits before it probes, so that a job that probes stays running for
 * as long as the test needs it to. Version checks answer at once.
 */
export function holdingProbe(studio: Studio): HeldProbe {
  const dir = path.join(studio.workDir, 'held-probe');
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'ffprobe');
  const gate = path.join(dir, 'released');
  // A probe held again in the same studio holds again: the gate of the last one is gone.
  rmSync(gate, { force: true });
  const real = programPath('ffprobe');
  writeFileSync(
    file,
    [
      '#!/bin/sh',
      `case " $* " in *" -version "*) exec '${real}' "$@" ;; esac`,
      `while [ ! -e '${gate}' ]; do sleep 0.05; done`,
      `exec '${real}' "$@"`,
      '',
    ].join('\n'),
    { mode: 0o755 },
  );
  return { path: file, release: () => writeFileSync(gate, '') };
}

/**
 * Has the stand-in answer the next `count` cloud jobs in their submission reply instead of after
 * a queued and a running poll, each five seconds apart in the core: a file that runs the whole
 * pipeline waits for its outcome, not for the polling. The answers are the stand-in's own.
 */
export async function answerJobsAtOnce(studio: Studio, count = 1000): Promise<void> {
  await studio.cloud('POST', '/_standin/jobs/script', {
    outcomes: Array.from({ length: count }, () => 'immediate'),
  });
}

/** Lets the next cloud jobs poll as a real service's do again. */
export async function pollJobsAgain(studio: Studio): Promise<void> {
  await studio.cloud('DELETE', '/_standin/jobs/script');
}

/** Waits until `check` holds; the limit only ends a hang. */
export async function eventually(
  check: () => Promise<boolean>,
  what: string,
  ms = 150_000,
): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await check().catch(() => false)) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * What the core's jobs were doing: each job with its status and the last lines of its log, and
 * the end of the core's own output, so that a wait that ran out on a busy machine says where.
 */
export async function jobsReport(studio: Studio): Promise<string> {
  const parts: string[] = [];
  try {
    const jobs = await studio.ipc<{ id: string; kind: string; status: string }[]>('list_jobs');
    for (const job of jobs) {
      const lines = await studio
        .ipc<{ text: string }[]>('get_job_logs', { id: job.id })
        .catch(() => [] as { text: string }[]);
      parts.push(
        `job ${job.kind} ${job.id}: ${job.status}`,
        ...lines.slice(-15).map((l) => `  ${l.text}`),
      );
    }
  } catch (err) {
    parts.push(`no job list: ${String(err)}`);
  }
  parts.push('core output (end):', studio.coreOutput().slice(-4000));
  return parts.join('\n');
}

/** Runs `wait`; when it fails, its error carries the jobs' report. */
export async function withJobsReport<T>(studio: Studio, wait: () => Promise<T>): Promise<T> {
  try {
    return await wait();
  } catch (err) {
    const report = await jobsReport(studio);
    throw new Error(`${err instanceof Error ? err.message : String(err)}\n${report}`, {
      cause: err,
    });
  }
}

/** Signs the page in with the stand-in's e-mail code. */
export async function signIn(studio: Studio, email: string): Promise<void> {
  const { page } = studio;
  await page.getByTestId('sign-in-wall').waitFor();
  await page.getByLabel('Email').first().fill(email);
  await page.getByRole('button', { name: 'Send me a code' }).click();
  await page.getByLabel('6-digit code').waitFor();
  const mail = await studio.cloud<{ code: string }>(
    'GET',
    `/_standin/codes/${encodeURIComponent(email)}?kind=signin`,
  );
  await page.getByLabel('6-digit code').fill(mail.code);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByTestId('home').waitFor();
}

/** A stereo tone of `seconds` at `hz` (44.1 kHz), made with ffmpeg. */
export function makeTone(file: string, hz: number, seconds: number): void {
  mkdirSync(path.dirname(file), { recursive: true });
  const tone = `sine=frequency=${hz}:duration=${seconds}`;
  const run = spawnSync(
    programPath('ffmpeg'),
    [
      '-hide_banner',
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      tone,
      '-ac',
      '2',
      '-ar',
      '44100',
      file,
    ],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
}

/** The caption style the editor's test timelines store: the "clean" preset in DejaVu Sans. */
export const plainCaptionStyle: Record<string, unknown> = {
  preset: 'clean',
  font: 'DejaVu Sans',
  size: 64,
  weightBold: true,
  uppercase: false,
  color: '#FFFFFF',
  highlightColor: '#FFD23F',
  outlineColor: '#000000',
  outline: 4,
  shadow: 0,
  backgroundBox: false,
  positionY: 0.8,
  maxCharsPerLine: 28,
  maxLines: 2,
  animation: 'karaoke',
};

/** A core estimate as the AI Cut and Clipper pages get it. */
export interface EstimatedPrice {
  usdMin: number;
  usdMax: number;
  usdExpected: number | null;
}

/**
 * The price line of an estimate as the page shows it: the figure to expect first and the range
 * after it, "Estimated price≈ $0.17 ($0.028–0.28)", each with a third decimal under 10 cents.
 */
export function priceLine(price: EstimatedPrice): RegExp {
  const dollars = (usd: number) => usd.toFixed(usd < 0.1 ? 3 : 2).replace('.', '\\.');
  const range = `\\$${dollars(price.usdMin)}(–${dollars(price.usdMax)})?`;
  if (price.usdExpected === null) return new RegExp(`^Estimated price${range}$`);
  return new RegExp(`^Estimated price≈ \\$${dollars(price.usdExpected)}( \\(${range}\\))?$`);
}

/**
 * The low and high ends of a price as the page writes it ("≈ $0.42–0.97", "$0.05", or the
 * expected figure first: "≈ $0.62 ($0.42–0.97)").
 */
export function shownUsd(text: string): { low: number; high: number } {
  const amounts = [...text.matchAll(/\d+(?:\.\d+)?/g)].map((m) => Number(m[0]));
  if (amounts.length === 0) throw new Error(`no price in "${text}"`);
  const range = amounts.length === 3 && /\(/.test(text) ? amounts.slice(1) : amounts;
  return { low: range[0]!, high: range.at(-1)! };
}

/** What the stand-in charged for the jobs of one production, in dollars at its credit value. */
export async function chargedUsd(studio: Studio, productionId: string): Promise<number> {
  const { jobs } = await studio.cloud<{
    jobs: { credits?: number; productionId: string | null }[];
  }>('GET', '/_standin/jobs');
  const credits = jobs
    .filter((j) => j.productionId === productionId)
    .reduce((sum, j) => sum + (j.credits ?? 0), 0);
  const { creditUsd } = await studio.cloud<{ creditUsd: number }>('GET', '/v1/pricing/public');
  return credits * creditUsd;
}

/**
 * Checks that a charge lies within a price the page showed, whose ends it wrote to the cent
 * (or the tenth of a cent).
 */
export function expectWithinShown(
  charged: number,
  shown: { low: number; high: number },
  what: string,
): void {
  const slack = 0.005;
  if (!(charged > 0 && charged >= shown.low - slack && charged <= shown.high + slack))
    throw new Error(`${what}: charged $${charged.toFixed(3)}, shown $${shown.low}–${shown.high}`);
}
