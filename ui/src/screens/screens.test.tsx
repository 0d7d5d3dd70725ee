// @vitest-environment happy-dom
// The screens over a scripted core: what they send, and what they make of answers and events.
import { act } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import type { MediaItem } from '../commands';
import { useAccountStore, useJobsStore, useNavigationStore, useSettingsStore } from '../stores';
import { scriptedCore } from '../bridge/testing';
import { cleanup, click, flush, render } from '../testing/render';
import { ProfileScreen } from './account/ProfileScreen';
import { ProjectScreen } from './project/ProjectScreen';
import { SettingsScreen } from './settings/SettingsScreen';

function media(id: string, patch: Partial<MediaItem> = {}): MediaItem {
  return {
    id,
    projectId: 'p1',
    path: `/v/${id}.mp4`,
    fileName: `${id}.mp4`,
    status: 'pending',
    error: null,
    durationSec: null,
    width: null,
    height: null,
    fps: null,
    videoCodec: null,
    audioCodec: null,
    videoStreams: null,
    audioStreams: null,
    bitRate: null,
    sizeBytes: null,
    thumbnailPath: null,
    createdAt: '2025-01-01T00:00:00Z',
    ...patch,
  };
}

const project = { id: 'p1', name: 'Interview', mediaCount: 0, totalDuration: null, coverThumbnail: null, updatedAt: '2025-01-01' };

function Where() {
  const location = useLocation();
  return <output data-testid="where">{`${location.pathname}${location.search}`}</output>;
}

function at(path: string, element: React.ReactNode, route = path.split('?')[0]!) {
  return (
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={route} element={element} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>
  );
}

const $ = (s: string) => document.querySelector(s);
const $$ = (s: string) => [...document.querySelectorAll(s)];
const button = (label: string) =>
  $$('button').find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label) as HTMLButtonElement | undefined;

async function type(el: Element | null, value: string) {
  const input = el as HTMLInputElement;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function key(el: Element, name: string) {
  await act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  });
}

beforeEach(() => {
  localStorage.clear();
  useJobsStore.setState({ jobs: {}, loaded: true, error: null });
  useNavigationStore.setState({ currentProject: null });
});
afterEach(async () => {
  await cleanup();
  setTransport(null);
});

