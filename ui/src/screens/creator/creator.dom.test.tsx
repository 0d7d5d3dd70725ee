// @vitest-environment happy-dom
// The wizard and My videos over a scripted core: what they send, and what they make of the answers.
import { act } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../bridge';
import { useAccountStore, useJobsStore, useSettingsStore } from '../../stores';
import { scriptedCore, type Handler } from '../../bridge/testing';
import { cleanup, click, flush, render } from '../../testing/render';
import { MyVideosScreen } from './MyVideosScreen';
import { BUILT_IN_TYPES } from './videoTypes';
import { WizardScreen } from './WizardScreen';
import { sampleSentence } from './wizardLogic';
import { useWizard } from './wizardStore';

function Where() {
  const location = useLocation();
  return <output data-testid="where">{`${location.pathname}${location.search}`}</output>;
}

function at(path: string, element: React.ReactNode) {
  return (
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={path} element={element} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>
  );
}

// Whole screens render here; on a loaded machine that takes a while. The limit only ends a hang.
vi.setConfig({ testTimeout: 30_000 });

const $ = (s: string) => document.querySelector(s);
const $$ = (s: string) => [...document.querySelectorAll(s)];
const button = (label: string) =>
  $$('button').find(
    (b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label,
  ) as HTMLButtonElement | undefined;
const where = () => $('[data-testid="where"]')?.textContent;

/** Lets the estimates' wait pass and their answers arrive. */
async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 200));
  });
  await flush();
}

const localEstimate = {
  usdLow: 0.4,
  usdHigh: 0.9,
  minutes: 10,
  minutesLow: 8,
  minutesHigh: 14,
  breakdown: [],
};
const cloudEstimate = {
  credits: { min: 40, expected: 50, max: 70 },
  fixed: false,
  breakdown: [{ step: 'script', credits: 12 }],
};

function wizardCore(overrides: Record<string, Handler> = {}) {
  return scriptedCore({
    list_video_types: () => BUILT_IN_TYPES,
    list_styles: () => [{ id: 'motion-pro', name: 'Motion Pro', description: 'Clean motion' }],
    list_voices: () => [],
    list_jobs: () => [],
    estimate_video_cost: () => localEstimate,
    cloud_status: () => ({ signedIn: true }),
    cloud_request: (args) => {
      if (args.path === '/v1/estimate') return cloudEstimate;
      if (args.path === '/v1/pricing/public') return { creditUsd: 0.01 };
      if (args.path === '/v1/me')
        return { user: { email: 'a@example.com' }, wallet: { available: 1000 } };
      throw `unexpected ${String(args.path)}`;
    },
    create_production: () => ({ id: 'p1' }),
    run_production: () => ({ id: 'job1' }),
    ...overrides,
  });
}

const count = (core: ReturnType<typeof scriptedCore>, name: string) =>
  core.calls.filter(([n]) => n === name).length;

beforeEach(() => {
  localStorage.clear();
  useWizard.getState().reset();
  useJobsStore.setState({ jobs: {}, loaded: true, error: null });
  useSettingsStore.setState({ settings: { developerByok: false }, loading: false, error: null });
  useAccountStore.setState({
    status: { signedIn: true },
    user: { email: 'a@example.com' },
    wallet: { available: 1000 },
  });
});
afterEach(async () => {
  await cleanup();
  setTransport(null);
});

