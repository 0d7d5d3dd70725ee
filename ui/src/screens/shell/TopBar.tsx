import { useEffect, useRef, useState } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import {
  ArrowLeft,
  ChevronRight,
  CircleUser,
  Coins,
  ExternalLink,
  History,
  ListChecks,
  LogOut,
  MailExclamationPoint,
  Settings,
  Wrench,
} from 'lucide-react';
import { openInBrowser, webAccountUrl } from '../../commands';
import { errorText } from '../../errors';
import {
  jobCounts,
  jobCountsText,
  creditsToUsd,
  developerMode,
  newFailedJobs,
  useAccountStore,
  useCreditValue,
  useJobsStore,
  useNavigationStore,
  useSettingsStore,
} from '../../stores';
import { formatMoney, text } from '../../texts';
import { Spinner } from '../../widgets';
import { avatarColor, avatarInitials } from './avatar';

const ACCOUNT_TITLES: Record<string, string> = {
  '/account': 'app.topbar.myProfile',
  '/account/history': 'app.topbar.spendingHistory',
  '/account/login': 'app.topbar.signIn',
  '/account/register': 'app.topbar.createAccount',
  '/account/reset': 'app.topbar.resetPassword',
  '/account/verify': 'app.topbar.verifyEmail',
};

const LISTS: Record<string, string> = {
  creator: 'app.nav.creator',
  editor: 'app.nav.editor',
  autoedit: 'autoedit.nav.label',
  clipper: 'clipper.nav.label',
};

/** The left end of the top bar: crumbs, a page title or a link back to a list. */
function Crumbs({ pathname }: { pathname: string }) {
  const project = useNavigationStore((s) => s.currentProject);
  const parts = pathname.split('/').filter(Boolean);
  if (parts[0] === 'project') {
    return (
      <nav className="crumbs" aria-label="Breadcrumb">
        <Link to="/">{text('app.topbar.home')}</Link>
        <ChevronRight size={14} aria-hidden className="crumbs__sep" />
        <span aria-current="page">{project?.name || text('app.topbar.project')}</span>
      </nav>
    );
  }
  if (parts[0] === 'account') {
    const title = text(ACCOUNT_TITLES[`/${parts.slice(0, 2).join('/')}`] ?? 'app.topbar.myProfile');
    return (
      <nav className="crumbs" aria-label="Breadcrumb">
        {parts[1] === 'history' && (
          <>
            <Link to="/account">{text('app.topbar.myProfile')}</Link>
            <ChevronRight size={14} aria-hidden className="crumbs__sep" />
          </>
        )}
        <span aria-current="page">{title}</span>
      </nav>
    );
  }
  const list = parts[0] ? LISTS[parts[0]] : undefined;
  if (list && parts.length >= 2) {
    return (
      <Link to={`/${parts[0]}`} className="crumbs crumbs__back">
        <ArrowLeft size={15} aria-hidden />
        <span>{text(list)}</span>
      </Link>
    );
  }
  return <span />;
}

/** The button that opens the jobs panel, with the running count and the failure dot. */
function JobsButton() {
  const jobs = useJobsStore((s) => s.jobs);
  const { jobsOpen, jobsSeenAt, toggleJobs } = useNavigationStore();
  const counts = jobCounts(jobs);
  const busy = jobCountsText(counts);
  const failed = newFailedJobs(jobs, jobsSeenAt).length;
  const tooltip =
    failed > 0 ? text('app.topbar.jobsTooltipFailed', { count: failed }) : text('app.topbar.jobsTooltip');
  return (
    <button
      type="button"
      className={`topbar__jobs${jobsOpen ? ' is-open' : ''}`}
      onClick={toggleJobs}
      title={tooltip}
      aria-label={tooltip}
      aria-expanded={jobsOpen}
      data-testid="jobs-button"
    >
      {counts.running > 0 && busy ? <Spinner label={busy} size={15} /> : <ListChecks size={16} aria-hidden />}
      <span>{busy ?? text('app.topbar.jobs')}</span>
      {failed > 0 && <span className="topbar__dot" data-testid="jobs-failed-dot" aria-hidden />}
    </button>
  );
}

