import type { CloudUser } from '../../commands';

/** The initials of a user: two words give two letters, one word its first character. */
export function avatarInitials(user: Pick<CloudUser, 'displayName' | 'email'> | null | undefined): string {
  const name = user?.displayName?.trim() || user?.email?.split('@')[0] || '?';
  const pieces = name
    .trim()
    .split(/[\s._-]+/)
    .filter(Boolean);
  const initials =
    pieces.length >= 2
      ? `${[...pieces[0]!][0]}${[...pieces[1]!][0]}`
      : ([...(pieces[0] ?? name.trim())][0] ?? '?');
  return initials.toUpperCase();
}

/** The avatar's background: a hue from the initial's first code point. */
export function avatarColor(initials: string): string {
  const hue = ((initials.codePointAt(0) ?? 63) * 47) % 360;
  return `oklch(0.48 0.07 ${hue})`;
}
