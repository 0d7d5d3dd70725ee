import { useState, type FormEvent, type ReactNode } from 'react';
import { Link, Navigate, useNavigate, useSearchParams } from 'react-router';
import { ArrowLeft, CircleCheck, MailCheck, RotateCcw, UserPlus } from 'lucide-react';
import { requestPasswordReset, resendVerification, resetPassword, verifyEmail } from '../../commands';
import { errorText } from '../../errors';
import { useAccountStore } from '../../stores';
import { text } from '../../texts';
import { Button, ErrorBox, Field, LoadingBlock, Notice, TextInput } from '../../widgets';
import { PASSWORD_MAX, PASSWORD_MIN, canRegister, passwordProblem, tokenFromPasted } from './accountLogic';
import { safeReturnAddress, signInLink } from './returnAddress';
import './account.css';

/** The centred card of the sign-in family of screens. */
export function AuthCard({ title, text: body, children, footer }: { title: string; text?: ReactNode; children: ReactNode; footer?: ReactNode }) {
  return (
    <div className="page page--center">
      <div className="gate-card gate-card--wide auth-card">
        <h1 className="gate-card__title">{title}</h1>
        {body && <p className="gate-card__text">{body}</p>}
        {children}
        {footer && <div className="auth-card__footer">{footer}</div>}
      </div>
    </div>
  );
}

