// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../../bridge';
import { useUpdaterStore } from '../../stores/updater';
import { App } from '../../App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function coreAnswering(answer: (name: string) => Promise<unknown>): Transport {
  return {
    kind: 'loopback',
    invoke: (name) => answer(name),
    listen: () => () => {},
    convertFileSrc: (path) => path,
  };
}

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  useUpdaterStore.setState({ status: 'idle', enabled: null, error: null });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setTransport(null);
});

async function renderApp() {
  await act(async () => {
    root.render(<App />);
  });
  return container.querySelector('[data-testid="updater-status"]')?.textContent;
}

describe('start screen', () => {
  it.each([
    { answer: true, text: 'Updates: enabled' },
    { answer: false, text: 'Updates: not enabled in this build' },
  ])('shows the product name and the updater answer $answer', async ({ answer, text }) => {
    const asked: string[] = [];
    setTransport(
      coreAnswering(async (name) => {
        asked.push(name);
        return answer;
      }),
    );

    const status = await renderApp();

    expect(container.querySelector('h1')?.textContent).toBe('ORVANTE');
    expect(status).toBe(text);
    expect(asked).toContain('updater_enabled');
  });

  it('shows the error text when the core refuses', async () => {
    setTransport(coreAnswering(() => Promise.reject('command `updater_enabled` is not ready')));
    expect(await renderApp()).toBe('command `updater_enabled` is not ready');
  });

  it('shows that no core is connected when the page runs on its own', async () => {
    setTransport(null);
    expect(await renderApp()).toBe('the page is not connected to the studio core');
  });
});
