// The timeline editor against the real core and the cloud stand-in, on one production whose
// timeline the test stores with update_timeline (three colour scenes, a generated music bed in
// the production's folder and one caption line): the picker and a rendered frame, the length
// drag's minimum, Ctrl+wheel zoom around the mouse, layer, camera and grade edits applied with
// Ctrl+S, a background change while dirty, the transition rule, the audio and caption forms,
// the component form from the real catalogue with its preview still, and a quick preview
// played back and stepped through with the keys.
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  DRAFT_RENDER_SIDE,
  makeTone,
  plainCaptionStyle,
  startStudio,
  type Studio,
} from './harness';

let studio: Studio;
let page: Page;
const email = `editor-${randomUUID().slice(0, 8)}@example.com`;
let productionId = '';

type Json = Record<string, unknown>;
interface Production {
  id: string;
  updatedAt: string;
  timeline: Json & { scenes: Json[] };
}

const colourScene = (id: string, hex: string, duration: number, transition: number): Json => ({
  id,
  duration,
  layers: [{ id: `${id}-l1`, source: { type: 'color', hex }, opacity: 1 }],
  graphics:
    id === 's1'
      ? [
          {
            id: 'g1',
            start: 0.2,
            duration: 1.2,
            kind: { type: 'title', text: 'Harbour lights', y: 0.2 },
          },
        ]
      : [],
  transitionIn: { kind: transition > 0 ? 'dissolve' : 'cut', duration: transition },
  effects: [],
  words: [],
});

const captionStyle = plainCaptionStyle;

const baseTimeline = (music: string): Json => ({
  version: 1,
  width: 360,
  height: 640,
  fps: 25,
  scenes: [
    colourScene('s1', '#c03030', 2, 0),
    colourScene('s2', '#30a040', 2, 0.8),
    colourScene('s3', '#3050c0', 2, 0.6),
  ],
  audio: [{ id: 'm1', kind: 'music', path: music, start: 0, inSec: 0, volumeDb: -12 }],
  captions: {
    style: captionStyle,
    cues: [
      {
        start: 0.2,
        end: 1.6,
        text: 'Harbour lights tonight',
        words: [
          { text: 'Harbour', start: 0.2, end: 0.6 },
          { text: 'lights', start: 0.6, end: 1.0, emphasis: true },
          { text: 'tonight', start: 1.0, end: 1.6 },
        ],
      },
    ],
  },
  grade: { brightness: 0, contrast: 1, saturation: 1, temperature: 0, vignette: 0, grain: 0 },
  theme: {
    accent: '#FFD23F',
    text: '#FFFFFF',
    headingFont: 'DejaVu Sans',
    bodyFont: 'DejaVu Sans',
  },
});

const production = () => studio.ipc<Production>('get_production', { id: productionId });
const pps = async () => Number(await page.getByTestId('timeline-scroll').getAttribute('data-pps'));

/** The time under screen position `x`, read from the ruler labels' positions and times. */
async function timeUnder(x: number): Promise<number> {
  const labels = await page.getByTestId('ruler-label').evaluateAll((nodes) =>
    nodes.map((n) => ({
      t: Number(n.getAttribute('data-t')),
      // The label starts 2 px right of its tick.
      x: (n as HTMLElement).getBoundingClientRect().left - 2,
    })),
  );
  const visible = labels.filter((l) => l.x > 140);
  expect(visible.length).toBeGreaterThan(1);
  const [a, b] = [visible[0]!, visible[visible.length - 1]!];
  const perSecond = (b.x - a.x) / (b.t - a.t);
  return a.t + (x - a.x) / perSecond;
}

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  await page.setViewportSize({ width: 1400, height: 900 });
});
afterAll(async () => {
  await studio?.stop();
});

