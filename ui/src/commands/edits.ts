// AI Cut (edits of the user's own recordings) and Clipper (shorts from long videos).
import { call, opt } from './call';
import type {
  AutoEdit,
  AutoEditListItem,
  AutoEditOptions,
  ClipperOptions,
  ClipperProject,
  JsonObject,
  SourceRange,
} from './types';

/** Every AI Cut project. */
export const autoeditList = () => call<AutoEditListItem[]>('autoedit_list');
/** One AI Cut project. */
export const autoeditGet = (id: string) => call<AutoEdit>('autoedit_get', { id });
/** A new AI Cut project from a recording. */
export const autoeditCreate = (
  mediaPath: string,
  options?: AutoEditOptions | null,
  range?: SourceRange | null,
  title?: string | null,
) =>
  call<AutoEdit>('autoedit_create', {
    mediaPath,
    options: opt(options),
    range: opt(range),
    title: opt(title),
  });
/** Changes an AI Cut project's options. */
export const autoeditUpdateOptions = (id: string, options: AutoEditOptions) =>
  call<AutoEdit>('autoedit_update_options', { id, options });
/** The price range of an AI Cut, with what a typical run of these options costs. */
export const autoeditEstimate = (
  mediaPath: string,
  options?: AutoEditOptions | null,
  range?: SourceRange | null,
) =>
  call<{ usdMin: number; usdMax: number; usdExpected: number | null }>('autoedit_estimate', {
    mediaPath,
    options: opt(options),
    range: opt(range),
  });
/** Runs an AI Cut, all or from one step; answers the queued job's id. */
export const autoeditRun = (id: string, fromStage?: string | null) =>
  call<string>('autoedit_run', { id, fromStage: opt(fromStage) });
/** Deletes an AI Cut project. */
export const autoeditDelete = (id: string) => call<null>('autoedit_delete', { id });
/** The editing-style choices of AI Cut. */
export const autoeditStyles = () => call<JsonObject>('autoedit_styles');

/** Every Clipper project. */
export const clipperList = () => call<ClipperProject[]>('clipper_list');
/** One Clipper project. */
export const clipperGet = (id: string) => call<ClipperProject>('clipper_get', { id });
/** A new Clipper project from a long video. */
export const clipperCreate = (mediaPath: string, options?: ClipperOptions | null) =>
  call<ClipperProject>('clipper_create', { mediaPath, options: opt(options) });
/** Searches the video for clips; answers the queued job's id. */
export const clipperRun = (id: string) => call<string>('clipper_run', { id });
/** Turns chosen clips into AI Cut projects. */
export const clipperMake = (id: string, clipIds: string[], options?: AutoEditOptions | null) =>
  call<AutoEdit[]>('clipper_make', { id, clipIds, options: opt(options) });
/** Deletes a Clipper project. */
export const clipperDelete = (id: string) => call<null>('clipper_delete', { id });
