// A scripted core for DOM tests: commands answer from handlers, every call and listener is kept.
import { act } from 'react';
import type { EventHandler, Transport } from '../bridge';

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
