// One subscription function per event the core sends. Each takes a handler that receives the
// payload alone and answers a promise of the unsubscribe function.
import { listen } from '../bridge';
import type { AutoEdit, ClipperProject, Job, MediaItem, Production, Wallet } from './types';

type Unsubscribe = () => void;

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  try {
    return Promise.resolve(listen<T>(event, handler));
  } catch (err) {
    return Promise.reject(typeof err === 'string' ? err : String(err));
  }
}

/** Every change of a job. */
export const onJobUpdate = (handler: (job: Job) => void) => subscribe('job://update', handler);
/** Every change of a media item. */
export const onMediaUpdate = (handler: (item: MediaItem) => void) =>
  subscribe('media://update', handler);
/** Every save of a production. */
export const onProductionUpdate = (handler: (production: Production) => void) =>
  subscribe('production://update', handler);
/** Every save of an AI Cut project. */
export const onAutoeditUpdate = (handler: (project: AutoEdit) => void) =>
  subscribe('autoedit://update', handler);
/** The account's wallet, each time any open page of the studio has read it. */
export const onWalletUpdate = (handler: (wallet: Wallet) => void) =>
  subscribe('wallet://update', handler);
/** Every save of a Clipper project. */
export const onClipperUpdate = (handler: (project: ClipperProject) => void) =>
  subscribe('clipper://update', handler);

/**
 * Subscribes for as long as a screen is open: the returned function ends the subscription,
 * also when the unsubscribe function arrives only after the screen has closed.
 */
export function subscribeWhileOpen(
  start: Promise<Unsubscribe>,
  onError?: (error: string) => void,
): () => void {
  let closed = false;
  let stop: Unsubscribe | null = null;
  start.then(
    (unsubscribe) => {
      if (closed) unsubscribe();
      else stop = unsubscribe;
    },
    (err: unknown) => {
      if (!closed) onError?.(typeof err === 'string' ? err : String(err));
    },
  );
  return () => {
    closed = true;
    stop?.();
    stop = null;
  };
}

/** The window's reports of files dragged over it and dropped on it. */
export type WindowDragEvent = 'drag://enter' | 'drag://over' | 'drag://leave' | 'drag://drop';

/** What the window reports with a drag: the files' paths and the pointer's position. */
export interface WindowDragPayload {
  paths?: string[];
  position?: { x: number; y: number };
}

/** Every report of one kind of the window's file drags. */
export const onWindowDrag = (event: WindowDragEvent, handler: (payload: WindowDragPayload) => void) =>
  subscribe(event, handler);
