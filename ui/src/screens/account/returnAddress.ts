/** The return address of the sign-in screens: only paths of this page, never the sign-in itself. */
export function safeReturnAddress(next: string | null | undefined): string {
  if (!next || !next.startsWith('/') || next.startsWith('//')) return '/';
  if (next.startsWith('/account/login') || next.startsWith('/account/register')) return '/';
  return next;
}

/** The sign-in screen's address that comes back to `next` afterwards. */
export function signInLink(next: string): string {
  return `/account/login?next=${encodeURIComponent(next)}`;
}
