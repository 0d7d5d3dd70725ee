// Home, the project screen, settings and the account pages against the real core and the
// cloud stand-in: projects, an imported clip becoming ready through "media://update", frame
// steps on the player, a saved setting after a reload, the e-mail code sign-in, paging of the
// history and the guarded account deletion.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startStudio, type Studio } from './harness';

let studio: Studio;
let page: Page;
let mediaDir: string;
const email = `screens-${randomUUID().slice(0, 8)}@example.com`;
const consoleLines: string[] = [];
/** Every code the stand-in mailed during the run; none may appear in a log or console line. */
const secrets: string[] = [];

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  page.on('console', (msg) => consoleLines.push(msg.text()));
  mediaDir = mkdtempSync(path.join(tmpdir(), 'qb-e2e-media-'));
});
afterAll(async () => {
  await studio?.stop();
  if (mediaDir) rmSync(mediaDir, { recursive: true, force: true });
});

/** Waits until `check` holds, polling; generous, so that a loaded machine does not fail it. */
async function eventually(check: () => Promise<boolean>, what: string, ms = 30_000): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await check().catch(() => false)) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

/** A two-second 320×180 clip at 25 frames per second with a tone, made by ffmpeg. */
function makeClip(name: string): string {
  const file = path.join(mediaDir, name);
  const run = spawnSync(
    'ffmpeg',
    ['-hide_banner', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=2',
      '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
      '-c:v', 'libvpx', '-b:v', '300k', '-c:a', 'libvorbis', '-shortest', file],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return file;
}

/** Drops files on the page the way a browser delivers a drag from the file manager. */
async function dropFiles(paths: string[]): Promise<void> {
  const uriList = paths.map((p) => `file://${p.split('/').map(encodeURIComponent).join('/')}`).join('\r\n');
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', list);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      window.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, uriList);
}

async function latestCode(kind: string): Promise<string> {
  const mail = await studio.cloud<{ code: string }>('GET', `/_standin/codes/${encodeURIComponent(email)}?kind=${kind}`);
  secrets.push(mail.code);
  return mail.code;
}

const timecode = () => page.getByTestId('player-time').innerText();

describe('signing in', () => {
  it('signs in with the e-mail code read from the stand-in and lands on Home', async () => {
    await page.getByTestId('sign-in-wall').waitFor({ timeout: 30_000 });
    await page.getByLabel('Email').first().fill(email);
    await page.getByRole('button', { name: 'Send me a code' }).click();
    await page.getByLabel('6-digit code').waitFor();
    await page.getByLabel('6-digit code').fill(await latestCode('signin'));
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByTestId('home').waitFor();
    expect(await page.locator('.home-hero__title').innerText()).toMatch(/^Good (morning|afternoon|evening)$/);
    await page.getByText('No projects yet').waitFor();
    await studio.screenshot('screens-home-empty');
  });
});

describe('projects on Home', () => {
  it('creates, renames and deletes a project', async () => {
    await studio.open('/');
    await page.getByRole('button', { name: 'New project' }).click();
    const name = page.getByPlaceholder('Project name, e.g. Interview – November');
    const create = page.getByRole('button', { name: 'Create', exact: true });
    // A name the list would show blank is refused at the field, with the reason beside it.
    for (const blank of ['', '   ', '\u200b\u200b']) {
      await name.fill(blank);
      expect(await create.isDisabled()).toBe(true);
      expect(await page.getByTestId('project-name-note').innerText()).toBe('Project name must not be empty.');
    }
    expect(await page.getByText("Couldn't load projects").count()).toBe(0);
    await name.fill('Studio tour');
    expect(await page.getByTestId('project-name-note').count()).toBe(0);
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByTestId('project-screen').waitFor();
    expect(await page.locator('.project-head__name').innerText()).toBe('Studio tour');
    const id = new URL(page.url()).hash.split('/').pop()!;

    await studio.open('/');
    const row = page.locator(`[data-project-id="${id}"]`);
    await row.waitFor();
    await row.hover();
    await row.getByRole('button', { name: 'Rename project' }).click();
    const field = row.getByLabel('Project name');
    await field.fill('Studio tour – final');
    await field.press('Enter');
    await row.getByRole('link', { name: 'Studio tour – final' }).waitFor();
    const listed = await studio.ipc<{ id: string; name: string }[]>('list_projects');
    expect(listed.find((p) => p.id === id)?.name).toBe('Studio tour – final');
    await studio.screenshot('screens-home-projects');

    await row.hover();
    await row.getByRole('button', { name: 'Delete project' }).click();
    const dialog = page.getByRole('dialog');
    expect(await dialog.innerText()).toContain('Delete project? Videos on disk are kept.');
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await row.waitFor({ state: 'detached' });
    const after = await studio.ipc<{ id: string }[]>('list_projects');
    expect(after.some((p) => p.id === id)).toBe(false);
  });
});

describe('the project screen', () => {
  let projectId = '';

  it('imports a dropped clip, skips the text file, and shows it ready with its thumbnail', async () => {
    const clip = makeClip('Harbour walk.webm');
    const project = await studio.ipc<{ id: string }>('create_project', { name: 'Harbour' });
    projectId = project.id;
    await studio.open(`/project/${projectId}`);
    await page.getByText('No clips in this project yet').waitFor();
    await dropFiles([clip, path.join(mediaDir, 'notes.txt')]);
    await page.getByText('Skipped 1 file with an unsupported format: notes.txt').waitFor();
    const card = page.locator('.media-card').first();
    await card.waitFor();
    // The probe and the thumbnail run as a job; the card follows them through "media://update".
    await eventually(async () => (await card.getAttribute('data-status')) === 'ready', 'the clip to become ready', 60_000);
    const thumb = card.locator('img.media-thumb__img');
    await eventually(
      async () => (await thumb.count()) === 1 && (await thumb.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)),
      'the thumbnail to load',
    );
    expect(await card.innerText()).toContain('Harbour walk.webm');
    expect(await card.innerText()).toContain('0:02');
    const inspector = page.getByTestId('inspector');
    expect(await inspector.innerText()).toContain('320×180');
    expect(await inspector.innerText()).toContain('25 fps');
    const items = await studio.ipc<{ status: string; thumbnailPath: string | null }[]>('list_media', { projectId });
    expect(items).toHaveLength(1);
    expect(items[0]!.status).toBe('ready');
    expect(items[0]!.thumbnailPath).toBeTruthy();
  });

  it('steps frames and seconds with the keys and shuttles with L and K', async () => {
    const video = page.locator('video.player__video');
    await eventually(async () => (await video.evaluate((v: HTMLVideoElement) => v.readyState)) >= 2, 'the player to load');
    expect(await timecode()).toBe('00:00:00:00 / 00:00:02:00');
    await page.locator('.viewer__head').click();
    await page.keyboard.press('ArrowRight');
    await eventually(async () => (await timecode()).startsWith('00:00:00:01'), 'one frame forward');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await eventually(async () => (await timecode()).startsWith('00:00:00:03'), 'three frames forward');
    await page.keyboard.press('ArrowLeft');
    await eventually(async () => (await timecode()).startsWith('00:00:00:02'), 'one frame back');
    const frame = await video.evaluate((v: HTMLVideoElement) => Math.floor(v.currentTime * 25 + 0.0001));
    expect(frame).toBe(2);
    await page.keyboard.press('Shift+ArrowRight');
    await eventually(async () => (await timecode()).startsWith('00:00:01:02'), 'one second forward');
    await studio.screenshot('screens-project');
    await page.keyboard.press('Home');
    await eventually(async () => (await timecode()).startsWith('00:00:00:00'), 'the start');

    await page.keyboard.press('l');
    await page.keyboard.press('l');
    await page.locator('.player__badge', { hasText: '▶ 2×' }).waitFor();
    await page.keyboard.press('k');
    await eventually(async () => video.evaluate((v: HTMLVideoElement) => v.paused), 'the stop');
    expect(await page.locator('.player__badge').count()).toBe(0);
  });

  it('switches the bin to the list and keeps the choice', async () => {
    await page.getByRole('radio', { name: 'List' }).click();
    await page.locator('table.media-table').waitFor();
    await page.reload();
    await page.locator('table.media-table').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('qb.binView'))).toBe('list');
    await page.getByRole('radio', { name: 'Grid' }).click();
  });
});

