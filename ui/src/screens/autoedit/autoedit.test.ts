import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_OPTIONS,
  OPTIONS_KEY,
  chosenStyle,
  clockTenths,
  createdAtMs,
  cutByIndex,
  durationText,
  firstVideo,
  isMissingCommand,
  newestFirst,
  normalizedOptions,
  onlyKept,
  optionsSummary,
  paragraphs,
  planCuts,
  progressFacts,
  readEditRow,
  runStatusPresentation,
  readStoredOptions,
  reeditStartStep,
  removedTime,
  tightenedSeconds,
  retryStage,
  styleChoices,
  writeStoredOptions,
  type Cut,
  type EditOptions,
  type Word,
} from './autoeditLogic';
import { pickedFacts } from './SharedParts';

function memoryStorage(): Storage {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    key: (i) => [...data.keys()][i] ?? null,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
  };
}

afterEach(() => vi.unstubAllGlobals());

const styles = styleChoices([
  { id: 'auto', name: 'Automatic (based on the video)', description: 'core text' },
  { id: 'podcast-minimal', name: 'Podcast minimal', description: 'Calm' },
  { id: 'energetic', name: 'Energetic', description: 'Fast' },
]);

describe('the stored edit options', () => {
  it('overlays the defaults, keeps unknown keys and never restores instructions or a background', () => {
    const storage = memoryStorage();
    vi.stubGlobal('localStorage', storage);
    storage.setItem(
      OPTIONS_KEY,
      JSON.stringify({
        aspect: '16:9',
        music: false,
        zoomPunch: 'strong',
        instructions: 'keep the joke',
        background: 'replace',
        backgroundPrompt: 'a beach',
        captions: 'yes',
      }),
    );
    const read = readStoredOptions();
    expect(read).toEqual({
      ...DEFAULT_OPTIONS,
      aspect: '16:9',
      music: false,
      zoomPunch: 'strong',
    });
    expect(read.instructions).toBeNull();
    expect(read.background).toBe('keep');
    expect(read.backgroundPrompt).toBeNull();
  });

  it('gives the defaults for content it cannot read', () => {
    const storage = memoryStorage();
    vi.stubGlobal('localStorage', storage);
    for (const stored of ['{not json', '[1,2]', '"text"', 'null']) {
      storage.setItem(OPTIONS_KEY, stored);
      expect(readStoredOptions()).toEqual(DEFAULT_OPTIONS);
    }
  });

  it('writes every change without the instructions', () => {
    const storage = memoryStorage();
    vi.stubGlobal('localStorage', storage);
    writeStoredOptions({
      ...DEFAULT_OPTIONS,
      style: 'energetic',
      instructions: 'no music at the end',
      extra: 1,
    });
    const stored = JSON.parse(storage.getItem(OPTIONS_KEY)!);
    expect(stored.style).toBe('energetic');
    expect(stored.extra).toBe(1);
    expect(stored.instructions).toBeNull();
    expect(readStoredOptions().style).toBe('energetic');
  });

  it('sends blank instructions as none and always keeps the background', () => {
    const sent = normalizedOptions({
      ...DEFAULT_OPTIONS,
      instructions: '   ',
      background: 'blur',
      backgroundPrompt: 'x',
    });
    expect(sent.instructions).toBeNull();
    expect(sent.background).toBe('keep');
    expect(sent.backgroundPrompt).toBeNull();
    expect(normalizedOptions({ instructions: 'Cut the intro' }).instructions).toBe('Cut the intro');
  });
});

describe('the options summary', () => {
  const all: EditOptions = { ...DEFAULT_OPTIONS };
  const none: EditOptions = {
    ...all,
    captions: false,
    graphics: false,
    broll: false,
    music: false,
    sfx: false,
    cleanAudio: false,
  };
  it.each([
    [
      'all switches on',
      all,
      'Automatic, based on the video · captions, graphics, B-roll, music, sounds, clean audio',
    ],
    ['all switches off', none, 'Automatic, based on the video · nothing added'],
    [
      'a style, a length and two switches',
      { ...none, style: 'podcast-minimal', targetSec: 45, broll: true, sfx: true },
      'Podcast minimal · about 45 s · B-roll, sounds',
    ],
  ])('%s', (_name, options, expected) => {
    expect(optionsSummary(options, styles)).toBe(expected);
  });

  it('offers the core styles after "Automatic", without the core\'s own automatic entry', () => {
    expect(styles.map((s) => s.id)).toEqual(['auto', 'podcast-minimal', 'energetic']);
    expect(styles[0]!.name).toBe('Automatic, based on the video');
  });
});

