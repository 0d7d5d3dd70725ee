// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { JsonObject, Production } from '../../commands';
import { cleanup, click, render, setValue } from '../../testing/render';
import { Inspector } from './Inspector';
import { toggleEmphasis } from './KineticTextFields';
import { useEditorStore } from './editorStore';
import type { Selection } from './editorLogic';

const graphic = (id: string, kind: JsonObject): JsonObject => ({
  id,
  start: 0,
  duration: 1,
  animation: 'fade',
  kind,
});

const timeline = (): JsonObject => ({
  width: 1080,
  height: 1920,
  fps: 25,
  scenes: [
    {
      id: 's1',
      duration: 3,
      layers: [{ id: 'l1', source: { type: 'color', hex: '#102030' } }],
      graphics: [
        graphic('counter', { type: 'counter', from: 0, to: 100, label: 'users', y: 0.4 }),
        graphic('progress', { type: 'progressBar', from: 0, to: 1 }),
        graphic('kinetic', {
          type: 'kineticText',
          words: ['one', 'two', 'three', 'four'],
          style: 'slam',
          emphasis: [0, 3],
          y: 0.5,
        }),
        graphic('arrow', { type: 'shape', shape: 'arrow', x: 0.2, y: 0.5, w: 0.6, h: 0.1 }),
        graphic('box', { type: 'shape', shape: 'box', x: 0.2, y: 0.5, w: 0.6, h: 0.1 }),
        graphic('frame', { type: 'frame', style: 'film' }),
        graphic('stat', { type: 'statCard', value: 42, label: 'km', ring: false }),
        graphic('pin', { type: 'locationPin', label: 'Oslo', x: 0.5, y: 0.5 }),
        graphic('highlight', { type: 'highlightBox', x: 0.25, y: 0.4, w: 0.5, h: 0.2 }),
      ],
      transitionIn: { kind: 'cut', duration: 0 },
      effects: [],
      words: [],
    },
  ],
  audio: [
    { id: 'm1', kind: 'music', path: '/m/bed.mp3', start: 0, inSec: 0, volumeDb: -12 },
    { id: 'v1', kind: 'voice', path: '/m/voice.mp3', start: 0, inSec: 0, duration: 2 },
  ],
  captions: {
    style: {
      preset: 'clean',
      font: 'DejaVu Sans',
      size: 64,
      weightBold: true,
      uppercase: false,
      color: '#ffffff',
      highlightColor: '#ffd23f',
      outlineColor: '#000000',
      outline: 4,
      shadow: 0,
      backgroundBox: false,
      positionY: 0.8,
      maxCharsPerLine: 28,
      maxLines: 2,
      animation: 'karaoke',
    },
    cues: [
      {
        start: 0,
        end: 1,
        text: 'big news',
        words: [
          { text: 'big', start: 0, end: 0.4, emphasis: false },
          { text: 'news', start: 0.4, end: 1, emphasis: true },
        ],
      },
    ],
  },
  grade: {},
  theme: { accent: '#FFD23F', text: '#FFFFFF', headingFont: 'A', bodyFont: 'B' },
});

const production = (overrides: JsonObject): Production =>
  ({ id: 'p1', updatedAt: '2026-01-01T00:00:00Z', overrides }) as unknown as Production;

const noOverrides = { caption: {}, grade: {}, musicDb: 0, pacing: 1 };

beforeEach(() => {
  useEditorStore.setState({ productionId: null, saved: null, timeline: null, selection: null });
  useEditorStore.getState().load('p1', timeline());
});
afterEach(cleanup);

async function show(selection: Selection | null, overrides: JsonObject = noOverrides) {
  useEditorStore.getState().select(selection);
  return render(
    <Inspector production={production(overrides)} rejected={null} onDismissRejected={() => {}} />,
  );
}

const labels = (root: Element | null) =>
  [...(root?.querySelectorAll('.ed-field__label') ?? [])].map((n) => n.textContent);

const draft = () => useEditorStore.getState().timeline as JsonObject;
const kindOf = (id: string) =>
  (((draft().scenes as JsonObject[])[0]!.graphics as JsonObject[]).find((g) => g.id === id)!.kind ??
    {}) as JsonObject;

/** The input of the field labelled `label` inside `root`. */
function field(root: Element, label: string): Element | null {
  const row = [...root.querySelectorAll('.ed-field')].find(
    (n) => n.querySelector('.ed-field__label')?.textContent === label,
  );
  return row?.querySelector('input:not([type="range"]), textarea, select, button') ?? null;
}

