import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  NO_BACKEND_ERROR,
  convertFileSrc,
  detectTransport,
  invoke,
  listen,
  setTransport,
  transportKind,
  type Transport,
} from './index';
import { FakeEventSource } from './testing';

const fetch = vi.fn();
const handler = { postMessage: vi.fn() };

afterEach(() => setTransport(null));

describe('transport detection', () => {
  it.each([
    {
      why: 'the window shell message handler wins even over HTTP',
      global: {
        webkit: { messageHandlers: { qb: handler } },
        location: { protocol: 'http:', origin: 'http://127.0.0.1:1' },
        fetch,
        EventSource: FakeEventSource,
      },
      kind: 'window',
    },
    {
      why: 'a page served by the loopback server',
      global: {
        location: { protocol: 'http:', origin: 'http://127.0.0.1:4000' },
        fetch,
        EventSource: FakeEventSource,
      },
      kind: 'loopback',
    },
    {
      why: 'a window without the message handler',
      global: { webkit: { messageHandlers: {} }, location: { protocol: 'quillbay:' } },
      kind: null,
    },
    {
      why: 'a file opened directly',
      global: { location: { protocol: 'file:' }, fetch, EventSource: FakeEventSource },
      kind: null,
    },
    { why: 'a place without a page', global: {}, kind: null },
  ])('finds $kind for $why', ({ global, kind }) => {
    expect(detectTransport(global)?.kind ?? null).toBe(kind);
  });

  it('builds loopback URLs on the origin that served the page', () => {
    const transport = detectTransport({
      location: { protocol: 'http:', origin: 'http://127.0.0.1:4000' },
      fetch,
      EventSource: FakeEventSource,
    });
    expect(transport?.convertFileSrc('/a')).toBe('http://127.0.0.1:4000/asset/%2Fa');
  });
});

describe('the page bridge', () => {
  it('fails every command with one display text while no core is behind the page', async () => {
    setTransport(null);
    expect(transportKind()).toBe('none');
    await expect(invoke('updater_enabled')).rejects.toBe(NO_BACKEND_ERROR);
    const unlisten = listen('job://update', () => {});
    expect(() => unlisten()).not.toThrow();
  });

  it('hands calls to the installed transport with an empty argument object by default', async () => {
    const fake: Transport = {
      kind: 'loopback',
      invoke: vi.fn(async () => true),
      listen: vi.fn(() => () => {}),
      convertFileSrc: (path) => `asset:${path}`,
    };
    setTransport(fake);

    await expect(invoke('updater_enabled')).resolves.toBe(true);
    expect(fake.invoke).toHaveBeenCalledWith('updater_enabled', {});
    listen('job://update', () => {});
    expect(fake.listen).toHaveBeenCalledWith('job://update', expect.any(Function));
    expect(convertFileSrc('/x')).toBe('asset:/x');
    expect(transportKind()).toBe('loopback');
  });
});
