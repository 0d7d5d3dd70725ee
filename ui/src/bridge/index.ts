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

/** The window shell's own operations that the page may call (never the command router). */
export type ShellOperation =
  | 'dialog.open'
  | 'dialog.save'
  | 'path.videos_dir'
  | 'path.join'
  | 'opener.open_url'
  | 'process.restart'
  | 'updater.check'
  | 'updater.download'
  | 'updater.install';

const SHELL_SERVICE_NAMES: Record<ShellOperation, string> = {
  'dialog.open': 'The file dialog',
  'dialog.save': 'The save dialog',
  'path.videos_dir': 'The Videos folder lookup',
  'path.join': 'Joining file paths',
  'opener.open_url': 'Opening links',
  'process.restart': 'Restarting the app',
  'updater.check': 'The updater',
  'updater.download': 'The updater',
  'updater.install': 'The updater',
};

/** The display text of a shell operation that only the desktop window offers. */
export function shellUnavailableError(operation: ShellOperation): string {
  return `${SHELL_SERVICE_NAMES[operation]} is not available when ORVANTE runs in a browser.`;
}

/**
 * Runs one of the window shell's operations. Only the desktop window has them: over the
 * loopback transport the page runs in a browser that has no native dialogs, no updater and
 * nothing to restart, so the call fails with a text that says so.
 */
export function shellOperation<T = unknown>(
  operation: ShellOperation,
  args: CommandArgs = {},
): Promise<T> {
  if (!transport) return Promise.reject(NO_BACKEND_ERROR);
  if (transport.kind !== 'window') return Promise.reject(shellUnavailableError(operation));
  return transport.invoke(`shell.${operation}`, args) as Promise<T>;
}

/** The parts of the page's global object that the link opener uses in a browser. */
interface BrowserHost {
  open?: (url: string, target: string, features: string) => unknown;
}

/**
 * Opens a web address in the user's browser. The window asks the shell (which admits http and
 * https only); a page served to a browser opens a new tab itself, with the same rule.
 */
export function openExternalUrl(url: string, host: unknown = globalThis): Promise<void> {
  if (transport?.kind === 'window') return shellOperation<void>('opener.open_url', { url });
  let scheme: string;
  try {
    scheme = new URL(url).protocol;
  } catch {
    return Promise.reject(`not a web address: ${url}`);
  }
  if (scheme !== 'http:' && scheme !== 'https:') return Promise.reject(`not a web address: ${url}`);
  const open = (host as BrowserHost).open;
  if (typeof open !== 'function') return Promise.reject(shellUnavailableError('opener.open_url'));
  open.call(host, url, '_blank', 'noopener,noreferrer');
  return Promise.resolve();
}

/** The parts of the page's global object that carry the window's media origin. */
interface MediaHost {
  __qbAssetBase?: unknown;
}

/**
 * The URL under which a <video> or <audio> element may play a local file. Inside the window
 * the media player cannot read the app's own scheme, so the shell gives the page a loopback
 * media origin (`window.__qbAssetBase`); elsewhere the ordinary asset URL plays as it is.
 */
export function convertMediaSrc(path: string, host: unknown = globalThis): string {
  const base = (host as MediaHost).__qbAssetBase;
  if (transport?.kind === 'window' && typeof base === 'string' && base !== '') {
    return `${base.endsWith('/') ? base : `${base}/`}${encodeURIComponent(path)}`;
  }
  return convertFileSrc(path);
}