describe('the graphic content form', () => {
  it.each([
    ['counter', ['From', 'To', 'Decimals', 'Prefix', 'Suffix', 'Label', 'Position Y']],
    ['progress', ['From', 'To']],
    ['kinetic', ['Text', 'Emphasized words', 'Style', 'Custom size', 'Position Y']],
    [
      'arrow',
      ['Shape', 'Color', 'Stroke', 'Draw-on', 'Position X', 'Position Y', 'End X', 'End Y'],
    ],
    ['box', ['Shape', 'Color', 'Stroke', 'Draw-on', 'Position X', 'Position Y', 'Width', 'Height']],
    ['frame', ['Style']],
    ['stat', ['Value', 'Decimals', 'Prefix', 'Suffix', 'Label', 'Ring chart', 'Position Y']],
    ['pin', ['Place', 'Position X', 'Position Y']],
    ['highlight', ['Position X', 'Position Y', 'Width', 'Height']],
  ])('of %s shows its fields', async (id, expected) => {
    const { container } = await show({ kind: 'graphic', sceneId: 's1', graphicId: id });
    expect(labels(container.querySelector('[data-testid="graphic-content"]'))).toEqual(expected);
  });

  it('keeps the kinetic emphasis within the words and sorted', async () => {
    expect(toggleEmphasis([3, 0], 2, 4)).toEqual([0, 2, 3]);
    expect(toggleEmphasis([0, 2], 2, 4)).toEqual([0]);
    expect(toggleEmphasis([0, 5], 1, 4)).toEqual([0, 1]);
    const { container } = await show({ kind: 'graphic', sceneId: 's1', graphicId: 'kinetic' });
    await setValue(container.querySelector('[data-testid="kinetic-text"]'), 'one two  three');
    expect(kindOf('kinetic')).toMatchObject({ words: ['one', 'two', 'three'], emphasis: [0] });
    const words = container.querySelectorAll('[data-testid="kinetic-emphasis"] button');
    await click(words[2]!);
    expect(kindOf('kinetic').emphasis).toEqual([0, 2]);
    await click(field(container, 'Custom size'));
    expect(kindOf('kinetic').size).toBe(140);
    await setValue(field(container, 'Size'), '99');
    expect(kindOf('kinetic').size).toBe(99);
    await click(field(container, 'Custom size'));
    expect(kindOf('kinetic').size).toBeNull();
  });

  it('clears an emptied counter label and stores whole decimals', async () => {
    const { container } = await show({ kind: 'graphic', sceneId: 's1', graphicId: 'counter' });
    await setValue(field(container, 'Label'), '');
    await setValue(field(container, 'Decimals'), '2,6');
    expect(kindOf('counter')).toMatchObject({ label: null, decimals: 3 });
    await setValue(field(container, 'Decimals'), '9');
    expect(kindOf('counter').decimals).toBe(4);
  });
});

describe('the layer camera', () => {
  it('gives a move both framings and an easing, and edits each end', async () => {
    const { container } = await show({ kind: 'scene', sceneId: 's1' });
    const camera = container.querySelector('[data-testid="camera-form"]')!;
    expect(labels(camera)).toEqual(['Camera move']);
    await setValue(camera.querySelector('[data-testid="camera-kind"]'), 'linear');
    const layer = () => ((draft().scenes as JsonObject[])[0]!.layers as JsonObject[])[0]!;
    expect(layer().motion).toEqual({
      kind: 'linear',
      from: { zoom: 1, cx: 0.5, cy: 0.5 },
      to: { zoom: 1, cx: 0.5, cy: 0.5 },
      easing: 'inOutSine',
    });
    await setValue(field(container.querySelector('[data-testid="camera-to"]')!, 'Zoom'), '1,4');
    await setValue(field(container.querySelector('[data-testid="camera-from"]')!, 'x'), '0.3');
    expect(layer().motion).toMatchObject({ from: { cx: 0.3 }, to: { zoom: 1.4 } });
    expect(labels(camera)).toEqual(['Camera move', 'Zoom', 'x', 'y', 'Zoom', 'x', 'y', 'Easing']);
  });
});

