import type { EventHandler, UnlistenFn } from './types';

/**
 * The handlers of every event name. Both transports feed their events through one hub, so
 * that a handler that throws or unsubscribes while an event is delivered never disturbs the
 * other handlers.
 */
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  /**
   * Adds a handler. `onFirst` runs when the name gets its first handler and `onLast` when it
   * loses its last one, so a transport subscribes at its source only to names someone hears.
   */
  add(
    event: string,
    handler: EventHandler,
    onFirst?: (event: string) => void,
    onLast?: (event: string) => void,
  ): UnlistenFn {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      onFirst?.(event);
    }
    // A wrapper per subscription: the same function may be subscribed twice and must then be
    // unsubscribed twice.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) {
        this.handlers.delete(event);
        onLast?.(event);
      }
    };
  }

  /** Delivers one payload to every handler of the name that was subscribed when it arrived. */
  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      if (!set.has(handler)) continue;
      try {
        handler(payload);
      } catch (err) {
        console.error(`handler of event "${event}" failed`, err);
      }
    }
  }

  /** The names that have at least one handler. */
  names(): string[] {
    return [...this.handlers.keys()];
  }
}
