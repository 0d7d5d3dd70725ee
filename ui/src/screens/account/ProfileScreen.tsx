import { useEffect, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import {
  ArrowRight,
  Clipboard,
  Download,
  KeyRound,
  LogOut,
  MailWarning,
  Palette,
  RotateCw,
  Settings2,
  Trash2,
  Wrench,
  Cpu,
  type LucideIcon,
} from 'lucide-react';
import {
  deleteAccount,
  estimateVideoCost,
  exportAccountData,
  getCloudEstimate,
  getLedger,
  listProductions,
  pickSavePath,
  renameAccount,
  requestDeletionCode,
  saveTextFile,
  signOutEverywhere,
  type JsonObject,
} from '../../commands';
import { errorText } from '../../errors';
import { creditsToUsd, developerMode, useAccountStore, useCreditValue, useSettingsStore } from '../../stores';
import { formatDate, formatExpectedMoney, formatMinutesRange, formatMoney, text } from '../../texts';
import { Badge, Button, ErrorBox, Field, Notice, Panel, RetryBox, Skeleton, TextInput, useDataLoader } from '../../widgets';
import { avatarColor, avatarInitials } from '../shell/avatar';
import { AccountFrame } from './AccountFrame';
import {
  DELETE_WORD,
  PRICE_EXAMPLE_SECONDS,
  amountTone,
  canDelete,
  cloudPrice,
  combinePrice,
  exportFileName,
  type PriceExample,
} from './accountLogic';

/** Local production titles by id, for naming ledger and usage entries. */
export function useLocalTitles(): Map<string, string> {
  const productions = useDataLoader(() => listProductions());
  const titles = new Map<string, string>();
  for (const p of productions.data ?? []) {
    const title = p.title ?? p.topic ?? p.prompt;
    if (typeof p.id === 'string' && typeof title === 'string' && title !== '') titles.set(p.id, title);
  }
  return titles;
}

function Header() {
  const navigate = useNavigate();
  const { user, logout } = useAccountStore();
  const [error, setError] = useState<string | null>(null);
  const initials = avatarInitials(user);
  return (
    <>
      {error && <ErrorBox title={text('account.profile.signOutFailed')} error={error} />}
      <header className="profile-head">
        <span className="profile-head__avatar" style={{ background: avatarColor(initials) }} aria-hidden>
          {initials}
        </span>
        <div className="profile-head__who">
          <h1 className="profile-head__name">
            {user?.displayName || user?.email || text('account.profile.account')}
            {user?.role === 'admin' && <Badge tone="accent">{text('account.profile.admin')}</Badge>}
          </h1>
          {user?.displayName && <p className="profile-head__email">{user.email}</p>}
          <p className="profile-head__since">
            {user?.createdAt && text('account.profile.memberSince', { date: formatDate(user.createdAt) })}
            {user?.emailVerified === false && (
              <Link to="/account/verify?next=/account" className="link profile-head__verify">
                <MailWarning size={13} aria-hidden /> {text('account.profile.verifyEmail')}
              </Link>
            )}
          </p>
        </div>
        <Button
          icon={LogOut}
          onClick={async () => {
            setError(null);
            try {
              await logout();
              navigate('/', { replace: true });
            } catch (err) {
              setError(errorText(err));
            }
          }}
        >
          {text('account.profile.signOut')}
        </Button>
      </header>
    </>
  );
}

function WalletCards() {
  const wallet = useAccountStore((s) => s.wallet);
  const { creditUsd, load } = useCreditValue();
  useEffect(() => {
    void load();
  }, [load]);
  const usd = (v: number | null | undefined) => formatMoney(creditsToUsd(v, creditUsd));
  return (
    <div className="wallet">
      <div className="wallet__card wallet__card--main">
        <span className="wallet__label">{text('account.profile.balance')}</span>
        <span className="wallet__value wallet__value--big" data-testid="balance">
          {usd(wallet?.available)}
        </span>
      </div>
      <div className="wallet__card">
        <span className="wallet__label">{text('account.profile.spent')}</span>
        <span className="wallet__value">{usd(wallet?.lifetimeConsumed)}</span>
      </div>
      <div className="wallet__card">
        <span className="wallet__label">{text('account.profile.reserved')}</span>
        <span className="wallet__value">{usd(wallet?.reserved)}</span>
        <span className="wallet__hint">{text('account.profile.reservedHint')}</span>
      </div>
    </div>
  );
}

/** The request of the cloud's price estimate for one duration at the default tier. */
function estimateRequest(durationSec: number): JsonObject {
  return { kind: 'short', durationSec, quality: 'balanced', language: 'en', options: { research: 'quick', voice: true } };
}

function PriceExamples() {
  const { creditUsd, known } = useCreditValue();
  const [cells, setCells] = useState<(PriceExample | null)[] | null>(null);
  useEffect(() => {
    let live = true;
    Promise.all(
      PRICE_EXAMPLE_SECONDS.map(async (sec) => {
        const [local, cloud] = await Promise.allSettled([
          estimateVideoCost({ durationSec: sec }),
          known ? getCloudEstimate(estimateRequest(sec)) : Promise.reject(new Error('credit value unknown')),
        ]);
        return combinePrice(
          local.status === 'fulfilled' ? local.value : null,
          cloud.status === 'fulfilled' ? cloudPrice(cloud.value as never, creditUsd) : null,
        );
      }),
    ).then((all) => live && setCells(all));
    return () => {
      live = false;
    };
  }, [creditUsd, known]);
  return (
    <Panel title={text('account.profile.costs')} actions={<span className="panel-hint">{text('account.profile.costsHint')}</span>}>
      {!cells ? (
        <div className="prices">
          {PRICE_EXAMPLE_SECONDS.map((s) => (
            <Skeleton key={s} height={64} />
          ))}
        </div>
      ) : cells.every((c) => c === null) ? (
        <p className="muted">{text('account.profile.costsFailed')}</p>
      ) : (
        <div className="prices">
          {cells.map((cell, i) => (
            <div key={PRICE_EXAMPLE_SECONDS[i]} className="prices__cell">
              <span className="prices__label">{text('account.profile.costVideo', { sec: PRICE_EXAMPLE_SECONDS[i] })}</span>
              <span className="prices__value">{cell ? formatExpectedMoney(cell.usdExpected, cell.usdLow, cell.usdHigh) : text('common.dash')}</span>
              {cell && cell.minutesLow !== null && (
                <span className="prices__time">
                  {text('account.profile.costTime', { min: formatMinutesRange(cell.minutesLow, cell.minutesHigh) })}
                </span>
              )}
            </div>
          ))}
        </div>
      )}
    </Panel>
  );
}

function RecentSpending() {
  const ledger = useDataLoader(() => getLedger(null, 8));
  const titles = useLocalTitles();
  const { creditUsd } = useCreditValue();
  const items = ledger.data?.items ?? [];
  return (
    <Panel
      title={text('account.profile.recent')}
      actions={
        <Link to="/account/history" className="link panel-link">
          {text('account.profile.fullHistory')} <ArrowRight size={13} aria-hidden />
        </Link>
      }
    >
      {ledger.error ? (
        <RetryBox title={text('account.profile.recentFailed')} error={ledger.error} onRetry={ledger.reload} />
      ) : !ledger.data ? (
        <Skeleton height={80} />
      ) : items.length === 0 ? (
        <p className="muted">{text('account.profile.recentEmpty')}</p>
      ) : (
        <ul className="spending">
          {items.map((entry) => {
            const credits = Number(entry.credits ?? 0);
            const pid = typeof entry.productionId === 'string' ? entry.productionId : null;
            return (
              <li key={String(entry.id)} className="spending__row">
                <span className="spending__what">{(pid && titles.get(pid)) || String(entry.description ?? '')}</span>
                <span className="spending__date">{formatDate(entry.createdAt as string)}</span>
                <span className={`spending__amount amount--${amountTone(credits)}`}>
                  {credits > 0 ? '+' : ''}
                  {formatMoney(credits * creditUsd, { precise: true })}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}

function ProfileDetails() {
  const current = useAccountStore((s) => s.user?.displayName ?? '');
  // A new name from the cloud starts the form afresh.
  return <ProfileDetailsForm key={current} current={current} />;
}

function ProfileDetailsForm({ current }: { current: string }) {
  const { user, setUser } = useAccountStore();
  const [name, setName] = useState(current);
  const [state, setState] = useState<{ saving?: boolean; saved?: boolean; error?: string }>({});
  return (
    <Panel title={text('account.profile.details')}>
      <div className="details-row">
        <Field label={text('account.profile.name')}>
          {({ id }) => (
            <div className="inline-form">
              <TextInput
                id={id}
                maxLength={100}
                placeholder={text('account.profile.namePlaceholder')}
                value={name}
                onChange={(e) => {
                  setName(e.target.value);
                  setState({});
                }}
              />
              <Button
                variant="primary"
                loading={state.saving}
                disabled={name.trim() === current}
                onClick={async () => {
                  setState({ saving: true });
                  try {
                    const answer = await renameAccount(name.trim());
                    if (answer?.user) setUser(answer.user);
                    setState({ saved: true });
                  } catch (err) {
                    setState({ error: errorText(err) });
                  }
                }}
              >
                {text('common.save')}
              </Button>
              {state.saved && <span className="save-status save-status--ok">{text('account.profile.saved')}</span>}
            </div>
          )}
        </Field>
        {state.error && <ErrorBox title={text('account.profile.nameFailed')} error={state.error} />}
      </div>
      <div className="details-line">
        <span className="details-line__label">{text('account.profile.email')}</span>
        <span className="details-line__value">{user?.email}</span>
        {user?.emailVerified ? (
          <Badge tone="ok">{text('account.profile.verified')}</Badge>
        ) : (
          <>
            <Badge tone="warn">{text('account.profile.notVerified')}</Badge>
            <Link to="/account/verify?next=/account" className="link">
              {text('account.profile.verify')}
            </Link>
          </>
        )}
      </div>
      <div className="details-line">
        <span className="details-line__label">{text('account.profile.language')}</span>
        <span className="details-line__value">{text('account.profile.english')}</span>
        <span className="muted">{text('account.profile.languageHint')}</span>
      </div>
    </Panel>
  );
}

function SignInSection() {
  const navigate = useNavigate();
  const logout = useAccountStore((s) => s.logout);
  const [confirm, setConfirm] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <Panel title={text('account.profile.signIn')}>
      <div className="action-line">
        <div>
          <p className="action-line__title">{text('account.profile.signOut')}</p>
          <p className="action-line__text">{text('account.profile.signOutText')}</p>
        </div>
        <Button
          icon={LogOut}
          onClick={() =>
            logout().then(
              () => navigate('/', { replace: true }),
              (err: unknown) => setError(errorText(err)),
            )
          }
        >
          {text('account.profile.signOut')}
        </Button>
      </div>
      <div className="action-line">
        <div>
          <p className="action-line__title">{text('account.profile.everywhere')}</p>
          <p className="action-line__text">{text('account.profile.everywhereText')}</p>
        </div>
        {confirm ? (
          <div className="inline-form">
            <Button onClick={() => setConfirm(false)}>{text('common.cancel')}</Button>
            <Button
              variant="danger"
              onClick={async () => {
                setError(null);
                try {
                  await signOutEverywhere();
                  await logout().catch(() => {});
                  navigate('/', { replace: true });
                } catch (err) {
                  setError(errorText(err));
                }
              }}
            >
              {text('account.profile.everywhereConfirm')}
            </Button>
          </div>
        ) : (
          <Button icon={LogOut} onClick={() => setConfirm(true)}>
            {text('account.profile.everywhere')}
          </Button>
        )}
      </div>
      {error && <ErrorBox title={text('account.profile.signOutFailed')} error={error} />}
    </Panel>
  );
}

function SettingsLinks({ devMode }: { devMode: boolean }) {
  const links: [string, string, LucideIcon][] = [
    ['appearance', 'appearance', Palette],
    ['tools', 'tools', Wrench],
    ['system', 'system', Cpu],
    ...(devMode ? ([['dev', 'dev', KeyRound]] as [string, string, LucideIcon][]) : []),
    ['advanced', 'advanced', Settings2],
  ];
  return (
    <Panel title={text('account.profile.settings')}>
      <div className="settings-links">
        {links.map(([section, key, Icon]) => (
          <Link key={section} to={`/settings?s=${section}`} className="settings-link">
            <Icon size={16} aria-hidden />
            <span className="settings-link__text">
              <span className="settings-link__title">{text(`account.profile.set.${key}`)}</span>
              <span className="settings-link__hint">{text(`account.profile.set.${key}Hint`)}</span>
            </span>
            <ArrowRight size={14} aria-hidden className="settings-link__arrow" />
          </Link>
        ))}
      </div>
    </Panel>
  );
}

function DataExport() {
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const [downloadError, setDownloadError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<{ error: string; json: string } | null>(null);
  const [copy, setCopy] = useState<{ ok: boolean; text: string } | null>(null);

  const run = async () => {
    setBusy(true);
    setSaved(null);
    setDownloadError(null);
    setSaveError(null);
    setCopy(null);
    let json: string;
    try {
      json = JSON.stringify(await exportAccountData(), null, 2);
    } catch (err) {
      setDownloadError(errorText(err));
      setBusy(false);
      return;
    }
    try {
      const path = await pickSavePath({ defaultPath: exportFileName(new Date()), filters: [{ name: 'JSON', extensions: ['json'] }] });
      if (path) {
        await saveTextFile(path, json);
        setSaved(path);
      }
    } catch (err) {
      setSaveError({ error: errorText(err), json });
    } finally {
      setBusy(false);
    }
  };

  const copyJson = async (json: string) => {
    if (typeof navigator === 'undefined' || !navigator.clipboard) {
      setCopy({ ok: false, text: text('account.profile.exportNoClipboard') });
      return;
    }
    try {
      await navigator.clipboard.writeText(json);
      setCopy({ ok: true, text: text('account.profile.exportCopied') });
    } catch (err) {
      setCopy({ ok: false, text: errorText(err) });
    }
  };

  return (
    <Panel title={text('account.profile.data')}>
      <div className="action-line">
        <div>
          <p className="action-line__title">{text('account.profile.export')}</p>
          <p className="action-line__text">{text('account.profile.exportText')}</p>
        </div>
        <Button icon={Download} loading={busy} onClick={() => void run()}>
          {text('account.profile.exportButton')}
        </Button>
      </div>
      {saved && <Notice tone="ok">{text('account.profile.exportSaved', { path: saved })}</Notice>}
      {downloadError && (
        <RetryBox title={text('account.profile.exportFailed')} error={downloadError} onRetry={() => void run()} />
      )}
      {saveError && (
        <div className="export-fallback" data-testid="export-fallback">
          <ErrorBox
            title={text('account.profile.exportSaveFailed')}
            error={`${saveError.error} ${text('account.profile.exportCopyText')}`}
            action={
              <Button size="sm" icon={Clipboard} onClick={() => void copyJson(saveError.json)}>
                {text('account.profile.exportCopy')}
              </Button>
            }
          />
          {copy && <Notice tone={copy.ok ? 'ok' : 'warn'}>{copy.text}</Notice>}
        </div>
      )}
    </Panel>
  );
}

function DeleteAccount() {
  const navigate = useNavigate();
  const logout = useAccountStore((s) => s.logout);
  const [open, setOpen] = useState(false);
  const [requestId, setRequestId] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [word, setWord] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reset = () => {
    setOpen(false);
    setRequestId(null);
    setCode('');
    setWord('');
    setError(null);
  };
  const sendCode = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await requestDeletionCode();
      setRequestId(answer.requestId);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!canDelete(requestId, code, word)) return;
    setBusy(true);
    setError(null);
    try {
      await deleteAccount(requestId!, code.replace(/\s/g, ''));
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
      return;
    }
    try {
      await logout();
    } catch {
      // The account is gone either way; the page forgets it.
      useAccountStore.setState((s) => ({
        user: null,
        wallet: null,
        status: s.status ? { ...s.status, signedIn: false } : { signedIn: false },
      }));
    }
    navigate('/account/login', { replace: true });
  };
  return (
    <Panel title={text('account.profile.delete')} className="panel--danger">
      <ul className="delete-list">
        <li>{text('account.profile.delete1')}</li>
        <li>{text('account.profile.delete2')}</li>
        <li>{text('account.profile.delete3')}</li>
        <li>{text('account.profile.delete4')}</li>
      </ul>
      {!open ? (
        <Button variant="danger" icon={Trash2} onClick={() => setOpen(true)}>
          {text('account.profile.deleteOpen')}
        </Button>
      ) : (
        <div className="delete-form" data-testid="delete-form">
          <Button icon={RotateCw} loading={busy && !requestId} onClick={() => void sendCode()}>
            {text('account.profile.deleteSendCode')}
          </Button>
          {requestId && <Notice tone="info">{text('account.profile.deleteCodeSent')}</Notice>}
          <Field label={text('account.profile.deleteCode')}>
            {({ id }) => (
              <TextInput
                id={id}
                inputMode="numeric"
                className="input--code"
                maxLength={7}
                value={code}
                onChange={(e) => setCode(e.target.value.replace(/[^\d ]/g, ''))}
              />
            )}
          </Field>
          <Field label={text('account.profile.deleteType', { word: DELETE_WORD })}>
            {({ id }) => <TextInput id={id} autoComplete="off" spellCheck={false} value={word} onChange={(e) => setWord(e.target.value)} />}
          </Field>
          <div className="inline-form">
            <Button onClick={reset}>{text('common.cancel')}</Button>
            <Button
              variant="danger"
              icon={Trash2}
              loading={busy && requestId !== null}
              disabled={!canDelete(requestId, code, word)}
              onClick={() => void remove()}
            >
              {text('account.profile.deleteSubmit')}
            </Button>
          </div>
          {error && <ErrorBox title={text('account.profile.deleteFailed')} error={error} />}
        </div>
      )}
    </Panel>
  );
}

function DeveloperProfile() {
  const navigate = useNavigate();
  return (
    <Panel title={text('account.profile.devTitle')}>
      <p className="settings-para">{text('account.profile.devText')}</p>
      <Button icon={KeyRound} onClick={() => navigate('/settings?s=dev')}>
        {text('account.profile.devKeys')}
      </Button>
    </Panel>
  );
}

/** /account: the profile with the wallet, prices, spending, details, sign-in and data. */
export function ProfileScreen() {
  const settings = useSettingsStore((s) => s.settings);
  const status = useAccountStore((s) => s.status);
  const devMode = developerMode(settings, status) === true;
  return (
    <AccountFrame allowDeveloper>
      {devMode ? (
        <DeveloperProfile />
      ) : (
        <div className="profile-sections" data-testid="profile">
          <Header />
          <WalletCards />
          <PriceExamples />
          <RecentSpending />
          <ProfileDetails />
          <SignInSection />
          <SettingsLinks devMode={devMode} />
          <DataExport />
          <DeleteAccount />
        </div>
      )}
    </AccountFrame>
  );
}