/** The e-mail verification form, shared by /account/verify and the end of the registration. */
export function VerifyForm({ email, next }: { email: string | null | undefined; next: string }) {
  const navigate = useNavigate();
  const signedIn = useAccountStore((s) => s.status?.signedIn === true);
  const refresh = useAccountStore((s) => s.refresh);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const [resend, setResend] = useState<{ ok: boolean; error?: string } | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const token = tokenFromPasted(input);
    if (!token) return;
    setBusy(true);
    setError(null);
    try {
      await verifyEmail(token);
      if (signedIn) await refresh({ force: true });
      setDone(true);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (done) {
    return (
      <div className="auth-done">
        <Notice tone="ok">{text('account.verify.done')}</Notice>
        {signedIn ? (
          <Button variant="primary" onClick={() => navigate(next, { replace: true })}>
            {text('account.verify.continue')}
          </Button>
        ) : (
          <Button variant="primary" onClick={() => navigate(signInLink(next), { replace: true })}>
            {text('account.verify.signIn')}
          </Button>
        )}
      </div>
    );
  }

  return (
    <form className="signin-form" onSubmit={(e) => void submit(e)}>
      <p className="signin-form__sent">
        {email ? (
          <>
            {text('account.verify.sent1')}
            <strong>{email}</strong>
            {text('account.verify.sent2')}
          </>
        ) : (
          text('account.verify.sentUnknown')
        )}{' '}
        {text('account.verify.how')}
      </p>
      <Field label={text('account.verify.field')}>
        {({ id }) => (
          <TextInput id={id} autoComplete="one-time-code" value={input} onChange={(e) => setInput(e.target.value)} spellCheck={false} />
        )}
      </Field>
      <Button type="submit" variant="primary" icon={MailCheck} loading={busy} disabled={tokenFromPasted(input) === ''}>
        {text('account.verify.submit')}
      </Button>
      {error && <ErrorBox title={text('account.verify.failed')} error={error} />}
      {signedIn ? (
        <div className="auth-resend">
          <span>{text('account.verify.resendText')}</span>
          <Button
            size="sm"
            variant="ghost"
            icon={RotateCcw}
            onClick={() =>
              resendVerification().then(
                () => setResend({ ok: true }),
                (err: unknown) => setResend({ ok: false, error: errorText(err) }),
              )
            }
          >
            {text('account.verify.resend')}
          </Button>
        </div>
      ) : (
        <Link className="link" to={signInLink('/account/verify')}>
          {text('account.verify.signInToResend')}
        </Link>
      )}
      {resend?.ok && <Notice tone="ok">{text('account.verify.resent')}</Notice>}
      {resend && !resend.ok && <ErrorBox title={text('account.verify.resendFailed')} error={resend.error} />}
    </form>
  );
}

/** /account/verify. */
export function VerifyScreen() {
  const [params] = useSearchParams();
  const next = safeReturnAddress(params.get('next'));
  const { loading, user } = useAccountStore();
  if (loading) return <LoadingBlock label={text('account.loading')} />;
  if (user?.emailVerified) {
    return (
      <AuthCard title={text('account.verify.title')}>
        <Notice tone="ok">
          {text('account.verify.already1')}
          <strong>{user.email}</strong>
          {text('account.verify.already2')}
        </Notice>
        <Link to={next} className="link">
          <ArrowLeft size={14} aria-hidden /> {text('account.verify.back')}
        </Link>
      </AuthCard>
    );
  }
  return (
    <AuthCard title={text('account.verify.title')}>
      <VerifyForm email={user?.email} next={next} />
    </AuthCard>
  );
}

/** /account/register. */
export function RegisterScreen() {
  const [params] = useSearchParams();
  const next = safeReturnAddress(params.get('next'));
  const { loading, status, register, init, user } = useAccountStore();
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [registered, setRegistered] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (loading && !busy && !registered) return <LoadingBlock label={text('account.loading')} />;
  if (status?.signedIn && !busy && !registered) return <Navigate to={next} replace />;

  if (registered) {
    return (
      <AuthCard title={text('account.register.doneTitle')} text={text('account.register.doneText')}>
        <VerifyForm email={user?.email ?? email.trim()} next={next} />
      </AuthCard>
    );
  }

  const problem = password === '' ? null : passwordProblem(password);
  const mismatch = confirm !== '' && confirm !== password;
  const ready = canRegister({ email, password, confirm, agreed });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      await register(email.trim(), password, name.trim() === '' ? null : name.trim());
      await init({ force: true });
      setRegistered(true);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard
      title={text('account.register.title')}
      text={text('account.register.text')}
      footer={
        <>
          {text('account.register.haveAccount')}{' '}
          <Link className="link" to={next === '/' ? '/account/login' : signInLink(next)}>
            {text('account.register.signIn')}
          </Link>
        </>
      }
    >
      <form className="signin-form" onSubmit={(e) => void submit(e)}>
        <Field label={text('account.register.name')} hint={text('account.register.nameHint')}>
          {({ id }) => <TextInput id={id} maxLength={100} autoComplete="name" value={name} onChange={(e) => setName(e.target.value)} />}
        </Field>
        <Field label={text('account.register.email')}>
          {({ id }) => <TextInput id={id} type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />}
        </Field>
        <Field label={text('account.register.password')} hint={text('account.register.passwordHint', { min: PASSWORD_MIN })} error={problem}>
          {({ id, describedBy }) => (
            <TextInput
              id={id}
              type="password"
              autoComplete="new-password"
              aria-describedby={describedBy}
              maxLength={PASSWORD_MAX + 1}
              invalid={problem !== null}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          )}
        </Field>
        <Field label={text('account.register.confirm')} error={mismatch ? text('account.register.mismatch') : undefined}>
          {({ id }) => (
            <TextInput
              id={id}
              type="password"
              autoComplete="new-password"
              invalid={mismatch}
              value={confirm}
              onChange={(e) => setConfirm(e.target.value)}
            />
          )}
        </Field>
        <label className="checkbox">
          <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />
          <span>{text('account.register.terms')}</span>
        </label>
        <Button type="submit" variant="primary" icon={UserPlus} loading={busy} disabled={!ready}>
          {text('account.register.submit')}
        </Button>
        {error && <ErrorBox title={text('account.register.failed')} error={error} />}
      </form>
    </AuthCard>
  );
}

