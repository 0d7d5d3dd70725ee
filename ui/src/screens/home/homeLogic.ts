// The parts of Home that are rules rather than layout.
import type { CloudUser, ProjectSummary } from '../../commands';
import { text } from '../../texts';

/** "Good morning" before 10:00, "Good afternoon" before 18:00, else "Good evening" (local). */
export function greetingFor(now: Date): string {
  const hour = now.getHours();
  if (hour < 10) return text('home.greeting.morning');
  if (hour < 18) return text('home.greeting.afternoon');
  return text('home.greeting.evening');
}

/** The greeting with the first word of the user's display name when it is known. */
export function greeting(now: Date, user: Pick<CloudUser, 'displayName'> | null | undefined): string {
  const hello = greetingFor(now);
  const name = (user?.displayName ?? '').trim().split(/\s+/)[0] ?? '';
  return name ? text('home.greeting.named', { hello, name }) : hello;
}

/** Projects newest first by their `updatedAt` text. */
export function sortProjects(projects: readonly ProjectSummary[]): ProjectSummary[] {
  return [...projects].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

// What a list cannot show at a name's ends, as the core trims it: white space and the characters
// that render as nothing (zero-width spaces and joiners, the byte-order mark, direction marks).
const INVISIBLE_ENDS = /^[\p{White_Space}\p{Default_Ignorable_Code_Point}]+|[\p{White_Space}\p{Default_Ignorable_Code_Point}]+$/gu;

/** The most code points a project name may hold once trimmed. */
export const MAX_PROJECT_NAME_CHARS = 120;

/** A typed project name as the core stores it: trimmed of white space and invisible characters. */
export function trimProjectName(typed: string): string {
  return typed.replace(INVISIBLE_ENDS, '');
}

/**
 * Why the core would refuse `typed` as a project name (its own sentence), or null when it takes
 * it. Shown at the field, so that "Create" is disabled with its reason instead of a refusal
 * arriving after the click.
 */
export function projectNameProblem(typed: string): string | null {
  const name = trimProjectName(typed);
  if (name === '') return text('home.project.nameEmpty');
  if ([...name].length > MAX_PROJECT_NAME_CHARS) return text('home.project.nameTooLong');
  return null;
}

/** What an inline rename should do with the typed name: nothing, or rename to the trimmed text. */
export function renameTarget(typed: string, current: string): string | null {
  const name = trimProjectName(typed);
  return name === '' || name === current ? null : name;
}

/** The number of recent videos Home shows. */
export const RECENT_LIMIT = 6;
