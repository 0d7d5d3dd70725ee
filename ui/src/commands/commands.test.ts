import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '../bridge';
import * as commands from './index';
import coreTable from '../../../src/commands/command_table.cpp?raw';

// The core's own table of commands and their arguments, read from its source, so that a
// command added or changed there without its wrapper here shows up as a failing test.

interface CoreCommand {
  name: string;
  args: { key: string; optional: boolean }[];
}

function parseCoreTable(source: string): CoreCommand[] {
  const rows: CoreCommand[] = [];
  for (const line of source.split('\n')) {
    const row = /^\s*\{"(\w+)", \{(.*)\}, (?:sync|async), "/.exec(line);
    if (!row) continue;
    const args = [...row[2]!.matchAll(/\{"(\w+)", (\w+)/g)].map((m) => ({
      key: m[1]!,
      optional: m[2]!.startsWith('optional_'),
    }));
    rows.push({ name: row[1]!, args });
  }
  return rows;
}

/** Sample values for required arguments, by argument key. */
function sample(key: string): unknown {
  if (key === 'paths' || key === 'clipIds') return [`/x/${key}.mp4`];
  if (key === 't') return 3.5;
  if (['patch', 'settings', 'script', 'timeline', 'style', 'options', 'input', 'props'].includes(key))
    return { of: key };
  return `${key}-value`;
}

// Every wrapper with its command name; arguments are passed in the core's order, required
// ones only, so that the optional ones must travel as null.
const WRAPPERS: Record<string, (...args: never[]) => Promise<unknown>> = {
  list_jobs: commands.listJobs,
  get_job_logs: commands.getJobLogs,
  get_job_result: commands.getJobResult,
  cancel_job: commands.cancelJob,
  retry_job: commands.retryJob,
  clear_finished_jobs: commands.clearFinishedJobs,
  list_projects: commands.listProjects,
  get_project: commands.getProject,
  create_project: commands.createProject,
  rename_project: commands.renameProject,
  delete_project: commands.deleteProject,
  list_media: commands.listMedia,
  check_media: commands.checkMedia,
  import_media: commands.importMedia,
  relink_media: commands.relinkMedia,
  remove_media: commands.removeMedia,
  get_settings: commands.getSettings,
  update_settings: commands.updateSettings,
  check_tool: commands.checkTool,
  system_check: commands.systemCheck,
  list_provider_keys: commands.listProviderKeys,
  set_provider_key: commands.setProviderKey,
  delete_provider_key: commands.deleteProviderKey,
  save_text_file: commands.saveTextFile,
  reveal_in_explorer: commands.revealInExplorer,
  updater_enabled: commands.updaterEnabled,
  cloud_status: commands.cloudStatus,
  cloud_login: commands.cloudLogin,
  cloud_register: commands.cloudRegister,
  cloud_auth_start: commands.cloudAuthStart,
  cloud_auth_verify: commands.cloudAuthVerify,
  cloud_logout: commands.cloudLogout,
  cloud_request: commands.cloudRequest,
  get_capabilities: commands.getCapabilities,
  estimate_video_cost: commands.estimateVideoCost,
  get_production_cost: commands.getProductionCost,
  list_production_costs: commands.listProductionCosts,
  list_productions: commands.listProductions,
  get_production: commands.getProduction,
  create_production: commands.createProduction,
  delete_production: commands.deleteProduction,
  list_production_render_users: commands.listProductionRenderUsers,
  update_production_settings: commands.updateProductionSettings,
  update_script: commands.updateScript,
  update_scene: commands.updateScene,
  update_timeline: commands.updateTimeline,
  run_production: commands.runProduction,
  regenerate_script_section: commands.regenerateScriptSection,
  regenerate_scene: commands.regenerateScene,
  estimate_scene_regenerate: commands.estimateSceneRegenerate,
  get_step_rates: commands.getStepRates,
  search_scene_assets: commands.searchSceneAssets,
  choose_scene_asset: commands.chooseSceneAsset,
  render_production: commands.renderProduction,
  render_timeline_frame: commands.renderTimelineFrame,
  export_render: commands.exportRender,
  plan_production_fix: commands.planProductionFix,
  fix_production: commands.fixProduction,
  edit_production: commands.editProduction,
  get_last_edit_result: commands.getLastEditResult,
  list_styles: commands.listStyles,
  save_style: commands.saveStyle,
  duplicate_style: commands.duplicateStyle,
  delete_style: commands.deleteStyle,
  list_video_types: commands.listVideoTypes,
  list_export_profiles: commands.listExportProfiles,
  get_motion_catalog: commands.getMotionCatalog,
  render_motion_preview: commands.renderMotionPreview,
  list_voices: commands.listVoices,
  preview_voice: commands.previewVoice,
  list_references: commands.listReferences,
  add_references: commands.addReferences,
  update_reference: commands.updateReference,
  delete_reference: commands.deleteReference,
  reanalyze_reference: commands.reanalyzeReference,
  reference_inspiration: commands.referenceInspiration,
  allow_reference_files: commands.allowReferenceFiles,
  autoedit_list: commands.autoeditList,
  autoedit_get: commands.autoeditGet,
  autoedit_create: commands.autoeditCreate,
  autoedit_update_options: commands.autoeditUpdateOptions,
  autoedit_estimate: commands.autoeditEstimate,
  autoedit_run: commands.autoeditRun,
  autoedit_delete: commands.autoeditDelete,
  autoedit_styles: commands.autoeditStyles,
  clipper_list: commands.clipperList,
  clipper_get: commands.clipperGet,
  clipper_create: commands.clipperCreate,
  clipper_run: commands.clipperRun,
  clipper_make: commands.clipperMake,
  clipper_delete: commands.clipperDelete,
};

const calls: { name: string; args: Record<string, unknown> }[] = [];
let answer: () => Promise<unknown> = async () => null;
const fake: Transport = {
  kind: 'loopback',
  invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    return answer();
  }),
  listen: () => () => {},
  convertFileSrc: (path) => path,
};

