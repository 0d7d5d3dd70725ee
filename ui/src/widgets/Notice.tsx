import { useState, type ReactNode } from 'react';
import { CircleAlert, CircleCheck, Info, RotateCcw, TriangleAlert } from 'lucide-react';
import { useNavigate } from 'react-router';
import { classifyError, errorDetails, errorText } from '../errors';
import { developerMode, useAccountStore, useSettingsStore } from '../stores';
import { text } from '../texts';
import { Button } from './Button';

/** A box with information, a success or a warning. */
export function Notice({
  tone = 'info',
  title,
  children,
  action,
}: {
  tone?: 'info' | 'ok' | 'warn';
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
}) {
  const Icon = tone === 'ok' ? CircleCheck : tone === 'warn' ? TriangleAlert : Info;
  return (
    <div className={`notice notice--${tone}`} role={tone === 'warn' ? 'status' : undefined}>
      <Icon size={16} aria-hidden className="notice__icon" />
      <div className="notice__body">
        {title && <p className="notice__title">{title}</p>}
        {children && <div className="notice__text">{children}</div>}
      </div>
      {action && <div className="notice__action">{action}</div>}
    </div>
  );
}

/** A failure: a title, the selectable error text and an optional action on the right. */
export function ErrorBox({
  title,
  error,
  action,
}: {
  title?: ReactNode;
  error: unknown;
  action?: ReactNode;
}) {
  return (
    <div className="error-box" role="alert">
      <CircleAlert size={16} aria-hidden className="error-box__icon" />
      <div className="error-box__body">
        <p className="error-box__title">{title ?? text('ui.somethingWentWrong')}</p>
        <p className="error-box__text selectable">{errorText(error)}</p>
      </div>
      {action && <div className="error-box__action">{action}</div>}
    </div>
  );
}

/** An error box with a "Retry" button. */
export function RetryBox({
  title,
  error,
  onRetry,
  retrying = false,
}: {
  title?: ReactNode;
  error: unknown;
  onRetry: () => void;
  retrying?: boolean;
}) {
  return (
    <ErrorBox
      title={title}
      error={error}
      action={
        <Button size="sm" icon={RotateCcw} onClick={onRetry} loading={retrying}>
          {text('common.retry')}
        </Button>
      }
    />
  );
}

/** Whether developer mode is on, from the settings and the cloud status. */
function useDeveloperMode(): boolean {
  const settings = useSettingsStore((s) => s.settings);
  const status = useAccountStore((s) => s.status);
  return developerMode(settings, status) === true;
}

/**
 * A failed step or job: what kind of failure it is, what to do about it, the caller's actions,
 * a link where one helps, and the cleaned original text under "Details".
 */
export function ErrorCard({
  error,
  title,
  actions,
}: {
  error: string | null | undefined;
  title?: ReactNode;
  actions?: ReactNode;
}) {
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const kind = classifyError(error ?? '', useDeveloperMode());
  const details = errorDetails(error ?? '');
  return (
    <div className="error-card" role="alert">
      <div className="error-card__head">
        <CircleAlert size={18} aria-hidden className="error-card__icon" />
        <div>
          <p className="error-card__title">{title ?? kind.title}</p>
          {title && <p className="error-card__subtitle">{kind.title}</p>}
        </div>
      </div>
      <p className="error-card__text">{kind.text}</p>
      {(actions || kind.link) && (
        <div className="error-card__actions">
          {actions}
          {kind.link && (
            <Button size="sm" variant="ghost" onClick={() => navigate(kind.link!.to)}>
              {kind.link.label}
            </Button>
          )}
        </div>
      )}
      {details && (
        <div className="error-card__details">
          <button
            type="button"
            className="disclosure"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            {text('common.details')}
          </button>
          {open && <pre className="error-card__raw selectable">{details}</pre>}
        </div>
      )}
    </div>
  );
}
