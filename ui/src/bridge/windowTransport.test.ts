import { describe, expect, it, vi } from 'vitest';
import { createWindowTransport, type WindowHost } from './windowTransport';

function hostAnswering(answer: (message: { cmd: string; args: unknown }) => unknown) {
  const postMessage = vi.fn(answer);
  const host: WindowHost = { webkit: { messageHandlers: { qb: { postMessage } } } };
  return { host, postMessage };
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  throw new Error('the promise resolved');
}

describe('window invoke', () => {
  it('sends the command name and arguments and answers the reply value', async () => {
    const { host, postMessage } = hostAnswering(async () => ({ ok: true, value: [{ id: 'j1' }] }));
    const transport = createWindowTransport(host);

    await expect(transport.invoke('list_jobs', { limit: null })).resolves.toEqual([{ id: 'j1' }]);
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'list_jobs', args: { limit: null } });
  });

  it.each([false, null, 0, ''])('keeps the falsy value %j', async (value) => {
    const { host } = hostAnswering(async () => ({ ok: true, value }));
    await expect(createWindowTransport(host).invoke('updater_enabled', {})).resolves.toBe(value);
  });

  it.each([
    {
      why: 'an error reply',
      answer: async () => ({ ok: false, error: 'invalid args `{}` for command `get_job`: x' }),
      text: 'invalid args `{}` for command `get_job`: x',
    },
    {
      why: 'a message handler that throws',
      answer: () => {
        throw new Error('handler gone');
      },
      text: 'handler gone',
    },
    {
      why: 'a reply promise rejected with a text',
      answer: () => Promise.reject('page is closing'),
      text: 'page is closing',
    },
    {
      why: 'a handler without a reply',
      answer: () => undefined,
      text: 'the window shell gave no valid answer to command `get_job`',
    },
    {
      why: 'an error reply without its text',
      answer: async () => ({ ok: false }),
      text: 'the window shell gave no valid answer to command `get_job`',
    },
  ])('rejects with the display text on $why', async ({ answer, text }) => {
    const { host } = hostAnswering(answer);
    expect(await rejection(createWindowTransport(host).invoke('get_job', {}))).toBe(text);
  });

  it('refuses to start without the message handler', () => {
    expect(() => createWindowTransport({})).toThrow(/no message handler/);
  });
});

describe('window events', () => {
  it('installs the event entry point and delivers by name', () => {
    const { host } = hostAnswering(async () => ({ ok: true, value: null }));
    const transport = createWindowTransport(host);
    const jobs: unknown[] = [];
    transport.listen('job://update', (p) => jobs.push(p));

    host.__qbEvent?.('job://update', { id: 'j1' });
    host.__qbEvent?.('media://update', { id: 'm1' });

    expect(jobs).toEqual([{ id: 'j1' }]);
  });

  it('keeps delivering to the other handlers when one throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { host } = hostAnswering(async () => ({ ok: true, value: null }));
    const transport = createWindowTransport(host);
    const seen: unknown[] = [];
    transport.listen('job://update', () => {
      throw new Error('broken screen');
    });
    transport.listen('job://update', (p) => seen.push(p));

    host.__qbEvent?.('job://update', 7);

    expect(seen).toEqual([7]);
    expect(error).toHaveBeenCalledTimes(1);
  });

  it('honours unsubscriptions made while an event is delivered', () => {
    const { host } = hostAnswering(async () => ({ ok: true, value: null }));
    const transport = createWindowTransport(host);
    const seen: string[] = [];
    const unlistenLater: Array<() => void> = [];
    transport.listen('job://update', () => {
      seen.push('first');
      unlistenLater.forEach((unlisten) => unlisten());
    });
    unlistenLater.push(transport.listen('job://update', () => seen.push('second')));

    host.__qbEvent?.('job://update', null);
    host.__qbEvent?.('job://update', null);

    expect(seen).toEqual(['first', 'first']);
  });

  it('counts a handler subscribed twice as two subscriptions', () => {
    const { host } = hostAnswering(async () => ({ ok: true, value: null }));
    const transport = createWindowTransport(host);
    const seen: unknown[] = [];
    const handler = (p: unknown) => seen.push(p);
    const unlistenOne = transport.listen('job://update', handler);
    transport.listen('job://update', handler);

    host.__qbEvent?.('job://update', 1);
    unlistenOne();
    host.__qbEvent?.('job://update', 2);

    expect(seen).toEqual([1, 1, 2]);
  });
});

describe('window asset URLs', () => {
  it('addresses the asset scheme with the percent-encoded path', () => {
    const { host } = hostAnswering(async () => ({ ok: true, value: null }));
    expect(createWindowTransport(host).convertFileSrc('/home/ana/a b/c#d.png')).toBe(
      'quillbay://app/asset/%2Fhome%2Fana%2Fa%20b%2Fc%23d.png',
    );
  });
});
