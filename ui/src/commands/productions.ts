// Productions: the videos made from a topic, their records, runs, renders and fixes.
import { call, opt } from './call';
import type {
  AssetCandidate,
  EditResult,
  FixPlan,
  Job,
  JsonObject,
  Production,
  ProductionSummary,
  RenderUser,
  Script,
  Timeline,
} from './types';

/** Every production, as list rows. */
export const listProductions = () => call<ProductionSummary[]>('list_productions');
/** One whole production. */
export const getProduction = (id: string) => call<Production>('get_production', { id });
/** A new production from a topic and its settings. */
export const createProduction = (prompt: string, settings: JsonObject) =>
  call<Production>('create_production', { prompt, settings });
/** Deletes a production with its files. */
export const deleteProduction = (id: string) => call<null>('delete_production', { id });
/** The projects, AI edits and Clipper projects that use a production's renders, which its delete keeps. */
export const listProductionRenderUsers = (id: string) =>
  call<RenderUser[]>('list_production_render_users', { id });
/** Applies a patch to a production's settings. */
export const updateProductionSettings = (id: string, patch: JsonObject) =>
  call<Production>('update_production_settings', { id, patch });
/** Saves an edited script. */
export const updateScript = (id: string, script: Script) =>
  call<Production>('update_script', { id, script });
/** Applies a patch to one scene. */
export const updateScene = (id: string, sceneId: string, patch: JsonObject) =>
  call<Production>('update_scene', { id, sceneId, patch });
/** Saves an edited timeline. */
export const updateTimeline = (id: string, timeline: Timeline) =>
  call<Production>('update_timeline', { id, timeline });
/** Runs the production's stages, all or from one stage up to another. */
export const runProduction = (id: string, fromStage?: string | null, untilStage?: string | null) =>
  call<Job>('run_production', { id, fromStage: opt(fromStage), untilStage: opt(untilStage) });
/** Rewrites one section of the script. */
export const regenerateScriptSection = (
  id: string,
  sectionId: string,
  instruction?: string | null,
) => call<Job>('regenerate_script_section', { id, sectionId, instruction: opt(instruction) });
/** Makes one part of a scene again. */
export const regenerateScene = (
  id: string,
  sceneId: string,
  what: string,
  instruction?: string | null,
) => call<Job>('regenerate_scene', { id, sceneId, what, instruction: opt(instruction) });
/** What making one part of a scene again is expected to cost, before it is asked for. */
export const estimateSceneRegenerate = (id: string, sceneId: string, what: string) =>
  call<{ usdLow: number; usdHigh: number; breakdown: { label: string; usd: number }[] }>(
    'estimate_scene_regenerate',
    { id, sceneId, what },
  );
/**
 * The seconds each production step took on this machine for a second of video, the middle of
 * its last runs; steps never measured are absent.
 */
export const getStepRates = () => call<Partial<Record<string, number>>>('get_step_rates', {});
/** Searches footage for one scene. */
export const searchSceneAssets = (id: string, sceneId: string, query?: string | null) =>
  call<AssetCandidate[]>('search_scene_assets', { id, sceneId, query: opt(query) });
/** Puts a found candidate or a local file into a scene. */
export const chooseSceneAsset = (
  id: string,
  sceneId: string,
  candidate?: AssetCandidate | null,
  localPath?: string | null,
) =>
  call<Job>('choose_scene_asset', {
    id,
    sceneId,
    candidate: opt(candidate),
    localPath: opt(localPath),
  });
/** Renders a production with an export profile. */
export const renderProduction = (id: string, kind: string, profileId: string) =>
  call<Job>('render_production', { id, kind, profileId });
/** One still of the timeline at `t` seconds; answers the JPEG's path. */
export const renderTimelineFrame = (id: string, t: number) =>
  call<string>('render_timeline_frame', { id, t });
/** Copies a render to a chosen path. */
export const exportRender = (id: string, renderId: string, destPath: string) =>
  call<string>('export_render', { id, renderId, destPath });
/** Plans the fixes of a rendered production. */
export const planProductionFix = (id: string, hasInstruction?: boolean | null) =>
  call<FixPlan>('plan_production_fix', { id, hasInstruction: opt(hasInstruction) });
/** Runs the planned fixes. */
export const fixProduction = (id: string, instruction?: string | null) =>
  call<Job>('fix_production', { id, instruction: opt(instruction) });
/** Edits a finished production from a text instruction. */
export const editProduction = (id: string, instruction: string) =>
  call<Job>('edit_production', { id, instruction });
/** The outcome of the last text edit, or null. */
export const getLastEditResult = (id: string) =>
  call<EditResult | null>('get_last_edit_result', { id });
