// What the AI Cut and Clipper end-to-end files share: spoken recordings made with espeak-ng over a
// test picture, and files dropped on the page as a browser drops them.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { programPath, type Studio } from './harness';

function run(program: string, args: string[]): void {
  const done = spawnSync(programPath(program), args, { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`${program} failed: ${done.stderr}`);
}

/** A spoken recording and its words, timed by spreading each part's words over its speech. */
export interface SpokenRecording {
  file: string;
  duration: number;
  words: { text: string; start: number; end: number }[];
}

function lengthOf(file: string): number {
  const probe = spawnSync(programPath('ffprobe'), ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], {
    encoding: 'utf8',
  });
  const seconds = Number(probe.stdout.trim());
  if (probe.status !== 0 || !Number.isFinite(seconds)) throw new Error(`ffprobe failed on ${file}: ${probe.stderr}`);
  return seconds;
}

/**
 * A recording of speech over a test picture: each part spoken by espeak-ng at `rate` words a
 * minute, a pause of `pauseSec` after the parts that ask for one.
 */
export function makeSpokenRecording(
  studio: Studio,
  name: string,
  parts: { text: string; pauseSec?: number }[],
  rate = 175,
): SpokenRecording {
  const inputs: string[] = [];
  const labels: string[] = [];
  const words: SpokenRecording['words'] = [];
  let at = 0;
  parts.forEach((part, k) => {
    const wav = path.join(studio.workDir, `${name}-${k}.wav`);
    run('espeak-ng', ['-s', String(rate), '-w', wav, part.text]);
    const spoken = lengthOf(wav);
    const tokens = part.text.split(/\s+/).filter(Boolean);
    const chars = tokens.reduce((n, t) => n + t.length + 1, 0);
    let t = at;
    for (const token of tokens) {
      const span = (spoken * (token.length + 1)) / chars;
      words.push({ text: token, start: Math.round(t * 1000) / 1000, end: Math.round((t + span * 0.85) * 1000) / 1000 });
      t += span;
    }
    at += spoken;
    inputs.push('-i', wav);
    labels.push(`[${labels.length + 1}:a]`);
    if (part.pauseSec) {
      inputs.push('-f', 'lavfi', '-t', String(part.pauseSec), '-i', 'anullsrc=r=22050:cl=mono');
      labels.push(`[${labels.length + 1}:a]`);
      at += part.pauseSec;
    }
  });
  const file = path.join(studio.workDir, name);
  run('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25',
    ...inputs,
    '-filter_complex', `${labels.join('')}concat=n=${labels.length}:v=0:a=1[a]`,
    '-map', '0:v', '-map', '[a]', '-shortest',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '64k',
    file,
  ]);
  return { file, duration: lengthOf(file), words };
}

/** A file that is no video, for the drop zone's refusal. */
export function makeTextFile(studio: Studio, name: string): string {
  const file = path.join(studio.workDir, name);
  writeFileSync(file, 'not a video\n');
  return file;
}

/** Drops local files on the page the way a browser does: a drag with their file URIs. */
export async function dropFiles(studio: Studio, files: string[]): Promise<void> {
  const list = files.map((f) => `file://${encodeURI(f)}`).join('\r\n');
  await studio.page.evaluate((uris) => {
    const data = new DataTransfer();
    data.setData('text/uri-list', uris);
    for (const type of ['dragenter', 'dragover', 'drop'])
      window.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  }, list);
}
