import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { text } from '../texts';
import { Spinner } from './Spinner';

/** A spinner with "Loading…" or a given label, centred in its space. */
export function LoadingBlock({ label }: { label?: string }) {
  const shown = label ?? text('common.loading');
  return (
    <div className="loading-block">
      <Spinner label={shown} />
      <span>{shown}</span>
    </div>
  );
}

/** A grey shape where content will appear. */
export function Skeleton({ width, height = 14 }: { width?: number | string; height?: number | string }) {
  return <span className="skeleton" style={{ width: width ?? '100%', height }} aria-hidden />;
}

/** What a list shows when it has nothing in it. */
export function EmptyState({
  icon: Icon,
  title,
  description,
  action,
}: {
  icon?: LucideIcon;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="empty">
      {Icon && (
        <span className="empty__icon">
          <Icon size={22} aria-hidden />
        </span>
      )}
      <p className="empty__title">{title}</p>
      {description && <p className="empty__text">{description}</p>}
      {action && <div className="empty__action">{action}</div>}
    </div>
  );
}

/** A framed area with a title row and actions. */
export function Panel({
  title,
  actions,
  children,
  className,
}: {
  title?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section className={['panel', className].filter(Boolean).join(' ')}>
      {(title || actions) && (
        <header className="panel__head">
          {title && <h2 className="panel__title">{title}</h2>}
          {actions && <div className="panel__actions">{actions}</div>}
        </header>
      )}
      <div className="panel__body">{children}</div>
    </section>
  );
}

/** The title block at the top of a screen. */
export function PageHeader({
  title,
  description,
  actions,
}: {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <header className="page-header">
      <div>
        <h1 className="page-header__title">{title}</h1>
        {description && <p className="page-header__text">{description}</p>}
      </div>
      {actions && <div className="page-header__actions">{actions}</div>}
    </header>
  );
}

/** A section title with a count that shows only above 0. */
export function SectionHeader({
  title,
  count,
  actions,
}: {
  title: ReactNode;
  count?: number;
  actions?: ReactNode;
}) {
  return (
    <div className="section-header">
      <h3 className="section-header__title">
        {title}
        {typeof count === 'number' && count > 0 && <span className="section-header__count">{count}</span>}
      </h3>
      {actions && <div className="section-header__actions">{actions}</div>}
    </div>
  );
}

/** A label with a value that can be selected and copied. */
export function PropertyRow({ label, value }: { label: ReactNode; value: ReactNode }) {
  return (
    <div className="prop">
      <span className="prop__label">{label}</span>
      <span className="prop__value">{value}</span>
    </div>
  );
}

/** A thin separating line. */
export function Divider() {
  return <hr className="divider" />;
}

/** A keyboard key, as in shortcut hints. */
export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}
