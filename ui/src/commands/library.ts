// Jobs, projects, media, settings, tools and files.
import { call } from './call';
import type {
  AppSettings,
  Job,
  JobCost,
  JobLog,
  JsonObject,
  MediaItem,
  ProjectSummary,
  ProviderKeyStatus,
  SystemReport,
  ToolStatus,
} from './types';

/** The 300 newest jobs, newest first. */
export const listJobs = () => call<Job[]>('list_jobs');
/** A job's log lines in order. */
export const getJobLogs = (id: string) => call<JobLog[]>('get_job_logs', { id });
/** A job's stored result, or null. */
export const getJobResult = (id: string) => call<unknown>('get_job_result', { id });
/** Cancels a queued job at once or asks a working one to stop. */
export const cancelJob = (id: string) => call<null>('cancel_job', { id });
/** Queues a failed or cancelled job again. */
export const retryJob = (id: string) => call<Job>('retry_job', { id });
/** Deletes every finished job with its log. */
export const clearFinishedJobs = () => call<null>('clear_finished_jobs');

/** Every project, newest first. */
export const listProjects = () => call<ProjectSummary[]>('list_projects');
/** One project. */
export const getProject = (id: string) => call<ProjectSummary>('get_project', { id });
/** A new, empty project. */
export const createProject = (name: string) => call<ProjectSummary>('create_project', { name });
/** Renames a project. */
export const renameProject = (id: string, name: string) =>
  call<ProjectSummary>('rename_project', { id, name });
/** Deletes a project with its media rows. */
export const deleteProject = (id: string) => call<null>('delete_project', { id });

/** A project's media, with missing files noticed. */
export const listMedia = (projectId: string) => call<MediaItem[]>('list_media', { projectId });
/** Looks again whether a project's files are still there. */
export const checkMedia = (projectId: string) => call<MediaItem[]>('check_media', { projectId });
/** Adds files to a project and queues their probe; answers the added items. */
export const importMedia = (projectId: string, paths: string[]) =>
  call<MediaItem[]>('import_media', { projectId, paths });
/** Points a media item at another file. */
export const relinkMedia = (id: string, newPath: string) =>
  call<MediaItem>('relink_media', { id, newPath });
/** Removes a media item from its project. */
export const removeMedia = (id: string) => call<null>('remove_media', { id });

/** The application settings. */
export const getSettings = () => call<AppSettings>('get_settings');
/** Applies a patch to the settings; answers the whole record. */
export const updateSettings = (patch: JsonObject) => call<AppSettings>('update_settings', { patch });
/** Checks one tool program. */
export const checkTool = (path: string) => call<ToolStatus>('check_tool', { path });
/** The system report. */
export const systemCheck = () => call<SystemReport>('system_check');
/** Which provider keys are stored (developer mode). */
export const listProviderKeys = () => call<ProviderKeyStatus[]>('list_provider_keys');
/** Stores a provider key (developer mode). */
export const setProviderKey = (provider: string, key: string) =>
  call<null>('set_provider_key', { provider, key });
/** Removes a stored provider key. */
export const deleteProviderKey = (provider: string) => call<null>('delete_provider_key', { provider });

/** Writes a text file to a path the save dialog returned. */
export const saveTextFile = (path: string, text: string) => call<null>('save_text_file', { path, text });
/** Shows a file or folder in the file manager. */
export const revealInExplorer = (path: string) => call<null>('reveal_in_explorer', { path });
/** Whether this build may update itself. */
export const updaterEnabled = () => call<boolean>('updater_enabled');

/** The measured cost of one production. */
export const getProductionCost = (id: string) => call<JobCost>('get_production_cost', { id });
/** The measured cost of every production (also keeps them before job logs are cleared). */
export const listProductionCosts = () => call<JobCost[]>('list_production_costs');