describe('starting a video', () => {
  it('keeps the production whose run failed and only runs it on the next start', async () => {
    let runs = 0;
    const core = wizardCore({
      run_production: () => {
        runs += 1;
        return runs === 1
          ? Promise.reject('Cloud unreachable: connection refused')
          : { id: 'job1' };
      },
    });
    setTransport(core.transport);
    useWizard.setState({ step: 3, prompt: '  Why bees dance  ' });
    await render(at('/creator/new', <WizardScreen />));
    await settle();
    // The expected figure first; the request names the type the price is for.
    expect($('[data-testid="price-amount"]')?.textContent).toBe('≈ $0.50 ($0.40–0.70)');
    const asked = core.calls.find(([n, a]) => n === 'cloud_request' && a.path === '/v1/estimate');
    expect((asked?.[1].body as Record<string, unknown>).videoType).toBeTypeOf('string');

    await click(button('Create video') ?? null);
    await flush();
    expect(count(core, 'create_production')).toBe(1);
    const [, createArgs] = core.calls.find(([n]) => n === 'create_production')!;
    expect(createArgs.prompt).toBe('Why bees dance');
    expect(createArgs.settings).toEqual({
      durationSec: 45,
      styleId: 'motion-pro',
      videoType: 'auto',
      quality: 'balanced',
    });
    expect($('[data-testid="start-bar"]')?.textContent).toContain(
      "The video was created, but production didn't start",
    );
    expect(button('Open video')).toBeDefined();
    const [low, high] = JSON.parse(localStorage.getItem('qb.videoEstimates')!).p1 as [
      number,
      number,
    ];
    expect(low).toBeCloseTo(0.4);
    expect(high).toBeCloseTo(0.7);
    expect(where()).toBe('/creator/new');

    await click(button('Create video') ?? null);
    await flush();
    expect(count(core, 'create_production')).toBe(1);
    expect(core.calls.filter(([n]) => n === 'run_production').map(([, a]) => a)).toEqual([
      { id: 'p1', fromStage: null, untilStage: null },
      { id: 'p1', fromStage: null, untilStage: null },
    ]);
    expect(where()).toBe('/creator/p1');
    expect(useWizard.getState().prompt).toBe('');
    expect(useWizard.getState().pending).toBeNull();
  });

  it('makes a new production when the topic changed after the failed run', async () => {
    let runs = 0;
    let made = 0;
    const core = wizardCore({
      create_production: () => ({ id: `p${++made}` }),
      run_production: () => (++runs === 1 ? Promise.reject('boom') : { id: 'job' }),
    });
    setTransport(core.transport);
    useWizard.setState({ step: 3, prompt: 'Bees' });
    await render(at('/creator/new', <WizardScreen />));
    await settle();
    await click(button('Create video') ?? null);
    await flush();
    await act(async () => useWizard.getState().setPrompt('Wasps'));
    await click(button('Create video') ?? null);
    await flush();
    expect(count(core, 'create_production')).toBe(2);
    expect(where()).toBe('/creator/p2');
  });

  it('shows a failed create and lets the user try again', async () => {
    let creates = 0;
    const core = wizardCore({
      create_production: () =>
        ++creates === 1
          ? Promise.reject('Write the video topic (at least a few words).')
          : { id: 'p7' },
    });
    setTransport(core.transport);
    useWizard.setState({ step: 3, prompt: 'x' });
    await render(at('/creator/new', <WizardScreen />));
    await settle();
    await click(button('Create video') ?? null);
    await flush();
    expect($('[data-testid="start-bar"]')?.textContent).toContain("Couldn't start production");
    expect(button('Open video')).toBeUndefined();
    expect(count(core, 'run_production')).toBe(0);
    expect(button('Create video')?.disabled).toBe(false);
    await click(button('Create video') ?? null);
    await flush();
    expect(where()).toBe('/creator/p7');
  });

  it('signed out: only the local estimate, and "Sign in" in place of "Create video"', async () => {
    useAccountStore.setState({ status: { signedIn: false }, user: null, wallet: null });
    const core = wizardCore();
    setTransport(core.transport);
    useWizard.setState({ step: 3, prompt: 'Bees' });
    await render(at('/creator/new', <WizardScreen />));
    await settle();
    expect(core.calls.some(([n, a]) => n === 'cloud_request' && a.path === '/v1/estimate')).toBe(
      false,
    );
    expect($('[data-testid="price-panel"]')?.textContent).toContain(
      'Rough estimate based on past productions.',
    );
    expect($('[data-testid="price-amount"]')?.textContent).toBe('≈ $0.65 ($0.40–0.90)');
    expect(button('Create video')).toBeUndefined();
    await click(button('Sign in') ?? null);
    expect(where()).toBe('/account?next=%2Fcreator%2Fnew');
  });

  it('offers no start when the most the video may cost is more than the wallet holds', async () => {
    useAccountStore.setState({ wallet: { available: 10 } });
    const core = wizardCore({
      cloud_request: (args) => {
        if (args.path === '/v1/estimate') return cloudEstimate;
        if (args.path === '/v1/pricing/public') return {};
        return { user: { email: 'a@example.com' }, wallet: { available: 10 } };
      },
    });
    setTransport(core.transport);
    useWizard.setState({ step: 3, prompt: 'Bees' });
    await render(at('/creator/new', <WizardScreen />));
    await settle();
    expect($('[data-testid="start-bar"]')?.textContent).toContain(
      "You don't have enough credit for this video (balance $0.10).",
    );
    expect(button('Create video')).toBeUndefined();
  });

  it("plays a type card's preview while the card is hovered or focused, one card at a time", async () => {
    setTransport(wizardCore().transport);
    await render(at('/creator/new', <WizardScreen />));
    await flush();
    const card = (id: string) => $(`.type-card[data-type="${id}"]`) as HTMLButtonElement;
    const playing = () =>
      $$('.type-sketch--playing').map((sketch) =>
        sketch.closest('.type-card')?.getAttribute('data-type'),
      );
    expect(card('story')).toBeTruthy();
    expect(playing()).toEqual([]);
    await act(async () => {
      card('story').dispatchEvent(
        new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }),
      );
    });
    expect(playing()).toEqual(['story']);
    expect(card('story').dataset.previewing).toBe('true');
    // The pointer moving on to the next card moves the preview with it.
    await act(async () => {
      card('story').dispatchEvent(
        new MouseEvent('mouseout', { bubbles: true, relatedTarget: card('news') }),
      );
      card('news').dispatchEvent(
        new MouseEvent('mouseover', { bubbles: true, relatedTarget: card('story') }),
      );
    });
    expect(playing()).toEqual(['news']);
    await act(async () => {
      card('news').dispatchEvent(
        new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }),
      );
    });
    expect(playing()).toEqual([]);
    // A card reached with the keyboard previews too, until the focus leaves it.
    await act(async () => card('mystery').focus());
    expect(playing()).toEqual(['mystery']);
    await act(async () => card('mystery').blur());
    expect(playing()).toEqual([]);
  });

  it('cannot reach the later steps without a topic', async () => {
    setTransport(wizardCore().transport);
    useWizard.setState({ step: 1 });
    await render(at('/creator/new', <WizardScreen />));
    await flush();
    expect(($('.wizard-steps__item[data-step="look"]') as HTMLButtonElement).disabled).toBe(true);
    expect(($('.wizard-steps__item[data-step="tier"]') as HTMLButtonElement).disabled).toBe(true);
    expect(button('Continue')?.disabled).toBe(true);
    expect($('.wizard-footer__hint')?.textContent).toBe('Enter a topic to continue.');
  });
});