describe('the caption style', () => {
  it('shows the emphasised words of a line and every style field', async () => {
    const { container } = await show({ kind: 'caption', index: 0 });
    const emphasised = container.querySelectorAll('[data-testid="caption-line"] .is-emph');
    expect([...emphasised].map((n) => n.textContent)).toEqual(['news']);
    expect(labels(container.querySelector('[data-testid="caption-font"]'))).toEqual([
      'Preset',
      'Font',
      'Size',
      'Bold',
      'Uppercase',
      'Chars per line',
      'Max lines',
    ]);
    await setValue(container.querySelector('[data-testid="caption-size"]'), '70.6');
    await click(container.querySelector('[data-testid="caption-uppercase"]'));
    expect((draft().captions as JsonObject).style).toMatchObject({ size: 71, uppercase: true });
  });
});

describe('the read-only edits from prompts', () => {
  const overrides = {
    caption: { size: '72', color: '#ff0000' },
    grade: { saturation: 1.2 },
    musicDb: -3,
    pacing: 0.9,
  };
  const entries = (root: Element) =>
    [...(root.querySelector('[data-testid="overrides"]')?.querySelectorAll('.ed-field') ?? [])].map(
      (n) => n.textContent,
    );

  it.each<[string, Selection | null, string[]]>([
    ['the timeline', null, ['Color grade · Saturation1.2', 'Pacing0.9×', 'Music level−3 dB']],
    ['a music clip', { kind: 'audio', clipId: 'm1' }, ['Music level−3 dB']],
    ['a voice clip', { kind: 'audio', clipId: 'v1' }, []],
    ['the captions', { kind: 'caption', index: -1 }, ['Size72', 'Text#ff0000']],
  ])('shows those of %s', async (_, selection, expected) => {
    const { container } = await show(selection, overrides);
    expect(entries(container)).toEqual(expected);
  });

  it('are hidden when there are none', async () => {
    const { container } = await show(null);
    expect(container.querySelector('[data-testid="overrides"]')).toBeNull();
  });
});

describe('numbers the build wrote with many decimals', () => {
  it('shows them at the field precision and keeps the exact value', async () => {
    useEditorStore.getState().edit((draft) => {
      const scene = (draft.scenes as JsonObject[])[0]!;
      scene.duration = 3.367521;
      (scene.layers as JsonObject[])[0]!.source = {
        type: 'video',
        path: '/m/a.mp4',
        speed: 0.890863,
      };
    });
    const { container } = await show({ kind: 'scene', sceneId: 's1' });
    const duration = container.querySelector<HTMLInputElement>('[data-testid="scene-duration"]')!;
    expect(duration.value).toBe('3.368');
    expect(duration.title).toBe('3.367521');
    const speed = [...container.querySelectorAll<HTMLInputElement>('input.ed-number')].find(
      (input) => input.title === '0.890863',
    );
    expect(speed?.value).toBe('0.89');
    // Nothing was written back: the stored values are the exact ones.
    const scene = (draft().scenes as JsonObject[])[0]!;
    expect(scene.duration).toBe(3.367521);
    expect(((scene.layers as JsonObject[])[0]!.source as JsonObject).speed).toBe(0.890863);
  });
});

describe('font names', () => {
  it.each([
    ['Bahnschrift', 'Renders as Inter on this computer'],
    ['Segoe UI', 'Renders as Lato on this computer'],
    ['segoe ui semibold', 'Renders as Lato on this computer'],
    ['Arial', 'Renders as Liberation Sans on this computer'],
    ['DejaVu Sans', null],
  ])('the theme font %j shows %j', async (font, hint) => {
    useEditorStore.getState().edit((draft) => {
      (draft.theme as JsonObject).headingFont = font;
    });
    const { container } = await show(null);
    const shown = container.querySelector('[data-testid="font-renders-headingFont"]');
    expect(shown?.textContent ?? null).toBe(hint);
  });
});

describe('downloaded shots', () => {
  const hashed = '/data/productions/p1/assets/3f2a9c0b7d1e4a5f8b6c2d0e9f1a3b4c.mp4';
  it.each([
    [
      { title: 'Harbour at night', provider: 'pexels', query: 'harbour' },
      'Harbour at night · Pexels',
    ],
    [
      { title: '', provider: 'wikimedia', query: 'old lighthouse' },
      'old lighthouse · Wikimedia Commons',
    ],
    [{ title: 'Fog', provider: 'somewhere' }, 'Fog · somewhere'],
    [null, '3f2a9c0b7d1e4a5f8b6c2d0e9f1a3b4c.mp4'],
  ])('a layer of the shot %j is named %j', async (candidate, name) => {
    useEditorStore.getState().edit((draft) => {
      const scene = (draft.scenes as JsonObject[])[0]!;
      (scene.layers as JsonObject[])[0]!.source = { type: 'video', path: hashed, speed: 1 };
    });
    useEditorStore.getState().select({ kind: 'scene', sceneId: 's1' });
    const withStoryboard = {
      ...production(noOverrides),
      storyboard: { scenes: [{ id: 's1', asset: { path: hashed, candidate } }] },
    } as unknown as Production;
    const { container } = await render(
      <Inspector production={withStoryboard} rejected={null} onDismissRejected={() => {}} />,
    );
    const shown = container.querySelector('[data-testid="file-name"]')!;
    expect(shown.textContent).toBe(name);
    expect(shown.getAttribute('title')).toBe(hashed);
  });
});

