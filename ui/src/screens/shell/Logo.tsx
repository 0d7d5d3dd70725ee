/** The product's mark: a lens-like ring around a play triangle, drawn in the accent colour. */
export function Logo({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden className="logo">
      <defs>
        <linearGradient id="qb-logo" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="var(--accent)" />
          <stop offset="1" stopColor="var(--accent-deep)" />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="30" height="30" rx="8" fill="url(#qb-logo)" />
      <circle cx="16" cy="16" r="8.5" fill="none" stroke="rgba(255,255,255,0.85)" strokeWidth="2" />
      <path d="M14 12.2 L20.2 16 L14 19.8 Z" fill="#fff" />
    </svg>
  );
}
