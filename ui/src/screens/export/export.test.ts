import { describe, expect, it } from 'vitest';
import {
  choosePreset,
  creditLines,
  creditsFileName,
  defaultFileName,
  fileNamePart,
  loudnessDelta,
  readPresets,
  renderRows,
  severityCounts,
  signedOne,
} from './exportLogic';

const presets = readPresets([
  { id: 'tiktok', name: 'TikTok 1080×1920', width: 1080, height: 1920, fps: 30, loudnessLufs: -14 },
  {
    id: 'shorts',
    name: 'YouTube Shorts 1080×1920',
    width: 1080,
    height: 1920,
    fps: 30,
    loudnessLufs: -14,
  },
  { name: 'no id' },
]);

describe('the export screen', () => {
  it('cleans a file name part', () => {
    expect(fileNamePart('a<b>c:d"e/f\\g|h?i*j')).toBe('abcdefghij');
    expect(fileNamePart('  two   blanks  ')).toBe('two blanks');
    // Tabs and line breaks are control characters: they go, they do not become blanks.
    expect(fileNamePart('tab\there\nline')).toBe('tabhereline');
    expect(fileNamePart('bell\u0007 and del\u007f')).toBe('bell and del');
    expect(fileNamePart('x'.repeat(130))).toHaveLength(120);
    expect(fileNamePart('<>:"/\\|?*')).toBe('video');
    expect(fileNamePart('')).toBe('video');
  });

  it('proposes the title and the preset as the file name', () => {
    expect(defaultFileName('<>:"/\\|?*', 'YouTube Shorts')).toBe('video - YouTube Shorts.mp4');
    expect(defaultFileName('Why cats purr?', 'TikTok')).toBe('Why cats purr - TikTok.mp4');
    expect(defaultFileName(null, 'TikTok')).toBe('production - TikTok.mp4');
    expect(creditsFileName('/home/u/Videos/Why cats purr - TikTok.mp4')).toBe(
      'Why cats purr - TikTok.credits.txt',
    );
  });

  it('keeps a listed choice, else takes the platform, else the first preset', () => {
    expect(presets.map((p) => p.id)).toEqual(['tiktok', 'shorts']);
    expect(choosePreset(presets, 'shorts', 'tiktok')).toBe('shorts');
    expect(choosePreset(presets, 'gone', 'shorts')).toBe('shorts');
    expect(choosePreset(presets, null, 'reels')).toBe('tiktok');
    expect(choosePreset(presets, null, null)).toBe('tiktok');
    expect(choosePreset([], null, 'tiktok')).toBeNull();
  });

  it.each([
    [-15.0, false, '-1.0'],
    [-12.9, true, '+1.1'],
    [-15.1, true, '-1.1'],
    [-13.0, false, '+1.0'],
    [-14.0, false, '0.0'],
  ])('highlights a loudness of %s LUFS against -14: %s', (measured, off, shown) => {
    const delta = loudnessDelta(measured, -14);
    expect(delta?.off).toBe(off);
    expect(signedOne(delta?.delta ?? NaN)).toBe(shown);
  });

  it('counts issues by severity, sorts renders and reads the credits', () => {
    expect(
      severityCounts({
        issues: [{ severity: 'error' }, { severity: 'info' }, { severity: 'info' }, {}],
      }),
    ).toEqual({ error: 1, warning: 0, info: 2 });
    expect(loudnessDelta(null, -14)).toBeNull();
    const rows = renderRows({
      renders: [
        { id: 'a', kind: 'preview', createdAt: '2026-01-01T10:00:00Z' },
        { id: 'b', kind: 'final', profileId: 'shorts', createdAt: '2026-01-02T10:00:00Z' },
      ],
    });
    expect(rows.map((r) => r.id)).toEqual(['b', 'a']);
    expect(creditLines({ credits: ['Photo: A'], musicCredit: 'Song by B' })).toEqual({
      music: 'Song by B',
      lines: ['Photo: A'],
    });
    expect(creditLines({ credits: ['Song by B'], musicCredit: 'Song by B' }).music).toBeNull();
  });
});