describe('the list', () => {
  it.each([
    ['ten digits are seconds', 1_700_000_000, 1_700_000_000_000],
    ['thirteen digits are milliseconds', 1_700_000_000_123, 1_700_000_000_123],
    ['a text date', '2026-03-05T10:00:00Z', Date.UTC(2026, 2, 5, 10)],
    ['an unreadable text', 'yesterday-ish', null],
    ['nothing', null, null],
  ])('reads createdAt: %s', (_name, value, expected) => {
    expect(createdAtMs(value)).toBe(expected);
  });

  it("reads the core's flat rows and the nested form, newest first", () => {
    const flat = readEditRow({
      id: 'a',
      title: '',
      createdAt: 1_700_000_000,
      status: 'running',
      stage: 'transcribe',
      sourcePath: '/v/talk.mp4',
      sourceDuration: 75,
      range: { start: 10, end: 40 },
      aspect: '1:1',
      costUsd: 0.12,
      thumbnailPath: '',
    });
    expect(flat).toMatchObject({
      sourcePath: '/v/talk.mp4',
      sourceDuration: 75,
      aspect: '1:1',
      range: { start: 10, end: 40 },
      thumbnailPath: null,
    });
    const nested = readEditRow({
      id: 'b',
      createdAt: '2023-11-14T22:13:21Z',
      source: { path: '/v/b.mov', duration: 12 },
      options: { aspect: 'source' },
    });
    expect(nested).toMatchObject({
      sourcePath: '/v/b.mov',
      sourceDuration: 12,
      aspect: 'source',
      status: 'idle',
    });
    expect(newestFirst([flat, nested]).map((r) => r.id)).toEqual(['b', 'a']);
  });

  it.each([
    ['running', 'queued', 'Queued', false, true],
    ['running', 'running', 'Editing', true, false],
    ['running', null, 'Editing', true, false],
    ['done', 'queued', 'Done', false, false],
  ])('shows a %s record whose job is %s as %s', (status, jobStatus, label, pulse, queued) => {
    expect(runStatusPresentation(status, jobStatus)).toMatchObject({ label, pulse, queued });
  });

  it('reads the job status of a list row, none when it is missing or empty', () => {
    expect(readEditRow({ id: 'a', status: 'running', jobStatus: 'queued' }).jobStatus).toBe(
      'queued',
    );
    expect(readEditRow({ id: 'a', status: 'running', jobStatus: '' }).jobStatus).toBeNull();
    expect(readEditRow({ id: 'a', status: 'idle' }).jobStatus).toBeNull();
  });

  it.each([
    [null, '–'],
    [42.4, '42 s'],
    [59.4, '59 s'],
    [75, '1:15'],
    [3725, '1:02:05'],
  ])('writes the length %s as %s', (sec, expected) => {
    expect(durationText(sec)).toBe(expected);
  });

  it('takes the first dropped video', () => {
    expect(firstVideo(['/a/notes.txt', '/a/talk.MOV', '/a/b.mp4'])).toBe('/a/talk.MOV');
    expect(firstVideo(['/a/notes.txt', '/a/song.mp3'])).toBeNull();
  });

  it.each([
    ['Command autoedit_list not found', true],
    ['unknown command `clipper_list`', true],
    ['COMMAND clipper_get NOT FOUND', true],
    ['The command clipper_make is not available yet (Clipper is not part of this build).', false],
    ['NOT_FOUND: AI edit abc not found', false],
  ])('tells a missing command from other failures: %s', (error, missing) => {
    expect(isMissingCommand(error)).toBe(missing);
  });
});

const w = (i: number, text: string, start: number, end: number, kind = 'word'): Word => ({
  i,
  text,
  start,
  end,
  kind,
});