describe('settings', () => {
  it('saves the accent colour and still has it after a reload', async () => {
    await studio.open('/settings?s=appearance');
    await page.locator('.settings-content[data-section="appearance"]').waitFor();
    expect(page.url()).not.toContain('?s=');
    await page.getByRole('radio', { name: 'Blue' }).click();
    await page.locator('.save-status--ok').waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.accent)).toBe('blue');
    await page.reload();
    // The query was not stored: after the reload the screen opens the default section.
    await page.locator('.settings-content[data-section="system"]').waitFor();
    await page.locator('button[data-section="appearance"]').click();
    await page.locator('.settings-content[data-section="appearance"]').waitFor();
    expect(await page.getByRole('radio', { name: 'Blue' }).getAttribute('aria-checked')).toBe('true');
    expect(await page.evaluate(() => document.documentElement.dataset.accent)).toBe('blue');
    const settings = await studio.ipc<{ accent: string }>('get_settings');
    expect(settings.accent).toBe('blue');
    await studio.screenshot('screens-settings-appearance');
  });

  it('shows the system report and verifies a tool path', async () => {
    await studio.open('/settings?s=system');
    await page.locator('.settings-content[data-section="system"]').waitFor();
    await page.locator('[data-tool="FFmpeg"]').waitFor({ timeout: 30_000 });
    expect(await page.locator('[data-tool="FFmpeg"]').innerText()).toContain('Found');
    await studio.screenshot('screens-settings-system');

    await page.locator('button[data-section="tools"]').click();
    const row = page.locator('[data-setting="ffmpegPath"]');
    await row.getByRole('textbox').fill('  /usr/bin/ffmpeg  ');
    await row.getByRole('button', { name: 'Verify' }).click();
    await row.getByText(/^Works/).waitFor({ timeout: 30_000 });
    await row.getByRole('button', { name: 'Save' }).click();
    await row.locator('.save-status--ok').waitFor();
    expect((await studio.ipc<{ ffmpegPath: string }>('get_settings')).ffmpegPath).toBe('/usr/bin/ffmpeg');
    await studio.screenshot('screens-settings-tools');
    await row.getByRole('button', { name: 'Auto' }).click();
    await row.getByText('Detected automatically').waitFor();
    expect((await studio.ipc<{ ffmpegPath: string | null }>('get_settings')).ffmpegPath).toBeNull();
  });
});

