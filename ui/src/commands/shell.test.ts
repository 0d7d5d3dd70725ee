import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  convertMediaSrc,
  NO_BACKEND_ERROR,
  openExternalUrl,
  setTransport,
  shellUnavailableError,
  type Transport,
} from '../bridge';
import {
  checkForUpdate,
  downloadUpdate,
  pickFolder,
  pickMedia,
  pickSavePath,
  restartApp,
  webAccountUrl,
  type DownloadEvent,
} from './shell';
import { onJobUpdate, subscribeWhileOpen } from './events';

type Handler = (payload: unknown) => void;

function fakeTransport(kind: Transport['kind'], answer: (name: string, args: unknown) => unknown) {
  const handlers = new Map<string, Set<Handler>>();
  const invoked: { name: string; args: unknown }[] = [];
  const transport: Transport = {
    kind,
    invoke: vi.fn(async (name, args) => {
      invoked.push({ name, args });
      return answer(name, args);
    }),
    listen: (event, handler) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    convertFileSrc: (path) => `asset:${path}`,
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload));
  const listening = (event: string) => handlers.get(event)?.size ?? 0;
  return { transport, invoked, emit, listening };
}

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe('the shell services over the loopback transport', () => {
  it.each([
    ['the media picker', () => pickMedia(), 'dialog.open'],
    ['the folder picker', () => pickFolder(), 'dialog.open'],
    ['the save dialog', () => pickSavePath({}), 'dialog.save'],
    ['the restart', () => restartApp(), 'process.restart'],
    ['the update check', () => checkForUpdate(1000), 'updater.check'],
  ] as const)('%s fails with a text that says the browser has none', async (_what, run, op) => {
    const { transport, invoked } = fakeTransport('loopback', () => null);
    setTransport(transport);
    await expect(run()).rejects.toBe(shellUnavailableError(op));
    expect(shellUnavailableError(op)).toMatch(/is not available when ORVANTE runs in a browser\.$/);
    expect(invoked).toEqual([]);
  });

  it('without any core fails with the disconnected text', async () => {
    await expect(pickMedia()).rejects.toBe(NO_BACKEND_ERROR);
  });

  it('opens web links in a new tab and refuses other schemes', async () => {
    const { transport } = fakeTransport('loopback', () => null);
    setTransport(transport);
    const open = vi.fn();
    await openExternalUrl('https://www.orvante.app/account', { open });
    expect(open).toHaveBeenCalledWith('https://www.orvante.app/account', '_blank', 'noopener,noreferrer');
    await expect(openExternalUrl('file:///etc/passwd', { open })).rejects.toMatch(/not a web address/);
    await expect(openExternalUrl('javascript:alert(1)', { open })).rejects.toMatch(/not a web address/);
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe('the shell services inside the window', () => {
  it.each([
    { why: 'several files', answer: ['/a.mp4', '/b.mov'], list: ['/a.mp4', '/b.mov'] },
    { why: 'one file', answer: '/a.mp4', list: ['/a.mp4'] },
    { why: 'a cancelled dialog', answer: null, list: [] },
  ])('the media picker answers a list for $why', async ({ answer, list }) => {
    const { transport, invoked } = fakeTransport('window', () => answer);
    setTransport(transport);
    await expect(pickMedia()).resolves.toEqual(list);
    expect(invoked[0]!.name).toBe('shell.dialog.open');
    expect(invoked[0]!.args).toMatchObject({
      multiple: true,
      directory: false,
      filters: [
        { name: 'Video', extensions: expect.arrayContaining(['mp4', 'm2ts', 'wmv']) },
        { name: 'Audio', extensions: expect.arrayContaining(['mp3', 'opus']) },
      ],
    });
  });

  it('the folder and save pickers answer one path or null', async () => {
    const { transport, invoked } = fakeTransport('window', (name) =>
      name === 'shell.dialog.save' ? '/home/a/out.json' : null,
    );
    setTransport(transport);
    await expect(pickFolder('Pick')).resolves.toBeNull();
    await expect(pickSavePath({ defaultPath: 'x.json', filters: [{ name: 'JSON', extensions: ['json'] }] })).resolves.toBe(
      '/home/a/out.json',
    );
    expect(invoked.map((i) => i.name)).toEqual(['shell.dialog.open', 'shell.dialog.save']);
    expect(invoked[0]!.args).toMatchObject({ directory: true, multiple: false, title: 'Pick' });
  });

  it('plays media from the window media origin and shows images through the asset scheme', () => {
    const { transport } = fakeTransport('window', () => null);
    setTransport(transport);
    expect(convertMediaSrc('/v/a b.mp4', { __qbAssetBase: 'http://127.0.0.1:9/tok/' })).toBe(
      'http://127.0.0.1:9/tok/%2Fv%2Fa%20b.mp4',
    );
    expect(convertMediaSrc('/v/a.mp4', {})).toBe('asset:/v/a.mp4');
  });

  it('turns the shell download totals into a start, chunks and the end', async () => {
    let finish: () => void = () => {};
    const { transport, emit, listening } = fakeTransport('window', (name) =>
      name === 'shell.updater.download' ? new Promise<void>((r) => (finish = r)) : null,
    );
    setTransport(transport);
    const events: DownloadEvent[] = [];
    const done = downloadUpdate((e) => events.push(e));
    await Promise.resolve();
    emit('updater://progress', { downloadedBytes: 100, totalBytes: 1000 });
    emit('updater://progress', { downloadedBytes: 100, totalBytes: 1000 });
    emit('updater://progress', { downloadedBytes: 600, totalBytes: 1000 });
    finish();
    await done;
    expect(events).toEqual([
      { event: 'Started', contentLength: 1000 },
      { event: 'Progress', chunkLength: 100 },
      { event: 'Progress', chunkLength: 500 },
      { event: 'Finished' },
    ]);
    expect(listening('updater://progress')).toBe(0);
  });

  it('gives up on an update check after its time limit', async () => {
    vi.useFakeTimers();
    const { transport } = fakeTransport('window', () => new Promise(() => {}));
    setTransport(transport);
    const check = checkForUpdate(30_000);
    const outcome = expect(check).rejects.toBe('The update check timed out.');
    await vi.advanceTimersByTimeAsync(30_000);
    await outcome;
  });
});

describe('the web account page', () => {
  it.each([
    { status: { webUrl: 'https://web.example/' }, email: 'a+b@x.cz', url: 'https://web.example/account?email=a%2Bb%40x.cz' },
    { status: { webUrl: null }, email: null, url: 'https://www.orvante.app/account' },
    { status: null, email: undefined, url: 'https://www.orvante.app/account' },
  ])('$url', ({ status, email, url }) => {
    expect(webAccountUrl(status, email)).toBe(url);
  });
});

describe('event subscriptions of screens', () => {
  it('hand the payload alone to the handler and end when the screen closes', async () => {
    const { transport, emit, listening } = fakeTransport('loopback', () => null);
    setTransport(transport);
    const seen: unknown[] = [];
    const close = subscribeWhileOpen(onJobUpdate((job) => seen.push(job)));
    await Promise.resolve();
    emit('job://update', { id: 'j1' });
    close();
    emit('job://update', { id: 'j2' });
    expect(seen).toEqual([{ id: 'j1' }]);
    expect(listening('job://update')).toBe(0);
  });

  it('unsubscribe at once when the subscription arrives after the screen closed', async () => {
    const unsubscribe = vi.fn();
    let arrive: (fn: () => void) => void = () => {};
    const close = subscribeWhileOpen(new Promise<() => void>((r) => (arrive = r)));
    close();
    arrive(unsubscribe);
    await Promise.resolve();
    await Promise.resolve();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });
});
