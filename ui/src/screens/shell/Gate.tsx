import { useState, type ReactNode } from 'react';
import { ChevronDown, ExternalLink, RotateCcw, WifiOff, Wrench } from 'lucide-react';
import { hasCoreBridge, openInBrowser, webAccountUrl } from '../../commands';
import { developerMode, useAccountStore, useSettingsStore } from '../../stores';
import { text } from '../../texts';
import { Button, ErrorBox, Spinner } from '../../widgets';
import { EmailCodeForm, PasswordForm } from '../account/SignInForms';
import { Logo } from './Logo';

/** The logo and a spinner while the page finds out who is signed in. */
export function LoadingScreen() {
  return (
    <div className="fullscreen" data-testid="loading-screen">
      <Logo size={56} />
      <Spinner label={text('app.loading')} size={20} />
    </div>
  );
}

/** Shown when the account cannot be checked at all. */
export function OfflineScreen() {
  const error = useAccountStore((s) => s.error);
  const init = useAccountStore((s) => s.init);
  const [busy, setBusy] = useState(false);
  const retry = async () => {
    setBusy(true);
    try {
      await init({ force: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="fullscreen" data-testid="offline-screen">
      <div className="gate-card">
        <span className="gate-card__icon gate-card__icon--warn">
          <WifiOff size={26} aria-hidden />
        </span>
        <h1 className="gate-card__title">{text('account.offline.title')}</h1>
        <p className="gate-card__text">{text('account.offline.text')}</p>
        <ErrorBox title={text('account.offline.errorTitle')} error={error} />
        <Button variant="primary" icon={RotateCcw} loading={busy} onClick={() => void retry()}>
          {text('common.retry')}
        </Button>
      </div>
    </div>
  );
}

/** Everything behind the sign-in: the two ways in, and the web account page. */
export function SignInWall() {
  const status = useAccountStore((s) => s.status);
  const init = useAccountStore((s) => s.init);
  const save = useSettingsStore((s) => s.save);
  const [passwordOpen, setPasswordOpen] = useState(false);
  return (
    <div className="fullscreen fullscreen--wall" data-testid="sign-in-wall">
      <div className="gate-card gate-card--wide">
        <Logo size={48} />
        <h1 className="gate-card__title">{text('account.wall.title')}</h1>
        <p className="gate-card__text">{text('account.wall.text')}</p>
        <EmailCodeForm />
        <div className="gate-card__fold">
          <button
            type="button"
            className="disclosure"
            aria-expanded={passwordOpen}
            onClick={() => setPasswordOpen(!passwordOpen)}
          >
            <ChevronDown size={14} aria-hidden className={passwordOpen ? 'is-open' : undefined} />
            {text('account.wall.passwordToggle')}
          </button>
          {passwordOpen && <PasswordForm showReset={false} />}
        </div>
        <button
          type="button"
          className="link gate-card__web"
          onClick={() => void openInBrowser(webAccountUrl(status)).catch(() => {})}
        >
          <ExternalLink size={14} aria-hidden />
          {text('account.wall.webAccount')}
        </button>
        {status?.developerByokAllowed === true && (
          <Button
            variant="ghost"
            icon={Wrench}
            onClick={() =>
              void save({ developerByok: true })
                .then(() => init({ force: true }))
                .catch(() => {})
            }
          >
            {text('account.wall.developer')}
          </Button>
        )}
      </div>
    </div>
  );
}

/**
 * Decides what the page shows before its routes: nothing in the way outside the window shell,
 * the loading screen until settings and account are known, the wall when signed out, the
 * offline screen when the account cannot be checked.
 */
export function SignInGate({ children }: { children: ReactNode }) {
  const settings = useSettingsStore((s) => s.settings);
  const settingsError = useSettingsStore((s) => s.error);
  const { status, loading, error, disabled } = useAccountStore();
  if (!hasCoreBridge()) return <>{children}</>;
  if (!settings && !settingsError) return <LoadingScreen />;
  if (developerMode(settings, status) === true || disabled) return <>{children}</>;
  if (status) return status.signedIn ? <>{children}</> : <SignInWall />;
  if (loading || !error) return <LoadingScreen />;
  return <OfflineScreen />;
}
