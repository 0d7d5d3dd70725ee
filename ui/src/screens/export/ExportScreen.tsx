// The export screen: every production on the left; for the chosen one the final render with a
// preset, the finished videos with saving to a file, and the quality, cost and credits cards.
import { useEffect, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ArrowUpRight, Check, RotateCw } from 'lucide-react';
import {
  autoeditGet,
  cancelJob,
  exportRender,
  getProduction,
  insideWindowShell,
  isActiveJob,
  joinPath,
  listExportProfiles,
  mediaSrc,
  onProductionUpdate,
  pickSavePath,
  renderProduction,
  revealInExplorer,
  subscribeWhileOpen,
  updateProductionSettings,
  videosFolder,
  type Job,
  type JsonObject,
  type Production,
} from '../../commands';
import { errorText, isNotFound, translateCoreText } from '../../errors';
import { jobMessageText, useJobsStore, useSettingsStore } from '../../stores';
import { formatDateTime, formatDuration, formatMoney, formatRelative, text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  ErrorCard,
  LoadingBlock,
  ProgressBar,
  RetryBox,
  StatusDot,
  useDataLoader,
} from '../../widgets';
import { useCloudMode, useCreditUsd } from '../creator/hooks';
import { useProductionList } from '../creator/ProductionCards';
import { languageLabel } from '../creator/wizardLogic';
import {
  choosePreset,
  creditLines,
  creditsFileName,
  creditsFileText,
  defaultFileName,
  frameShape,
  issueGroups,
  loudnessDelta,
  readPresets,
  renderFrame,
  renderRows,
  severityCounts,
  signedOne,
  timelineFrame,
  type ExportPreset,
  type RenderRow,
} from './exportLogic';
import './export.css';

const obj = (v: unknown): JsonObject | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The public name of a preset: the platform's for the three targets, else its own. */
export function presetName(preset: Pick<ExportPreset, 'id' | 'name'>): string {
  const key = `exporting.preset.${preset.id}`;
  const label = text(key);
  return label === key ? preset.name : label;
}

function platformName(id: string): string {
  const key = `creatorNew.settings.platform.${id}`;
  const label = text(key);
  return label === key ? id : label;
}

export function ExportScreen() {
  const { productionId } = useParams();
  return (
    <div className="page export-screen" data-testid="export-screen">
      <VideoList activeId={productionId ?? null} />
      <main className="export-screen__main">
        {productionId ? (
          <ChosenProduction key={productionId} id={productionId} />
        ) : (
          <EmptyState
            title={text('exporting.select.title')}
            description={text('exporting.select.text')}
          />
        )}
      </main>
    </div>
  );
}

