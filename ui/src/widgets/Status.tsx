import type { ReactNode } from 'react';

/** The colour families of badges, dots and bars. */
export type Tone = 'neutral' | 'accent' | 'ok' | 'warn' | 'danger' | 'info';

/** A small label in a tone. */
export function Badge({ tone = 'neutral', children }: { tone?: Tone; children: ReactNode }) {
  return <span className={`badge badge--${tone}`}>{children}</span>;
}

/** A coloured dot, optionally pulsing for live work. */
export function StatusDot({
  tone = 'neutral',
  pulse = false,
  label,
}: {
  tone?: Tone;
  pulse?: boolean;
  label?: string;
}) {
  return (
    <span
      className={`dot dot--${tone}${pulse ? ' dot--pulse' : ''}`}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}

/** A bar from 0 to 1 (clamped); null or undefined shows an indeterminate bar. */
export function ProgressBar({
  value,
  tone = 'accent',
  label,
}: {
  value: number | null | undefined;
  tone?: 'accent' | 'ok' | 'danger' | 'neutral';
  label?: string;
}) {
  const known = typeof value === 'number' && Number.isFinite(value);
  const clamped = known ? Math.min(1, Math.max(0, value)) : 0;
  return (
    <div
      className={`progress progress--${tone}${known ? '' : ' progress--indeterminate'}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? Math.round(clamped * 100) : undefined}
    >
      <div className="progress__fill" style={known ? { width: `${clamped * 100}%` } : undefined} />
    </div>
  );
}
