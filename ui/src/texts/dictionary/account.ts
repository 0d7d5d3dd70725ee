import type { DictionaryFamily } from './types';

/** Signing in: the wall, the sign-in card and its two forms. */
export const account: DictionaryFamily = {
  'account.wall.title': 'Sign in to ORVANTE',
  'account.wall.text':
    "Sign in with your e-mail address – no password needed. We'll e-mail you a 6-digit code. If you don't have an account yet, the same step creates one.",
  'account.wall.webAccount': 'Manage your account on the web',
  'account.wall.developer': 'Use my own AI keys (developer mode)',
  'account.wall.passwordToggle': 'Sign in with a password (admins only)',

  'account.offline.title': "Can't reach ORVANTE",
  'account.offline.text':
    'ORVANTE needs a connection to check your account. Check your internet connection and try again.',
  'account.offline.errorTitle': "Couldn't check your account status",

  'account.loading': 'Loading account…',

  'account.login.title': 'Sign in',
  'account.login.text':
    "We'll e-mail you a 6-digit code to sign in with – no password needed.",
  'account.login.failed': 'Sign-in failed',

  'account.code.email': 'Email',
  'account.code.emailPlaceholder': 'you@example.com',
  'account.code.emailHint': 'Signing in with a new address creates an account.',
  'account.code.send': 'Send me a code',
  'account.code.sent':
    'We sent a 6-digit code to {email}. Enter it below – or click the link in the e-mail and this window signs in by itself.',
  'account.code.field': '6-digit code',
  'account.code.validity':
    "The code is valid for 10 minutes. Can't find the e-mail? Check your spam folder.",
  'account.code.signIn': 'Sign in',
  'account.code.notConfirmed': 'Not confirmed yet. Enter the code from the e-mail.',
  'account.code.otherEmail': 'Use a different e-mail',
  'account.code.resend': 'Send a new code',

  'account.password.email': 'Email',
  'account.password.password': 'Password',
  'account.password.signIn': 'Sign in',
  'account.password.forgot': 'Forgot password',
};