describe('one edit', () => {
  it("counts done and skipped steps and shows the job's own progress while a step runs", () => {
    const edit = {
      status: 'running',
      stages: [
        { stage: 'ingest', status: 'done' },
        { stage: 'clean_audio', status: 'skipped' },
        { stage: 'transcribe', status: 'running' },
        { stage: 'background', status: 'done' },
      ],
    };
    const facts = progressFacts(edit, 0.5);
    expect(facts.done).toBe(2);
    expect(facts.running?.stage).toBe('transcribe');
    // The core weighs the job's progress over the whole run: the page shows it as it stands.
    expect(facts.fraction).toBe(0.5);
    expect(progressFacts({ status: 'running', stages: [] }, 0.3).fraction).toBe(0.3);
    expect(progressFacts({ status: 'running', stages: [] }, null).fraction).toBeNull();
    expect(progressFacts(edit, null).fraction).toBeNull();
    expect(progressFacts({ ...edit, status: 'draft' }, null).fraction).toBe(2 / 8);
    const stopped = progressFacts(
      {
        status: 'error',
        stage: 'render',
        stages: [{ stage: 'render', status: 'failed', error: 'boom' }],
      },
      null,
    );
    expect(stopped.failed?.stage).toBe('render');
    expect(stopped.stepNumber).toBe(7);
  });

  it('retries from the current stage when it is a visible step, else from the start', () => {
    expect(retryStage({ stage: 'plan' })).toBe('plan');
    expect(retryStage({ stage: 'background' })).toBeNull();
  });

  it("sums removed time per cut from its lower word's start to its higher word's end", () => {
    const words = [
      w(0, 'So', 0, 0.4),
      w(1, 'um', 0.5, 0.9),
      w(2, 'well', 1.0, 1.3),
      w(3, 'yes', 3.0, 3.4),
    ];
    const cuts = planCuts({
      plan: {
        cuts: [
          { fromWord: 2, toWord: 1, reason: 'filler' },
          { fromWord: 3, toWord: 3, reason: 'silence' },
          { fromWord: 3, toWord: 9, reason: 'retake' },
          { fromWord: 0, toWord: 0, reason: 'mystery' },
        ],
      },
    });
    const removed = removedTime(words, cuts);
    expect(removed.total).toBeCloseTo(0.8 + 0.4 + 0 + 0.4);
    expect(removed.byReason.get('filler')).toEqual({
      count: 1,
      seconds: expect.closeTo(0.8) as number,
    });
    expect(removed.byReason.get('retake')).toEqual({ count: 1, seconds: 0 });
    expect(removed.byReason.get('other')?.count).toBe(1);
  });

  it('gives an index covered by two cuts to the later one', () => {
    const first: Cut = { from: 0, to: 3, reason: 'retake', note: null };
    const later: Cut = { from: 2, to: 2, reason: 'filler', note: null };
    const owner = cutByIndex([first, later]);
    expect(owner.get(1)).toBe(first);
    expect(owner.get(2)).toBe(later);
    expect(owner.get(3)).toBe(first);
  });

  it('starts a paragraph after a gap above 1.2 s, not at exactly 1.2 s', () => {
    const exactly = [w(0, 'One.', 0, 1.0), w(1, 'Two.', 2.2, 2.6)];
    expect(paragraphs(exactly, [])).toHaveLength(1);
    const longer = [w(0, 'One.', 0, 1.0), w(1, 'Two.', 2.21, 2.6)];
    const split = paragraphs(longer, []);
    expect(split).toHaveLength(2);
    expect(split[1]!.start).toBe(2.21);
  });

  it('lets a spacing outside a cut move the last end, and ends long paragraphs at a sentence end', () => {
    const spaced = [w(0, 'One', 0, 1.0), w(1, ' ', 1.0, 2.0, 'spacing'), w(2, 'two', 2.5, 2.8)];
    const list = paragraphs(spaced, []);
    expect(list).toHaveLength(1);
    expect(list[0]!.runs[0]!.words.map((x) => x.text)).toEqual(['One', 'two']);

    const many = Array.from({ length: 50 }, (_, k) =>
      w(k, k === 46 ? 'end.' : `w${k}`, k * 0.3, k * 0.3 + 0.2),
    );
    const long = paragraphs(many, []);
    expect(long).toHaveLength(2);
    expect(long[1]!.runs[0]!.words[0]!.i).toBe(47);
  });

  it('groups runs by cut and hides paragraphs made only of cut words under "Only what stayed"', () => {
    const words = [
      w(0, 'Um', 0, 0.3),
      w(1, 'hello', 0.4, 0.8),
      w(2, 'there.', 0.9, 1.2),
      w(3, 'Sorry', 5, 5.4),
      w(4, 'again', 5.5, 5.9),
    ];
    const cuts: Cut[] = [
      { from: 0, to: 0, reason: 'filler', note: null },
      { from: 3, to: 4, reason: 'retake', note: 'said twice' },
    ];
    const list = paragraphs(words, cuts);
    expect(list).toHaveLength(2);
    expect(list[0]!.runs.map((r) => [r.cut?.reason ?? null, r.words.length])).toEqual([
      ['filler', 1],
      [null, 2],
    ]);
    const kept = onlyKept(list);
    expect(kept).toHaveLength(1);
    expect(kept[0]!.runs).toHaveLength(1);
  });

  it.each([
    ['only the style', { style: 'energetic' }, 'plan'],
    ['the length and the captions', { targetSec: 60, captions: false }, 'plan'],
    ['the language', { language: 'de' }, 'transcribe'],
    ['the language and clean audio', { language: 'de', cleanAudio: false }, 'clean_audio'],
  ])('reruns a re-edit that changed %s from %s', (_name, patch, step) => {
    const before = normalizedOptions({ ...DEFAULT_OPTIONS });
    expect(reeditStartStep(before, normalizedOptions({ ...before, ...patch }))).toBe(step);
  });

  it('names the chosen style from the list, the plan or its id', () => {
    const edit = (style: object | null, option = 'auto') => ({
      options: { style: option },
      plan: style ? { style, notes: ['n'] } : {},
    });
    expect(
      chosenStyle(edit({ id: 'energetic', name: 'Ignored', reasons: ['loud'] }), styles),
    ).toMatchObject({
      name: 'Energetic',
      automatic: true,
      reasons: ['loud'],
      notes: ['n'],
    });
    expect(
      chosenStyle(edit({ id: 'unknown-style', name: 'Own name' }, 'energetic'), styles),
    ).toMatchObject({
      name: 'Own name',
      automatic: false,
    });
    expect(chosenStyle(edit({ id: 'unknown-style' }), styles).name).toBe('unknown-style');
    expect(chosenStyle(edit({ id: 'auto' }), styles)).toMatchObject({
      name: null,
      automatic: false,
    });
  });

  it.each([
    [0, '0:00.0'],
    [5.34, '0:05.3'],
    [59.96, '1:00.0'],
    [727, '12:07.0'],
  ])('writes %s s as %s', (sec, expected) => {
    expect(clockTenths(sec)).toBe(expected);
  });
});

