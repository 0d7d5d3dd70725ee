// @vitest-environment happy-dom
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../../bridge';
import type { Job } from '../../commands';
import { useAccountStore, useJobsStore, useNavigationStore, useSettingsStore } from '../../stores';
import { cleanup, click, flush, render } from '../../testing/render';
import { AppRoutes } from '../../App';
import { AppShell } from './AppShell';
import { SignInGate } from './Gate';

const fake: Transport = {
  kind: 'loopback',
  invoke: async () => null,
  listen: () => () => {},
  convertFileSrc: (p) => p,
};

function job(id: string, status: Job['status'], patch: Partial<Job> = {}): Job {
  return {
    id,
    kind: 'render',
    title: `Render ${id}`,
    status,
    progress: status === 'running' ? 0.5 : null,
    message: null,
    error: null,
    projectId: null,
    mediaId: null,
    createdAt: '2025-03-10T12:00:00.000Z',
    startedAt: null,
    finishedAt: null,
    ...patch,
  };
}

function page(path: string) {
  return (
    <MemoryRouter initialEntries={[path]}>
      <SignInGate>
        <AppShell>
          <AppRoutes />
        </AppShell>
      </SignInGate>
    </MemoryRouter>
  );
}

const signedIn = { signedIn: true, developerByok: false, developerByokAllowed: false };

beforeEach(() => {
  localStorage.clear();
  setTransport(fake);
  useSettingsStore.setState({ settings: { language: 'en' }, error: null, loading: false });
  useAccountStore.setState({
    status: signedIn,
    user: { email: 'ana@example.com', displayName: 'Ana Lee', emailVerified: true, role: 'user' },
    wallet: { available: 500, reserved: 0 },
    loading: false,
    error: null,
    disabled: false,
  });
  useJobsStore.setState({ jobs: {}, loaded: true, error: null });
  useNavigationStore.setState({ jobsOpen: false, navCollapsed: false, navExpandedInWorkspaces: false, jobsSeenAt: null });
});
afterEach(async () => {
  await cleanup();
  setTransport(null);
});

const $ = (selector: string) => document.querySelector(selector);

describe('the sign-in gate', () => {
  it.each([
    {
      why: 'settings not known yet',
      settings: { settings: null, error: null },
      account: {},
      screen: 'loading-screen',
    },
    { why: 'signed out', settings: {}, account: { status: { ...signedIn, signedIn: false } }, screen: 'sign-in-wall' },
    {
      why: 'no status while loading',
      settings: {},
      account: { status: null, loading: true },
      screen: 'loading-screen',
    },
    {
      why: 'no status and an error',
      settings: {},
      account: { status: null, loading: false, error: 'Cannot connect to ORVANTE Cloud.' },
      screen: 'offline-screen',
    },
  ])('shows the $screen when $why', async ({ settings, account, screen }) => {
    useSettingsStore.setState(settings);
    useAccountStore.setState(account);
    await render(page('/'));
    expect($(`[data-testid="${screen}"]`)).not.toBeNull();
    expect($('aside.sidebar')).toBeNull();
  });

  it('lets the routes through when signed in, after a settings error, or in developer mode', async () => {
    useSettingsStore.setState({ settings: null, error: 'Database: locked' });
    await render(page('/'));
    expect($('aside.sidebar')).not.toBeNull();
    await cleanup();
    useSettingsStore.setState({ settings: { developerByok: true } });
    useAccountStore.setState({ status: null, loading: true });
    await render(page('/'));
    expect($('aside.sidebar')).not.toBeNull();
    expect(document.body.textContent).toContain('Developer mode');
  });

  it('shows the routes and the warning strip outside the window shell', async () => {
    setTransport(null);
    useAccountStore.setState({ status: null, loading: true });
    await render(page('/'));
    expect($('aside.sidebar')).not.toBeNull();
    expect($('.browser-strip')?.textContent).toContain('without its backend');
  });

  it('shows the offline error with a retry', async () => {
    useAccountStore.setState({ status: null, loading: false, error: 'Cannot connect to ORVANTE Cloud.' });
    await render(page('/'));
    expect($('[data-testid="offline-screen"]')?.textContent).toContain("Couldn't check your account status");
    expect($('[data-testid="offline-screen"]')?.textContent).toContain('Cannot connect to ORVANTE Cloud.');
  });
});

