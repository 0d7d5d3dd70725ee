// Styles, video types, export profiles, motion components, voices and reference videos.
import { call } from './call';
import type { Job, JsonObject, RefInput, Reference, StylePreset, VideoType, VoiceInfo } from './types';

/** Built-in and user editing styles. */
export const listStyles = () => call<StylePreset[]>('list_styles');
/** Saves a user style. */
export const saveStyle = (style: StylePreset) => call<StylePreset>('save_style', { style });
/** Copies a style under a new name. */
export const duplicateStyle = (id: string, name: string) =>
  call<StylePreset>('duplicate_style', { id, name });
/** Deletes a user style. */
export const deleteStyle = (id: string) => call<null>('delete_style', { id });
/** The video type catalogue. */
export const listVideoTypes = () => call<VideoType[]>('list_video_types');
/** The export profiles. */
export const listExportProfiles = () => call<JsonObject>('list_export_profiles');
/** The motion component catalogue: its entries as the library's catalog.json gives them. */
export const getMotionCatalog = () => call<unknown[]>('get_motion_catalog');
/** A still of one motion component; answers the JPEG's path. */
export const renderMotionPreview = (name: string, props: unknown) =>
  call<string>('render_motion_preview', { name, props });
/** The voices. */
export const listVoices = () => call<VoiceInfo[]>('list_voices');
/** Queues a voice sample. */
export const previewVoice = (voiceId: string, text: string) =>
  call<Job>('preview_voice', { voiceId, text });

/** The reference videos. */
export const listReferences = () => call<Reference[]>('list_references');
/** Adds reference videos and queues their analysis. */
export const addReferences = (paths: string[], input: RefInput) =>
  call<Reference[]>('add_references', { paths, input });
/** Applies a patch to a reference. */
export const updateReference = (id: string, patch: JsonObject) =>
  call<Reference>('update_reference', { id, patch });
/** Deletes a reference. */
export const deleteReference = (id: string) => call<null>('delete_reference', { id });
/** Analyses a reference again. */
export const reanalyzeReference = (id: string) => call<Job>('reanalyze_reference', { id });
/** The style lesson that references give a style, as text. */
export const referenceInspiration = (styleId: string) =>
  call<string>('reference_inspiration', { styleId });
/** Lets the page load the reference files. */
export const allowReferenceFiles = () => call<null>('allow_reference_files');
