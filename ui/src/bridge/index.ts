// The page's only way to the core. Everything else in the interface reaches the core through
// the command layer, which calls the three functions below.
import { createLoopbackTransport, type LoopbackHost } from './loopbackTransport';
import { createWindowTransport, windowMessageHandler, type WindowHost } from './windowTransport';
import type { CommandArgs, EventHandler, Transport, TransportKind, UnlistenFn } from './types';

export type { CommandArgs, EventHandler, Transport, TransportKind, UnlistenFn } from './types';
export { createLoopbackTransport } from './loopbackTransport';
export { createWindowTransport, WINDOW_ORIGIN } from './windowTransport';

/** The display text of every command while the page has no core behind it. */
export const NO_BACKEND_ERROR = 'the page is not connected to the studio core';

/**
 * Picks the transport from what the page finds when it loads: the window shell's message
 * handler, or else the origin of the loopback server that served the page over HTTP.
 * Anything else (a file opened directly, a test without a fake) has no core behind it.
 */
export function detectTransport(global: unknown = globalThis): Transport | null {
  const host = global as WindowHost & Partial<LoopbackHost> & { location?: Location };
  if (windowMessageHandler(host)) return createWindowTransport(host);
  const location = host.location;
  if (
    location &&
    (location.protocol === 'http:' || location.protocol === 'https:') &&
    typeof host.fetch === 'function' &&
    typeof host.EventSource === 'function'
  ) {
    return createLoopbackTransport({
      fetch: host.fetch.bind(global),
      EventSource: host.EventSource,
      origin: location.origin,
    });
  }
  return null;
}

let transport: Transport | null = detectTransport();

/** Replaces the transport: tests install fakes here; null leaves the page without a core. */
export function setTransport(next: Transport | null): void {
  transport = next;
}

/** Which transport the page uses; "none" when it runs without the core. */
export function transportKind(): TransportKind {
  return transport?.kind ?? 'none';
}

/**
 * Runs one command with its argument object and answers with its JSON result. A failure
 * rejects with the error's display text.
 */
export function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  if (!transport) return Promise.reject(NO_BACKEND_ERROR);
  return transport.invoke(name, args) as Promise<T>;
}

/** Calls `handler` with the payload of every `event` until the returned function is called. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  if (!transport) return () => {};
  return transport.listen(event, handler as EventHandler);
}

/** The URL under which the page may load a local file through the asset protocol. */
export function convertFileSrc(path: string): string {
  if (!transport) return path;
  return transport.convertFileSrc(path);
}
