import { text } from '../texts';

/** The marker of a cloud error code, "CLOUD:" and the code, in front of the message. */
export const CLOUD_PREFIX = /^CLOUD:[a-z_]+: /;
/** The marker of a missing record. */
export const NOT_FOUND_PREFIX = 'NOT_FOUND: ';

/** The failure as one line of text, whatever shape it arrived in. */
function rawText(failure: unknown): string {
  if (failure === null || failure === undefined) return text('common.unknownError');
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object') {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  try {
    const json = JSON.stringify(failure);
    if (typeof json === 'string') return json;
  } catch {
    // Cyclic or otherwise unserialisable values fall through to their plain string form.
  }
  return String(failure);
}

/** A refusal of the service's input checks: its sentence follows, written for the user. */
const CLOUD_VALIDATION = /^CLOUD:validation: Invalid request: (?=\S)/;

/**
 * Removes the markers that the core puts in front of missing records and cloud error codes. A
 * refusal of the service's input checks shows the service's own sentence ("The code is not
 * correct."), without the core's "Invalid request:" in front.
 */
export function stripCorePrefixes(message: string): string {
  let out = message.startsWith(NOT_FOUND_PREFIX) ? message.slice(NOT_FOUND_PREFIX.length) : message;
  out = out.replace(CLOUD_VALIDATION, '').replace(CLOUD_PREFIX, '');
  return out;
}

/** The text a screen shows for any failure: a command's rejection, an exception, anything. */
export function errorText(failure: unknown): string {
  return stripCorePrefixes(rawText(failure));
}

/** Whether a failure names a record that does not exist (the screen then shows "not found"). */
export function isNotFound(failure: unknown): boolean {
  return typeof failure === 'string' && failure.startsWith(NOT_FOUND_PREFIX);
}
