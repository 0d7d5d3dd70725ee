import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '../bridge';
import { buildQuery, getLedger, getUsage, getProfile, renameAccount, signOutEverywhere } from './cloudCalls';

describe('query strings of the cloud calls', () => {
  it.each([
    { params: { cursor: undefined, limit: 50 }, query: '?limit=50' },
    { params: { cursor: 'abc', limit: 50, productionId: null }, query: '?cursor=abc&limit=50' },
    { params: { cursor: '', limit: undefined, productionId: null }, query: '' },
    { params: {}, query: '' },
    { params: { cursor: 'a b&c=d', productionId: 'ü/1' }, query: '?cursor=a%20b%26c%3Dd&productionId=%C3%BC%2F1' },
    { params: { 'odd key': 0, flag: false }, query: '?odd%20key=0&flag=false' },
  ])('$params gives "$query"', ({ params, query }) => {
    expect(buildQuery(params)).toBe(query);
  });
});

describe('the cloud calls', () => {
  const calls: unknown[] = [];
  const fake: Transport = {
    kind: 'loopback',
    invoke: vi.fn(async (name, args) => {
      calls.push({ name, args });
      return null;
    }),
    listen: () => () => {},
    convertFileSrc: (p) => p,
  };
  beforeEach(() => {
    calls.length = 0;
    setTransport(fake);
  });
  afterEach(() => setTransport(null));

  it('go through cloud_request with the method, the path and a body or null', async () => {
    await getUsage(undefined, 50, undefined);
    await getUsage();
    await getLedger('c2', 8);
    await getProfile();
    await renameAccount('Jana');
    await signOutEverywhere();
    expect(calls).toEqual([
      { name: 'cloud_request', args: { method: 'GET', path: '/v1/usage?limit=50', body: null } },
      { name: 'cloud_request', args: { method: 'GET', path: '/v1/usage?limit=50', body: null } },
      { name: 'cloud_request', args: { method: 'GET', path: '/v1/wallet/ledger?cursor=c2&limit=8', body: null } },
      { name: 'cloud_request', args: { method: 'GET', path: '/v1/me', body: null } },
      { name: 'cloud_request', args: { method: 'PATCH', path: '/v1/me', body: { displayName: 'Jana' } } },
      { name: 'cloud_request', args: { method: 'POST', path: '/v1/me/sign-out-everywhere', body: null } },
    ]);
  });
});
