import { describe, expect, it } from 'vitest';
import { families } from './dictionary';
import {
  formatBitRate,
  formatDate,
  formatDateTime,
  formatDuration,
  formatFps,
  formatMinutesRange,
  formatMoney,
  formatExpectedMoney,
  formatMoneyRange,
  formatNumber,
  formatRelative,
  formatResolution,
  formatSize,
  formatTime,
  formatTimecode,
  hasText,
  pluralForm,
  text,
} from './index';
import { CAMERA_MOVES, cameraMoveLabel } from './motionVocabulary';

describe('the dictionary', () => {
  it('keeps every key in the family named by its first segment', () => {
    for (const [name, family] of Object.entries(families)) {
      for (const key of Object.keys(family)) expect(key.split('.')[0]).toBe(name);
    }
  });

  it('has no key in two families and only plural sets with both English forms', () => {
    const seen = new Set<string>();
    for (const family of Object.values(families)) {
      for (const [key, value] of Object.entries(family)) {
        expect(seen.has(key)).toBe(false);
        seen.add(key);
        if (typeof value === 'object') {
          expect(typeof value.one).toBe('string');
          expect(typeof value.other).toBe('string');
        }
      }
    }
  });
});

describe('text', () => {
  it.each([
    { key: 'app.topbar.running', params: { count: 3 }, out: '3 running' },
    { key: 'app.topbar.running', params: { count: 12345 }, out: '12,345 running' },
    { key: 'no.such.key', params: {}, out: 'no.such.key' },
    {
      key: 'app.update.title',
      params: {},
      out: 'A new version of ORVANTE is available ({version})',
    },
    {
      key: 'app.update.title',
      params: { version: '1.2.0' },
      out: 'A new version of ORVANTE is available (1.2.0)',
    },
    { key: 'app.jobs.count', params: { count: 1 }, out: '1 job' },
    { key: 'app.jobs.count', params: { count: 0 }, out: '0 jobs' },
    { key: 'app.jobs.count', params: { count: 2 }, out: '2 jobs' },
    { key: 'app.jobs.count', params: { count: 1.5 }, out: '1.5 jobs' },
    { key: 'app.jobs.count', params: { count: 'many' }, out: 'many jobs' },
    { key: 'app.jobs.count', params: {}, out: '{count} jobs' },
    {
      key: 'app.topbar.jobsTooltipFailed',
      params: { count: 1 },
      out: 'Background jobs – 1 new job failed',
    },
    {
      key: 'app.topbar.jobsTooltipFailed',
      params: { count: 4 },
      out: 'Background jobs – 4 new jobs failed',
    },
  ])('$key with $params gives "$out"', ({ key, params, out }) => {
    expect(text(key, params)).toBe(out);
  });

  it('honours a zero form when a plural set has one, and counts non-numbers as 0', () => {
    const set = { zero: 'none', one: 'one', other: 'many' };
    expect(pluralForm(set, 0)).toBe('none');
    expect(pluralForm(set, NaN)).toBe('none');
    expect(pluralForm(set, Infinity)).toBe('none');
    expect(pluralForm(set, 1)).toBe('one');
    expect(pluralForm({ one: 'one', other: 'many' }, 0)).toBe('many');
  });

  it('tells which keys exist', () => {
    expect(hasText('common.details')).toBe(true);
    expect(hasText('common.nope')).toBe(false);
  });
});