async function setValue(el: Element | null, value: string) {
  const input = el as HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
  const proto = Object.getPrototypeOf(input) as object;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(input, value);
    input.dispatchEvent(
      new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }),
    );
  });
}

describe('the settings panel', () => {
  it('writes one key per control and removes it for the default or an empty value', async () => {
    setTransport(wizardCore().transport);
    useWizard.setState({ step: 2, prompt: 'Bees' });
    await render(at('/creator/new', <WizardScreen />));
    await flush();
    await click(
      button('More options – language, platform, research, your own photos and sources') ?? null,
    );
    const panel = $('[data-testid="settings-panel"]')!;
    const field = (label: string) => {
      const el = [...document.querySelectorAll('label')].find((l) => l.textContent === label)!;
      return document.getElementById(el.htmlFor);
    };
    await setValue(field('Platform'), 'reels');
    expect(useWizard.getState().brief).toEqual({ platform: 'reels' });
    await setValue(field('Platform'), '');
    expect(useWizard.getState().brief).toEqual({});

    const research = (label: string) =>
      [...panel.querySelectorAll('[role="radiogroup"][aria-label="Research"] [role="radio"]')].find(
        (b) => b.textContent === label,
      ) ?? null;
    await click(research('In-depth'));
    expect(useWizard.getState().brief).toEqual({ researchDepth: 'deep' });
    await click(research('Default'));
    expect(useWizard.getState().brief).toEqual({});

    await setValue(field('Sources (URLs)'), 'https://a.example/x\n\nnot a link\n');
    expect(useWizard.getState().brief).toEqual({
      sourceUrls: ['https://a.example/x', 'not a link'],
    });
    expect(panel.textContent).toContain('1 line is not a web address');

    const speed = field('Voice speed')!;
    await setValue(speed, '1,2');
    expect(useWizard.getState().brief.voiceSpeed).toBe(1.2);
    await setValue(speed, 'fast');
    expect('voiceSpeed' in useWizard.getState().brief).toBe(false);
    expect($('[data-testid="voice-block"]')?.textContent).toContain('Enter a number, e.g. 1.1.');

    // Outside the window there is no file dialog: the failure shows under the field.
    await click(button('Add files…') ?? null);
    await flush();
    expect($('[data-testid="own-media"] .field__error')?.textContent).toContain(
      'is not available when ORVANTE runs in a browser.',
    );
  });

  it('says what a sample costs before it is played, as the core prices it', async () => {
    // The core's figure for each voice speaking the sample sentence it was sent.
    const figures: Record<string, number> = { 'cloud:en-oliver': 0.0231, 'piper:en_US-amy': 0 };
    const core = wizardCore({
      list_voices: () => [
        { id: 'cloud:en-oliver', name: 'Oliver', language: 'en-US', provider: 'quillbay' },
        { id: 'piper:en_US-amy', name: 'Amy', language: 'en-US', provider: 'piper' },
      ],
      estimate_video_cost: (args) => {
        const settings = (args.settings ?? {}) as Record<string, unknown>;
        const usd =
          typeof settings.sampleText === 'string' ? figures[String(settings.voiceId)] : undefined;
        return usd === undefined ? localEstimate : { ...localEstimate, voiceSampleUsd: usd };
      },
    });
    setTransport(core.transport);
    useWizard.setState({ step: 2, prompt: 'Bees' });
    await render(at('/creator/new', <WizardScreen />));
    await flush();
    const voice = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Voice')!;
    const select = document.getElementById(voice.htmlFor);
    const price = () => $('[data-testid="sample-price"]')?.textContent ?? null;
    expect(price()).toBeNull();
    await setValue(select, 'cloud:en-oliver');
    await flush();
    const cloud = 'Each sample of this voice costs $0.030 (3 credits).';
    expect(price()).toBe(cloud);
    expect(button('Play sample')?.title).toBe(cloud);
    const asked = core.calls
      .filter(([n]) => n === 'estimate_video_cost')
      .map(([, a]) => a.settings);
    expect(asked).toContainEqual({
      voiceId: 'cloud:en-oliver',
      language: 'en-US',
      sampleText: sampleSentence('en-US'),
    });
    await setValue(select, 'piper:en_US-amy');
    await flush();
    expect(price()).toBe('Samples of this voice are made on this computer and are free.');
    // Nothing was charged to find the price out.
    expect(count(core, 'preview_voice')).toBe(0);
  });

  it("shows the core's own text when the voices cannot be listed", async () => {
    setTransport(
      wizardCore({ list_voices: () => Promise.reject('unknown command `list_voices`') }).transport,
    );
    useWizard.setState({ step: 2, prompt: 'Bees' });
    await render(at('/creator/new', <WizardScreen />));
    await flush();
    expect($('[data-testid="voice-block"]')?.textContent).toContain(
      "Couldn't load voices: unknown command `list_voices`",
    );
    expect(button('Play sample')?.disabled).toBe(true);
    // The disabled button says why.
    const why =
      'Choose a voice to hear a sample: the default voice is picked for the video language when the voiceover is made.';
    expect(button('Play sample')?.title).toBe(why);
    expect($('[data-testid="voice-sample"]')?.textContent).toContain(why);
  });
});

