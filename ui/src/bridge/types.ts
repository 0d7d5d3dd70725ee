/** The argument object of one command: lower camel case keys, JSON values. */
export type CommandArgs = Record<string, unknown>;

/** Receives the payload of one event. */
export type EventHandler<T = unknown> = (payload: T) => void;

/** Ends one subscription; calling it again does nothing. */
export type UnlistenFn = () => void;

/** Which way the page reaches the core. */
export type TransportKind = 'window' | 'loopback' | 'none';

/**
 * One way of reaching the core. A failed command rejects with the error's display text (a
 * string), whichever transport carried it, so that callers handle failures in one way.
 */
export interface Transport {
  readonly kind: TransportKind;
  invoke(name: string, args: CommandArgs): Promise<unknown>;
  listen(event: string, handler: EventHandler): UnlistenFn;
  convertFileSrc(path: string): string;
}

/** Turns anything thrown by a platform call into a display text. */
export function describeFailure(cause: unknown): string {
  if (typeof cause === 'string') return cause;
  if (cause instanceof Error && cause.message) return cause.message;
  return String(cause);
}
