// Style Lab against the real core: a built-in style read-only with all its transitions, a copy
// renamed and held by the unsaved-changes bar, the checks before a save, a refusal by the core,
// a saved change found in the core's list, and the deletion back to the first style.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startStudio, type Studio } from './harness';

let studio: Studio;
let page: Page;
const email = `style-${randomUUID().slice(0, 8)}@example.com`;

interface Style {
  id: string;
  name: string;
  builtin: boolean;
  transitions: { primary: string[] };
  captions: { color: string };
}

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
});

const toggle = (kind: string) => page.locator(`[data-transition="${kind}"]`);
const hashPath = () => decodeURIComponent(new URL(page.url()).hash.replace(/^#/, ''));

async function signIn(): Promise<void> {
  await page.getByTestId('sign-in-wall').waitFor();
  await page.getByLabel('Email').first().fill(email);
  await page.getByRole('button', { name: 'Send me a code' }).click();
  const mail = await studio.cloud<{ code: string }>(
    'GET',
    `/_standin/codes/${encodeURIComponent(email)}?kind=signin`,
  );
  await page.getByLabel('6-digit code').fill(mail.code);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByTestId('home').waitFor();
}

describe('Style Lab', () => {
  let copyId = '';

  it('opens on the first style, a built-in shown read-only with every transition it uses', async () => {
    await signIn();
    const styles = await studio.ipc<Style[]>('list_styles');
    const first = styles[0]!;
    await studio.open('/style');
    await page.getByText('Built-in · read-only').waitFor();
    expect(hashPath()).toBe(`/style/${first.id}`);
    await page.getByRole('heading', { name: first.name }).waitFor();
    // Every kind the style names is shown switched on, the newer ones included.
    for (const kind of first.transitions.primary) {
      expect(await toggle(kind).getAttribute('aria-pressed')).toBe('true');
      expect(await toggle(kind).isDisabled()).toBe(true);
    }
    expect(
      first.transitions.primary.some((k) => ['shapeReveal', 'bloom', 'stripes'].includes(k)),
    ).toBe(true);
    expect(await page.getByRole('button', { name: 'Save' }).count()).toBe(0);
    await studio.screenshot('style-lab-builtin');
  });

  it('copies the built-in, and holds a switch to another style while the copy has unsaved edits', async () => {
    await page.getByRole('button', { name: 'Duplicate' }).click();
    const copyName = page.getByLabel('Copy name');
    expect(await copyName.inputValue()).toMatch(/ \(copy\)$/);
    await copyName.fill('  Night Drive  ');
    await page.getByRole('button', { name: 'Create copy' }).click();
    await page.getByText('Custom', { exact: true }).first().waitFor();
    copyId = hashPath().replace('/style/', '');
    expect(copyId).not.toBe('');
    const name = page.getByLabel('Style name');
    expect(await name.inputValue()).toBe('Night Drive');

    await name.fill('Night Drive Renamed');
    await page.getByText('Unsaved', { exact: true }).waitFor();
    await page.locator('[data-style-id="documentary"]').click();
    await page.getByTestId('style-blocker').waitFor();
    expect(hashPath()).toBe(`/style/${copyId}`);
    await studio.screenshot('style-lab-dirty');
    await page.getByRole('button', { name: 'Stay' }).click();
    await page.getByTestId('style-blocker').waitFor({ state: 'detached' });
    expect(hashPath()).toBe(`/style/${copyId}`);
    expect(await name.inputValue()).toBe('Night Drive Renamed');
  });

  it('refuses to save without transitions, and shows the core refusing a short colour', async () => {
    const save = page.getByRole('button', { name: 'Save', exact: true });
    const pressed = page.locator('[data-transition][aria-pressed="true"]');
    while ((await pressed.count()) > 0) await pressed.first().click();
    await page.getByText('Select at least one transition.').waitFor();
    expect(await save.isDisabled()).toBe(true);
    await toggle('bloom').click();
    await page.getByText('Select at least one transition.').waitFor({ state: 'detached' });

    // Three hex digits pass the screen's check; the core wants six and says so.
    await page.getByLabel('Text color', { exact: true }).fill('#fff');
    expect(await page.getByTestId('style-invalid').count()).toBe(0);
    expect(await save.isEnabled()).toBe(true);
    await save.click();
    await page.getByText(/^Couldn't save: .*#RRGGBB/).waitFor();
    expect(await page.getByLabel('Style name').inputValue()).toBe('Night Drive Renamed');
    expect(await page.getByText('Unsaved', { exact: true }).count()).toBe(1);
  });

  it('saves the working copy into the core, then deletes it and lands on the first style', async () => {
    await page.getByLabel('Text color', { exact: true }).fill('#FFEE00');
    // "Saved" stays for two seconds only, which a busy machine can let pass between two looks, so
    // the page itself notes the badge the moment it appears.
    await page.evaluate(() => {
      const seen = window as unknown as { savedBadgeSeen: boolean };
      seen.savedBadgeSeen = false;
      const look = () => {
        for (const element of document.querySelectorAll('body *'))
          if (element.childElementCount === 0 && element.textContent === 'Saved')
            seen.savedBadgeSeen = true;
      };
      new MutationObserver(look).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.waitForFunction(
      () => (window as unknown as { savedBadgeSeen: boolean }).savedBadgeSeen,
      null,
      {
        polling: 100,
        timeout: 30_000,
      },
    );
    const stored = (await studio.ipc<Style[]>('list_styles')).find((s) => s.id === copyId)!;
    expect(stored).toMatchObject({ name: 'Night Drive Renamed', builtin: false });
    expect(stored.transitions.primary).toEqual(['bloom']);
    expect(stored.captions.color).toBe('#FFEE00');

    await page.getByRole('button', { name: 'Delete style' }).click();
    await page.getByText('Delete style “Night Drive Renamed”?').waitFor();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    const first = (await studio.ipc<Style[]>('list_styles'))[0]!;
    await page.getByText('Built-in · read-only').waitFor();
    expect(hashPath()).toBe(`/style/${first.id}`);
    expect((await studio.ipc<Style[]>('list_styles')).some((s) => s.id === copyId)).toBe(false);
  });
});
