import { describe, expect, it } from 'vitest';
import {
  chooseSection,
  missingToolsTitle,
  processorText,
  pythonStatus,
  savedPath,
  shownImagesMax,
  shownTier,
  toolExamplePath,
  verifyText,
  visibleSections,
} from './settingsLogic';
import { greeting, projectNameProblem, renameTarget, sortProjects, trimProjectName } from '../home/homeLogic';
import type { ProjectSummary } from '../../commands';

describe('choosing the settings section', () => {
  it.each([
    ['tools', null, false, 'tools'],
    ['dev', null, false, 'advanced'],
    ['dev', null, true, 'dev'],
    [null, 'ai', false, 'advanced'],
    [null, 'ai', true, 'dev'],
    [null, 'appearance', false, 'appearance'],
    [null, 'nonsense', false, 'system'],
    ['nonsense', 'about', false, 'about'],
    [null, null, false, 'system'],
  ])('query %s, stored %s, developer %s opens %s', (query, stored, dev, expected) => {
    expect(chooseSection(query, stored, dev)).toBe(expected);
  });

  it('shows the developer section only in developer mode', () => {
    expect(visibleSections(false)).toEqual(['account', 'system', 'tools', 'appearance', 'advanced', 'about']);
    expect(visibleSections(true)).toContain('dev');
  });
});

describe('shown values', () => {
  it.each([
    [15, 10],
    [16, 16],
    ['8', 10],
    [null, 10],
    [4, 4],
  ])('an image cap of %j shows as %i', (stored, shown) => {
    expect(shownImagesMax(stored)).toBe(shown);
  });

  it('shows an unknown tier as balanced', () => {
    expect(shownTier('premium')).toBe('premium');
    expect(shownTier('ultra')).toBe('balanced');
    expect(shownTier(undefined)).toBe('balanced');
  });

  it('saves a trimmed path, or null when nothing is left', () => {
    expect(savedPath('  /opt/ff/ffmpeg  ')).toBe('/opt/ff/ffmpeg');
    expect(savedPath('   ')).toBeNull();
  });

  it('gives Linux example paths', () => {
    expect(toolExamplePath('ffprobe')).toBe('/usr/bin/ffprobe');
  });
});

describe('system report texts', () => {
  const found = { found: true, path: '/usr/bin/ffmpeg', version: '5.1' };
  const missing = { found: false, path: '', version: null };
  it.each([
    [found, found, null],
    [missing, missing, 'FFmpeg and FFprobe missing'],
    [missing, found, 'FFmpeg missing'],
    [found, missing, 'FFprobe missing'],
  ])('ffmpeg %j, ffprobe %j: %s', (ffmpeg, ffprobe, title) => {
    expect(missingToolsTitle({ ffmpeg, ffprobe })).toBe(title);
  });

  it('reads python as a tool status or a version text', () => {
    expect(pythonStatus({ found: true, path: '/usr/bin/python3', version: 'Python 3.11.2' }).found).toBe(true);
    expect(pythonStatus('Python 3.11.2')).toEqual({ found: true, path: '', version: 'Python 3.11.2' });
    expect(pythonStatus(null).found).toBe(false);
  });

  it('tells what Verify found', () => {
    expect(verifyText({ status: { found: true, path: '/x', version: '5.1.9' } })).toBe('Works – version 5.1.9');
    expect(verifyText({ status: { found: true, path: '/x', version: null } })).toBe('Works');
    expect(verifyText({ status: { found: false, path: '/x', version: null } })).toBe("The tool couldn't be started from this path");
    expect(verifyText({ error: 'boom' })).toBe('Verification failed: boom');
  });
});

describe('home', () => {
  it.each([
    [9, null, 'Good morning'],
    [10, null, 'Good afternoon'],
    [17, { displayName: 'Jana Nováková' }, 'Good afternoon, Jana'],
    [18, { displayName: '  ' }, 'Good evening'],
  ])('at %i:30 with %j greets "%s"', (hour, user, expected) => {
    expect(greeting(new Date(2025, 2, 5, hour, 30), user)).toBe(expected);
  });

  it('sorts projects by their update time, newest first', () => {
    const p = (id: string, updatedAt: string) => ({ id, updatedAt }) as ProjectSummary;
    expect(sortProjects([p('a', '2025-01-01'), p('b', '2025-03-01'), p('c', '2025-02-01')]).map((x) => x.id)).toEqual(['b', 'c', 'a']);
  });

  it('renames only to a new, non-empty name', () => {
    expect(renameTarget('  ', 'Old')).toBeNull();
    expect(renameTarget(' Old ', 'Old')).toBeNull();
    expect(renameTarget(' New ', 'Old')).toBe('New');
    expect(renameTarget('\u200b\u200b', 'Old')).toBeNull();
  });

  // The core trims white space and the characters that render as nothing; a name the core
  // would refuse is refused at the field with the core's own sentence.
  it.each([
    ['', 'Project name must not be empty.'],
    ['   ', 'Project name must not be empty.'],
    ['\u200b\u200b', 'Project name must not be empty.'],
    ['\u00a0\u2003\ufeff\u200d\t', 'Project name must not be empty.'],
    ['x'.repeat(121), 'Project name is too long (max 120 characters).'],
    [`  ${'é'.repeat(120)}\u200b`, null],
    ['😀'.repeat(120), null],
    ['Interview – November', null],
  ])('the project name %j is refused with %j', (typed, problem) => {
    expect(projectNameProblem(typed)).toBe(problem);
  });

  it('trims a project name as the core does and keeps what is inside', () => {
    expect(trimProjectName('\u200b Interview\u200b2 \u00a0')).toBe('Interview\u200b2');
  });
});

describe('the processor line', () => {
  it.each([
    [{ cpuThreads: 15, usableThreads: 2 }, '15 threads · the studio may use 2'],
    [{ cpuThreads: 15, usableThreads: 15 }, '15 threads'],
    [{ cpuThreads: 1, usableThreads: 1 }, '1 thread'],
    [{ cpuThreads: 8 }, '8 threads'],
    [{ cpuThreads: 8, usableThreads: 0 }, '8 threads'],
  ])('of %j reads %j', (report, shown) => {
    expect(processorText(report)).toBe(shown);
  });
});
