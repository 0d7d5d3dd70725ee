// The frame of the interface against the real core: sign-in through the cloud stand-in,
// routes, the sidebar's collapse rule, and the jobs panel fed by "job://update".
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { holdingProbe, librarySql, makeClip, startStudio, WAIT_MS, type Studio } from './harness';

let studio: Studio;
let page: Page;

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
});

/** Waits until `check` holds, polling; the time-out is generous so that load never fails a test. */
async function eventually(check: () => Promise<boolean>, what: string, ms = WAIT_MS): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A fresh address, so that every sign-in makes its own account at the stand-in. */
const freshEmail = () => `e2e-${randomUUID().slice(0, 8)}@example.com`;

/**
 * Makes sure the core holds a signed-in session before a case that needs one: when an earlier
 * case did not sign in (it failed, or runs alone), the core signs in here with an e-mailed code,
 * the same commands the wall's form sends, and the page is loaded again to see it.
 */
async function ensureSignedIn(): Promise<void> {
  const status = await studio.ipc<{ signedIn: boolean }>('cloud_status');
  if (!status.signedIn) {
    const email = freshEmail();
    await studio.ipc('cloud_auth_start', { email });
    const mail = await studio.cloud<{ code: string }>('GET', `/_standin/codes/${encodeURIComponent(email)}`);
    const verified = await studio.ipc<{ status: string }>('cloud_auth_verify', { code: mail.code });
    expect(verified.status).toBe('ok');
    await studio.open('/');
    await page.reload();
  }
  await page.locator('aside.sidebar').waitFor();
}

/** Opens the jobs panel unless it is open already (its state outlives a reload). */
async function openJobsPanel() {
  const button = page.getByTestId('jobs-button');
  await button.waitFor();
  if ((await button.getAttribute('aria-expanded')) !== 'true') await button.click();
  const panel = page.getByTestId('jobs-panel');
  await panel.waitFor();
  return panel;
}

const sidebarWidth = () =>
  page.locator('aside.sidebar').evaluate((el) => Math.round(el.getBoundingClientRect().width));