describe('the frame', () => {
  it('collapses the sidebar on /creator/abc while it is expanded elsewhere, and toggles the workspace flag', async () => {
    await render(page('/creator/abc'));
    expect($('aside.sidebar')?.getAttribute('data-collapsed')).toBe('true');
    await click($('.sidebar__toggle'));
    expect(useNavigationStore.getState()).toMatchObject({ navExpandedInWorkspaces: true, navCollapsed: false });
    expect($('aside.sidebar')?.getAttribute('data-collapsed')).toBe('false');
    await cleanup();
    await render(page('/'));
    expect($('aside.sidebar')?.getAttribute('data-collapsed')).toBe('false');
    await click($('.sidebar__toggle'));
    expect(useNavigationStore.getState().navCollapsed).toBe(true);
    expect(localStorage.getItem('qb.navCollapsed')).toBe('1');
  });

  it('marks "New video" and not "My videos" as the current page on /creator/new', async () => {
    await render(page('/creator/new'));
    expect($('[data-nav="new"]')?.getAttribute('aria-current')).toBe('page');
    expect($('[data-nav="creator"]')?.getAttribute('aria-current')).toBeNull();
    expect($('[data-nav="creator"]')?.classList.contains('is-active')).toBe(false);
    await cleanup();
    await render(page('/creator/abc'));
    expect($('[data-nav="creator"]')?.getAttribute('aria-current')).toBe('page');
  });

  it('shows Inspiration to administrators only', async () => {
    await render(page('/'));
    expect($('[data-nav="references"]')).toBeNull();
    await cleanup();
    useAccountStore.setState({ user: { email: 'a@x.cz', role: 'admin' } });
    await render(page('/'));
    expect($('[data-nav="references"]')).not.toBeNull();
  });

  it.each([
    ['/library', 'coming-soon', 'Library'],
    ['/nothing', 'not-found', 'Page not found'],
    ['/workflows', 'coming-soon', 'Coming soon'],
  ])('%s shows the %s page', async (path, id, words) => {
    await render(page(path));
    expect($(`[data-testid="${id}"]`)?.textContent).toContain(words);
  });

  it.each([
    ['/creator/abc', 'My videos'],
    ['/clipper/c1', 'AI Clipper'],
    ['/account/history', 'My profileSpending history'],
    ['/account/reset', 'Reset password'],
    ['/project/p1', 'HomeProject'],
  ])('the top bar on %s reads "%s"', async (path, crumbs) => {
    await render(page(path));
    expect($('.topbar__left')?.textContent).toBe(crumbs);
  });

  it('offers "Verify email" with the return address while the address is unverified', async () => {
    useAccountStore.setState({ user: { email: 'a@x.cz', emailVerified: false } });
    await render(page('/creator/abc'));
    const link = document.querySelector('a.chip--warn');
    expect(link?.getAttribute('href')).toBe('/account/verify?next=%2Fcreator%2Fabc');
    expect(link?.getAttribute('title')).toBe("AI steps can't run until your email is verified");
  });
});

describe('the jobs button and panel', () => {
  it('counts running jobs and marks failures after the last look', async () => {
    useNavigationStore.setState({ jobsSeenAt: '2025-03-10T11:00:00.000Z' });
    useJobsStore.setState({
      jobs: {
        a: job('a', 'running'),
        b: job('b', 'paused'),
        c: job('c', 'failed', { finishedAt: '2025-03-10T10:00:00.000Z' }),
        d: job('d', 'failed', { finishedAt: '2025-03-10T11:30:00.000Z' }),
      },
    });
    await render(page('/'));
    const button = $('[data-testid="jobs-button"]')!;
    expect(button.textContent).toContain('2 running');
    expect(button.getAttribute('title')).toBe('Background jobs – 1 new job failed');
    expect($('[data-testid="jobs-failed-dot"]')).not.toBeNull();
    await click(button);
    await flush();
    expect($('[data-testid="jobs-failed-dot"]')).toBeNull();
    expect(button.getAttribute('title')).toBe('Background jobs');
  });

  it('lists newest first with badges, details and the actions that fit', async () => {
    useNavigationStore.setState({ jobsOpen: true });
    useJobsStore.setState({
      jobs: {
        old: job('old', 'failed', { createdAt: '2025-03-10T09:00:00.000Z', error: 'HTTP 504 Gateway Timeout' }),
        mid: job('mid', 'completed', { createdAt: '2025-03-10T10:00:00.000Z', message: 'Hotovo', title: 'Výroba: Moon' }),
        new: job('new', 'running', { createdAt: '2025-03-10T11:00:00.000Z', message: 'Záběry: scéna 2/5' }),
      },
    });
    await render(page('/'));
    // Home shows the running ones too; the panel's list is the one checked here.
    const rows = [...document.querySelectorAll('.jobs-panel .job-row')];
    expect(rows.map((r) => r.getAttribute('data-job-id'))).toEqual(['new', 'mid', 'old']);
    expect(rows[0]!.textContent).toContain('Running');
    expect(rows[0]!.textContent).toContain('Footage: scene 2/5');
    expect(rows[0]!.textContent).toContain('50%');
    expect(rows[0]!.textContent).toContain('Cancel job');
    expect(rows[1]!.textContent).toContain('Production: Moon');
    expect(rows[1]!.querySelector('.job-row__detail')).toBeNull();
    expect(rows[2]!.textContent).toContain('Connection problem – HTTP 504 Gateway Timeout');
    expect(rows[2]!.textContent).toContain('Retry');
    const clear = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Clear finished')!;
    expect(clear.disabled).toBe(false);
  });

  it('says a job whose work is done but which is still running is finishing, not done', async () => {
    useNavigationStore.setState({ jobsOpen: true });
    useJobsStore.setState({
      jobs: {
        render: job('render', 'running', { createdAt: '2025-03-10T11:00:00.000Z', message: 'Done', progress: 1 }),
        made: job('made', 'completed', { createdAt: '2025-03-10T10:00:00.000Z', message: 'Done', progress: 1 }),
      },
    });
    await render(page('/'));
    const row = (id: string) => document.querySelector(`.jobs-panel .job-row[data-job-id="${id}"]`)!;
    expect(row('render').querySelector('.job-row__detail')?.textContent).toBe('Finishing…');
    expect(row('render').textContent).toContain('100%');
    // The finished job's status says "Done"; its message adds nothing.
    expect(row('made').querySelector('.job-row__detail')).toBeNull();
  });

  it('disables "Clear finished" when every job is active, and says so when there are none', async () => {
    useNavigationStore.setState({ jobsOpen: true });
    useJobsStore.setState({ jobs: { a: job('a', 'queued'), b: job('b', 'paused') } });
    await render(page('/'));
    const clear = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Clear finished')!;
    expect(clear.disabled).toBe(true);
    await cleanup();
    useJobsStore.setState({ jobs: {} });
    await render(page('/'));
    expect($('[data-testid="jobs-panel"]')?.textContent).toContain('Imports, previews and other background work will show up here.');
  });
});
