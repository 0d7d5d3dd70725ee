import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../../commands';
import {
  binStep,
  duplicateNotice,
  isAcceptedMedia,
  mergeMedia,
  projectNameForImport,
  selectionAfterRemoval,
  skippedNotice,
  splitByExtension,
  streamsText,
} from './mediaLogic';
import { playbackError, pressJ, pressK, pressL, shuttleBadge, stepFramesTime, stepSecondsTime, frameIndex, frameRate, wheelVolume, type Shuttle } from './playerLogic';
import { pathsFromUriList } from './useFileDrop';

function item(id: string, patch: Partial<MediaItem> = {}): MediaItem {
  return {
    id,
    projectId: 'p',
    path: `/v/${id}.mp4`,
    fileName: `${id}.mp4`,
    status: 'ready',
    error: null,
    durationSec: 2,
    width: 320,
    height: 180,
    fps: 25,
    videoCodec: 'h264',
    audioCodec: null,
    videoStreams: 1,
    audioStreams: 0,
    bitRate: null,
    sizeBytes: null,
    thumbnailPath: null,
    createdAt: '2025-01-01T00:00:00Z',
    ...patch,
  };
}

describe('import rules', () => {
  it.each([
    ['/a/b/clip.MP4', true],
    ['/a/b/song.flac', true],
    ['/a/b.mp4/notes.txt', false],
    ['/a/b/noextension', false],
    ['C:\\x\\take.mov', true],
    ['/a/.mkv', true],
  ])('%s accepted: %s', (path, accepted) => {
    expect(isAcceptedMedia(path)).toBe(accepted);
  });

  it('splits a drop of a.mp4 and notes.txt and names the skipped file', () => {
    const { accepted, skipped } = splitByExtension(['/x/a.mp4', '/x/notes.txt']);
    expect(accepted).toEqual(['/x/a.mp4']);
    expect(skippedNotice(skipped)).toBe('Skipped 1 file with an unsupported format: notes.txt');
  });

  it('names at most four skipped files and marks the rest', () => {
    const skipped = ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt'].map((n) => `/x/${n}`);
    expect(skippedNotice(skipped)).toBe('Skipped 5 files with an unsupported format: a.txt, b.txt, c.txt, d.txt …');
    expect(skippedNotice([])).toBeNull();
  });

  it('tells how many files were already in the project', () => {
    expect(duplicateNotice(2, 1)).toBe("1 file was already in the project and wasn't added again.");
    expect(duplicateNotice(5, 2)).toBe("3 files were already in the project and weren't added again.");
    expect(duplicateNotice(2, 2)).toBeNull();
  });

  it('names a project after the first file and the count of the others', () => {
    expect(projectNameForImport(['/x/Interview.take1.mp4'])).toBe('Interview.take1');
    expect(projectNameForImport(['/x/a.mp4', '/x/b.mp4', '/x/c.mov'])).toBe('a + 2');
  });

  it('reads local paths from a dropped file-URI list', () => {
    const list = '# comment\r\nfile:///home/u/My%20clip.mp4\r\nhttps://example.com/x.mp4\nfile://otherhost/x.mp4\nfile://localhost/tmp/b.wav\n';
    expect(pathsFromUriList(list)).toEqual(['/home/u/My clip.mp4', '/tmp/b.wav']);
  });
});

describe('the bin', () => {
  it('merges changed items in place and appends new ones', () => {
    const list = [item('a'), item('b')];
    const merged = mergeMedia(list, [item('b', { status: 'error' }), item('c')]);
    expect(merged.map((m) => [m.id, m.status])).toEqual([
      ['a', 'ready'],
      ['b', 'error'],
      ['c', 'ready'],
    ]);
    expect(list[1]!.status).toBe('ready');
  });

  it.each([
    [['a', 'b', 'c'], 'b', 'c'],
    [['a', 'b', 'c'], 'c', 'b'],
    [['a'], 'a', null],
    [['a', 'b'], 'zz', 'a'],
  ])('removing from %j the item %s selects %s', (ids, removed, expected) => {
    expect(selectionAfterRemoval(ids.map((id) => item(id)), removed)).toBe(expected);
  });

  it.each([
    [0, 'ArrowDown', 3, 10, 3],
    [8, 'ArrowDown', 3, 10, 9],
    [2, 'ArrowUp', 3, 10, 0],
    [5, 'ArrowUp', 1, 10, 4],
    [-1, 'ArrowDown', 3, 10, 0],
    [4, 'Enter', 3, 10, 4],
    [0, 'ArrowDown', 3, 0, -1],
  ])('from %i the key %s with %i columns in %i items goes to %i', (index, key, columns, length, expected) => {
    expect(binStep(index, key, columns, length)).toBe(expected);
  });

  it('shows streams, or a dash for an item that is not ready and has none', () => {
    expect(streamsText(item('a', { videoStreams: 1, audioStreams: 2 }))).toBe('1× video, 2× audio');
    expect(streamsText(item('a', { status: 'pending', videoStreams: null, audioStreams: null }))).toBe('–');
  });
});

