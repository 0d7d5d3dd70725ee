import { describe, expect, it } from 'vitest';
import {
  canDelete,
  canRegister,
  cloudPrice,
  combinePrice,
  exportFileName,
  ledgerTypeLabel,
  passwordProblem,
  stepLabel,
  tokenFromPasted,
  usageStatusBadge,
} from './accountLogic';
import { safeReturnAddress } from './returnAddress';

describe('pasted codes and links', () => {
  it.each([
    ['  123456 ', '123456'],
    ['https://orvante.app/verify?token=abc%20d&x=1', 'abc d'],
    ['https://orvante.app/reset#token=t1', 't1'],
    ['https://x/verify?a=1&token=zz#frag', 'zz'],
    ['https://x/verify?token=%E0%A4%A', '%E0%A4%A'],
    ['mytoken=abc', 'mytoken=abc'],
  ])('%j gives the token %j', (input, token) => {
    expect(tokenFromPasted(input)).toBe(token);
  });
});

describe('the forms', () => {
  it('checks the password length', () => {
    expect(passwordProblem('123456789')).toBe('Password must be at least 10 characters.');
    expect(passwordProblem('x'.repeat(201))).toBe('Password can be at most 200 characters.');
    expect(passwordProblem('1234567890')).toBeNull();
  });

  it.each([
    [{ email: 'a@x.cz', password: '1234567890', confirm: '1234567890', agreed: true }, true],
    [{ email: 'a@x.cz', password: '123456789', confirm: '123456789', agreed: true }, false],
    [{ email: ' ', password: '1234567890', confirm: '1234567890', agreed: true }, false],
    [{ email: 'a@x.cz', password: '1234567890', confirm: '1234567899', agreed: true }, false],
    [{ email: 'a@x.cz', password: '1234567890', confirm: '1234567890', agreed: false }, false],
  ])('registration %j may be sent: %s', (form, ok) => {
    expect(canRegister(form)).toBe(ok);
  });

  it.each([
    ['r1', '123456', 'DELETE', true],
    ['r1', '123 456', ' DELETE ', true],
    ['r1', '123456', 'delete', false],
    ['r1', '12345', 'DELETE', false],
    [null, '123456', 'DELETE', false],
  ])('deletion with request %s, code %j and word %j: %s', (request, code, word, ok) => {
    expect(canDelete(request, code, word)).toBe(ok);
  });

  it.each([
    ['//elsewhere', '/'],
    ['/account/login?next=/x', '/'],
    ['/account/register', '/'],
    ['/creator/abc?x=1', '/creator/abc?x=1'],
    [null, '/'],
  ])('return address %j becomes %j', (next, address) => {
    expect(safeReturnAddress(next)).toBe(address);
  });
});

describe('labels', () => {
  it('labels ledger types and keeps unknown ones raw', () => {
    expect(ledgerTypeLabel('consume')).toBe('Usage');
    expect(ledgerTypeLabel('admin_adjust')).toBe('Adjustment');
    expect(ledgerTypeLabel('gift_card')).toBe('gift_card');
  });

  it('labels usage tasks of the studio and of the cloud', () => {
    expect(stepLabel('visuals')).toBe('Shot selection');
    expect(stepLabel('llm.complete')).toBe('Text AI');
    expect(stepLabel('assets.search')).toBe('Footage search');
    expect(stepLabel('echo')).toBe('echo');
  });

  it('badges usage statuses', () => {
    expect(usageStatusBadge('succeeded')).toEqual({ label: 'Done', tone: 'ok' });
    expect(usageStatusBadge('failed').tone).toBe('danger');
    expect(usageStatusBadge('odd')).toEqual({ label: 'odd', tone: 'neutral' });
  });

  it('names the export after the local date', () => {
    expect(exportFileName(new Date(2025, 0, 7, 23, 59))).toBe('orvante-export-2025-01-07.json');
  });
});

describe('price examples', () => {
  it('takes the cloud range from min and max, or expected when fixed, and the expected figure inside it', () => {
    expect(cloudPrice({ credits: { min: 100, expected: 150, max: 300 }, fixed: false }, 0.01)).toEqual({ usdLow: 1, usdExpected: 1.5, usdHigh: 3 });
    expect(cloudPrice({ credits: { min: 100, expected: 150, max: 300 }, fixed: true }, 0.01)).toEqual({ usdLow: 1, usdExpected: 1.5, usdHigh: 1.5 });
    expect(cloudPrice({ credits: { min: 100, max: 300 } }, 0.01)?.usdExpected).toBe(2);
    expect(cloudPrice({}, 0.01)).toBeNull();
  });

  it('keeps the local range when the cloud fails and the time from the local estimate', () => {
    const local = { usdLow: 0.5, usdHigh: 0.9, minutesLow: 4, minutesHigh: 7 };
    expect(combinePrice(local, null)).toEqual({ usdLow: 0.5, usdExpected: 0.7, usdHigh: 0.9, minutesLow: 4, minutesHigh: 7 });
    const cloud = { usdLow: 1, usdExpected: 1.2, usdHigh: 2 };
    expect(combinePrice(local, cloud)).toEqual({ ...cloud, minutesLow: 4, minutesHigh: 7 });
    expect(combinePrice(null, cloud)).toEqual({ ...cloud, minutesLow: null, minutesHigh: null });
    expect(combinePrice(null, null)).toBeNull();
  });
});