describe('My videos', () => {
  const rows = [
    {
      id: 'a',
      title: 'Alpha',
      status: 'ready',
      durationSec: 65,
      updatedAt: '2025-01-02T00:00:00Z',
      lastError: null,
    },
    {
      id: 'b',
      title: 'Beta',
      status: 'failed',
      durationSec: 0,
      updatedAt: '2025-01-01T00:00:00Z',
      lastError: 'No space left on device',
    },
  ];

  it('patches a known card, reloads once for an unknown one and deletes in place', async () => {
    const core = scriptedCore({
      list_productions: () => rows,
      list_production_costs: () => [],
      delete_production: () => null,
      list_production_render_users: () => [
        { kind: 'project', id: 'p1', name: 'Holiday' },
        { kind: 'autoedit', id: 'e1', name: 'Clip – Sea' },
      ],
      cloud_request: () => ({ items: [] }),
    });
    setTransport(core.transport);
    await render(at('/creator', <MyVideosScreen />));
    await flush();
    const ids = () => $$('[data-production-id]').map((e) => e.getAttribute('data-production-id'));
    expect(ids()).toEqual(['a', 'b']);
    expect($('[data-production-id="a"]')?.textContent).toContain('1:05');
    expect($('[data-production-id="b"]')?.textContent).toContain('Out of disk space');
    expect($('[role="tablist"]')?.textContent).toContain('Drafts (1)');

    await core.emit('production://update', {
      ...rows[1],
      status: 'running',
      updatedAt: '2025-01-03T00:00:00Z',
    });
    expect(ids()).toEqual(['b', 'a']);
    expect($('[data-production-id="b"]')?.getAttribute('data-status')).toBe('running');
    expect(count(core, 'list_productions')).toBe(1);

    await core.emit('production://update', {
      id: 'new',
      title: 'New',
      status: 'draft',
      updatedAt: '2025-01-04T00:00:00Z',
    });
    await flush();
    expect(count(core, 'list_productions')).toBe(2);

    const card = $('[data-production-id="a"]')!;
    await click(card.querySelector('button[aria-label="Delete video"]'));
    await flush();
    // The question names the records whose renders stay.
    expect(card.querySelector('[data-testid="delete-question"]')?.textContent).toBe(
      'Delete this video, including its script and renders? Your own files stay untouched. ' +
        'Renders in use stay on disk for the project “Holiday” and the AI edit “Clip – Sea”.',
    );
    await click(
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Delete') ?? null,
    );
    await flush();
    expect(core.calls.filter(([n]) => n === 'delete_production').map(([, a]) => a)).toEqual([
      { id: 'a' },
    ]);
    expect(ids()).toEqual(['b']);
    expect(count(core, 'list_productions')).toBe(2);
  });

  it('shows the refusal of a delete on the card', async () => {
    const core = scriptedCore({
      list_productions: () => [rows[0]],
      list_production_costs: () => [],
      delete_production: () => Promise.reject('The production is running – cancel it first.'),
      list_production_render_users: () => [],
    });
    setTransport(core.transport);
    await render(at('/creator', <MyVideosScreen />));
    await flush();
    const card = $('[data-production-id="a"]')!;
    await click(card.querySelector('button[aria-label="Delete video"]'));
    await flush();
    expect(card.querySelector('[data-testid="delete-question"]')?.textContent).toBe(
      'Delete this video, including its script and renders? Your own files stay untouched.',
    );
    await click(
      [...card.querySelectorAll('button')].find((b) => b.textContent === 'Delete') ?? null,
    );
    await flush();
    expect(card.textContent).toContain(
      "Couldn't delete: The production is running – cancel it first.",
    );
    expect($$('[data-production-id]')).toHaveLength(1);
  });

  it('shows the estimate, and the charged amount in the spent line once charged', async () => {
    localStorage.setItem('qb.videoEstimates', JSON.stringify({ a: [0.4, 0.9], b: [0.2, 0.3] }));
    const core = scriptedCore({
      list_productions: () => rows,
      list_production_costs: () => [],
      cloud_request: (args) =>
        args.path === '/v1/pricing/public'
          ? { creditUsd: 0.01 }
          : { items: [{ productionId: 'a', credits: 37 }] },
    });
    setTransport(core.transport);
    await render(at('/creator', <MyVideosScreen />));
    await flush();
    await flush();
    expect($('[data-production-id="a"] [data-testid="card-cost"]')?.textContent).toBe('$0.37');
    expect($('[data-production-id="b"] [data-testid="card-cost"]')?.textContent).toBe(
      '~$0.20–0.30',
    );
    expect($('.page-header__text')?.textContent).toBe(
      "All your videos in one place. You've spent $0.37 on them so far.",
    );
  });

  it('says what the rest of the credit the wallet lost was spent on', async () => {
    // $10.00 became $8.62: $1.23 went to the listed videos, $0.15 to work that is no card here.
    useAccountStore.setState({ wallet: { available: 862, reserved: 0, lifetimeConsumed: 138 } });
    const core = scriptedCore({
      list_productions: () => rows,
      list_production_costs: () => [],
      cloud_request: (args) =>
        args.path === '/v1/pricing/public'
          ? { creditUsd: 0.01 }
          : {
              items: [
                { productionId: 'a', credits: 100 },
                { productionId: 'b', credits: 23 },
                { productionId: 'gone', credits: 5 },
              ],
            },
    });
    setTransport(core.transport);
    await render(at('/creator', <MyVideosScreen />));
    await flush();
    await flush();
    expect($('.page-header__text')?.textContent).toBe(
      "All your videos in one place. You've spent $1.23 on them so far. Another $0.15 of your credit went to work that is not one of these videos: voice samples, AI Cut, AI Clipper and videos you deleted.",
    );
    // When the wallet's spending is all on the cards, nothing more is said.
    await act(async () => {
      useAccountStore.setState({ wallet: { available: 877, reserved: 0, lifetimeConsumed: 123 } });
    });
    expect($('.page-header__text')?.textContent).toBe(
      "All your videos in one place. You've spent $1.23 on them so far.",
    );
  });
});