describe('the player', () => {
  it('steps frame by frame from the frame index, landing inside the target frame', () => {
    expect(frameIndex(0.04, 25)).toBe(1);
    expect(stepFramesTime(0, 25, 1)).toBeCloseTo(0.05);
    expect(frameIndex(stepFramesTime(0, 25, 1), 25)).toBe(1);
    expect(frameIndex(stepFramesTime(1.0, 25, 1), 25)).toBe(26);
    expect(stepFramesTime(0.05, 25, -1)).toBe(0);
    expect(stepFramesTime(0.01, 25, -5)).toBe(0);
    // 29.97 fps: a hundred steps stay on consecutive frames.
    let t = 0;
    for (let i = 1; i <= 100; i += 1) {
      t = stepFramesTime(t, 29.97, 1);
      expect(frameIndex(t, 29.97)).toBe(i);
    }
  });

  it('steps a media item with fps 0 at 25 frames per second', () => {
    const fps = frameRate(0);
    expect(fps).toBe(25);
    expect(frameRate(Number.NaN)).toBe(25);
    expect(frameRate(50)).toBe(50);
    expect(stepFramesTime(0, fps, 1)).toBeCloseTo(1.25 / 25);
  });

  it('clamps one-second steps to the clip', () => {
    expect(stepSecondsTime(1.5, 2, 1)).toBe(2);
    expect(stepSecondsTime(0.5, 2, -1)).toBe(0);
    expect(stepSecondsTime(0.5, 2, 1)).toBe(1.5);
  });

  it('raises L through 1×, 2×, 4× and stays at 4×; J and K likewise', () => {
    let s: Shuttle = { direction: 'forward', speed: 1 };
    const speeds: number[] = [];
    for (let i = 0; i < 3; i += 1) {
      s = pressL(s);
      speeds.push(s.speed);
    }
    expect(speeds).toEqual([2, 4, 4]);
    expect(pressL({ direction: 'reverse', speed: 4 })).toEqual({ direction: 'forward', speed: 1 });
    expect(pressL({ direction: 'paused', speed: 2 })).toEqual({ direction: 'forward', speed: 1 });
    expect(pressL({ direction: 'forward', speed: 1.5 })).toEqual({ direction: 'forward', speed: 2 });
    expect(pressJ(pressJ({ direction: 'paused', speed: 1 }))).toEqual({ direction: 'reverse', speed: 2 });
    expect(pressK({ direction: 'reverse', speed: 2 }).direction).toBe('paused');
  });

  it('shows the shuttle badge backwards always and forwards at rates other than 1', () => {
    expect(shuttleBadge({ direction: 'reverse', speed: 2 })).toBe('◀ 2×');
    expect(shuttleBadge({ direction: 'forward', speed: 1 })).toBeNull();
    expect(shuttleBadge({ direction: 'forward', speed: 1.5 })).toBe('▶ 1.5×');
    expect(shuttleBadge({ direction: 'paused', speed: 4 })).toBeNull();
  });

  const unplayable = "Preview can't play this format";
  const note = 'The file itself was read: its details are in the inspector.';
  it.each([
    [
      'an unsupported source with a known codec',
      4,
      {},
      [unplayable, 'The H264 codec is not supported by the preview.', note],
    ],
    [
      'a decode failure',
      3,
      { videoCodec: 'vp9' },
      [unplayable, 'The VP9 codec is not supported by the preview.', note],
    ],
    [
      'a sound file',
      4,
      { videoCodec: null, videoStreams: 0, audioCodec: 'wmav2' },
      [unplayable, 'The WMAV2 codec is not supported by the preview.', note],
    ],
    [
      'pictures of an unknown codec',
      4,
      { videoCodec: null, videoStreams: 1, audioCodec: 'aac' },
      [unplayable, 'The file is in a format the preview cannot decode.', note],
    ],
    ['a failed load', 2, {}, ["Couldn't load the file", 'boom', '']],
    ['an interrupted load', 1, {}, ['Loading was interrupted', 'boom', '']],
  ] as const)('explains %s', (_, code, patch, [title, detail, shownNote]) => {
    expect(playbackError(code, 'boom', item('a', patch))).toEqual({
      title,
      detail,
      note: shownNote,
    });
  });

  it('falls back to the unknown-error text when the player gives no message', () => {
    expect(playbackError(0, '', item('a'))).toEqual({
      title: "Can't play this video",
      detail: 'The player reported an unknown error.',
      note: '',
    });
  });

  it('moves the volume by 0.05 per wheel notch within 0..1', () => {
    expect(wheelVolume(0.5, -100)).toBe(0.55);
    expect(wheelVolume(0.5, 100)).toBe(0.45);
    expect(wheelVolume(1, -1)).toBe(1);
    expect(wheelVolume(0.02, 1)).toBe(0);
  });
});