describe('formatters', () => {
  it.each([
    [formatMoney(0.004, { precise: true }), '$0.004'],
    [formatMoney(0.004), '$0.00'],
    [formatMoney(0, { precise: true }), '$0.00'],
    [formatMoney(0.25, { precise: true }), '$0.25'],
    [formatMoney(-1.5), '\u2212$1.50'],
    [formatMoney(1234.5), '$1,234.50'],
    [formatMoney(undefined), '–'],
    [formatMoney(NaN), '–'],
    [formatMoneyRange(0.42, 0.42), '$0.42'],
    [formatMoneyRange(0.42, 0.8), '$0.42–0.80'],
    [formatMoneyRange(0.421, 0.424), '$0.42'],
    [formatMoneyRange(null, 2), '$2.00'],
    [formatExpectedMoney(0.5, 0.4, 0.7), '$0.50 ($0.40–0.70)'],
    [formatExpectedMoney(0.42, 0.42, 0.421), '$0.42'],
    [formatExpectedMoney(null, 0.4, 0.7), '$0.40–0.70'],
    [formatMinutesRange(4, 4), '4 min'],
    [formatMinutesRange(3, 6), '3–6 min'],
    [formatDuration(3725), '1:02:05'],
    [formatDuration(65), '1:05'],
    [formatDuration(59.9), '0:59'],
    [formatDuration(null), '–'],
    [formatTimecode(3725.5, 25), '01:02:05:12'],
    [formatTimecode(1.04, 0), '00:00:01:01'],
    [formatTimecode(0.999, 30), '00:00:00:29'],
    [formatSize(1536), '1.5 KB'],
    [formatSize(15_728_640), '15 MB'],
    [formatSize(512), '512 B'],
    [formatSize(5 * 1024 ** 4), '5 TB'],
    [formatSize(undefined), '–'],
    [formatBitRate(4_200_000), '4.2 Mb/s'],
    [formatBitRate(320_400), '320 kb/s'],
    [formatFps(29.97002997), '29.97 fps'],
    [formatFps(25), '25 fps'],
    [formatResolution(1920, 1080), '1920×1080'],
    [formatResolution(1920, null), '–'],
    [formatNumber(1234567.891), '1,234,567.89'],
  ])('%s is %s', (actual, expected) => {
    expect(actual).toBe(expected);
  });

  const now = Date.parse('2025-03-10T12:00:00Z');
  it.each([
    ['2025-03-10T11:59:20Z', 'just now'],
    ['2025-03-10T11:55:00Z', '5 minutes ago'],
    ['2025-03-10T09:00:00Z', '3 hours ago'],
    ['2025-03-09T12:00:00Z', 'yesterday'],
    ['2025-03-07T12:00:00Z', '3 days ago'],
    ['2025-02-01T12:00:00Z', 'Feb 1, 2025'],
    ['not a date', '–'],
  ])('%s relative to the morning is "%s"', (when, out) => {
    expect(formatRelative(when, now)).toBe(out);
  });

  it('writes missing or invalid dates as a dash and real ones in US English', () => {
    for (const f of [formatTime, formatDateTime, formatDate]) {
      expect(f(null)).toBe('–');
      expect(f('garbage')).toBe('–');
    }
    expect(formatDate('2025-03-05T12:00:00Z')).toBe('March 5, 2025');
    expect(formatTime(new Date(2025, 2, 5, 15, 7))).toBe('3:07 PM');
  });
});

describe('camera moves', () => {
  it.each([
    ['slowPushIn', 'Slow push in'],
    ['panLeft', 'Pan left'],
    ['punchIn', 'Punch in'],
    ['static', 'Static'],
  ])('%s reads "%s"', (move, label) => {
    expect(cameraMoveLabel(move)).toBe(label);
  });

  it('names every move the core accepts', () => {
    for (const move of CAMERA_MOVES) expect(cameraMoveLabel(move)).not.toBe(move);
  });
});

describe('quote marks', () => {
  // The interface speaks English: quoted words stand between “ and ”, never the low opening
  // mark of other languages.
  it('are English in every text of the dictionary', () => {
    const texts = Object.values(families).flatMap((family) =>
      Object.values(family).flatMap((value) =>
        typeof value === 'string' ? [value] : Object.values(value),
      ),
    );
    expect(texts.filter((t) => t.includes('„'))).toEqual([]);
    expect(text('common.quoted', { text: 'the one thing' })).toBe('“the one thing”');
  });
});
