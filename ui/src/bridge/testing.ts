// Fakes of the platform objects the transports use, shared by the bridge's tests, and a scripted
// core for the screens' tests.
import { act } from 'react';
import type { EventStream } from './loopbackTransport';
import type { EventHandler, Transport } from './types';

/** A stand-in for the browser's EventSource that a test drives by hand. */
export class FakeEventSource implements EventStream {
  static instances: FakeEventSource[] = [];
  readyState = 0;
  readonly url: string;
  private readonly listeners = new Map<string, Set<(event: MessageEvent) => void>>();

  constructor(url: string) {
    this.url = url;
    FakeEventSource.instances.push(this);
  }

  addEventListener(type: string, listener: (event: MessageEvent) => void): void {
    // Like EventTarget: adding the same listener twice keeps one.
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
  }

  removeEventListener(type: string, listener: (event: MessageEvent) => void): void {
    this.listeners.get(type)?.delete(listener);
  }

  close(): void {
    this.readyState = 2;
  }

  /** The event names that have a listener on this stream. */
  listenedNames(): string[] {
    return [...this.listeners].filter(([, set]) => set.size > 0).map(([name]) => name);
  }

  /** Delivers one server-sent event, as the browser would. */
  deliver(type: string, data: string): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) {
      listener({ type, data } as MessageEvent);
    }
  }
}

export type Handler = (args: Record<string, unknown>) => unknown;

/** A core whose commands answer from `handlers`; every call and every listener is kept. */
export function scriptedCore(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Set<EventHandler>>();
  const transport: Transport = {
    kind: 'loopback',
    invoke: async (name, args) => {
      calls.push([name, args]);
      const handler = handlers[name];
      if (!handler) throw `no handler for ${name}`;
      return handler(args);
    },
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    convertFileSrc: (p) => `asset:${p}`,
  };
  const emit = async (event: string, payload: unknown) => {
    await act(async () => {
      for (const h of listeners.get(event) ?? []) h(payload);
    });
  };
  return { transport, calls, emit, listeners };
}