function VideoList({ activeId }: { activeId: string | null }) {
  const navigate = useNavigate();
  const source = useProductionList();
  const list = source.list;
  return (
    <aside className="export-list" data-testid="export-list">
      <div className="export-list__head">
        <h2>{text('exporting.videos', { count: list?.length ?? 0 })}</h2>
        <Button size="sm" variant="ghost" icon={RotateCw} onClick={source.reload}>
          {text('exporting.refresh')}
        </Button>
      </div>
      {list === null && source.error !== null ? (
        <RetryBox
          title={text('exporting.listFailed')}
          error={source.error}
          onRetry={source.reload}
        />
      ) : list === null ? (
        <LoadingBlock label={text('exporting.loadingList')} />
      ) : list.length === 0 ? (
        <EmptyState
          title={text('exporting.noVideos')}
          description={insideWindowShell() ? text('exporting.noVideosHint') : undefined}
        />
      ) : (
        <ul>
          {list.map((row) => {
            const id = String(row.id);
            const status = String(row.status ?? 'draft');
            const running = status === 'running';
            const duration = num(row.durationSec);
            return (
              <li key={id}>
                <button
                  type="button"
                  className={`export-list__row${id === activeId ? ' is-active' : ''}`}
                  data-testid="export-row"
                  data-id={id}
                  onClick={() => navigate(`/export/${encodeURIComponent(id)}`)}
                >
                  <span className="export-list__title">
                    <StatusDot
                      tone={
                        running
                          ? 'accent'
                          : status === 'ready'
                            ? 'ok'
                            : status === 'failed'
                              ? 'danger'
                              : 'neutral'
                      }
                      pulse={running}
                    />
                    {typeof row.title === 'string' && row.title !== ''
                      ? row.title
                      : text('exporting.untitled')}
                  </span>
                  <span className="export-list__meta">
                    {duration === null ? '–' : formatDuration(duration)} ·{' '}
                    {typeof row.lastRenderPath === 'string' && row.lastRenderPath !== ''
                      ? text('exporting.rendered')
                      : text('exporting.notRendered')}{' '}
                    · {typeof row.updatedAt === 'string' ? formatRelative(row.updatedAt) : ''}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}

function ChosenProduction({ id }: { id: string }) {
  const [production, setProduction] = useState<Production | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [trackError, setTrackError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    getProduction(id).then(
      (p) => live && setProduction(p),
      (err: unknown) => live && setLoadError(errorText(err)),
    );
    const stop = subscribeWhileOpen(
      onProductionUpdate((p) => {
        if (live && p && p.id === id) setProduction(p);
      }),
      (err) => live && setTrackError(err),
    );
    return () => {
      live = false;
      stop();
    };
  }, [id, round]);
  const retry = () => {
    setLoadError(null);
    setTrackError(null);
    setRound((n) => n + 1);
  };
  if (!production) {
    if (loadError !== null && isNotFound(loadError))
      return <EmptyState title={text('exporting.notFound')} />;
    if (loadError !== null)
      return (
        <ErrorBox
          title={text('exporting.loadFailed')}
          error={loadError}
          action={<Button onClick={retry}>{text('exporting.tryAgain')}</Button>}
        />
      );
    return <LoadingBlock label={text('exporting.loading')} />;
  }
  return (
    <ProductionExport
      production={production}
      setProduction={setProduction}
      trackError={trackError}
      onRetry={retry}
    />
  );
}

function ProductionExport({
  production,
  setProduction,
  trackError,
  onRetry,
}: {
  production: Production;
  setProduction: (p: Production) => void;
  trackError: string | null;
  onRetry: () => void;
}) {
  const id = String(production.id);
  const settings = obj(production.settings) ?? {};
  const platform = typeof settings.platform === 'string' ? settings.platform : null;
  const presetsLoader = useDataLoader(() => listExportProfiles().then(readPresets));
  const presets = presetsLoader.data;
  const [picked, setPicked] = useState<string | null>(null);
  const chosenId = presets ? choosePreset(presets, picked, platform) : null;
  const chosen = presets?.find((p) => p.id === chosenId) ?? null;
  const renders = renderRows(production);
  const title =
    typeof production.title === 'string' && production.title !== '' ? production.title : null;
  const status = String(production.status ?? 'draft');
  const frame = timelineFrame(production);
  const shape = frame ? frameShape(frame) : 'portrait';
  // An AI edit's length is the length of its cut, not a target the production aims at.
  const autoEdit = editOf(production) !== null;
  const parts: string[] = [];
  // The platforms' presets are vertical; a video of another shape is named by its shape, which
  // every preset keeps.
  if (frame && shape !== 'portrait')
    parts.push(text(`exporting.shape.${shape}`, { width: frame.width, height: frame.height }));
  else if (platform) parts.push(platformName(platform));
  if (typeof settings.durationSec === 'number')
    parts.push(
      text(autoEdit ? 'exporting.length' : 'exporting.targetLength', {
        duration: formatDuration(settings.durationSec),
      }),
    );
  if (typeof settings.language === 'string' && settings.language !== '')
    parts.push(languageLabel(settings.language));

  const render = useRender(production);
  const finishedList = (
    <FinishedVideos production={production} renders={renders} presets={presets ?? []} />
  );
  return (
    <div className="export-detail" data-testid="export-detail" data-production-id={id}>
      <header className="export-detail__head">
        <h1>{title ?? text('exporting.untitled')}</h1>
        <Badge
          tone={
            status === 'ready'
              ? 'ok'
              : status === 'failed'
                ? 'danger'
                : status === 'running'
                  ? 'accent'
                  : 'neutral'
          }
        >
          {text(`creatorWorkspace.productionStatus.${status}`)}
        </Badge>
        <p className="export-detail__meta">{parts.join(' · ')}</p>
        <Link to={`/creator/${encodeURIComponent(id)}`}>{text('exporting.openProduction')}</Link>
      </header>
      {trackError !== null && (
        <RetryBox title={text('exporting.updateFailed')} error={trackError} onRetry={onRetry} />
      )}
      <div className="export-detail__body">
        <div className="export-detail__left">
          {renders.length > 0 && finishedList}
          <section className="export-render" data-testid="render-panel">
            <h2>
              {renders.some((r) => r.kind === 'final')
                ? text('exporting.render.again')
                : text('exporting.render.title')}
            </h2>
            {presets === null && presetsLoader.error !== null ? (
              <ErrorBox
                title={text('exporting.presetsFailed')}
                error={presetsLoader.error}
                action={
                  <Button onClick={presetsLoader.reload}>{text('exporting.tryAgain')}</Button>
                }
              />
            ) : presets === null ? (
              <LoadingBlock label={text('exporting.loadingPresets')} />
            ) : (
              <table className="export-presets" data-testid="preset-table">
                <thead>
                  <tr>
                    <th>{text('exporting.preset')}</th>
                    <th>{text('exporting.resolution')}</th>
                    <th>{text('exporting.frameRate')}</th>
                  </tr>
                </thead>
                <tbody>
                  {presets.map((p) => (
                    <tr
                      key={p.id}
                      data-preset={p.id}
                      className={p.id === chosenId ? 'is-chosen' : undefined}
                      onClick={() => !render.rendering && setPicked(p.id)}
                    >
                      <td>
                        <label>
                          <input
                            type="radio"
                            name="preset"
                            checked={p.id === chosenId}
                            disabled={render.rendering}
                            onChange={() => setPicked(p.id)}
                          />{' '}
                          {presetName(p)}
                          {p.id === platform && (
                            <span className="export-presets__target">
                              {' '}
                              {text('exporting.videoTarget')}
                            </span>
                          )}
                        </label>
                      </td>
                      <td data-testid="preset-resolution">
                        {renderFrame(p, frame).width}×{renderFrame(p, frame).height}
                      </td>
                      <td>{text('exporting.fps', { fps: p.fps })}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
            <RenderControls
              production={production}
              preset={chosen}
              render={render}
              primary={!renders.some((r) => r.kind === 'final')}
            />
            <AiLabelBox
              production={production}
              setProduction={setProduction}
              disabled={render.rendering}
            />
          </section>
          {renders.length === 0 && finishedList}
        </div>
        <aside className="export-detail__cards">
          <QualityCard production={production} preset={chosen} />
          <CostCard production={production} />
          <CreditsCard production={production} />
        </aside>
      </div>
    </div>
  );
}

interface RenderState {
  rendering: boolean;
  job: Job | null;
  calling: boolean;
  startError: string | null;
  start: (profileId: string) => void;
}

/** The render that the panel follows: the one just started, else the production's job. */
function useRender(production: Production): RenderState {
  const id = String(production.id);
  const upsert = useJobsStore((s) => s.upsert);
  const [startedId, setStartedId] = useState<string | null>(null);
  const [calling, setCalling] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const currentId = typeof production.jobId === 'string' ? production.jobId : null;
  const followedId = startedId ?? currentId;
  const job = useJobsStore((s) => (followedId ? (s.jobs[followedId] ?? null) : null));
  const rendering =
    calling ||
    (job !== null && isActiveJob(job) && (job.kind === 'render' || job.id === startedId));
  return {
    rendering,
    job: job && (job.kind === 'render' || job.id === startedId) ? job : null,
    calling,
    startError,
    start: (profileId) => {
      setCalling(true);
      setStartError(null);
      renderProduction(id, 'final', profileId).then(
        (started) => {
          if (!useJobsStore.getState().jobs[started.id]) upsert(started);
          setStartedId(started.id);
          setCalling(false);
        },
        (err: unknown) => {
          setCalling(false);
          setStartError(errorText(err));
        },
      );
    },
  };
}

function RenderControls({
  production,
  preset,
  render,
  primary,
}: {
  production: Production;
  preset: ExportPreset | null;
  render: RenderState;
  primary: boolean;
}) {
  const [stopError, setStopError] = useState<string | null>(null);
  const hasTimeline = obj(production.timeline) !== null;
  const { job } = render;
  const active = job !== null && isActiveJob(job);
  return (
    <div className="export-render__controls">
      <div className="export-render__row">
        <Button
          variant={primary ? 'primary' : 'secondary'}
          disabled={!preset || render.rendering || !hasTimeline}
          onClick={() => preset && render.start(preset.id)}
          data-testid="render-final"
        >
          {text('exporting.renderFinal')}
        </Button>
        <span className="export-render__note">
          {hasTimeline ? text('exporting.reuseNote') : text('exporting.noTimeline')}
        </span>
      </div>
      {render.startError !== null && (
        <ErrorBox title={text('exporting.startFailed')} error={render.startError} />
      )}
      {job && (
        <div className="export-render__job" data-testid="render-job" data-status={job.status}>
          {active ? (
            <>
              <div className="export-render__row">
                <span>{job.message ? jobMessageText(job) : job.title}</span>
                {job.progress !== null && <span>{Math.round(job.progress * 100)} %</span>}
                <Button
                  size="sm"
                  variant="danger"
                  data-testid="render-stop"
                  onClick={() =>
                    cancelJob(job.id).then(
                      () => setStopError(null),
                      (err: unknown) => setStopError(errorText(err)),
                    )
                  }
                >
                  {text('exporting.stop')}
                </Button>
              </div>
              <ProgressBar value={job.status === 'queued' ? null : job.progress} />
            </>
          ) : (
            <Badge
              tone={
                job.status === 'completed' ? 'ok' : job.status === 'failed' ? 'danger' : 'neutral'
              }
            >
              {text(
                job.status === 'completed'
                  ? 'exporting.done'
                  : job.status === 'failed'
                    ? 'exporting.error'
                    : 'exporting.stopped',
              )}
            </Badge>
          )}
          {job.status === 'failed' && (
            <ErrorCard title={text('exporting.renderFailed')} error={job.error ?? ''} />
          )}
        </div>
      )}
      {stopError !== null && <ErrorBox title={text('exporting.stopFailed')} error={stopError} />}
    </div>
  );
}

/**
 * The AI-label box mirrors the setting; a change is written at once and flips back when the
 * core refuses it.
 */
function AiLabelBox({
  production,
  setProduction,
  disabled,
}: {
  production: Production;
  setProduction: (p: Production) => void;
  disabled: boolean;
}) {
  const stored = obj(production.settings)?.aiLabel === true;
  const [pending, setPending] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  const checked = pending ?? stored;
  return (
    <div className="export-ailabel">
      <label>
        <input
          type="checkbox"
          data-testid="ai-label"
          checked={checked}
          disabled={disabled || pending !== null}
          onChange={(e) => {
            const next = e.target.checked;
            setPending(next);
            setError(null);
            updateProductionSettings(String(production.id), { aiLabel: next }).then(
              (p) => {
                setProduction(p);
                setPending(null);
              },
              (err: unknown) => {
                setPending(null);
                setError(errorText(err));
              },
            );
          }}
        />{' '}
        {text('exporting.aiLabel')}
      </label>
      <p className="export-ailabel__hint">{text('exporting.aiLabelHint')}</p>
      {error !== null && <ErrorBox title={text('exporting.aiLabelFailed')} error={error} />}
    </div>
  );
}

function FinishedVideos({
  production,
  renders,
  presets,
}: {
  production: Production;
  renders: RenderRow[];
  presets: ExportPreset[];
}) {
  const [playing, setPlaying] = useState<string | null>(null);
  const newestFinal = renders.find((r) => r.kind === 'final')?.id ?? null;
  const nameOf = (r: RenderRow) => {
    const preset = presets.find((p) => p.id === r.profileId);
    if (preset) return presetName(preset);
    return r.profileId
      ? presetName({ id: r.profileId, name: r.profileId })
      : text('exporting.previewKind');
  };
  const played = renders.find((r) => r.id === playing) ?? null;
  return (
    <section className="export-finished" data-testid="finished-videos">
      <h2>{text('exporting.finished', { count: renders.length })}</h2>
      {renders.length === 0 ? (
        <EmptyState
          title={text('exporting.noRenders')}
          description={text('exporting.noRendersHint')}
        />
      ) : (
        <ul>
          {renders.map((r) => (
            <li
              key={r.id}
              className="export-finished__row"
              data-testid="render-row"
              data-render-id={r.id}
            >
              <Badge tone={r.kind === 'final' ? 'ok' : 'neutral'}>
                {text(r.kind === 'final' ? 'exporting.final' : 'exporting.previewKind')}
              </Badge>
              <span>
                {nameOf(r)} · {formatDuration(r.durationSec)}
              </span>
              <span className="export-finished__when">{formatDateTime(r.createdAt)}</span>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => setPlaying(playing === r.id ? null : r.id)}
              >
                {text(playing === r.id ? 'exporting.closePlayer' : 'exporting.play')}
              </Button>
              <SaveButton
                production={production}
                render={r}
                presetLabel={nameOf(r)}
                primary={r.id === newestFinal}
              />
            </li>
          ))}
        </ul>
      )}
      {played && (
        <figure className="export-player">
          <video src={mediaSrc(played.path)} controls autoPlay data-testid="export-player" />
          <figcaption>{nameOf(played)}</figcaption>
        </figure>
      )}
    </section>
  );
}

/** The folder the save dialog opens in: `exportDir`, else the system's video folder. */
async function defaultSavePath(name: string, exportDir: string | null): Promise<string> {
  try {
    const folder = exportDir ?? (await videosFolder());
    return await joinPath(folder, name);
  } catch {
    return name;
  }
}

type SaveOutcome =
  | { kind: 'saved'; path: string; credits: string | null }
  | { kind: 'failed'; title: string; error: string };

function SaveButton({
  production,
  render,
  presetLabel,
  primary,
}: {
  production: Production;
  render: RenderRow;
  presetLabel: string;
  primary: boolean;
}) {
  const settings = useSettingsStore((s) => s.settings);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcome | null>(null);
  const [revealError, setRevealError] = useState<string | null>(null);
  const save = async () => {
    const exportDir =
      typeof settings?.exportDir === 'string' && settings.exportDir !== ''
        ? settings.exportDir
        : null;
    const title = typeof production.title === 'string' ? production.title : null;
    const defaultPath = await defaultSavePath(defaultFileName(title, presetLabel), exportDir);
    let chosen: string | null;
    try {
      chosen = await pickSavePath({
        defaultPath,
        filters: [{ name: text('exporting.filter'), extensions: ['mp4'] }],
      });
    } catch (err) {
      setOutcome({
        kind: 'failed',
        title: text('exporting.dialogFailed', { error: errorText(err) }),
        error: '',
      });
      return;
    }
    if (chosen === null) return;
    setSaving(true);
    setOutcome(null);
    setRevealError(null);
    try {
      const written = await exportRender(String(production.id), render.id, chosen);
      const path = typeof written === 'string' && written !== '' ? written : chosen;
      const hasCredits = creditLines(production).lines.length > 0;
      setOutcome({ kind: 'saved', path, credits: hasCredits ? creditsFileName(path) : null });
    } catch (err) {
      setOutcome({ kind: 'failed', title: text('exporting.exportFailed'), error: errorText(err) });
    } finally {
      setSaving(false);
    }
  };
  if (!insideWindowShell()) {
    // A browser has no save dialog of ours, but its own download asks where to put the file:
    // the render is offered at its asset address, which the server hands out only inside the
    // asset scope and to the page holding its token.
    const title = typeof production.title === 'string' ? production.title : null;
    const fileName = defaultFileName(title, presetLabel);
    // The window writes the credits file beside the saved video; a browser downloads it as a
    // second file of the same name.
    const creditsText = creditsFileText(production);
    return (
      <div className="export-save">
        <a
          className={`btn btn--${primary ? 'primary' : 'secondary'} btn--sm`}
          href={mediaSrc(render.path)}
          download={fileName}
          title={text('exporting.downloadTooltip')}
          data-testid="save-render"
        >
          <span className="btn__label">{text('exporting.save')}</span>
        </a>
        {creditsText !== null && (
          <a
            className="btn btn--ghost btn--sm"
            href={`data:text/plain;charset=utf-8,${encodeURIComponent(creditsText)}`}
            download={creditsFileName(fileName)}
            title={text('exporting.creditsDownloadTooltip')}
            data-testid="save-credits"
          >
            <span className="btn__label">{text('exporting.creditsDownload')}</span>
          </a>
        )}
      </div>
    );
  }
  return (
    <div className="export-save">
      <Button
        size="sm"
        variant={primary ? 'primary' : 'secondary'}
        title={text('exporting.saveTooltip')}
        disabled={saving}
        onClick={() => void save()}
        data-testid="save-render"
      >
        {saving ? text('exporting.saving') : text('exporting.save')}
      </Button>
      {outcome?.kind === 'saved' && (
        <div className="export-save__done" data-testid="save-done">
          <p>
            <Check size={12} aria-hidden /> {text('exporting.savedTo')} <code>{outcome.path}</code>
          </p>
          <Button
            size="sm"
            variant="ghost"
            onClick={() =>
              revealInExplorer(outcome.path).then(
                () => setRevealError(null),
                (err: unknown) => setRevealError(errorText(err)),
              )
            }
          >
            {text('exporting.showInFolder')}
          </Button>
          {outcome.credits && <p>{text('exporting.creditsSaved', { file: outcome.credits })}</p>}
          {revealError !== null && (
            <p role="alert">{text('exporting.revealFailed', { error: revealError })}</p>
          )}
        </div>
      )}
      {outcome?.kind === 'failed' && (
        <div data-testid="save-failed">
          <ErrorBox title={outcome.title} error={outcome.error} />
        </div>
      )}
    </div>
  );
}

function QualityCard({
  production,
  preset,
}: {
  production: Production;
  preset: ExportPreset | null;
}) {
  const qc = obj(production.qc);
  const id = String(production.id);
  const counts = severityCounts(qc);
  const lufs = num(qc?.integratedLufs);
  const peak = num(qc?.truePeakDb);
  const delta = loudnessDelta(lufs, preset?.loudnessLufs ?? null);
  const fixes = Array.isArray(qc?.fixesApplied) ? qc.fixesApplied.length : 0;
  const dot = (n: number, tone: 'danger' | 'warn' | 'neutral') =>
    n > 0 ? <StatusDot tone={tone} /> : null;
  return (
    <section className="export-card" data-testid="quality-card">
      {/* The link sits apart from the heading, so the two never read as one title. */}
      <div className="export-card__head">
        <h3>{text('exporting.quality')}</h3>
        <Link className="export-card__link" to={`/creator/${encodeURIComponent(id)}`}>
          {text('exporting.workspace')}
          <ArrowUpRight size={14} aria-hidden />
        </Link>
      </div>
      {!qc ? (
        <p>{text('exporting.noQc')}</p>
      ) : (
        <dl>
          <dt>{text('exporting.checksRun')}</dt>
          <dd>{Array.isArray(qc.checksRun) ? qc.checksRun.length : 0}</dd>
          <dt>{text('exporting.errors')}</dt>
          <dd>
            {dot(counts.error, 'danger')}
            {counts.error}
          </dd>
          <dt>{text('exporting.warnings')}</dt>
          <dd>
            {dot(counts.warning, 'warn')}
            {counts.warning}
          </dd>
          <dt>{text('exporting.notes')}</dt>
          <dd>
            {dot(counts.info, 'neutral')}
            {counts.info}
          </dd>
          <dt>{text('exporting.loudness')}</dt>
          <dd
            data-testid="quality-loudness"
            data-off={delta?.off ?? false}
            className={delta?.off ? 'is-warn' : undefined}
          >
            {lufs === null ? text('exporting.notMeasured') : `${lufs.toFixed(1)} LUFS`}
            {lufs !== null &&
              delta &&
              preset?.loudnessLufs != null &&
              ` · ${text('exporting.target', { value: preset.loudnessLufs })} (${signedOne(delta.delta)})`}
          </dd>
          <dt>{text('exporting.truePeak')}</dt>
          <dd>{peak === null ? text('exporting.notMeasured') : `${peak.toFixed(1)} dBTP`}</dd>
          <dt>{text('exporting.resolutionRow')}</dt>
          <dd>
            {num(qc.width) ?? '–'}×{num(qc.height) ?? '–'}
          </dd>
          {fixes > 0 && (
            <>
              <dt>{text('exporting.autoFixes')}</dt>
              <dd>{fixes}</dd>
            </>
          )}
        </dl>
      )}
      {qc &&
        (['error', 'warning'] as const).map((severity) => {
          const groups = issueGroups(qc, severity);
          if (groups.length === 0) return null;
          return (
            <details
              key={severity}
              className="export-findings"
              data-testid={`findings-${severity}`}
            >
              <summary>
                {text(`exporting.findings.${severity}`, { count: counts[severity] })}
              </summary>
              <ul>
                {groups.map((g) => (
                  <li key={g.code}>
                    {translateCoreText(g.message)}
                    {g.count > 1 && ` (${text('exporting.findings.times', { count: g.count })})`}
                  </li>
                ))}
              </ul>
            </details>
          );
        })}
    </section>
  );
}

/** The AI edit that made a production, named in its type options; null for any other production. */
function editOf(production: Production): string | null {
  const id = obj(obj(production.settings)?.videoTypeOptions)?.autoEditId;
  return typeof id === 'string' && id !== '' ? id : null;
}

/**
 * What the cloud charged for the video: its production's credits and, for a video an AI edit
 * made, what that edit recorded as charged, whose calls reach the cloud under no production.
 */
function CostCard({ production }: { production: Production }) {
  const { cloudMode, devMode } = useCloudMode();
  const creditUsd = useCreditUsd(cloudMode);
  const credits = num(production.creditsSpent);
  const edit = editOf(production);
  const [editUsd, setEditUsd] = useState<number | null>(null);
  useEffect(() => {
    if (!edit) return;
    let live = true;
    autoeditGet(edit).then(
      (found) => live && setEditUsd(num(found?.costUsd) ?? 0),
      () => live && setEditUsd(null),
    );
    return () => {
      live = false;
    };
  }, [edit, credits]);
  if (credits === null || devMode) return null;
  const usd =
    creditUsd === null || (edit !== null && editUsd === null)
      ? null
      : credits * creditUsd + (edit ? (editUsd ?? 0) : 0);
  return (
    <section className="export-card" data-testid="cost-card">
      <h3>{text('exporting.cost')}</h3>
      <p>
        {text('exporting.charged')}{' '}
        <strong>{usd === null ? '–' : formatMoney(usd, { precise: true })}</strong>
      </p>
    </section>
  );
}

function CreditsCard({ production }: { production: Production }) {
  const { music, lines } = creditLines(production);
  const [copy, setCopy] = useState<{ ok: boolean; error?: string; n: number } | null>(null);
  useEffect(() => {
    if (!copy?.ok) return;
    const timer = setTimeout(() => setCopy(null), 2000);
    return () => clearTimeout(timer);
  }, [copy]);
  const onCopy = () => {
    const n = (copy?.n ?? 0) + 1;
    const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (!clipboard?.writeText) {
      setCopy({ ok: false, error: text('exporting.noClipboard'), n });
      return;
    }
    clipboard.writeText(lines.join('\n')).then(
      () => setCopy({ ok: true, n }),
      (err: unknown) => setCopy({ ok: false, error: errorText(err), n }),
    );
  };
  return (
    <section className="export-card" data-testid="credits-card">
      <h3>{text('exporting.credits')}</h3>
      {music && (
        <>
          <h4>{text('exporting.music')}</h4>
          <p>{music}</p>
        </>
      )}
      {lines.length > 0 ? (
        <pre className="export-credits">{lines.join('\n')}</pre>
      ) : (
        <p>{text(music ? 'exporting.onlyMusic' : 'exporting.noCredits')}</p>
      )}
      {lines.length > 0 && (
        <Button size="sm" variant="ghost" onClick={onCopy}>
          {copy?.ok ? text('exporting.copied') : text('exporting.copy')}
        </Button>
      )}
      {copy && !copy.ok && (
        <p role="alert">{text('exporting.copyFailed', { error: copy.error ?? '' })}</p>
      )}
    </section>
  );
}
