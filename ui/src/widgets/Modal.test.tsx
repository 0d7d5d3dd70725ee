// @vitest-environment happy-dom
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, click, flush, press, render } from '../testing/render';
import { Modal } from './Modal';

function Opener({ autofocus = false }: { autofocus?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button id="opener" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <Modal title="Rename" onClose={() => setOpen(false)} footer={<button id="save">Save</button>}>
          <input id="name" />
          {autofocus && <input id="marked" data-autofocus />}
        </Modal>
      )}
    </div>
  );
}

afterEach(cleanup);

const active = () => (document.activeElement as HTMLElement | null)?.id || document.activeElement?.getAttribute('aria-label');

describe('the modal dialog', () => {
  it('takes the focus, keeps Tab inside, and gives the focus back on Escape', async () => {
    await render(<Opener />);
    const opener = document.getElementById('opener')!;
    opener.focus();
    await click(opener);
    await flush();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    // First focusable element: the close icon in the header.
    expect(active()).toBe('Close');
    await press('Tab', { shiftKey: true });
    expect(active()).toBe('save');
    await press('Tab');
    expect(active()).toBe('Close');
    document.getElementById('save')!.focus();
    await press('Tab');
    expect(active()).toBe('Close');
    await press('Escape');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('focuses the element marked for autofocus', async () => {
    await render(<Opener autofocus />);
    await click(document.getElementById('opener'));
    await flush();
    expect(active()).toBe('marked');
  });

  it('closes on a press on the backdrop, not on one inside', async () => {
    await render(<Opener />);
    const opener = document.getElementById('opener')!;
    opener.focus();
    await click(opener);
    const press = (el: Element) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    const { act } = await import('react');
    await act(async () => press(document.getElementById('name')!));
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    await act(async () => press(document.querySelector('.modal-backdrop')!));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
