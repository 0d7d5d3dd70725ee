import { LoaderCircle } from 'lucide-react';

/** A small turning circle for work under way; `label` is read out by screen readers. */
export function Spinner({ label }: { label: string }) {
  return <LoaderCircle className="spinner" size={16} aria-label={label} role="status" />;
}