beforeEach(() => {
  calls.length = 0;
  answer = async () => null;
  setTransport(fake);
});
afterEach(() => setTransport(null));

const core = parseCoreTable(coreTable);

describe('the command wrappers', () => {
  it('read all 93 commands from the core table', () => {
    expect(core).toHaveLength(93);
  });

  it('cover every command but the two the interface never calls', () => {
    const wrapped = Object.keys(WRAPPERS).sort();
    const expected = core
      .map((c) => c.name)
      .filter((n) => n !== 'get_media' && n !== 'get_qc_report')
      .sort();
    expect(wrapped).toEqual(expected);
    expect(wrapped).toHaveLength(91);
  });

  it.each(core.filter((c) => WRAPPERS[c.name]))(
    '$name sends its arguments by key in order, optional ones left out as null',
    async ({ name, args }) => {
      const required = args.filter((a) => !a.optional).map((a) => sample(a.key));
      // Only the leading required arguments are positional; optional ones in between (none in
      // the table today) would need an explicit undefined.
      const positional: unknown[] = [];
      for (const a of args) {
        if (a.optional) positional.push(undefined);
        else positional.push(sample(a.key));
      }
      while (positional.length > 0 && positional[positional.length - 1] === undefined)
        positional.pop();
      expect(positional.filter((v) => v !== undefined)).toEqual(required);
      await (WRAPPERS[name] as (...a: unknown[]) => Promise<unknown>)(...positional);
      expect(calls).toHaveLength(1);
      expect(calls[0]!.name).toBe(name);
      expect(Object.keys(calls[0]!.args)).toEqual(args.map((a) => a.key));
      for (const a of args) {
        expect(calls[0]!.args[a.key]).toEqual(a.optional ? null : sample(a.key));
      }
    },
  );

  it('passes optional values given by the caller through unchanged', async () => {
    await commands.runProduction('p1', 'script', 'render');
    await commands.cloudAuthVerify('123456');
    await commands.planProductionFix('p1', false);
    await commands.cloudRequest('GET', '/v1/me', { a: 1 });
    expect(calls.map((c) => c.args)).toEqual([
      { id: 'p1', fromStage: 'script', untilStage: 'render' },
      { code: '123456' },
      { id: 'p1', hasInstruction: false },
      { method: 'GET', path: '/v1/me', body: { a: 1 } },
    ]);
  });

  it('returns the bridge promise unchanged: answers and rejections as they come', async () => {
    answer = async () => [{ id: 'j1' }];
    await expect(commands.listJobs()).resolves.toEqual([{ id: 'j1' }]);
    answer = () => Promise.reject('NOT_FOUND: Job does not exist.');
    await expect(commands.getJobLogs('j9')).rejects.toBe('NOT_FOUND: Job does not exist.');
  });
});