describe('the result figures', () => {
  // Original, result and cut seconds as the figures show them add up: 1:43 less 3 s of cuts
  // and 13 s of tightened pauses is 1:27.
  it.each([
    { original: 103.4, result: 87.2, removed: 3.2, tightened: 13 },
    { original: 103.9, result: 87.9, removed: 3.5, tightened: 12 },
    { original: 40.4, result: 30.6, removed: 6.2, tightened: 3 },
    { original: 40, result: 34, removed: 6, tightened: null },
    { original: 40, result: 34.4, removed: 6.4, tightened: null },
    { original: null, result: 34, removed: 6, tightened: null },
    { original: 40, result: null, removed: 6, tightened: null },
  ])(
    '$original s to $result s with $removed s cut: $tightened s tightened',
    ({ original, result, removed, tightened }) => {
      expect(tightenedSeconds(original, result, removed)).toBe(tightened);
    },
  );
});

describe('the picked file line', () => {
  it('says what it knows of the file and never a line of dashes', () => {
    expect(pickedFacts({ duration: 104, width: 1080, height: 1920 })).toBe('1:44 · 1080×1920');
    expect(pickedFacts(null)).toBe('Length and size follow once the video is read');
    expect(pickedFacts({ duration: 0, width: 0, height: 0 })).toBe(
      'Length and size follow once the video is read',
    );
    expect(pickedFacts({ duration: 0, width: 1080, height: 1080 })).toBe('1080×1080');
  });
});
