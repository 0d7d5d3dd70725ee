import { LoaderCircle } from 'lucide-react';

/** A small turning circle for work under way; `label` is read out by screen readers. */
export function Spinner({ label, size = 16 }: { label: string; size?: number }) {
  return <LoaderCircle className="spinner" size={size} aria-label={label} role="status" />;
}
