import { describe, expect, it } from 'vitest';
import {
  choosePreset,
  creditLines,
  creditsFileName,
  creditsFileText,
  defaultFileName,
  fileNamePart,
  frameShape,
  issueGroups,
  loudnessDelta,
  readPresets,
  renderFrame,
  renderRows,
  severityCounts,
  signedOne,
  timelineFrame,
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

  it('writes the credits file a browser downloads as the window writes it beside a saved video', () => {
    const credits = ['Photo: Ana Lee, CC BY 4.0', 'Music: „Dawn“ by Bo'];
    const file = creditsFileText({ credits })!;
    expect(file).toBe(
      'Credits – paste into the video description\r\n\r\n' +
        'Photo: Ana Lee, CC BY 4.0\r\nMusic: „Dawn“ by Bo\r\n\r\n' +
        'This video contains AI-generated content (made with ORVANTE).\r\n',
    );
    // The core's length: 48 + the credits' bytes + 2 per credit + 65.
    const bytes = (t: string) => new TextEncoder().encode(t).length;
    expect(bytes(file)).toBe(48 + bytes(credits.join('')) + 2 * credits.length + 65);
    // An empty credit stays an empty line, as the core writes it; no credits, no file.
    expect(creditsFileText({ credits: [''] })).toContain('description\r\n\r\n\r\n\r\nThis video');
    expect(creditsFileText({ credits: [] })).toBeNull();
    expect(creditsFileText({})).toBeNull();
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

describe('the shape of what is rendered', () => {
  const portrait = { width: 1080, height: 1920 };
  const preview = { width: 540, height: 960 };
  it.each([
    ['a square edit under a portrait preset', { width: 1080, height: 1080 }, portrait, '1080×1080'],
    ['a square edit under the preview', { width: 1080, height: 1080 }, preview, '960×960'],
    [
      'a landscape edit under a portrait preset',
      { width: 1920, height: 1080 },
      portrait,
      '1920×1080',
    ],
    ['a portrait timeline', { width: 1080, height: 1920 }, portrait, '1080×1920'],
    ['a portrait timeline under the preview', { width: 1080, height: 1920 }, preview, '540×960'],
    ['a small timeline, never enlarged', { width: 720, height: 720 }, portrait, '720×720'],
    ['an odd side, made even', { width: 1081, height: 1081 }, preview, '960×960'],
  ])('keeps %s', (_, frame, preset, expected) => {
    const out = renderFrame(preset, frame);
    expect(`${out.width}×${out.height}`).toBe(expected);
  });

  it('falls back to the preset frame without a timeline and names the shapes', () => {
    expect(renderFrame(portrait, null)).toEqual(portrait);
    expect(timelineFrame({ timeline: { width: 1080, height: 1080 } })).toEqual({
      width: 1080,
      height: 1080,
    });
    expect(timelineFrame({ timeline: null })).toBeNull();
    expect(timelineFrame({ timeline: { width: 0, height: 1080 } })).toBeNull();
    expect(frameShape({ width: 1080, height: 1920 })).toBe('portrait');
    expect(frameShape({ width: 1080, height: 1080 })).toBe('square');
    expect(frameShape({ width: 1920, height: 1080 })).toBe('landscape');
    expect(frameShape({ width: 1080, height: 1350 })).toBe('other');
  });
});

describe('what the findings are', () => {
  it('groups the findings of one severity by kind, most frequent first', () => {
    const qc = {
      issues: [
        { severity: 'warning', code: 'freeze', message: 'Frozen picture at 3.0 s' },
        { severity: 'warning', code: 'dip', message: 'One-frame dip at 1.0 s' },
        { severity: 'warning', code: 'freeze', message: 'Frozen picture at 9.0 s' },
        { severity: 'error', code: 'silence', message: 'Silent audio' },
        { severity: 'info', code: 'note', message: 'A note' },
      ],
    };
    expect(issueGroups(qc, 'warning')).toEqual([
      { code: 'freeze', message: 'Frozen picture at 3.0 s', count: 2 },
      { code: 'dip', message: 'One-frame dip at 1.0 s', count: 1 },
    ]);
    expect(issueGroups(qc, 'error')).toEqual([
      { code: 'silence', message: 'Silent audio', count: 1 },
    ]);
    expect(issueGroups(null, 'warning')).toEqual([]);
  });
});
