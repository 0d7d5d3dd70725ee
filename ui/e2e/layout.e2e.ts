// Every main screen at the three common window sizes, in one browser session: each visible
// button, field and player control lies inside the window and is the element found at its own
// centre (nothing covers it, no scroll box cuts it off), the page never scrolls sideways, and
// a player's controls fit in the window together with its picture.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { eventually, plainCaptionStyle, signIn, startStudio, type Studio } from './harness';

let studio: Studio;
let page: Page;
let productionId = '';
const email = `layout-${randomUUID().slice(0, 8)}@example.com`;

/** A topic as long as a pasted article: 5,000 characters, which the wizard accepts. */
const longTopic = (() => {
  const sentence =
    'Why the harbour lights of old fishing towns burn orange through the winter fog. ';
  let topic = '';
  while (topic.length < 5000) topic += sentence;
  return topic.slice(0, 5000).trimEnd();
})();

/** The margin of Home's page on either side, which every screen keeps. */
const GUTTER = 32;

const SIZES = [
  { width: 1280, height: 720 },
  { width: 1440, height: 900 },
  { width: 1920, height: 1080 },
] as const;

const colourScene = (id: string, hex: string) => ({
  id,
  duration: 1.5,
  layers: [{ id: `${id}-l1`, source: { type: 'color', hex }, opacity: 1 }],
  graphics: [],
  transitionIn: { kind: 'cut', duration: 0 },
  effects: [],
  words: [],
});

/** What the check found wrong with one control. */
interface Misplaced {
  control: string;
  problem: string;
}

/**
 * Runs in the page: brings each visible control into view the way a user scrolls (only the
 * boxes that scroll move) and reports every one that sticks out of the window or out of a box
 * that clips it, or that another element covers at its centre. The page itself and the main
 * area must not scroll sideways, since that hides what sticks out on the right.
 */
