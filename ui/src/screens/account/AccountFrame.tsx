import type { ReactNode } from 'react';
import { Navigate, NavLink, useLocation } from 'react-router';
import { CircleUser, History } from 'lucide-react';
import { developerMode, useAccountStore, useSettingsStore } from '../../stores';
import { text } from '../../texts';
import { LoadingBlock, RetryBox } from '../../widgets';
import { signInLink } from './returnAddress';
import './account.css';

/**
 * The frame of the profile and the history: the left column and the guard that sends a
 * signed-out user to the sign-in, and shows loading and failure states of the account.
 */
export function AccountFrame({ children, allowDeveloper = false }: { children: ReactNode; allowDeveloper?: boolean }) {
  const location = useLocation();
  const settings = useSettingsStore((s) => s.settings);
  const { status, user, loading, error, init, refresh } = useAccountStore();
  const devMode = developerMode(settings, status) === true;

  let content: ReactNode;
  if (devMode) {
    content = allowDeveloper ? children : <Navigate to="/account" replace />;
  } else if (loading) {
    content = <LoadingBlock label={text('account.loading')} />;
  } else if (!status && error) {
    content = (
      <RetryBox title={text('account.frame.statusFailed')} error={error} onRetry={() => void init({ force: true })} />
    );
  } else if (status?.signedIn) {
    if (user) content = children;
    else if (error)
      content = <RetryBox title={text('account.frame.loadFailed')} error={error} onRetry={() => void refresh({ force: true })} />;
    else content = <LoadingBlock label={text('account.loading')} />;
  } else {
    return <Navigate to={signInLink(`${location.pathname}${location.search}`)} replace />;
  }

  return (
    <div className="page account-page">
      <nav className="account-nav" aria-label={text('account.frame.title')}>
        <p className="account-nav__title">{text('account.frame.title')}</p>
        <NavLink to="/account" end className="account-nav__item">
          <CircleUser size={16} aria-hidden /> {text('account.frame.profile')}
        </NavLink>
        <NavLink to="/account/history" className="account-nav__item">
          <History size={16} aria-hidden /> {text('account.frame.history')}
        </NavLink>
        {user && <p className="account-nav__who">{user.displayName || user.email}</p>}
      </nav>
      <div className="account-content">{content}</div>
    </div>
  );
}
