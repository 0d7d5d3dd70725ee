// The cloud account commands; the account endpoints go through `cloudRequest` (cloudCalls.ts).
import { call, opt } from './call';
import type { AuthStart, AuthVerify, CloudStatus, CloudUser, CostEstimate, JsonObject } from './types';

/** Whether the user is signed in, and the cloud's addresses. */
export const cloudStatus = () => call<CloudStatus>('cloud_status');
/** Password sign-in; answers the signed-in user. */
export const cloudLogin = (email: string, password: string) =>
  call<CloudUser>('cloud_login', { email, password });
/** Creates an account and signs in. */
export const cloudRegister = (email: string, password: string, displayName?: string | null) =>
  call<JsonObject>('cloud_register', { email, password, displayName: opt(displayName) });
/** Starts the e-mail code sign-in. */
export const cloudAuthStart = (email: string) => call<AuthStart>('cloud_auth_start', { email });
/** Finishes the e-mail code sign-in; without a code it asks whether the e-mailed link was used. */
export const cloudAuthVerify = (code?: string | null) =>
  call<AuthVerify>('cloud_auth_verify', { code: opt(code) });
/** Signs out here and at the cloud. */
export const cloudLogout = () => call<null>('cloud_logout');
/** One allowed call to the cloud's account endpoints, signed in as the user. */
export const cloudRequest = <T = unknown>(method: string, path: string, body?: unknown) =>
  call<T>('cloud_request', { method, path, body: opt(body) });
/** What the footage sources and AI services can do right now. */
export const getCapabilities = () => call<JsonObject>('get_capabilities');
/** The local price and time estimate of a video. */
export const estimateVideoCost = (settings?: JsonObject | null) =>
  call<CostEstimate>('estimate_video_cost', { settings: opt(settings) });