function findMisplaced(gutter: number): Misplaced[] {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const slack = 0.5;
  const found: Misplaced[] = [];
  const describe = (el: Element | null): string => {
    if (!el) return 'nothing';
    const h = el as HTMLElement;
    const label =
      h.getAttribute('aria-label') ??
      h.getAttribute('title') ??
      h.getAttribute('placeholder') ??
      (h.textContent ?? '').trim();
    const tid = h.dataset?.testid ? `[data-testid="${h.dataset.testid}"]` : '';
    const cls =
      typeof h.className === 'string' && h.className ? `.${h.className.split(' ')[0]}` : '';
    return `${el.tagName.toLowerCase()}${tid}${cls} "${label.replace(/\s+/g, ' ').slice(0, 40)}"`;
  };
  const main = document.querySelector('.shell__main');
  // The main area's inner edges, without its scroll bar; content keeps the gutter from both.
  const inner = () => {
    const m = main!.getBoundingClientRect();
    return {
      left: m.left + main!.clientLeft,
      right: m.left + main!.clientLeft + main!.clientWidth,
    };
  };
  for (const box of [document.scrollingElement, main]) {
    if (box && box.scrollWidth > box.clientWidth + 1)
      found.push({
        control: describe(box),
        problem: `scrolls sideways (${box.scrollWidth} px of content in ${box.clientWidth} px)`,
      });
  }
  const selector = [
    'button',
    'input:not([type="hidden"])',
    'select',
    'textarea',
    'video',
    'audio[controls]',
    '[role="button"]',
    '[role="slider"]',
    '[role="tab"]',
    '[role="radio"]',
    '[role="checkbox"]',
    '[role="switch"]',
  ].join(',');
  const shown = (el: Element) => {
    const r = el.getBoundingClientRect();
    return (
      r.width >= 2 &&
      r.height >= 2 &&
      el.checkVisibility({ opacityProperty: true, visibilityProperty: true })
    );
  };
  const clippers = (el: Element): Element[] => {
    const list: Element[] = [];
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') list.push(a);
    }
    return list;
  };
  // Headings keep the margins too, so that a title never touches the sidebar.
  if (main) {
    const { left, right } = inner();
    for (const heading of main.querySelectorAll('h1, h2')) {
      if (!shown(heading)) continue;
      const r = heading.getBoundingClientRect();
      if (r.left < left + gutter - slack || r.right > right - gutter + slack)
        found.push({
          control: describe(heading),
          problem: `closer than ${gutter} px to the side of the main area (${Math.round(r.left - left)} px left, ${Math.round(right - r.right)} px right)`,
        });
    }
  }
  const controls = [...document.querySelectorAll(selector)].filter(shown);
  for (const el of controls) {
    el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    const r = el.getBoundingClientRect();
    const name = describe(el);
    if (r.left < -slack || r.right > W + slack || r.top < -slack || r.bottom > H + slack) {
      found.push({
        control: name,
        problem: `outside the ${W}×${H} window at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)}`,
      });
      continue;
    }
    const cut = clippers(el).find((a) => {
      const ar = a.getBoundingClientRect();
      const left = ar.left + a.clientLeft;
      const top = ar.top + a.clientTop;
      return (
        r.left < left - slack ||
        r.top < top - slack ||
        r.right > left + a.clientWidth + slack ||
        r.bottom > top + a.clientHeight + slack
      );
    });
    if (cut) {
      found.push({ control: name, problem: `cut off by ${describe(cut)}` });
      continue;
    }
    if (main?.contains(el)) {
      const { left, right } = inner();
      if (r.left < left + gutter - slack || r.right > right - gutter + slack) {
        found.push({
          control: name,
          problem: `closer than ${gutter} px to the side of the main area (${Math.round(r.left - left)} px left, ${Math.round(right - r.right)} px right)`,
        });
        continue;
      }
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const own =
      hit !== null &&
      (hit === el || el.contains(hit) || (hit instanceof HTMLLabelElement && hit.control === el));
    if (!own) found.push({ control: name, problem: `covered by ${describe(hit)}` });
  }
  // A player is of use only when its picture and its controls are on screen together: as the
  // screen opens, and with the picture scrolled to the top.
  const players = [...document.querySelectorAll('video')].filter(shown).map((video) => {
    let player: Element | null = video.parentElement;
    while (player && !player.querySelector('button, [role="slider"]'))
      player = player.parentElement;
    return { video, player };
  });
  const below = (video: Element, player: Element | null, when: string) => {
    for (const control of [video, ...(player?.querySelectorAll('button, [role="slider"]') ?? [])]) {
      if (!shown(control)) continue;
      const r = control.getBoundingClientRect();
      if (r.bottom > H + slack)
        found.push({
          control: describe(control),
          problem: `below the window (${Math.round(r.bottom)} > ${H}) ${when}`,
        });
    }
  };
  main?.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  for (const { video, player } of players) below(video, player, 'as the screen opens');
  for (const { video, player } of players) {
    video.scrollIntoView({ block: 'start', inline: 'nearest', behavior: 'instant' });
    below(video, player, "with its player's picture at the top");
  }
  main?.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  return found;
}

/** The check at the page's current size, with a screenshot kept under the screen's name. */
async function check(screen: string): Promise<string[]> {
  const size = page.viewportSize()!;
  // Fonts and pictures change sizes as they arrive.
  await page.evaluate(() => document.fonts.ready);
  const found = await page.evaluate(findMisplaced, GUTTER);
  await studio.screenshot(`layout-${screen}-${size.width}x${size.height}`);
  return found.map((f) => `${screen} at ${size.width}×${size.height}: ${f.control} ${f.problem}`);
}