describe('the project screen', () => {
  it('merges "media://update" into the bin, moves with the keys and removes with Delete', async () => {
    const core = scriptedCore({
      get_project: () => project,
      list_media: () => [media('a', { status: 'ready', durationSec: 2, fps: 25 }), media('b'), media('c')],
      remove_media: () => null,
    });
    setTransport(core.transport);
    await render(at('/project/p1', <ProjectScreen />, '/project/:projectId'));
    await flush();
    expect(useNavigationStore.getState().currentProject?.name).toBe('Interview');
    expect($('.project-head__meta')?.textContent).toContain('3 clips');
    expect($$('[role="option"][aria-selected="true"]').map((e) => e.getAttribute('data-media-id'))).toEqual(['a']);

    // A probe finishing elsewhere updates the card in place; an item of another project is ignored.
    await core.emit('media://update', media('b', { status: 'error', error: 'ffprobe failed' }));
    await core.emit('media://update', media('x', { projectId: 'other' }));
    expect($$('[data-media-id]').map((e) => `${e.getAttribute('data-media-id')}:${e.getAttribute('data-status')}`)).toEqual([
      'a:ready',
      'b:error',
      'c:pending',
    ]);

    const bin = $('[data-testid="bin"]')!;
    await key(bin, 'ArrowDown');
    expect($('[aria-selected="true"]')?.getAttribute('data-media-id')).toBe('b');
    expect($('[data-testid="inspector"]')?.textContent).toContain("This file couldn't be processed");
    await key(bin, 'ArrowDown');
    await key(bin, 'ArrowDown');
    expect($('[aria-selected="true"]')?.getAttribute('data-media-id')).toBe('c');

    await key(bin, 'Delete');
    expect($('[role="dialog"]')?.textContent).toContain('Remove this clip from the project?');
    await click($$('[role="dialog"] button').find((b) => b.textContent === 'Remove') ?? null);
    await flush();
    expect(core.calls.filter(([n]) => n === 'remove_media')).toEqual([['remove_media', { id: 'c' }]]);
    expect($$('[data-media-id]').map((e) => e.getAttribute('data-media-id'))).toEqual(['a', 'b']);
    expect($('[aria-selected="true"]')?.getAttribute('data-media-id')).toBe('b');
  });

  it('says that a ready file cannot be played here when its source cannot be decoded', async () => {
    const core = scriptedCore({
      get_project: () => project,
      list_media: () => [
        media('a', {
          status: 'ready',
          durationSec: 2,
          fps: 25,
          videoCodec: 'hevc',
          videoStreams: 1,
          audioCodec: 'aac',
          audioStreams: 1,
        }),
      ],
    });
    setTransport(core.transport);
    await render(at('/project/p1', <ProjectScreen />, '/project/:projectId'));
    await flush();
    const video = $('video.player__video') as HTMLVideoElement;
    expect(video.getAttribute('src')).toBe('asset:/v/a.mp4');
    expect($('.player [role="alert"]')).toBeNull();
    // The media element's error, as the web view reports a source it has no decoder for.
    await act(async () => {
      Object.defineProperty(video, 'error', {
        configurable: true,
        value: { code: 4, message: 'MEDIA_ERR_SRC_NOT_SUPPORTED' },
      });
      video.dispatchEvent(new Event('error'));
    });
    const alert = $('.player [role="alert"]');
    expect(alert?.textContent).toContain("Preview can't play this format");
    expect(alert?.textContent).toContain('The HEVC codec is not supported by the preview.');
    expect(alert?.textContent).toContain(
      'The file itself was read: its details are in the inspector.',
    );
    // The probe's details stay beside it.
    expect($('[data-testid="inspector"]')?.textContent).toContain('hevc');
  });

  it('shows "Project not found" for a NOT_FOUND failure', async () => {
    const core = scriptedCore({
      get_project: () => Promise.reject('NOT_FOUND: project p9'),
      list_media: () => [],
    });
    setTransport(core.transport);
    await render(at('/project/p9', <ProjectScreen />, '/project/:projectId'));
    await flush();
    expect(document.body.textContent).toContain('Project not found');
    expect(document.body.textContent).toContain('Back to Home');
  });

  it('imports only supported dropped files and reports the skipped and duplicate ones', async () => {
    const core = scriptedCore({
      get_project: () => project,
      list_media: () => [media('a', { status: 'ready' })],
      import_media: () => [media('n1')],
    });
    setTransport(core.transport);
    await render(at('/project/p1', <ProjectScreen />, '/project/:projectId'));
    await flush();
    await act(async () => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', 'file:///v/n1.mp4\nfile:///v/n2.mov\nfile:///v/notes.txt');
      // happy-dom leaves a drag event's dataTransfer out, so the drop carries it as a property.
      const drop = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(drop, 'dataTransfer', { value: dt });
      window.dispatchEvent(drop);
    });
    await flush();
    expect(core.calls.find(([n]) => n === 'import_media')).toEqual(['import_media', { projectId: 'p1', paths: ['/v/n1.mp4', '/v/n2.mov'] }]);
    expect(document.body.textContent).toContain('Skipped 1 file with an unsupported format: notes.txt');
    expect(document.body.textContent).toContain("1 file was already in the project and wasn't added again.");
    expect($('[aria-selected="true"]')?.getAttribute('data-media-id')).toBe('n1');
  });
});