describe('the scene length field', () => {
  const length = () => num((draft().scenes as JsonObject[])[0]!.duration);
  const num = (v: unknown) => (typeof v === 'number' ? v : NaN);

  it('refuses a length under the narration at the field, and takes one the narration fits', async () => {
    useEditorStore.getState().edit((draft) => {
      const scenes = draft.scenes as JsonObject[];
      scenes.push({ ...scenes[0]!, id: 's2', graphics: [] });
      draft.audio = [
        { id: 's1-vo', kind: 'voice', path: '/m/one.mp3', start: 0.2, duration: 2.5 },
        { id: 's2-vo', kind: 'voice', path: '/m/two.mp3', start: 3, duration: 2 },
      ];
    });
    const { container } = await show({ kind: 'scene', sceneId: 's1' });
    const duration = container.querySelector('[data-testid="scene-duration"]');
    await setValue(duration, '2.5');
    expect(container.querySelector('[data-testid="scene-duration-refused"]')?.textContent).toBe(
      "Scene 1 can't be shorter than 2.720 s: its narration would still be playing when the next voice starts.",
    );
    expect((draft().scenes as JsonObject[])[0]!.duration).toBe(3);
    await setValue(duration, '2.8');
    expect(container.querySelector('[data-testid="scene-duration-refused"]')).toBeNull();
    expect((draft().scenes as JsonObject[])[0]!.duration).toBeCloseTo(2.8, 9);
    expect((draft().audio as JsonObject[])[1]!.start as number).toBeCloseTo(2.8, 9);
  });

  async function type(value: string) {
    const { container } = await show({ kind: 'scene', sceneId: 's1' });
    const input = container.querySelector<HTMLInputElement>('[data-testid="scene-duration"]')!;
    await act(async () => input.focus());
    await setValue(input, value);
    await act(async () => input.blur());
    const note = container.querySelector('[data-testid="scene-duration-note"]');
    return { input, note: note?.textContent ?? null };
  }

  // A text the field does not take as it stands says so where it was typed, also after the
  // field was left and its value went back or to its limit.
  it.each([
    ['5.6', 5.6, null],
    ['5.6 s', 5.6, null],
    ['5,6s', 5.6, null],
    ['five', 3, '“five” is not a number – the value stays as it was.'],
    ['5.5 sec', 3, '“5.5 sec” is not a number – the value stays as it was.'],
    // The shortest length, on the frame grid of 25 fps.
    ['0.2', 0.52, 'At least 0.5 s – the smallest value was taken.'],
    ['900', 600, 'At most 600 s – the largest value was taken.'],
  ])('typed %j gives %f s and the note %j', async (typed, expected, note) => {
    const shown = await type(typed);
    expect(length()).toBe(expected);
    expect(shown.input.value).toBe(String(expected));
    expect(shown.note).toBe(note);
  });

  it("names the core's refusal of a graphic that no longer fits the scene", async () => {
    useEditorStore.getState().edit((d) => {
      ((d.scenes as JsonObject[])[0]!.graphics as JsonObject[])[1]!.start = 1.5;
    });
    expect((await type('2.8')).note).toBeNull();
    await cleanup();
    expect((await type('2.4')).note).toBe('Graphic progress extends past scene s1.');
  });

  it("names the core's refusal of a transition longer than half of the shortened scene", async () => {
    useEditorStore.getState().edit((d) => {
      const scenes = d.scenes as JsonObject[];
      scenes[0]!.graphics = [];
      scenes.push({
        ...structuredClone(scenes[0]!),
        id: 's2',
        graphics: [],
        transitionIn: { kind: 'dissolve', duration: 0.4 },
      });
    });
    expect((await type('0.8')).note).toBeNull();
    await cleanup();
    expect((await type('0.7')).note).toBe(
      'Scene s2: the transition is longer than half the scene.',
    );
  });
});