/** Each main screen: its route and what shows that it has loaded. */
const SCREENS: { name: string; route: () => string; ready: (p: Page) => Promise<unknown> }[] = [
  { name: 'home', route: () => '/', ready: (p) => p.getByTestId('home').waitFor() },
  {
    name: 'wizard',
    route: () => '/creator/new',
    ready: async (p) => {
      // The wizard keeps its place for the session: start again from its first step.
      await p.getByTestId('wizard').waitFor();
      if ((await p.getByTestId('wizard').getAttribute('data-step')) !== 'type')
        await p.locator('.wizard-steps__item[data-step="type"]').click();
      await p.locator('.type-card').first().waitFor();
    },
  },
  {
    name: 'production',
    route: () => `/creator/${encodeURIComponent(productionId)}`,
    ready: async (p) => {
      const video = p.getByTestId('render-player').locator('video');
      await video.waitFor();
      // The controls take their final place once the picture's size is known.
      await eventually(
        async () => (await video.evaluate((v: HTMLVideoElement) => v.readyState)) >= 2,
        'the preview to load',
      );
    },
  },
  {
    name: 'editor',
    route: () => `/editor/${encodeURIComponent(productionId)}`,
    ready: (p) => p.getByTestId('editor').waitFor(),
  },
  {
    name: 'ai-cut',
    route: () => '/autoedit',
    ready: (p) => p.getByTestId('autoedit-start').waitFor(),
  },
  {
    name: 'clipper',
    route: () => '/clipper',
    ready: (p) => p.getByTestId('clipper-start').waitFor(),
  },
  {
    name: 'my-videos',
    route: () => '/creator',
    ready: (p) =>
      p
        .getByTestId('my-videos')
        .locator(`[data-production-id="${productionId}"]`)
        .first()
        .waitFor(),
  },
  { name: 'settings', route: () => '/settings', ready: (p) => p.getByTestId('settings').waitFor() },
];

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
});
afterAll(async () => {
  await studio?.stop();
});

