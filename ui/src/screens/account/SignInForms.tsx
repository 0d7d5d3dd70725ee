import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { ArrowLeft, KeyRound, Mail, RotateCcw } from 'lucide-react';
import { cloudAuthStart, cloudAuthVerify, type AuthVerify } from '../../commands';
import { errorText } from '../../errors';
import { useAccountStore } from '../../stores';
import { text } from '../../texts';
import { Button, ErrorBox, Field, Notice, TextInput } from '../../widgets';

/** How often the code step asks whether the e-mailed link was used. */
export const LINK_POLL_MS = 3_000;

/** The six digits of a typed code, or null when it does not hold exactly six. */
export function codeDigits(value: string): string | null {
  const digits = value.replace(/\s/g, '');
  return /^\d{6}$/.test(digits) ? digits : null;
}

/** Keeps only digits and spaces, at most 7 characters ("123 456"). */
export function cleanCodeInput(value: string): string {
  return value.replace(/[^\d ]/g, '').slice(0, 7);
}

/**
 * Sign-in by e-mail code: the address, then the code (or the e-mailed link, which this form
 * notices by asking every few seconds).
 */
export function EmailCodeForm({ onSignedIn }: { onSignedIn?: () => void }) {
  const signedInWith = useAccountStore((s) => s.signedInWith);
  const [step, setStep] = useState<'email' | 'code'>('email');
  const [email, setEmail] = useState('');
  const [sentTo, setSentTo] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notConfirmed, setNotConfirmed] = useState(false);
  const done = useRef(false);
  const onSignedInRef = useRef(onSignedIn);
  useEffect(() => {
    onSignedInRef.current = onSignedIn;
  });

  const finish = async (answer: AuthVerify): Promise<boolean> => {
    if (answer?.status !== 'ok' || done.current) return false;
    done.current = true;
    await signedInWith(answer.account?.user ?? null);
    onSignedInRef.current?.();
    return true;
  };

  const send = async () => {
    const address = email.trim();
    if (!address) return;
    setBusy(true);
    setError(null);
    try {
      await cloudAuthStart(address);
      setSentTo(address);
      setCode('');
      setNotConfirmed(false);
      setStep('code');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const verify = async () => {
    const digits = codeDigits(code);
    if (!digits) return;
    setBusy(true);
    setError(null);
    setNotConfirmed(false);
    try {
      const answer = await cloudAuthVerify(digits);
      if (!(await finish(answer))) setNotConfirmed(true);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  // While the code step is shown, a click on the e-mailed link signs this window in too.
  useEffect(() => {
    if (step !== 'code') return;
    const timer = setInterval(() => {
      if (done.current) return;
      cloudAuthVerify(null).then(
        (answer) => void finish(answer),
        () => {},
      );
    }, LINK_POLL_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void (step === 'email' ? send() : verify());
  };

  return (
    <form className="signin-form" onSubmit={submit} data-testid="email-code-form">
      {step === 'email' ? (
        <>
          <Field label={text('account.code.email')} hint={text('account.code.emailHint')}>
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                aria-describedby={describedBy}
                type="email"
                autoComplete="email"
                placeholder={text('account.code.emailPlaceholder')}
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
            )}
          </Field>
          <Button type="submit" variant="primary" icon={Mail} loading={busy} disabled={email.trim() === ''}>
            {text('account.code.send')}
          </Button>
        </>
      ) : (
        <>
          <p className="signin-form__sent">{text('account.code.sent', { email: sentTo })}</p>
          <Field label={text('account.code.field')} hint={text('account.code.validity')}>
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                aria-describedby={describedBy}
                inputMode="numeric"
                autoComplete="one-time-code"
                className="input--code"
                value={code}
                maxLength={7}
                onChange={(e) => setCode(cleanCodeInput(e.target.value))}
                autoFocus
              />
            )}
          </Field>
          {notConfirmed && <Notice tone="warn">{text('account.code.notConfirmed')}</Notice>}
          <Button type="submit" variant="primary" icon={KeyRound} loading={busy} disabled={codeDigits(code) === null}>
            {text('account.code.signIn')}
          </Button>
          <div className="signin-form__links">
            <Button variant="ghost" size="sm" icon={ArrowLeft} onClick={() => setStep('email')} disabled={busy}>
              {text('account.code.otherEmail')}
            </Button>
            <Button variant="ghost" size="sm" icon={RotateCcw} onClick={() => void send()} disabled={busy}>
              {text('account.code.resend')}
            </Button>
          </div>
        </>
      )}
      {error && <ErrorBox title={text('account.login.failed')} error={error} />}
    </form>
  );
}

/** Sign-in with e-mail and password (administrators). */
export function PasswordForm({ onSignedIn, showReset = true }: { onSignedIn?: () => void; showReset?: boolean }) {
  const login = useAccountStore((s) => s.login);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = email.trim() !== '' && password !== '';

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      await login(email.trim(), password);
      onSignedIn?.();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="signin-form" onSubmit={(e) => void submit(e)} data-testid="password-form">
      <Field label={text('account.password.email')}>
        {({ id }) => (
          <TextInput id={id} type="email" autoComplete="username" value={email} onChange={(e) => setEmail(e.target.value)} />
        )}
      </Field>
      <Field label={text('account.password.password')}>
        {({ id }) => (
          <TextInput
            id={id}
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        )}
      </Field>
      <Button type="submit" variant="primary" loading={busy} disabled={!ready}>
        {text('account.password.signIn')}
      </Button>
      {showReset && (
        <Link to="/account/reset" className="link">
          {text('account.password.forgot')}
        </Link>
      )}
      {error && <ErrorBox title={text('account.login.failed')} error={error} />}
    </form>
  );
}
