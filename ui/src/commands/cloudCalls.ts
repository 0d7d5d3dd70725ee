// The cloud account's endpoints, each one `cloud_request` call that the core signs.
import { cloudRequest } from './cloud';
import type { CloudProfile, CloudUser, JsonObject } from './types';

/** Query values; absent and empty ones are left out. */
export type QueryParams = Record<string, string | number | boolean | null | undefined>;

/** "?a=1&b=x" from the present, non-empty values, or "" when none is left. */
export function buildQuery(params: QueryParams): string {
  const pairs = Object.entries(params)
    .filter(([, value]) => value !== undefined && value !== null && value !== '')
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  return pairs.length > 0 ? `?${pairs.join('&')}` : '';
}

/** The number of entries a page of the ledger or the usage list asks for unless told. */
export const DEFAULT_PAGE_LIMIT = 50;

/** One page of a paged list. */
export interface Page<T> {
  items: T[];
  nextCursor: string | null;
}

/** The signed-in user and the wallet. */
export const getProfile = () => cloudRequest<CloudProfile>('GET', '/v1/me');
/** Changes the display name. */
export const renameAccount = (displayName: string) =>
  cloudRequest<{ user: CloudUser }>('PATCH', '/v1/me', { displayName });
/** Everything the cloud keeps about the account. */
export const exportAccountData = () => cloudRequest<unknown>('GET', '/v1/me/export');
/** Confirms the e-mail address with the token from the e-mail. */
export const verifyEmail = (token: string) =>
  cloudRequest<JsonObject>('POST', '/v1/auth/verify-email', { token });
/** Sends the confirmation e-mail again. */
export const resendVerification = () =>
  cloudRequest<JsonObject>('POST', '/v1/auth/resend-verification');
/** Asks for a password-reset e-mail. */
export const requestPasswordReset = (email: string) =>
  cloudRequest<JsonObject>('POST', '/v1/auth/request-reset', { email });
/** Sets a new password with the token from the e-mail. */
export const resetPassword = (token: string, password: string) =>
  cloudRequest<JsonObject>('POST', '/v1/auth/reset', { token, password });
/** A page of credit movements. */
export const getLedger = (cursor?: string | null, limit: number = DEFAULT_PAGE_LIMIT) =>
  cloudRequest<Page<JsonObject>>('GET', `/v1/wallet/ledger${buildQuery({ cursor, limit })}`);
/** A page of AI usage records, optionally of one production. */
export const getUsage = (
  cursor?: string | null,
  limit: number = DEFAULT_PAGE_LIMIT,
  productionId?: string | null,
) => cloudRequest<Page<JsonObject>>('GET', `/v1/usage${buildQuery({ cursor, limit, productionId })}`);
/** Credits charged per production. */
export const getUsageByProduction = () =>
  cloudRequest<{ items: JsonObject[] }>('GET', '/v1/usage/productions');
/** The value of one credit in US dollars. */
export const getPublicPricing = () => cloudRequest<{ creditUsd?: number }>('GET', '/v1/pricing/public');
/** The cloud's price estimate of a production run. */
export const getCloudEstimate = (request: JsonObject) =>
  cloudRequest<JsonObject>('POST', '/v1/estimate', request);
/** Asks for an account-deletion code. */
export const requestDeletionCode = () =>
  cloudRequest<{ requestId: string }>('POST', '/v1/me/delete-code');
/** Deletes the account with the e-mailed code. */
export const deleteAccount = (requestId: string, code: string) =>
  cloudRequest<JsonObject>('DELETE', '/v1/me', { requestId, code });
/** Ends every session of the account. */
export const signOutEverywhere = () => cloudRequest<JsonObject>('POST', '/v1/me/sign-out-everywhere');
