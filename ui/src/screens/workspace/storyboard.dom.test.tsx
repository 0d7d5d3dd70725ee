// @vitest-environment happy-dom
// The storyboard's scene regenerate: a price from the core, shown and confirmed before a job is
// queued.
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../bridge';
import { scriptedCore } from '../../bridge/testing';
import type { Production } from '../../commands';
import { cleanup, click, flush, render } from '../../testing/render';
import { WorkspaceContext, type WorkspaceValue } from './StageParts';
import { StoryboardPanel } from './StoryboardPanel';

const production = {
  id: 'p1',
  status: 'ready',
  settings: {},
  stages: [],
  storyboard: {
    scenes: [{ id: 'sc1', narration: 'The harbour at dawn.', durationSec: 3, assetKind: 'image' }],
  },
} as unknown as Production;

const workspace: WorkspaceValue = {
  production,
  stages: [],
  running: false,
  setProduction: () => {},
  runs: (() => {}) as unknown as WorkspaceValue['runs'],
};

const $ = (s: string) => document.querySelector(s);

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('regenerating a scene', () => {
  it('shows the price first and queues the job only once it is confirmed', async () => {
    const core = scriptedCore({
      estimate_scene_regenerate: () => ({ usdLow: 0, usdHigh: 0.25, breakdown: [] }),
      regenerate_scene: () => ({ id: 'j1', kind: 'scene', status: 'queued', progress: 0 }),
      get_motion_catalog: () => [],
    });
    setTransport(core.transport);
    await render(
      <WorkspaceContext.Provider value={workspace}>
        <StoryboardPanel />
      </WorkspaceContext.Provider>,
    );
    await click($('[data-testid="regen-run"]'));
    await flush();
    const asked = core.calls.filter(([name]) => name.includes('regenerate'));
    expect(asked).toEqual([
      ['estimate_scene_regenerate', { id: 'p1', sceneId: 'sc1', what: 'visual' }],
    ]);
    expect($('[data-testid="regen-confirm"]')?.textContent).toContain(
      'This costs $0.00–0.25. Regenerate?',
    );

    await click($('[data-testid="regen-confirm-run"]'));
    await flush();
    expect(core.calls.filter(([name]) => name === 'regenerate_scene')).toEqual([
      ['regenerate_scene', { id: 'p1', sceneId: 'sc1', what: 'visual', instruction: null }],
    ]);
    expect($('[data-testid="regen-confirm"]')).toBeNull();
  });
});