describe('the account', () => {
  it('pages through a history longer than one page', async () => {
    // Every balance change the stand-in is told of is one ledger row: 60 of them and the
    // welcome credit make 61, more than the 50 of one page.
    for (let i = 0; i < 60; i += 1) {
      await studio.cloud('POST', '/_standin/account', { email, available: 2000 + (i % 2 === 0 ? i : -i) });
    }
    await studio.open('/account/history');
    const rows = page.getByTestId('ledger-row');
    await eventually(async () => (await rows.count()) === 50, 'the first page');
    expect(await rows.first().innerText()).toContain('Adjustment');
    await studio.screenshot('screens-history');
    await page.getByRole('button', { name: 'Load more' }).click();
    await eventually(async () => (await rows.count()) === 61, 'the second page');
    expect(await page.getByRole('button', { name: 'Load more' }).count()).toBe(0);
    expect(await rows.last().innerText()).toContain('Promo');
  });

  it('shows the verification and reset pages to a signed-in user', async () => {
    // An e-mail code sign-in verifies the address on the way.
    await studio.open('/account/verify');
    await page.getByText(' is already verified.').waitFor();
    await studio.screenshot('screens-verify');
    await studio.open('/account/reset');
    await page.getByRole('heading', { name: 'Reset password' }).waitFor();
    await page.getByRole('button', { name: 'I already have a code' }).click();
    await page.getByLabel('New password', { exact: true }).fill('short');
    await page.getByText('Password must be at least 10 characters.').waitFor();
    expect(await page.getByRole('button', { name: 'Set password' }).isDisabled()).toBe(true);
    await studio.screenshot('screens-reset');
  });

  it('shows the profile with the wallet and refuses deletion until "DELETE" is typed', async () => {
    await studio.open('/account');
    await page.getByTestId('profile').waitFor();
    await page.getByTestId('balance').waitFor();
    await eventually(async () => (await page.getByTestId('balance').innerText()).startsWith('$'), 'the balance');
    await page.locator('.prices__cell').first().waitFor({ timeout: 30_000 });
    await studio.screenshot('screens-profile');

    await page.getByRole('button', { name: 'Delete account…' }).click();
    await page.getByRole('button', { name: 'E-mail me a confirmation code' }).click();
    await page.getByText('A confirmation code is on its way to your e-mail.').waitFor();
    const code = await latestCode('delete');
    const form = page.getByTestId('delete-form');
    await form.getByLabel('Code from the e-mail').fill(code);
    const submit = form.getByRole('button', { name: 'Permanently delete account' });
    await form.getByLabel('Type DELETE to confirm').fill('delete');
    expect(await submit.isDisabled()).toBe(true);
    await form.getByLabel('Type DELETE to confirm').fill('DELET');
    expect(await submit.isDisabled()).toBe(true);
    await form.getByLabel('Type DELETE to confirm').fill('DELETE');
    expect(await submit.isDisabled()).toBe(false);
    await studio.screenshot('screens-profile-delete');
    await submit.click();
    await eventually(async () => page.url().includes('#/account/login'), 'the sign-in page');
    // Signed out, the frame shows the sign-in wall again.
    await page.getByTestId('sign-in-wall').waitFor();
    const accounts = await studio.cloud<{ accounts: { user: { email: string } }[] }>('GET', '/_standin/accounts');
    expect(accounts.accounts.some((a) => a.user.email === email)).toBe(false);
  });

  it('never writes a mailed code to the core output, its logs or the page console', async () => {
    expect(secrets.length).toBeGreaterThanOrEqual(2);
    const logDir = path.join(studio.dataDir, 'logs');
    const logs = existsSync(logDir)
      ? readdirSync(logDir).map((f) => readFileSync(path.join(logDir, f), 'utf8')).join('\n')
      : '';
    const everything = [studio.coreOutput(), logs, consoleLines.join('\n')].join('\n');
    // A code standing on its own; fractions of seconds (after "." or ":") are other numbers.
    for (const secret of secrets) expect(everything).not.toMatch(new RegExp(`(?<![0-9.:])${secret}(?![0-9])`));
  });
});
