// Local storage that never throws: a blocked or full storage falls back to the defaults.

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored text, or null when it is missing or cannot be read. */
export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores a text; null removes the key. Failures are ignored. */
export function writeText(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // The interface works on without the stored value.
  }
}

/** A flag stored as "1" or "0"; anything else reads as false. */
export function readFlag(key: string): boolean {
  return readText(key) === '1';
}

/** Stores a flag as "1" or "0". */
export function writeFlag(key: string, value: boolean): void {
  writeText(key, value ? '1' : '0');
}