/** The balance in US dollars, with the reserved amount in the tooltip. */
function BalanceChip() {
  const wallet = useAccountStore((s) => s.wallet);
  const { creditUsd, load } = useCreditValue();
  useEffect(() => {
    void load();
  }, [load]);
  if (!wallet) return null;
  const amount = formatMoney(creditsToUsd(wallet.available, creditUsd));
  const reserved = typeof wallet.reserved === 'number' && wallet.reserved > 0 ? wallet.reserved : 0;
  const tooltip =
    reserved > 0
      ? text('app.topbar.balanceReserved', { amount, reserved: formatMoney(reserved * creditUsd) })
      : text('app.topbar.balance', { amount });
  return (
    <Link to="/account" className="chip chip--balance" title={tooltip} aria-label={tooltip}>
      <Coins size={14} aria-hidden />
      <span>{amount}</span>
    </Link>
  );
}

/** A round avatar with the user's initials. */
export function Avatar({ size = 28 }: { size?: number }) {
  const user = useAccountStore((s) => s.user);
  const initials = avatarInitials(user);
  return (
    <span
      className="avatar"
      style={{ width: size, height: size, fontSize: size * 0.4, background: avatarColor(initials) }}
      aria-hidden
    >
      {initials}
    </span>
  );
}

/** The avatar button and its menu of account links and sign-out. */
function ProfileMenu() {
  const user = useAccountStore((s) => s.user);
  const status = useAccountStore((s) => s.status);
  const logout = useAccountStore((s) => s.logout);
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const name = user?.displayName || user?.email || text('app.profile.account');
  const go = (to: string) => {
    setOpen(false);
    navigate(to);
  };
  const signOut = async () => {
    setBusy(true);
    setError(null);
    try {
      await logout();
      setOpen(false);
      navigate('/', { replace: true });
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="profile" ref={root}>
      <button
        type="button"
        className="profile__button"
        onClick={() => setOpen(!open)}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={text('app.profile.menu')}
      >
        <Avatar />
        {user?.email && <span className="profile__email">{user.email}</span>}
      </button>
      {open && (
        <div className="profile__menu" role="menu">
          <div className="profile__head">
            <Avatar size={40} />
            <div className="profile__who">
              <span className="profile__name" title={name}>
                {name}
              </span>
              {user?.displayName && user.email && (
                <span className="profile__mail" title={user.email}>
                  {user.email}
                </span>
              )}
            </div>
          </div>
          <button type="button" role="menuitem" className="menu-item" onClick={() => go('/account')}>
            <CircleUser size={16} aria-hidden />
            {text('app.profile.settings')}
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={() => go('/account/history')}>
            <History size={16} aria-hidden />
            {text('app.profile.history')}
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={() => go('/settings')}>
            <Settings size={16} aria-hidden />
            {text('app.profile.appSettings')}
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setOpen(false);
              void openInBrowser(webAccountUrl(status, user?.email)).catch(() => {});
            }}
          >
            <ExternalLink size={16} aria-hidden />
            {text('app.profile.web')}
          </button>
          <hr className="divider" />
          <button
            type="button"
            role="menuitem"
            className="menu-item menu-item--danger"
            onClick={() => void signOut()}
            disabled={busy}
          >
            {busy ? <Spinner label={text('app.profile.signingOut')} /> : <LogOut size={16} aria-hidden />}
            {busy ? text('app.profile.signingOut') : text('app.profile.signOut')}
          </button>
          {error && (
            <p className="profile__error" role="alert">
              {text('app.profile.signOutFailed')}: {error}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

/** The account end of the top bar. */
function AccountArea() {
  const { status, user, loading } = useAccountStore();
  const settings = useSettingsStore((s) => s.settings);
  const location = useLocation();
  if (developerMode(settings, status) === true) {
    return (
      <Link to="/account" className="chip chip--dev">
        <Wrench size={14} aria-hidden />
        {text('app.topbar.developerMode')}
      </Link>
    );
  }
  if (loading) return <Spinner label={text('app.topbar.checkingAccount')} />;
  if (!status?.signedIn) return null;
  const next = encodeURIComponent(`${location.pathname}${location.search}`);
  return (
    <>
      {user?.emailVerified === false && (
        <Link
          to={`/account/verify?next=${next}`}
          className="chip chip--warn"
          title={text('app.topbar.verifyEmailHint')}
        >
          <MailExclamationPoint size={14} aria-hidden />
          {text('app.topbar.verifyEmail')}
        </Link>
      )}
      <BalanceChip />
      <ProfileMenu />
    </>
  );
}

/** The 48-pixel bar above every screen. */
export function TopBar() {
  const { pathname } = useLocation();
  return (
    <header className="topbar">
      <div className="topbar__left">
        <Crumbs pathname={pathname} />
      </div>
      <div className="topbar__right">
        <JobsButton />
        <AccountArea />
      </div>
    </header>
  );
}
