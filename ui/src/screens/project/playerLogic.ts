// The arithmetic of the frame-accurate player: frame indices, steps, the J/K/L shuttle, and
// what its overlay says when the media element gives up.
import type { MediaItem } from '../../commands';
import { text } from '../../texts';

/** The frame rate used for stepping: the item's when it is finite and positive, else 25. */
export function frameRate(fps: number | null | undefined): number {
  return typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? fps : 25;
}

/** The index of the frame shown at `time`; the small bias keeps exact frame starts on their frame. */
export function frameIndex(time: number, fps: number): number {
  return Math.floor(time * fps + 0.0001);
}

/**
 * The time to seek to for a step of `frames` frames: the middle quarter of the target frame,
 * so that decoders that round either way land on it; 0 at or before the first frame.
 */
export function stepFramesTime(time: number, fps: number, frames: number): number {
  const target = frameIndex(time, fps) + frames;
  if (target <= 0) return 0;
  return (target + 0.25) / fps;
}

/** One-second steps, clamped to the clip. */
export function stepSecondsTime(time: number, duration: number, seconds: number): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration : Math.max(0, time + seconds);
  return Math.min(end, Math.max(0, time + seconds));
}

/** Where the shuttle is: paused, or playing either way at a speed. */
export interface Shuttle {
  direction: 'paused' | 'forward' | 'reverse';
  speed: number;
}

/** The speeds J and L step through. */
export const SHUTTLE_SPEEDS = [1, 2, 4] as const;

function faster(speed: number): number {
  return SHUTTLE_SPEEDS.find((s) => s > speed) ?? SHUTTLE_SPEEDS[SHUTTLE_SPEEDS.length - 1]!;
}

/** L: forward at 1×, each further press faster up to 4× (from reverse or pause it starts at 1×). */
export function pressL(state: Shuttle): Shuttle {
  if (state.direction !== 'forward') return { direction: 'forward', speed: 1 };
  return { direction: 'forward', speed: faster(state.speed) };
}

/** J: backwards at 1×, each further press faster up to 4×. */
export function pressJ(state: Shuttle): Shuttle {
  if (state.direction !== 'reverse') return { direction: 'reverse', speed: 1 };
  return { direction: 'reverse', speed: faster(state.speed) };
}

/** K: stop. */
export function pressK(state: Shuttle): Shuttle {
  return { direction: 'paused', speed: state.speed };
}

/** The speed badge: "◀ 2×" while shuttling back, "▶ 1.5×" forward at a rate other than 1. */
export function shuttleBadge(state: Shuttle): string | null {
  if (state.direction === 'reverse') return `◀ ${state.speed}×`;
  if (state.direction === 'forward' && state.speed !== 1) return `▶ ${state.speed}×`;
  return null;
}

/** The speeds of the speed menu. */
export const MENU_SPEEDS = [0.5, 1, 1.5, 2] as const;

/** The volume after a wheel step (0.05 per notch), clamped to 0..1 and rounded to the step. */
export function wheelVolume(volume: number, deltaY: number): number {
  const next = volume + (deltaY < 0 ? 0.05 : -0.05);
  return Math.min(1, Math.max(0, Math.round(next * 100) / 100));
}

/** Whether a key press belongs to the page rather than the player. */
export function ignoredKey(event: {
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey) return true;
  const el = event.target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  if (el.closest('input, textarea, select, [contenteditable="true"]')) return true;
  // Keys typed inside a dialog belong to the dialog.
  return el.closest('[role="dialog"]') !== null;
}

/** The overlay of a playback error: a title, the detail and, for formats, a note on the inspector. */
export interface PlaybackError {
  title: string;
  detail: string;
  note: string;
}

/**
 * The overlay text for a media element's error code (MediaError: 1 aborted, 2 network, 3 decode,
 * 4 source not supported). A file the preview cannot decode names its codec, the picture's or,
 * in a file without pictures, the sound's; the core read the file all the same, so the note
 * points at the details it found.
 */
export function playbackError(
  code: number,
  message: string,
  item: Pick<MediaItem, 'videoCodec' | 'audioCodec' | 'videoStreams'>,
): PlaybackError {
  if (code === 3 || code === 4) {
    const codec =
      (item.videoStreams ?? 0) > 0 || item.videoCodec ? item.videoCodec : item.audioCodec;
    return {
      title: text('project.player.unsupported'),
      detail: codec
        ? text('project.player.unsupportedCodec', { codec: codec.toUpperCase() })
        : text('project.player.unsupportedText'),
      note: text('project.player.unsupportedNote'),
    };
  }
  if (code === 2) return { title: text('project.player.network'), detail: message, note: '' };
  if (code === 1) return { title: text('project.player.aborted'), detail: message, note: '' };
  return {
    title: text('project.player.generic'),
    detail: message || text('project.player.unknown'),
    note: '',
  };
}
