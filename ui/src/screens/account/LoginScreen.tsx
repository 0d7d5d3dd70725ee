import { useState } from 'react';
import { Navigate, useNavigate, useSearchParams } from 'react-router';
import { ChevronDown } from 'lucide-react';
import { useAccountStore } from '../../stores';
import { text } from '../../texts';
import { LoadingBlock } from '../../widgets';
import { safeReturnAddress } from './returnAddress';
import { EmailCodeForm, PasswordForm } from './SignInForms';

/** /account/login: the sign-in card; signed in, it goes on to the return address. */
export function LoginScreen() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const next = safeReturnAddress(params.get('next'));
  const { loading, status } = useAccountStore();
  const [passwordOpen, setPasswordOpen] = useState(false);
  if (loading) return <LoadingBlock label={text('account.loading')} />;
  if (status?.signedIn) return <Navigate to={next} replace />;
  const done = () => navigate(next, { replace: true });
  return (
    <div className="page page--center">
      <div className="gate-card gate-card--wide">
        <h1 className="gate-card__title">{text('account.login.title')}</h1>
        <p className="gate-card__text">{text('account.login.text')}</p>
        <EmailCodeForm onSignedIn={done} />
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
          {passwordOpen && <PasswordForm onSignedIn={done} />}
        </div>
      </div>
    </div>
  );
}
