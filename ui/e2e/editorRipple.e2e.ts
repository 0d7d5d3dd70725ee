// A scene made longer in the timeline editor, against the real core and the cloud stand-in: two
// colour scenes, the second one narrated (a tone stands in for its voice) and captioned, under a
// music bed cut to the video's length. The new length is typed into the inspector and applied;
// the stored timeline keeps the second line on its picture and the bed on the whole video, and
// a quick preview rendered by the render job starts the second line's sound on the frame where
// its picture starts, and the editor shows it as the render of the saved timeline.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeTone, plainCaptionStyle, signIn, startStudio, type Studio } from './harness';

let studio: Studio;
let page: Page;
const email = `ripple-${randomUUID().slice(0, 8)}@example.com`;

type Json = Record<string, unknown>;
interface Production {
  id: string;
  timeline: Json & { scenes: Json[]; audio: Json[]; captions: Json & { cues: Json[] } };
  renders: Json[];
}

function run(args: string[]): string {
  const out = spawnSync('ffmpeg', ['-hide_banner', '-nostats', ...args], {
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (out.status !== 0) throw new Error(`ffmpeg failed: ${out.stderr}`);
  return out.stderr;
}

/** The first moment the file's sound rises above -30 dB. */
function soundOnset(file: string): number {
  const log = run(['-i', file, '-vn', '-af', 'silencedetect=noise=-30dB:d=0.2', '-f', 'null', '-']);
  const end = /silence_end: ([0-9.]+)/.exec(log);
  return end ? Number(end[1]) : 0;
}

/** The time of the first frame whose picture is more green than red. */
function greenOnset(file: string, fps: number): number {
  const out = spawnSync(
    'ffmpeg',
    ['-v', 'error', '-i', file, '-an', '-vf', 'scale=1:1,format=rgb24', '-f', 'rawvideo', '-'],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  if (out.status !== 0) throw new Error(`ffmpeg failed: ${String(out.stderr)}`);
  const bytes = out.stdout;
  for (let i = 0; i + 2 < bytes.length; i += 3) if (bytes[i + 1]! > bytes[i]!) return i / 3 / fps;
  return -1;
}

const colourScene = (id: string, hex: string, duration: number): Json => ({
  id,
  duration,
  layers: [{ id: `${id}-l1`, source: { type: 'color', hex }, opacity: 1 }],
  graphics: [],
  transitionIn: { kind: 'cut', duration: 0 },
  effects: [],
  words: [],
});

/** A new production of its own, and the folder its sound files go in. */
async function newProduction(prompt: string): Promise<{ id: string; folder: string }> {
  const created = await studio.ipc<Production>('create_production', {
    prompt,
    settings: { videoType: 'explainer', durationSec: 30, language: 'en', visualMode: 'mixed' },
  });
  return { id: created.id, folder: path.join(studio.dataDir, 'productions', created.id) };
}

/** A 360x640 timeline at 25 fps of these scenes and sound clips. */
const smallTimeline = (scenes: Json[], audio: Json[], rest: Json = {}): Json => ({
  version: 1,
  width: 360,
  height: 640,
  fps: 25,
  scenes,
  audio,
  ...rest,
});

beforeAll(async () => {
  studio = await startStudio();
  page = studio.page;
  await page.setViewportSize({ width: 1400, height: 900 });
});
afterAll(async () => {
  await studio?.stop();
});

describe('a longer scene in the timeline editor', () => {
  it('moves the next line with its picture and keeps the music to the end', async () => {
    await signIn(studio, email);

    const { id, folder } = await newProduction('Harbour lights at night');
    const voice = path.join(folder, 'voice', 's2.wav');
    const music = path.join(folder, 'music', 'bed.wav');
    makeTone(voice, 660, 1.5);
    makeTone(music, 220, 8);
    await studio.ipc('update_timeline', {
      id,
      timeline: smallTimeline(
        [colourScene('s1', '#c03030', 3.36), colourScene('s2', '#30a040', 2)],
        [
          { id: 's2-vo', kind: 'voice', path: voice, start: 3.36, duration: 1.5 },
          // Far under the narration, so that the line's own sound marks its start.
          { id: 'm1', kind: 'music', path: music, start: 0, duration: 5.36, volumeDb: -60 },
        ],
        {
          captions: {
            style: plainCaptionStyle,
            cues: [
              {
                start: 3.36,
                end: 4.86,
                text: 'Harbour lights',
                words: [
                  { text: 'Harbour', start: 3.36, end: 4.0 },
                  { text: 'lights', start: 4.0, end: 4.86 },
                ],
              },
            ],
          },
        },
      ),
    });

    await studio.open(`/editor/${encodeURIComponent(id)}`);
    await page.getByTestId('editor').waitFor();
    await page.locator('[data-testid="scene-block"][data-scene="s1"]').click();
    await page.getByTestId('scene-duration').fill('4');
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });
    await page.getByTestId('apply').click();
    await page.getByTestId('saved-note').waitFor();

    const stored = (await studio.ipc<Production>('get_production', { id })).timeline;
    expect(stored.scenes[0]!.duration).toBe(4);
    const [line, bed] = stored.audio;
    expect(line!.start).toBeCloseTo(4, 9);
    expect(bed!.start).toBe(0);
    expect(bed!.duration).toBeCloseTo(6, 9);
    const cue = stored.captions.cues[0]!;
    expect([cue.start, cue.end]).toEqual([expect.closeTo(4, 9), expect.closeTo(5.5, 9)]);
    expect((cue.words as Json[]).map((w) => w.start)).toEqual([
      expect.closeTo(4, 9),
      expect.closeTo(4.64, 9),
    ]);

    await page.getByTestId('saved-note').getByRole('button', { name: 'Quick preview' }).click();
    const strip = page.getByTestId('quick-strip');
    await strip.and(page.locator('[data-state="completed"]')).waitFor({ timeout: 120_000 });
    // The render was made after the change was applied, and says so.
    await page.getByTestId('pause-switch').click();
    const label = page.getByTestId('editor-preview').getByText(/^Last render/);
    await expect.poll(() => label.textContent()).toBe('Last render');
    const renders = (await studio.ipc<Production>('get_production', { id })).renders;
    const file = String(renders[renders.length - 1]!.path);
    const picture = greenOnset(file, 25);
    expect(picture).toBeCloseTo(4, 1);
    // Within one frame of the picture.
    expect(Math.abs(soundOnset(file) - picture)).toBeLessThanOrEqual(0.04 + 1e-6);
  });

  it('refuses a scene shorter than its narration with its reason, and saves no two voices at once', async () => {
    const { id, folder } = await newProduction('Harbour cranes at dawn');
    const first = path.join(folder, 'voice', 's1.wav');
    const second = path.join(folder, 'voice', 's2.wav');
    makeTone(first, 440, 2.8);
    makeTone(second, 660, 1.5);
    await studio.ipc('update_timeline', {
      id,
      timeline: smallTimeline(
        [colourScene('s1', '#c03030', 3.2), colourScene('s2', '#30a040', 2)],
        [
          { id: 's1-vo', kind: 'voice', path: first, start: 0.2, duration: 2.8 },
          { id: 's2-vo', kind: 'voice', path: second, start: 3.2, duration: 1.5 },
        ],
      ),
    });

    await studio.open(`/editor/${encodeURIComponent(id)}`);
    await page.getByTestId('editor').waitFor();
    await page.locator('[data-testid="scene-block"][data-scene="s1"]').click();
    // 2.5 s would start the second line while the first still plays (it ends at 3.0 s).
    await page.getByTestId('scene-duration').fill('2.5');
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });
    const refused = page.getByTestId('scene-duration-refused');
    await refused.waitFor();
    expect(await refused.textContent()).toBe(
      "Scene 1 can't be shorter than 3.000 s: its narration would still be playing when the next voice starts.",
    );
    // Nothing was changed, so there is nothing to apply and the stored timeline is as it was.
    expect(await page.getByTestId('apply').isDisabled()).toBe(true);
    const kept = (await studio.ipc<Production>('get_production', { id })).timeline;
    expect(kept.scenes[0]!.duration).toBe(3.2);
    expect(kept.audio.map((clip) => clip.start)).toEqual([0.2, 3.2]);

    // The core refuses the same timeline sent past the editor, with its own reason.
    const shortened = structuredClone(kept);
    shortened.scenes[0]!.duration = 2.5;
    (shortened.audio[1] as Json).start = 2.5;
    await expect(studio.ipc('update_timeline', { id, timeline: shortened })).rejects.toThrow(
      /Scene 1 is shorter than its narration/,
    );

    // A length the narration fits in is taken, and the next line moves with its picture.
    await page.getByTestId('scene-duration').fill('3.04 s');
    await page.getByTestId('timeline').click({ position: { x: 5, y: 5 } });
    await expect.poll(() => refused.count()).toBe(0);
    await page.getByTestId('apply').click();
    await page.getByTestId('saved-note').waitFor();
    const stored = (await studio.ipc<Production>('get_production', { id })).timeline;
    expect(stored.scenes[0]!.duration).toBeCloseTo(3.04, 9);
    expect(stored.audio[1]!.start).toBeCloseTo(3.04, 9);
  });
});
