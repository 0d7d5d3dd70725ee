import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLoopbackTransport } from './loopbackTransport';
import { FakeEventSource } from './testing';

const origin = 'http://127.0.0.1:40123';

function transportWith(fetch: typeof globalThis.fetch) {
  return createLoopbackTransport({ fetch, EventSource: FakeEventSource, origin });
}

function answering(status: number, body: string) {
  return vi.fn<typeof globalThis.fetch>(async () => new Response(body, { status }));
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  throw new Error('the promise resolved');
}

beforeEach(() => {
  FakeEventSource.instances = [];
});

describe('loopback invoke', () => {
  it('posts the argument object as JSON to the command path on the page origin', async () => {
    const fetch = answering(200, '{"id":"j1","status":"queued"}');
    const value = await transportWith(fetch).invoke('cancel_job', { jobId: 'j1', force: null });

    expect(value).toEqual({ id: 'j1', status: 'queued' });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as [string, RequestInit];
    expect(url).toBe(`${origin}/ipc/cancel_job`);
    expect(init.method).toBe('POST');
    expect(init.credentials).toBe('same-origin');
    expect(new Headers(init.headers).get('Content-Type')).toBe('application/json');
    expect(JSON.parse(String(init.body))).toEqual({ jobId: 'j1', force: null });
  });

  it.each([
    ['false', false],
    ['null', null],
    ['[]', []],
    ['"text"', 'text'],
    ['', null],
  ])('answers the JSON result %j as it stands', async (body, expected) => {
    await expect(transportWith(answering(200, body)).invoke('x', {})).resolves.toEqual(expected);
  });

  it('keeps a command name from reaching another path', async () => {
    const fetch = answering(200, 'null');
    await transportWith(fetch).invoke('../events?x=1', {});
    expect(fetch.mock.calls[0]?.[0]).toBe(`${origin}/ipc/..%2Fevents%3Fx%3D1`);
  });

  it.each([
    {
      why: 'the core error object',
      status: 404,
      body: '{"error":"NOT_FOUND: job `j9` not found"}',
      text: 'NOT_FOUND: job `j9` not found',
    },
    {
      why: 'a cloud error keeps its prefix for the presentation layer',
      status: 502,
      body: '{"error":"CLOUD:HTTP 503: busy"}',
      text: 'CLOUD:HTTP 503: busy',
    },
    {
      why: 'a body that is not the core error object',
      status: 500,
      body: 'internal trouble',
      text: 'command `list_jobs` failed with HTTP status 500: internal trouble',
    },
    {
      why: 'a JSON body without an error text',
      status: 400,
      body: '{"error":42}',
      text: 'command `list_jobs` failed with HTTP status 400: {"error":42}',
    },
    {
      why: 'an empty refusal',
      status: 401,
      body: '',
      text: 'command `list_jobs` failed with HTTP status 401',
    },
    {
      why: 'a success whose body is not JSON',
      status: 200,
      body: '{"id":',
      text: 'command `list_jobs` answered with invalid JSON',
    },
  ])('rejects with the display text on $why', async ({ status, body, text }) => {
    const err = await rejection(transportWith(answering(status, body)).invoke('list_jobs', {}));
    expect(err).toBe(text);
  });

  it('rejects with a display text when the core cannot be reached', async () => {
    const fetch = vi.fn<typeof globalThis.fetch>(async () => {
      throw new TypeError('Failed to fetch');
    });
    const err = await rejection(transportWith(fetch).invoke('list_jobs', {}));
    expect(err).toBe('cannot reach the studio core: Failed to fetch');
  });
});

describe('loopback events', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('opens one event stream on the first subscription and shares it', () => {
    const transport = transportWith(answering(200, 'null'));
    expect(FakeEventSource.instances).toHaveLength(0);

    transport.listen('job://update', () => {});
    transport.listen('media://update', () => {});
    transport.listen('job://update', () => {});

    expect(FakeEventSource.instances).toHaveLength(1);
    const stream = FakeEventSource.instances[0]!;
    expect(stream.url).toBe(`${origin}/events`);
    expect(stream.listenedNames().sort()).toEqual(['job://update', 'media://update']);
  });

  it('delivers parsed payloads to the handlers of that event only', () => {
    const transport = transportWith(answering(200, 'null'));
    const jobs: unknown[] = [];
    const media: unknown[] = [];
    transport.listen('job://update', (p) => jobs.push(p));
    transport.listen('media://update', (p) => media.push(p));
    const stream = FakeEventSource.instances[0]!;

    stream.deliver('job://update', '{"id":"j1","progress":0.5}');
    stream.deliver('production://update', '{"id":"p1"}');

    expect(jobs).toEqual([{ id: 'j1', progress: 0.5 }]);
    expect(media).toEqual([]);
  });

  it('skips a payload that is not JSON and goes on with the next', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const transport = transportWith(answering(200, 'null'));
    const seen: unknown[] = [];
    transport.listen('job://update', (p) => seen.push(p));
    const stream = FakeEventSource.instances[0]!;

    stream.deliver('job://update', 'not json');
    stream.deliver('job://update', '{"id":"j2"}');

    expect(seen).toEqual([{ id: 'j2' }]);
    expect(error).toHaveBeenCalledTimes(1);
  });

  it('stops delivering after unlisten and drops the name when its last handler leaves', () => {
    const transport = transportWith(answering(200, 'null'));
    const first: unknown[] = [];
    const second: unknown[] = [];
    const unlistenFirst = transport.listen('job://update', (p) => first.push(p));
    const unlistenSecond = transport.listen('job://update', (p) => second.push(p));
    const stream = FakeEventSource.instances[0]!;

    unlistenFirst();
    unlistenFirst();
    stream.deliver('job://update', '1');
    expect(first).toEqual([]);
    expect(second).toEqual([1]);

    unlistenSecond();
    expect(stream.listenedNames()).toEqual([]);
    stream.deliver('job://update', '2');
    expect(second).toEqual([1]);
  });

  it('opens a new stream with every heard name after the server closed the old one', () => {
    const transport = transportWith(answering(200, 'null'));
    const seen: unknown[] = [];
    transport.listen('job://update', (p) => seen.push(p));
    const old = FakeEventSource.instances[0]!;
    old.readyState = 2;

    transport.listen('clipper://update', () => {});

    expect(FakeEventSource.instances).toHaveLength(2);
    const fresh = FakeEventSource.instances[1]!;
    expect(fresh.listenedNames().sort()).toEqual(['clipper://update', 'job://update']);
    fresh.deliver('job://update', '{"id":"j3"}');
    expect(seen).toEqual([{ id: 'j3' }]);
  });
});

describe('loopback asset URLs', () => {
  it.each([
    ['/home/ana/My Clips/take #1.mp4', '%2Fhome%2Fana%2FMy%20Clips%2Ftake%20%231.mp4'],
    ['/data/thumbs/ü?.jpg', '%2Fdata%2Fthumbs%2F%C3%BC%3F.jpg'],
  ])('percent-encodes the whole path %j', (path, encoded) => {
    expect(transportWith(answering(200, 'null')).convertFileSrc(path)).toBe(
      `${origin}/asset/${encoded}`,
    );
  });
});
