import { describe, expect, it } from 'vitest';
import { avatarColor, avatarInitials } from './avatar';
import { isNavActive, isWorkspacePath, navEntry, NAV_ENTRIES, sidebarGroups } from './nav';
import { sectionKey } from './AppShell';

describe('the sidebar', () => {
  it('groups the entries and keeps planned sections out', () => {
    const { groups, bottom } = sidebarGroups(false);
    expect(groups.map((g) => [g.titleKey, g.entries.map((e) => e.id)])).toEqual([
      [null, ['studio', 'creator']],
      ['app.sidebar.groupFootage', ['autoedit', 'clipper']],
      ['app.sidebar.groupStudio', ['editor', 'export', 'style']],
    ]);
    expect(bottom.map((e) => e.id)).toEqual(['settings']);
    expect(sidebarGroups(true).bottom.map((e) => e.id)).toEqual(['references', 'settings']);
    expect(NAV_ENTRIES.filter((e) => e.planned).map((e) => e.id)).toEqual(['workflows', 'library', 'performance']);
  });

  it.each([
    ['studio', '/', true],
    ['studio', '/creator', false],
    ['creator', '/creator', true],
    ['creator', '/creator/abc', true],
    ['creator', '/creator/new', false],
    ['references', '/inspirace', true],
    ['settings', '/settingsx', false],
  ])('%s is highlighted on %s: %s', (id, path, active) => {
    expect(isNavActive(navEntry(id), path)).toBe(active);
  });

  it.each([
    ['/creator/abc', true],
    ['/creator/new', false],
    ['/creator', false],
    ['/editor/p1', true],
    ['/editor', false],
    ['/export/p1', false],
  ])('%s is a workspace page: %s', (path, workspace) => {
    expect(isWorkspacePath(path)).toBe(workspace);
  });

  it('re-mounts the main area only when the first two segments change', () => {
    expect(sectionKey('/creator/abc/script')).toBe(sectionKey('/creator/abc'));
    expect(sectionKey('/creator/abc')).not.toBe(sectionKey('/creator/def'));
    expect(sectionKey('/')).toBe('');
  });
});

describe('avatar initials', () => {
  it.each([
    [{ displayName: 'Jana Nováková', email: 'j@x.cz' }, 'JN'],
    [{ displayName: '  ana  ', email: null }, 'A'],
    [{ displayName: null, email: 'petr.novak@example.com' }, 'PN'],
    [{ displayName: '', email: 'mike_o-brien@example.com' }, 'MO'],
    [{ displayName: 'élodie', email: null }, 'É'],
    [{ displayName: null, email: null }, '?'],
    [null, '?'],
  ])('%j gives %s', (user, initials) => {
    expect(avatarInitials(user)).toBe(initials);
  });

  it('colours by the first code point', () => {
    expect(avatarColor('JN')).toBe(`oklch(0.48 0.07 ${(74 * 47) % 360})`);
  });
});