describe('the timeline editor', () => {
  it('lists the production and opens it fitted, with a frame of the stored timeline', async () => {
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

    const created = await studio.ipc<Production>('create_production', {
      prompt: 'Harbour lights at night',
      settings: {
        videoType: 'explainer',
        durationSec: 30,
        language: 'en',
        researchDepth: 'quick',
        visualMode: 'mixed',
        quality: 'balanced',
      },
    });
    productionId = created.id;
    await studio.open(`/editor/${encodeURIComponent(productionId)}`);
    await page.getByTestId('editor-no-timeline').waitFor();
    await page.getByText('This production has no timeline yet').waitFor();
    const music = path.join(studio.dataDir, 'productions', productionId, 'music', 'bed.wav');
    makeTone(music, 220, 3);
    await studio.ipc('update_timeline', { id: productionId, timeline: baseTimeline(music) });

    await studio.open('/editor');
    const row = page.locator(`[data-testid="editor-row"][data-production-id="${productionId}"]`);
    await row.getByRole('button', { name: 'Edit' }).click();
    await page.getByTestId('editor').waitFor();
    await expect.poll(() => page.getByTestId('timeline-length').textContent()).toBe('00:00:04:15');
    // Fitted: the 4.6 s timeline fills the visible width less the name column and margin. The
    // fit takes the width the view has at that moment, and on a loaded machine the page's columns
    // may still settle after it (seen: 3 to 96 px), so a fit is asked again until one is taken
    // on the settled view; it then holds within a scroll bar's width.
    await expect
      .poll(
        async () => {
          await page.getByRole('button', { name: 'Zoom to fit' }).click();
          const width = await page.getByTestId('timeline-scroll').evaluate((el) => el.clientWidth);
          return Math.abs((await pps()) * 4.6 + 156 - width);
        },
        { timeout: 15_000 },
      )
      .toBeLessThanOrEqual(10);
    await page.locator('[data-testid="editor-frame"][data-frame="0"]').waitFor({ timeout: 30_000 });
    expect(await page.getByTestId('transition-marker').count()).toBe(2);
    expect(await page.getByTestId('graphic-block').textContent()).toBe('Title: Harbour lights');
    await studio.screenshot('editor-fitted');
    expect(await page.getByTestId('inspector-form').getAttribute('data-form')).toBe('timeline');
    await page.getByTestId('theme-form').waitFor();
    await studio.screenshot('editor-inspector-timeline');
  });

  it('stops a length drag at both transitions plus one frame', async () => {
    const block = page.locator('[data-testid="scene-block"][data-scene="s2"]');
    const handle = block.getByTestId('scene-handle');
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 400, box.y + box.height / 2, { steps: 5 });
    expect(await page.getByTestId('drag-value').textContent()).toBe('1.44 s');
    await page.mouse.up();
    await expect
      .poll(() => page.getByTestId('save-state').textContent())
      .toContain('Unsaved changes');
    const blockBox = (await block.boundingBox())!;
    expect(blockBox.width).toBeCloseTo(1.44 * (await pps()), 0);
    await expect.poll(() => page.getByTestId('scene-duration').inputValue()).toBe('1.44');
    // The core would refuse this length for its transition; the length field says so at once.
    const note = page.getByTestId('scene-duration-note');
    expect(await note.innerText()).toBe('Scene s2: the transition is longer than half the scene.');
    // A typed text that is no number leaves the length as it was, and says why.
    const length = page.getByTestId('scene-duration');
    await length.fill('1.6 sec');
    await length.blur();
    expect(await length.inputValue()).toBe('1.44');
    expect(await note.innerText()).toBe('“1.6 sec” is not a number – the value stays as it was.');
    await length.fill('1.6 s');
    await expect.poll(() => note.count()).toBe(0);
    // A scene block pulled onto another moves nothing and says why.
    const first = (await page
      .locator('[data-testid="scene-block"][data-scene="s1"]')
      .boundingBox())!;
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2);
    await page.mouse.down();
    await page.mouse.move(first.x + first.width / 2 + 150, first.y + first.height / 2, {
      steps: 5,
    });
    expect(await page.getByTestId('order-fixed').innerText()).toBe(
      "The scene order follows the script and can't be changed by dragging.",
    );
    await page.mouse.up();
    const order = await page
      .getByTestId('scene-block')
      .evaluateAll((all) => all.map((b) => (b as HTMLElement).dataset.scene));
    expect(order).toEqual(['s1', 's2', 's3']);
    await page.getByRole('button', { name: 'Discard' }).click();
    await expect.poll(() => page.getByTestId('save-state').textContent()).toContain('Saved');
  });

  it('zooms with Ctrl+wheel around the mouse', async () => {
    const scroll = (await page.getByTestId('timeline-scroll').boundingBox())!;
    const x = scroll.x + 132 + 300;
    const y = scroll.y + 60;
    await page.mouse.move(x, y);
    const before = await timeUnder(x);
    const zoomBefore = await pps();
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await expect.poll(pps).toBeCloseTo(zoomBefore * 1.2, 3);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await expect.poll(pps).toBeCloseTo(zoomBefore * 1.44, 3);
    const after = await timeUnder(x);
    // Within a pixel at the new zoom.
    expect(Math.abs(after - before)).toBeLessThan(1 / (zoomBefore * 1.44));
    await studio.screenshot('editor-zoomed');
    await page.getByRole('button', { name: 'Zoom to fit' }).click();
  });

  it('applies layer and grade edits with Ctrl+S', async () => {
    await page.locator('[data-testid="scene-block"][data-scene="s1"]').click();
    await page.getByTestId('inspector-form').and(page.locator('[data-form="scene"]')).waitFor();
    const layer = page.getByTestId('layer-form');
    await layer.getByTestId('layer-layout').selectOption('pip');
    await layer.getByTestId('layer-opacity-value').fill('0,5');
    await page.getByTestId('grade-scene-saturation-value').fill('1.4');
    await page.getByTestId('effects-form').getByRole('button', { name: 'Add effect' }).click();
    await layer.getByRole('radio', { name: 'Blurred Background' }).click();
    await layer.getByTestId('camera-kind').selectOption('linear');
    await layer.getByTestId('camera-to-zoom').fill('1.5');
    await studio.screenshot('editor-inspector-scene');
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+s');
    await page.getByTestId('saved-note').waitFor();
    const scene = (await production()).timeline.scenes[0]!;
    const stored = (scene.layers as Json[])[0]!;
    expect(stored.rect).toEqual({ x: 0.6, y: 0.06, w: 0.34, h: 0.24 });
    expect(stored.opacity).toBe(0.5);
    expect((scene.grade as Json).saturation).toBe(1.4);
    expect(scene.effects).toEqual([{ kind: 'shake', start: 0, duration: 0.5, intensity: 0.5 }]);
    expect(stored.fit).toBe('blurFill');
    expect(stored.motion).toEqual({
      kind: 'linear',
      from: { zoom: 1, cx: 0.5, cy: 0.5 },
      to: { zoom: 1.5, cx: 0.5, cy: 0.5 },
      easing: 'inOutSine',
    });
    expect(await page.getByTestId('save-state').textContent()).toContain('Saved');
    // The stored rect shows as its preset again.
    expect(await layer.getByTestId('layer-layout').inputValue()).toBe('pip');
  });

  it('keeps a dirty draft when the timeline changes in the background', async () => {
    await page.getByTestId('scene-duration').fill('3');
    await expect
      .poll(() => page.getByTestId('save-state').textContent())
      .toContain('Unsaved changes');
    const remote = (await production()).timeline;
    (remote.scenes[2] as Json).note = 'changed by a text edit';
    await studio.ipc('update_timeline', { id: productionId, timeline: remote });
    await page.getByTestId('remote-bar').waitFor();
    expect(await page.getByTestId('scene-duration').inputValue()).toBe('3');
    await studio.screenshot('editor-remote-change');
    await page.getByRole('button', { name: 'Discard draft and load latest' }).click();
    await expect.poll(() => page.getByTestId('remote-bar').count()).toBe(0);
    expect(await page.getByTestId('scene-duration').inputValue()).toBe('2');
    expect(await page.getByTestId('save-state').textContent()).toContain('Saved');
  });

  it('gives a cut no length and another kind 0.4 s', async () => {
    await page.locator('[data-testid="transition-marker"][data-scene="s2"]').click();
    const kind = page.getByTestId('transition-kind');
    await kind.selectOption('cut');
    expect(await page.getByTestId('transition-duration').inputValue()).toBe('0');
    expect(await page.getByTestId('transition-duration').isDisabled()).toBe(true);
    await kind.selectOption('dissolve');
    expect(await page.getByTestId('transition-duration').inputValue()).toBe('0.4');
    await studio.screenshot('editor-inspector-transition');
    await page.getByRole('button', { name: 'Discard' }).click();
  });

  it('edits the music clip and the caption style', async () => {
    await page.getByTestId('audio-clip').click();
    const form = page.getByTestId('inspector-form');
    await form.and(page.locator('[data-form="audio"]')).waitFor();
    await form.getByText('to end of file').waitFor();
    await page.getByTestId('clip-volume-value').fill('-6');
    await studio.screenshot('editor-inspector-audio');

    await page.getByTestId('caption-cue').click();
    await form.and(page.locator('[data-form="caption"]')).waitFor();
    expect(await form.locator('[data-testid="caption-line"] .is-emph').textContent()).toBe(
      'lights',
    );
    await page.getByTitle('Caption style').click();
    await expect.poll(() => form.getByTestId('caption-line').count()).toBe(0);
    await page.getByTestId('caption-size').fill('72');
    await page.getByTestId('caption-uppercase').click();
    await studio.screenshot('editor-inspector-captions');
    await page.getByTestId('apply').click();
    await page.getByTestId('saved-note').waitFor();
    const stored = (await production()).timeline as Json & { audio: Json[]; captions: Json };
    expect(stored.audio[0]!.volumeDb).toBe(-6);
    expect(stored.captions.style).toEqual({ ...captionStyle, size: 72, uppercase: true });
  });

  it('turns a graphic into a component chosen from the real catalogue', async () => {
    await page.getByTestId('graphic-block').click();
    await page.getByTestId('graphic-type').selectOption('lowerThird');
    expect(await page.getByTestId('graphic-title').inputValue()).toBe('Harbour lights');
    await studio.screenshot('editor-inspector-graphic');
    await page.getByTestId('graphic-type').selectOption('component');
    const search = page.getByTestId('component-search');
    await search.waitFor();
    const entries = search.locator('li button');
    await expect.poll(() => entries.count()).toBeGreaterThan(0);
    await entries.first().click();
    await page.getByTestId('component-section').waitFor();
    await page
      .getByTestId('schema-form')
      .or(page.getByText('This component has no settings.'))
      .first()
      .waitFor();
    // The preview still of the chosen component, rendered by the core, loads as an image.
    const still = page.getByTestId('component-still');
    // The core renders the component's whole animation to take this one still: the upright
    // 1080 x 1920 frame, drawn at the studio's draft size.
    await still.waitFor({ timeout: 120_000 });
    await expect
      .poll(() => still.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth))
      .toBe((DRAFT_RENDER_SIDE * 9) / 16);
    await studio.screenshot('editor-inspector-component');
    await page.getByRole('button', { name: 'Discard' }).click();
  });

  it('renders a quick preview, plays it and steps through it with the keys', async () => {
    const time = page.getByTestId('preview-time');
    const at = async () => (await time.textContent())!.split(' / ')[0];
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });
    // Without a render the play button is off and Space does nothing.
    const play = page.getByTestId('play');
    expect(await play.isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Quick preview', exact: true }).click();
    const strip = page.getByTestId('quick-strip');
    await strip.and(page.locator('[data-state="completed"]')).waitFor({ timeout: 120_000 });
    await strip.getByText('Done – the preview now plays the new render.').waitFor();
    await page.getByTestId('pause-switch').waitFor();
    expect(await play.isDisabled()).toBe(false);

    await page.keyboard.press('Home');
    await expect.poll(at).toBe('00:00:00:00');
    await page.keyboard.press('ArrowRight');
    await expect.poll(at).toBe('00:00:00:01');
    await page.keyboard.press('Shift+ArrowRight');
    await expect.poll(at).toBe('00:00:01:01');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(at).toBe('00:00:01:00');
    await page.keyboard.press('End');
    await expect.poll(at).toBe('00:00:04:14');
    // Keys typed into a field are the field's own.
    await page.locator('[data-testid="scene-block"][data-scene="s1"]').click();
    await page.getByTestId('scene-duration').focus();
    await page.keyboard.press('Home');
    expect(await at()).toBe('00:00:04:14');
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });

    // Space at the last frame plays from the start, and pauses again.
    await page.keyboard.press('Space');
    await expect.poll(() => play.getAttribute('title')).toBe('Pause (Space)');
    await expect.poll(at).toMatch(/^00:00:0[0-3]:/);
    // A busy machine can take a few seconds to seek back and decode the first frames.
    await expect.poll(at, { timeout: 30_000 }).not.toBe('00:00:00:00');
    await page.keyboard.press('Space');
    await expect.poll(() => play.getAttribute('title')).toBe('Play last render (Space)');
    expect(await page.getByText("Couldn't play the render file").count()).toBe(0);

    // While paused the switch shows the render instead of a frame.
    await page.getByTestId('pause-switch').click();
    expect(await page.getByTestId('pause-switch').getAttribute('aria-checked')).toBe('true');
    const video = page.getByTestId('editor-preview').locator('video');
    await expect.poll(() => video.isVisible()).toBe(true);
    expect(await page.getByTestId('editor-frame').count()).toBe(0);
    await page.getByText(/^Last render/).waitFor();
    await studio.screenshot('editor-render-mode');
  });
});