/** /account/reset: request a code, set the new password, done. */
export function ResetScreen() {
  const navigate = useNavigate();
  const signedIn = useAccountStore((s) => s.status?.signedIn === true);
  const logout = useAccountStore((s) => s.logout);
  const [step, setStep] = useState<'request' | 'password' | 'done'>('request');
  const [email, setEmail] = useState('');
  const [requestedFor, setRequestedFor] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const footer = (
    <Link className="link" to="/account/login">
      {text('account.reset.backToSignIn')}
    </Link>
  );

  if (step === 'done') {
    return (
      <AuthCard title={text('account.reset.doneTitle')} text={text('account.reset.doneText')} footer={footer}>
        <div className="auth-done">
          <CircleCheck size={28} className="auth-done__icon" aria-hidden />
          <Button variant="primary" onClick={() => navigate('/account/login', { replace: true })}>
            {text('account.reset.signIn')}
          </Button>
        </div>
      </AuthCard>
    );
  }

  if (step === 'request') {
    const send = async (event: FormEvent) => {
      event.preventDefault();
      const address = email.trim();
      if (!address) return;
      setBusy(true);
      setError(null);
      try {
        await requestPasswordReset(address);
        setRequestedFor(address);
        setStep('password');
      } catch (err) {
        setError(errorText(err));
      } finally {
        setBusy(false);
      }
    };
    return (
      <AuthCard title={text('account.reset.title')} text={text('account.reset.text')} footer={footer}>
        <form className="signin-form" onSubmit={(e) => void send(e)}>
          <Field label={text('account.reset.email')}>
            {({ id }) => <TextInput id={id} type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />}
          </Field>
          <Button type="submit" variant="primary" loading={busy} disabled={email.trim() === ''}>
            {text('account.reset.send')}
          </Button>
          <Button
            variant="ghost"
            onClick={() => {
              setRequestedFor(null);
              setError(null);
              setStep('password');
            }}
          >
            {text('account.reset.haveCode')}
          </Button>
          {error && <ErrorBox title={text('account.reset.sendFailed')} error={error} />}
        </form>
      </AuthCard>
    );
  }

  const problem = password === '' ? null : passwordProblem(password);
  const mismatch = confirm !== '' && confirm !== password;
  const ready = tokenFromPasted(code) !== '' && password !== '' && problem === null && password === confirm;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      await resetPassword(tokenFromPasted(code), password);
      if (signedIn) await logout().catch(() => {});
      setStep('done');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <AuthCard title={text('account.reset.newTitle')} footer={footer}>
      <form className="signin-form" onSubmit={(e) => void submit(e)}>
        {requestedFor && (
          <p className="signin-form__sent">
            {text('account.reset.sent1')}
            <strong>{requestedFor}</strong>
            {text('account.reset.sent2')}
          </p>
        )}
        <Field label={text('account.reset.code')} hint={text('account.reset.codeHint')}>
          {({ id }) => <TextInput id={id} autoComplete="one-time-code" spellCheck={false} value={code} onChange={(e) => setCode(e.target.value)} />}
        </Field>
        <Field label={text('account.reset.newPassword')} hint={text('account.register.passwordHint', { min: PASSWORD_MIN })} error={problem}>
          {({ id }) => (
            <TextInput id={id} type="password" autoComplete="new-password" invalid={problem !== null} value={password} onChange={(e) => setPassword(e.target.value)} />
          )}
        </Field>
        <Field label={text('account.reset.confirm')} error={mismatch ? text('account.register.mismatch') : undefined}>
          {({ id }) => (
            <TextInput id={id} type="password" autoComplete="new-password" invalid={mismatch} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          )}
        </Field>
        <Button type="submit" variant="primary" loading={busy} disabled={!ready}>
          {text('account.reset.submit')}
        </Button>
        <Button variant="ghost" icon={RotateCcw} onClick={() => setStep('request')}>
          {text('account.reset.resend')}
        </Button>
        {error && <ErrorBox title={text('account.reset.failed')} error={error} />}
      </form>
    </AuthCard>
  );
}
