// The window shell's services that the page uses: file dialogs, local-file URLs, links in the
// browser, restarting, and the self-update service.
import {
  convertFileSrc,
  convertMediaSrc,
  listen,
  openExternalUrl,
  shellOperation,
  transportKind,
} from '../bridge';
import type { CloudStatus } from './types';

/** File types of the media pickers. */
export const VIDEO_EXTENSIONS = [
  'mp4',
  'mov',
  'mkv',
  'webm',
  'avi',
  'm4v',
  'mts',
  'm2ts',
  'ts',
  'flv',
  'wmv',
];
export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus'];
/** The photo types a production takes as the user's own material (the core refuses others). */
export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'bmp', 'tif', 'tiff'];

/** One filter of a file dialog. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Options of the media picker. */
export interface MediaPickerOptions {
  title?: string;
  multiple?: boolean;
  video?: boolean;
  audio?: boolean;
  defaultPath?: string;
}

/** Whether the page runs inside the desktop window (with dialogs, updater and restart). */
export function insideWindowShell(): boolean {
  return transportKind() === 'window';
}

/** Whether any core is behind the page (the window or the loopback server). */
export function hasCoreBridge(): boolean {
  return transportKind() !== 'none';
}

function asList(answer: unknown): string[] {
  if (answer === null || answer === undefined) return [];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string');
  return typeof answer === 'string' ? [answer] : [];
}

/** Lets the user pick media files; the answer is always a list, empty when cancelled. */
export async function pickMedia(options: MediaPickerOptions = {}): Promise<string[]> {
  const filters: DialogFilter[] = [];
  if (options.video ?? true) filters.push({ name: 'Video', extensions: VIDEO_EXTENSIONS });
  if (options.audio ?? true) filters.push({ name: 'Audio', extensions: AUDIO_EXTENSIONS });
  const answer = await shellOperation<unknown>('dialog.open', {
    title: options.title ?? null,
    multiple: options.multiple ?? true,
    directory: false,
    defaultPath: options.defaultPath ?? null,
    filters,
  });
  return asList(answer);
}

/**
 * Lets the user pick several images and videos; the answer is a list, empty when cancelled.
 * `labels` names the three filters: both kinds, images only and videos only.
 */
export async function pickImagesAndVideos(labels: {
  all: string;
  images: string;
  videos: string;
}): Promise<string[]> {
  const answer = await shellOperation<unknown>('dialog.open', {
    title: null,
    multiple: true,
    directory: false,
    defaultPath: null,
    filters: [
      { name: labels.all, extensions: [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS] },
      { name: labels.images, extensions: IMAGE_EXTENSIONS },
      { name: labels.videos, extensions: VIDEO_EXTENSIONS },
    ],
  });
  return asList(answer);
}

/** The picture types a scene accepts as its own shot. */
export const SCENE_IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'bmp', 'gif', 'tif', 'tiff'];

/**
 * Lets the user pick one video or picture for a scene; null when cancelled. `labels` names the
 * three filters: both kinds, videos only and pictures only.
 */
export async function pickSceneFile(labels: {
  all: string;
  videos: string;
  images: string;
}): Promise<string | null> {
  const answer = await shellOperation<unknown>('dialog.open', {
    title: null,
    multiple: false,
    directory: false,
    defaultPath: null,
    filters: [
      { name: labels.all, extensions: [...VIDEO_EXTENSIONS, ...SCENE_IMAGE_EXTENSIONS] },
      { name: labels.videos, extensions: VIDEO_EXTENSIONS },
      { name: labels.images, extensions: SCENE_IMAGE_EXTENSIONS },
    ],
  });
  return asList(answer)[0] ?? null;
}

/** Lets the user pick one folder; null when cancelled. */
export async function pickFolder(title?: string, defaultPath?: string): Promise<string | null> {
  const answer = await shellOperation<unknown>('dialog.open', {
    title: title ?? null,
    multiple: false,
    directory: true,
    defaultPath: defaultPath ?? null,
  });
  return asList(answer)[0] ?? null;
}

