import { invoke } from '../bridge';

/** Optional arguments that the caller leaves out are sent as null, never omitted. */
export function opt<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

/** One command call; the bridge's promise is returned unchanged. */
export function call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}