describe('the settings screen', () => {
  it('opens the section of the query, drops the query, and saves a trimmed path', async () => {
    let stored: Record<string, unknown> = { language: 'en', ffmpegPath: null, ffprobePath: null };
    const core = scriptedCore({
      update_settings: ({ patch }) => {
        stored = { ...stored, ...(patch as object) };
        return stored;
      },
    });
    setTransport(core.transport);
    useSettingsStore.setState({ settings: stored, error: null, loading: false });
    useAccountStore.setState({ status: { signedIn: true }, loading: false, error: null });
    await render(at('/settings?s=tools', <SettingsScreen />));
    await flush();
    expect($('[data-testid="where"]')?.textContent).toBe('/settings');
    expect($('.settings-content')?.getAttribute('data-section')).toBe('tools');
    const row = $('[data-setting="ffmpegPath"]')!;
    expect(row.textContent).toContain('Detected automatically');
    expect(row.querySelector('input')?.getAttribute('placeholder')).toBe('e.g. /usr/bin/ffmpeg');
    await type(row.querySelector('input'), '  /opt/ff/ffmpeg  ');
    expect(row.textContent).toContain('Unsaved');
    await click([...row.querySelectorAll('button')].find((b) => b.textContent === 'Save')!);
    await flush();
    expect(core.calls.at(-1)).toEqual(['update_settings', { patch: { ffmpegPath: '/opt/ff/ffmpeg' } }]);
    expect(row.textContent).toContain('Saved');
    expect(row.textContent).not.toContain('Detected automatically');
    await click([...row.querySelectorAll('button')].find((b) => b.textContent === 'Auto')!);
    await flush();
    expect(core.calls.at(-1)).toEqual(['update_settings', { patch: { ffmpegPath: null } }]);
    expect(row.textContent).toContain('Detected automatically');
  });

  it('offers the data folder\'s path to copy in a browser, which cannot open a folder, and opens it in the window', async () => {
    const report = {
      os: 'Debian 12',
      ffmpeg: { found: true, path: '/usr/bin/ffmpeg', version: '5.1' },
      ffprobe: { found: true, path: '/usr/bin/ffprobe', version: '5.1' },
      python: null,
      gpus: [],
      hwEncoders: [],
      cpuThreads: 8,
      usableThreads: 2,
      totalMemoryBytes: 8e9,
      appDataDir: '/home/ana/.local/share/orvante',
      diskFreeBytes: null,
    };
    const copied: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (value: string) => void copied.push(value) },
    });
    const core = scriptedCore({ system_check: () => report, reveal_in_explorer: () => null });
    setTransport(core.transport);
    useSettingsStore.setState({ settings: {}, error: null, loading: false });
    await render(at('/settings?s=system', <SettingsScreen />));
    await flush();
    expect(button('Open')).toBeUndefined();
    expect(document.body.textContent).toContain("A browser can't open folders on your computer");
    await click(button('Copy path')!);
    await flush();
    expect(copied).toEqual([report.appDataDir]);
    expect(document.body.textContent).toContain('Path copied – paste it into your file manager’s address bar.');
    expect(core.calls.some(([name]) => name === 'reveal_in_explorer')).toBe(false);
    await cleanup();

    setTransport({ ...core.transport, kind: 'window' });
    await render(at('/settings?s=system', <SettingsScreen />));
    await flush();
    expect(button('Copy path')).toBeUndefined();
    await click(button('Open')!);
    await flush();
    expect(core.calls.filter(([name]) => name === 'reveal_in_explorer')).toEqual([
      ['reveal_in_explorer', { path: report.appDataDir }],
    ]);
  });

  it('opens the stored "ai" section as Advanced in a normal build', async () => {
    localStorage.setItem('qb.settings.section', 'ai');
    setTransport(scriptedCore({}).transport);
    useSettingsStore.setState({ settings: { aiImagesMax: 15 }, error: null, loading: false });
    useAccountStore.setState({ status: { signedIn: true }, loading: false, error: null });
    await render(at('/settings', <SettingsScreen />));
    expect($('.settings-content')?.getAttribute('data-section')).toBe('advanced');
    expect(document.body.textContent).toContain('No advanced options in this version.');
    await click($('[data-section="tools"]'));
    expect(localStorage.getItem('qb.settings.section')).toBe('tools');
    expect(($('select[aria-label="images per video"]') as HTMLSelectElement).value).toBe('10');
  });
});

describe('the profile', () => {
  it('refuses the deletion until "DELETE" is typed, then deletes and signs out', async () => {
    const core = scriptedCore({
      cloud_request: ({ method, path }) => {
        if (method === 'POST' && path === '/v1/me/delete-code') return { requestId: 'del-1' };
        if (method === 'DELETE' && path === '/v1/me') return { deleted: true };
        if (String(path).startsWith('/v1/wallet/ledger')) return { items: [], nextCursor: null };
        if (path === '/v1/pricing/public') return { creditUsd: 0.01 };
        throw `unexpected ${String(method)} ${String(path)}`;
      },
      list_productions: () => [],
      estimate_video_cost: () => ({ usdLow: 0.4, usdHigh: 0.8, minutes: 5, minutesLow: 4, minutesHigh: 6, breakdown: [] }),
      cloud_logout: () => null,
    });
    setTransport(core.transport);
    useSettingsStore.setState({ settings: { language: 'en' }, error: null, loading: false });
    useAccountStore.setState({
      status: { signedIn: true },
      user: { email: 'ana@example.com', displayName: 'Ana Lee', emailVerified: true, role: 'user', createdAt: '2024-05-01T00:00:00Z' },
      wallet: { available: 1000, reserved: 0, lifetimeConsumed: 0 },
      loading: false,
      error: null,
      disabled: false,
    });
    await render(at('/account', <ProfileScreen />));
    await flush();
    expect($('[data-testid="balance"]')?.textContent).toBe('$10.00');
    await click(button('Delete account…')!);
    await click(button('E-mail me a confirmation code')!);
    await flush();
    const form = $('[data-testid="delete-form"]')!;
    const [codeInput, wordInput] = [...form.querySelectorAll('input')];
    const submit = () => button('Permanently delete account')!;
    await type(codeInput!, '123456');
    await type(wordInput!, 'delete');
    expect(submit().disabled).toBe(true);
    await type(wordInput!, 'DELETE');
    expect(submit().disabled).toBe(false);
    await click(submit());
    await flush();
    expect(core.calls.find(([, a]) => a.method === 'DELETE')).toEqual([
      'cloud_request',
      { method: 'DELETE', path: '/v1/me', body: { requestId: 'del-1', code: '123456' } },
    ]);
    expect(core.calls.some(([n]) => n === 'cloud_logout')).toBe(true);
    expect($('[data-testid="where"]')?.textContent).toBe('/account/login');
  });
});