/** Asks where to save a file; null when cancelled. */
export async function pickSavePath(options: {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}): Promise<string | null> {
  const answer = await shellOperation<unknown>('dialog.save', {
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
  return typeof answer === 'string' ? answer : null;
}

/** The user's Videos folder (XDG `XDG_VIDEOS_DIR`, else ~/Videos); window only. */
export const videosFolder = () => shellOperation<string>('path.videos_dir');

/** A folder and a file name joined into one path; window only. */
export const joinPath = (folder: string, name: string) =>
  shellOperation<string>('path.join', { folder, name });

/** Opens a web address in the user's browser. */
export const openInBrowser = (url: string) => openExternalUrl(url);

/** Restarts the application (after an update). */
export const restartApp = () => shellOperation<void>('process.restart');

/** The URL of a local image or file inside the asset scope. */
export const fileSrc = (path: string) => convertFileSrc(path);
/** The URL under which a <video> or <audio> element plays a local file. */
export const mediaSrc = (path: string) => convertMediaSrc(path);

/** The maker's web site, used when the cloud names no web address of its own. */
export const BUILT_IN_WEB_URL = 'https://www.orvante.app';
/** The community of ORVANTE's users. */
export const COMMUNITY_URL = `${BUILT_IN_WEB_URL}/community`;

/** The web account page, with the user's e-mail when it is known. */
export function webAccountUrl(
  status: Pick<CloudStatus, 'webUrl'> | null,
  email?: string | null,
): string {
  const base = (status?.webUrl || BUILT_IN_WEB_URL).replace(/\/+$/, '');
  const query = email ? `?email=${encodeURIComponent(email)}` : '';
  return `${base}/account${query}`;
}

/** A release that the update service offers. */
export interface UpdateRelease {
  version: string;
  currentVersion?: string;
  notes?: string;
  date?: string;
}

/** The steps of a download as the update banner follows them. */
export type DownloadEvent =
  | { event: 'Started'; contentLength?: number }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

/** What the shell reports while it downloads a release. */
interface ShellProgress {
  downloadedBytes?: number;
  totalBytes?: number;
}

/** Asks the update service for a newer release; gives up after `timeoutMs`. */
export function checkForUpdate(timeoutMs: number): Promise<UpdateRelease | null> {
  return new Promise<UpdateRelease | null>((resolve, reject) => {
    const timer = setTimeout(() => reject('The update check timed out.'), timeoutMs);
    shellOperation<UpdateRelease | null>('updater.check').then(
      (release) => {
        clearTimeout(timer);
        resolve(release && typeof release.version === 'string' ? release : null);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

/**
 * Downloads the offered release. The shell reports running totals; they are handed on as a
 * start with the total length, then the length of each new chunk, then the end.
 */
export async function downloadUpdate(onEvent: (event: DownloadEvent) => void): Promise<void> {
  let started = false;
  let seen = 0;
  const stop = listen<ShellProgress>('updater://progress', (progress) => {
    const done = Number(progress?.downloadedBytes ?? 0);
    const total = Number(progress?.totalBytes ?? 0);
    if (!started) {
      started = true;
      onEvent(total > 0 ? { event: 'Started', contentLength: total } : { event: 'Started' });
    }
    if (done > seen) {
      onEvent({ event: 'Progress', chunkLength: done - seen });
      seen = done;
    }
  });
  try {
    await shellOperation<void>('updater.download');
    onEvent({ event: 'Finished' });
  } finally {
    stop();
  }
}

/** Installs the downloaded release. */
export const installUpdate = () => shellOperation<void>('updater.install');

/** The kinds of video a reference may be. */
export const REFERENCE_VIDEO_EXTENSIONS = ['mp4', 'mov', 'mkv', 'webm', 'm4v'];

/** Lets the user pick several reference videos; the answer is a list, empty when cancelled. */
export async function pickReferenceVideos(filterName: string): Promise<string[]> {
  const answer = await shellOperation<unknown>('dialog.open', {
    title: null,
    multiple: true,
    directory: false,
    defaultPath: null,
    filters: [{ name: filterName, extensions: REFERENCE_VIDEO_EXTENSIONS }],
  });
  return asList(answer);
}