describe('the layout of every main screen', () => {
  it('signs in and makes a production with a long topic, a timeline and a rendered preview', async () => {
    await signIn(studio, email);
    const created = await studio.ipc<{ id: string }>('create_production', {
      prompt: longTopic,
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
    await studio.ipc('update_timeline', {
      id: productionId,
      timeline: {
        version: 1,
        width: 360,
        height: 640,
        fps: 25,
        scenes: [colourScene('s1', '#c03030'), colourScene('s2', '#3050c0')],
        audio: [],
        captions: {
          style: plainCaptionStyle,
          cues: [],
        },
        grade: { brightness: 0, contrast: 1, saturation: 1, temperature: 0, vignette: 0, grain: 0 },
        theme: {
          accent: '#FFD23F',
          text: '#FFFFFF',
          headingFont: 'DejaVu Sans',
          bodyFont: 'DejaVu Sans',
        },
      },
    });
    await studio.ipc('render_production', {
      id: productionId,
      kind: 'preview',
      profileId: 'preview',
    });
    await eventually(async () => {
      const p = await studio.ipc<{ renders: unknown[] }>('get_production', { id: productionId });
      return p.renders.length > 0;
    }, 'the preview render');
  });

  it('keeps every control of every screen inside the window, uncovered, at 1280×720, 1440×900 and 1920×1080', async () => {
    const problems: string[] = [];
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const screen of SCREENS) {
        await studio.open(screen.route());
        await screen.ready(page);
        problems.push(...(await check(screen.name)));
        if (screen.name === 'wizard') {
          // The summary step with the long topic.
          await page.locator('.type-card[data-type="explainer"]').click();
          await page.getByRole('button', { name: 'Continue' }).click();
          await page.locator('section[data-step="topic"] textarea').fill(longTopic);
          await page.getByRole('button', { name: 'Continue' }).click();
          await page.locator('section[data-step="look"]').waitFor();
          await page.getByRole('button', { name: 'Review' }).click();
          await page.getByTestId('summary').waitFor();
          problems.push(...(await check('wizard-summary')));
        }
      }
    }
    expect(problems).toEqual([]);
  });

  it('cuts a long topic to two lines in the production header and the wizard summary, whole in the tooltip', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    /** How many lines an element's box holds at its line height. */
    const lines = (selector: string) =>
      page.locator(selector).evaluate((el) => {
        const style = getComputedStyle(el);
        const height = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
        return Math.round(el.getBoundingClientRect().height / height);
      });
    await studio.open(`/creator/${encodeURIComponent(productionId)}`);
    await page.getByTestId('workspace').waitFor();
    expect(await lines('[data-testid="workspace-meta"]')).toBeLessThanOrEqual(2);
    expect(await page.locator('.workspace__prompt').getAttribute('title')).toBe(
      `Prompt: ${longTopic}`,
    );
    // The rail stays in the first screenful.
    const rail = (await page.locator('.stage-rail').boundingBox())!;
    expect(rail.y + rail.height).toBeLessThan(900);

    await studio.open('/creator/new');
    await page.getByTestId('wizard').waitFor();
    await page.locator('.wizard-steps__item[data-step="tier"]').click();
    await page.getByTestId('summary').waitFor();
    expect(await lines('[data-testid="summary-topic"]')).toBeLessThanOrEqual(2);
    expect(await page.getByTestId('summary-topic').getAttribute('title')).toBe(longTopic);
  });

  it('shows the picture box and the frame at the playhead as the editor opens, with drawn transport icons', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    // The frame's answer waits until the picture box has been looked at.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const asked: string[] = [];
    await page.route('**/ipc/render_timeline_frame', async (route) => {
      asked.push(route.request().postData() ?? '');
      await held;
      await route.continue();
    });
    try {
      await studio.open(`/editor/${encodeURIComponent(productionId)}`);
      await page.getByTestId('editor').waitFor();
      await eventually(async () => asked.length > 0, 'the first frame to be asked for');
      expect(JSON.parse(asked[0]!)).toMatchObject({ id: productionId, t: 0 });
      const box = (await page.locator('.ed-preview__picture').boundingBox())!;
      expect(box.height).toBeGreaterThan(200);
      expect(box.width / box.height).toBeCloseTo(360 / 640, 2);
      await page.getByTestId('editor-frame-pending').waitFor();
      release();
      await page.locator('[data-testid="editor-frame"][data-frame="0"]').waitFor();
    } finally {
      release();
      await page.unroute('**/ipc/render_timeline_frame');
    }
    const keys = page.locator('.ed-preview__keys button');
    expect(await keys.count()).toBe(5);
    for (const key of await keys.all()) {
      expect(await key.locator('svg').count()).toBe(1);
      expect((await key.innerText()).trim()).toBe('');
      expect(await key.getAttribute('aria-label')).toBeTruthy();
    }
    await studio.screenshot('layout-editor-opened-1440x900');
  });

  it('titles the export quality card "Quality check", with the workspace link beside the heading', async () => {
    await studio.open(`/export/${encodeURIComponent(productionId)}`);
    const card = page.getByTestId('quality-card');
    expect(await card.getByRole('heading').innerText()).toBe('Quality check');
    const link = card.getByRole('link', { name: 'Workspace' });
    expect(await link.getAttribute('href')).toBe(`#/creator/${encodeURIComponent(productionId)}`);
  });

  it('says what works instead when the browser drops files without a location', async () => {
    const project = await studio.ipc<{ id: string }>('create_project', { name: 'Drops' });
    const cases = [
      { route: '/autoedit', ready: 'autoedit-start', files: ['talk.mp4'] },
      { route: `/project/${project.id}`, ready: 'project-screen', files: ['a.mp4', 'b.mp4'] },
    ];
    for (const drop of cases) {
      await studio.open(drop.route);
      await page.getByTestId(drop.ready).waitFor();
      // Files as the browser's own picker gives them: names and bytes, no paths.
      await page.evaluate((names) => {
        const dt = new DataTransfer();
        for (const name of names)
          dt.items.add(new File(['not a video'], name, { type: 'video/mp4' }));
        for (const type of ['dragenter', 'dragover', 'drop'])
          window.dispatchEvent(
            new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }),
          );
      }, drop.files);
      const said =
        drop.files.length === 1
          ? "The browser didn't say where this file is, so it can't be used. Drag it from your file manager, or open ORVANTE's own window."
          : `The browser didn't say where these ${drop.files.length} files are, so they can't be used. Drag them from your file manager, or open ORVANTE's own window.`;
      await page.getByText(said).waitFor();
    }
  });
});
