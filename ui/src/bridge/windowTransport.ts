import { EventHub } from './eventHub';
import { describeFailure, type CommandArgs, type Transport } from './types';

/** The origin under which the window shell serves the page and the asset scheme. */
export const WINDOW_ORIGIN = 'quillbay://app';

/** The reply of the window shell's message handler to one command. */
type WindowReply = { ok: true; value: unknown } | { ok: false; error: string };

/** The script message handler that the window shell installs for the page. */
export interface WindowMessageHandler {
  postMessage(message: { cmd: string; args: CommandArgs }): unknown;
}

/** The parts of the page's global object that the window transport uses. */
export interface WindowHost {
  webkit?: { messageHandlers?: { qb?: WindowMessageHandler } };
  __qbEvent?: (name: string, payload: unknown) => void;
}

/** The window shell's message handler, when the page runs inside the window. */
export function windowMessageHandler(host: WindowHost): WindowMessageHandler | undefined {
  return host.webkit?.messageHandlers?.qb;
}

function isReply(value: unknown): value is WindowReply {
  if (typeof value !== 'object' || value === null) return false;
  const reply = value as { ok?: unknown; error?: unknown };
  if (reply.ok === true) return true;
  return reply.ok === false && typeof reply.error === 'string';
}

/**
 * The transport inside the desktop window: one message per command, answered once by the
 * promise that the message handler returns, and events that the shell delivers by calling the
 * `__qbEvent` function installed here on the page's global object.
 */
export function createWindowTransport(host: WindowHost): Transport {
  const handler = windowMessageHandler(host);
  if (!handler) throw new Error('the window shell has no message handler for this page');
  const hub = new EventHub();
  host.__qbEvent = (name, payload) => hub.emit(name, payload);

  return {
    kind: 'window',
    async invoke(name, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd: name, args });
      } catch (err) {
        throw describeFailure(err);
      }
      if (!isReply(reply)) throw `the window shell gave no valid answer to command \`${name}\``;
      if (!reply.ok) throw reply.error;
      return reply.value;
    },
    listen(event, onEvent) {
      return hub.add(event, onEvent);
    },
    convertFileSrc(path) {
      return `${WINDOW_ORIGIN}/asset/${encodeURIComponent(path)}`;
    },
  };
}
