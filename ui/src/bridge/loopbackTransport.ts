import { EventHub } from './eventHub';
import { describeFailure, type Transport } from './types';

/** The parts of a server-sent event stream that the loopback transport uses. */
export interface EventStream {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent) => void): void;
  close(): void;
}

/** What the loopback transport needs from the browser; tests pass fakes. */
export interface LoopbackHost {
  fetch: typeof fetch;
  EventSource: new (url: string) => EventStream;
  /** The origin that served the page, e.g. "http://127.0.0.1:5123". */
  origin: string;
}

/** EventSource's state after the server refused or ended the stream for good. */
const STREAM_CLOSED = 2;

async function readFailure(name: string, response: Response): Promise<string> {
  const text = await response.text().catch(() => '');
  try {
    const body: unknown = JSON.parse(text);
    if (typeof body === 'object' && body !== null) {
      const error = (body as { error?: unknown }).error;
      if (typeof error === 'string') return error;
    }
  } catch {
    // Not the core's error object; fall through to the status text.
  }
  const detail = text.trim().slice(0, 200);
  return `command \`${name}\` failed with HTTP status ${response.status}${detail ? `: ${detail}` : ''}`;
}

/**
 * The transport of `quillbay --serve`: each command is one POST to /ipc/<name> on the page's
 * own origin, and events come over one server-sent event stream from /events. The access
 * token travels in the cookie that the first page load set, so requests carry nothing more.
 */
export function createLoopbackTransport(host: LoopbackHost): Transport {
  const hub = new EventHub();
  const listeners = new Map<string, (event: MessageEvent) => void>();
  let stream: EventStream | undefined;

  const listenerFor = (event: string) => {
    let listener = listeners.get(event);
    if (!listener) {
      listener = (message: MessageEvent) => {
        let payload: unknown;
        try {
          payload = JSON.parse(String(message.data));
        } catch (err) {
          console.error(`event "${event}" carried no JSON payload`, err);
          return;
        }
        hub.emit(event, payload);
      };
      listeners.set(event, listener);
    }
    return listener;
  };

  const isOpen = (candidate: EventStream | undefined): boolean =>
    candidate !== undefined && candidate.readyState !== STREAM_CLOSED;

  // One stream for all names, opened when the first handler arrives. A stream that the
  // server closed for good (a refused token, a core that went away) is opened again on the
  // next subscription, with every name that has handlers.
  const ensureStream = () => {
    if (isOpen(stream)) return;
    stream?.close();
    stream = new host.EventSource(`${host.origin}/events`);
    for (const name of hub.names()) stream.addEventListener(name, listenerFor(name));
  };

  return {
    kind: 'loopback',
    async invoke(name, args) {
      let response: Response;
      try {
        response = await host.fetch(`${host.origin}/ipc/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
          credentials: 'same-origin',
        });
      } catch (err) {
        throw `cannot reach the studio core: ${describeFailure(err)}`;
      }
      if (!response.ok) throw await readFailure(name, response);
      const text = await response.text();
      if (text.trim() === '') return null;
      try {
        return JSON.parse(text) as unknown;
      } catch {
        throw `command \`${name}\` answered with invalid JSON`;
      }
    },
    listen(event, onEvent) {
      const unlisten = hub.add(
        event,
        onEvent,
        (name) => {
          if (stream && isOpen(stream)) stream.addEventListener(name, listenerFor(name));
        },
        (name) => stream?.removeEventListener(name, listenerFor(name)),
      );
      ensureStream();
      return unlisten;
    },
    convertFileSrc(path) {
      return `${host.origin}/asset/${encodeURIComponent(path)}`;
    },
  };
}