describe('the sign-in gate', () => {
  it('loads from the real core and, on a fresh data folder, settles on the sign-in wall', async () => {
    await studio.open('/');
    const wall = page.getByTestId('sign-in-wall');
    await wall.waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    expect(await page.getByTestId('offline-screen').count()).toBe(0);
    expect(await page.locator('aside.sidebar').count()).toBe(0);
    expect(await wall.getByRole('heading', { name: 'Sign in to ORVANTE' }).isVisible()).toBe(true);
    const status = await studio.ipc<{ signedIn: boolean; cloudUrl: string }>('cloud_status');
    expect(status).toMatchObject({ signedIn: false, cloudUrl: studio.cloudUrl });
    await studio.screenshot('sign-in-wall');
  });

  it('signs in with an e-mailed code from the stand-in and shows the studio', async () => {
    const wall = page.getByTestId('sign-in-wall');
    await wall.waitFor();
    const email = freshEmail();
    await page.getByLabel('Email').first().fill(email);
    await page.getByRole('button', { name: 'Send me a code' }).click();
    await page.getByLabel('6-digit code').waitFor();
    await studio.screenshot('sign-in-code');
    const mail = await studio.cloud<{ code: string }>('GET', `/_standin/codes/${encodeURIComponent(email)}`);
    await page.getByLabel('6-digit code').fill(mail.code);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();

    await page.locator('aside.sidebar').waitFor();
    expect(await wall.count()).toBe(0);
    await page.getByRole('button', { name: 'Account menu' }).waitFor();
    // The session is the core's, kept in the keyring: a reload stays signed in.
    expect((await studio.ipc<{ signedIn: boolean }>('cloud_status')).signedIn).toBe(true);
    await page.reload();
    await page.locator('aside.sidebar').waitFor();
    await studio.screenshot('home');

    // The profile menu names the account and closes on Escape.
    await page.getByRole('button', { name: 'Account menu' }).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    expect(await menu.getByText(email).first().isVisible()).toBe(true);
    expect(await menu.getByRole('menuitem', { name: 'Sign out' }).isVisible()).toBe(true);
    await studio.screenshot('profile-menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });
});

describe('routes and navigation', () => {
  beforeAll(ensureSignedIn);

  it('collapses the sidebar on a production workspace even when expanded elsewhere', async () => {
    await studio.open('/');
    await page.locator('aside.sidebar[data-collapsed="false"]').waitFor();
    await eventually(async () => (await sidebarWidth()) === 224, 'the expanded width');
    await studio.open('/creator/abc');
    await page.locator('aside.sidebar[data-collapsed="true"]').waitFor();
    // The width animates; it settles at the collapsed size.
    await eventually(async () => (await sidebarWidth()) === 60, 'the collapsed width');
    await studio.screenshot('workspace-collapsed');
    await studio.open('/creator/new');
    await page.locator('aside.sidebar[data-collapsed="false"]').waitFor();
    expect(await page.locator('[data-nav="new"]').getAttribute('aria-current')).toBe('page');
    expect(await page.locator('[data-nav="creator"]').getAttribute('aria-current')).toBeNull();
  });

  it('shows the coming-soon page of /library with its three planned points', async () => {
    await studio.open('/library');
    const card = page.getByTestId('coming-soon');
    await card.waitFor();
    expect(await card.getByRole('heading', { name: 'Library' }).isVisible()).toBe(true);
    expect(await card.getByText('Coming soon').isVisible()).toBe(true);
    expect(await card.locator('li').count()).toBe(3);
    expect(await card.getByText("This section doesn't do anything yet – it's coming in a future release.").isVisible()).toBe(true);
    await studio.screenshot('coming-soon-library');
  });

  it('shows "Page not found" for an unknown route, with the way back', async () => {
    await studio.open('/nothing');
    const notFound = page.getByTestId('not-found');
    await notFound.waitFor();
    expect(await notFound.getByText('Page not found').isVisible()).toBe(true);
    await studio.screenshot('not-found');
    await notFound.getByRole('link', { name: 'Back to Studio' }).click();
    await eventually(async () => page.url().endsWith('#/'), 'the way back home');
    await page.locator('[data-nav="studio"][aria-current="page"]').waitFor();
  });
});

describe('the jobs panel', () => {
  beforeAll(ensureSignedIn);

  const now = () => new Date().toISOString();

  /** Leaves a job row behind in the library, as an earlier run of the core would. */
  function seedJob(id: string, status: string, kind: string, title: string, at: string): void {
    librarySql(
      studio,
      `INSERT INTO jobs (id, kind, title, status, progress, created_at, finished_at) VALUES ` +
        `('${id}', '${kind}', '${title}', '${status}', NULL, '${at}', ` +
        `${status === 'failed' ? `'${at}'` : 'NULL'});`,
    );
  }

  it('shows an import job the core creates through job://update and cancels it there', async () => {
    const project = await studio.ipc<{ id: string }>('create_project', { name: 'End-to-end import' });
    const clip = makeClip(studio, 'e2e-clip.mp4');
    const probe = holdingProbe(studio);
    await studio.ipc('update_settings', { patch: { ffprobePath: probe.path } });
    try {
      // The panel is open before the job exists, and the page is not loaded again: the row can
      // only come from the core's "job://update" events.
      await studio.open('/');
      const panel = await openJobsPanel();
      const imported = await studio.ipc<{ id: string }[]>('import_media', { projectId: project.id, paths: [clip] });
      expect(imported).toHaveLength(1);
      const jobs = await studio.ipc<{ id: string; kind: string; mediaId?: string | null }[]>('list_jobs');
      const job = jobs.find((j) => j.kind === 'import_media');
      expect(job).toBeDefined();

      const row = panel.locator(`[data-job-id="${job!.id}"]`);
      await panel.locator(`[data-job-id="${job!.id}"][data-status="running"]`).waitFor();
      expect(await row.locator('.job-row__title').textContent()).toBe('Import: e2e-clip.mp4');
      expect(await page.getByTestId('jobs-button').textContent()).toContain('1 running');
      await studio.screenshot('jobs-panel-running');

      // The core has the cancel request before the probe may answer; the worker then stops at
      // its next step instead of finishing the import.
      const cancelled = page.waitForResponse((r) => new URL(r.url()).pathname === '/ipc/cancel_job');
      await row.getByRole('button', { name: 'Cancel job' }).click();
      expect((await cancelled).ok()).toBe(true);
      probe.release();
      await panel.locator(`[data-job-id="${job!.id}"][data-status="cancelled"]`).waitFor();
      expect(await row.locator('.badge').textContent()).toBe('Cancelled');
      expect(await row.getByRole('button', { name: 'Retry' }).isVisible()).toBe(true);
      const stored = librarySql(studio, `SELECT status FROM jobs WHERE id = '${job!.id}';`).trim();
      expect(stored).toBe('cancelled');
    } finally {
      probe.release();
      await studio.ipc('update_settings', { patch: { ffprobePath: null } });
    }
  });

  it('lists a queued job left from an earlier run and cancels it from the panel', async () => {
    seedJob('e2e-queued', 'queued', 'render', 'Render: Moon landing', now());
    // A fresh load lists the row the core has now.
    await studio.open('/');
    await page.reload();
    const panel = await openJobsPanel();
    const row = panel.locator('[data-job-id="e2e-queued"]');
    await row.waitFor();
    expect(await row.locator('.badge').textContent()).toBe('Queued');
    await studio.screenshot('jobs-panel');
    await row.getByRole('button', { name: 'Cancel job' }).click();
    await panel.locator('[data-job-id="e2e-queued"][data-status="cancelled"]').waitFor();
    expect(await row.locator('.badge').textContent()).toBe('Cancelled');
    const stored = librarySql(studio, "SELECT status FROM jobs WHERE id = 'e2e-queued';").trim();
    expect(stored).toBe('cancelled');
  });

  it('a job that fails after the panel was last seen shows the red dot', async () => {
    // A failure from before the panel was opened adds no dot.
    seedJob('e2e-old-failure', 'failed', 'render', 'Render: old', '2000-01-01T00:00:00.000Z');
    await studio.open('/');
    await page.reload();
    const button = page.getByTestId('jobs-button');
    await openJobsPanel();
    // The page knows the old failure: its row is listed.
    await page.locator('[data-job-id="e2e-old-failure"][data-status="failed"]').waitFor();
    await page.getByRole('button', { name: 'Close jobs' }).click();
    await page.getByTestId('jobs-panel').waitFor({ state: 'detached' });
    expect(await page.getByTestId('jobs-failed-dot').count()).toBe(0);
    expect(await button.getAttribute('title')).toBe('Background jobs');

    // A job the core runs again and that fails now: the worker knows no handler for its kind.
    seedJob('e2e-retried', 'failed', 'e2e_unknown_kind', 'Render: retried', '2000-01-01T00:00:00.000Z');
    const retried = await studio.ipc<{ status: string }>('retry_job', { id: 'e2e-retried' });
    expect(retried.status).toBe('queued');
    await page.getByTestId('jobs-failed-dot').waitFor();
    expect(await button.getAttribute('title')).toBe('Background jobs – 1 new job failed');
    await studio.screenshot('jobs-failed-dot');

    await button.click();
    const row = page.locator('[data-job-id="e2e-retried"]');
    await row.waitFor();
    expect(await row.locator('.job-row__detail').textContent()).toContain('Unknown job type: e2e_unknown_kind');
    expect(await page.getByTestId('jobs-failed-dot').count()).toBe(0);
    await studio.screenshot('jobs-panel-failed');
  });
});
