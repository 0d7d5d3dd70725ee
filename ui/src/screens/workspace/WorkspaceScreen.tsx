// The production workspace: one production while it is made and afterwards, with its header and
// run controls, the stage rail, the panel of the selected stage, and the stopped or failed card.
import { useCallback, useEffect, useState } from 'react';
import { Check, CircleAlert, Clapperboard, Download, LoaderCircle, Square } from 'lucide-react';
import { useNavigate, useParams } from 'react-router';
import {
  cancelJob,
  estimateVideoCost,
  getStepRates,
  getProduction,
  isActiveJob,
  listStyles,
  onProductionUpdate,
  subscribeWhileOpen,
  type Job,
  type JsonObject,
  type Production,
  type StylePreset,
} from '../../commands';
import { errorText, isNotFound } from '../../errors';
import {
  readVideoEstimates,
  costText,
  jobMessageText,
  queueWaitText,
  useJobsStore,
} from '../../stores';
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
} from '../../widgets';
import { useCloudMode, useCreditUsd } from '../creator/hooks';
import { languageLabel } from '../creator/wizardLogic';
import { typeText, useVideoTypes } from '../creator/videoTypes';
import { ResearchPanel } from './ResearchPanel';
import { useRunStarter, type RunRequest } from './RunConfirm';
import { ScriptPanel } from './ScriptPanel';
import { StoryboardPanel } from './StoryboardPanel';
import { VideoPreview } from './VideoPreview';
import { VoiceoverPanel } from './VoiceoverPanel';
import { ReviewPanel } from './ReviewPanel';
import { EditWithText } from './EditWithText';
import {
  StartError,
  WorkspaceContext,
  stageName,
  statusTone,
  useWorkspace,
  type WorkspaceValue,
} from './StageParts';
import {
  PHASES,
  allStagesFinished,
  stageSummary,
  elapsedText,
  firstUnfinishedStage,
  followStep,
  initialStage,
  panelOf,
  remainingSeconds,
  remainingText,
  smoothFinish,
  type ShownFinish,
  runningStage,
  stageDurationSeconds,
  stageRecords,
  unreviewedFinalAt,
  waitingJobOf,
  wasStopped,
  type StageRecord,
} from './workspaceLogic';
import './workspace.css';

/** How long "Really stop?" waits for the second click. */
export const STOP_CONFIRM_MS = 4000;

/** The styles list, asked once while the application runs. */
let stylesOnce: Promise<StylePreset[]> | null = null;
function useStyles(): StylePreset[] | null {
  const [styles, setStyles] = useState<StylePreset[] | null>(null);
  useEffect(() => {
    let live = true;
    stylesOnce ??= listStyles().catch(() => {
      stylesOnce = null;
      return [];
    });
    void stylesOnce.then((list) => live && setStyles(list));
    return () => {
      live = false;
    };
  }, []);
  return styles;
}

/** A clock that ticks every second while `on`. */
function useNow(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

export function WorkspaceScreen() {
  const { productionId = '' } = useParams();
  const navigate = useNavigate();
  const [production, setProduction] = useState<Production | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [trackError, setTrackError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [following, setFollowing] = useState(true);

  const retry = () => {
    setLoadError(null);
    setTrackError(null);
    setRound((n) => n + 1);
  };
  useEffect(() => {
    let live = true;
    getProduction(productionId).then(
      (p) => live && setProduction(p),
      (err: unknown) => live && setLoadError(typeof err === 'string' ? err : errorText(err)),
    );
    const stop = subscribeWhileOpen(
      onProductionUpdate((p) => {
        if (live && p && p.id === productionId) setProduction(p);
      }),
      (err) => live && setTrackError(err),
    );
    return () => {
      live = false;
      stop();
    };
  }, [productionId, round]);

  const stages = stageRecords(production);
  // Every newer copy of the production moves the selection as following says.
  const [seen, setSeen] = useState<{ production: Production | null; stages: StageRecord[] }>({
    production: null,
    stages: [],
  });
  if (production && seen.production !== production) {
    setSeen({ production, stages });
    if (selected === null) {
      setSelected(initialStage(stages));
    } else {
      const next = followStep({ previous: seen.stages, next: stages, selected, following });
      if (next.selected !== selected) setSelected(next.selected);
      if (next.following !== following) setFollowing(next.following);
    }
  }

  const onProduction = useCallback((p: Production) => setProduction(p), []);
  const runs = useRunStarter(production, onProduction);
  const waitingJob = useWaitingJob(production);

  if (!production) {
    if (loadError !== null && isNotFound(loadError))
      return (
        <EmptyState
          icon={CircleAlert}
          title={text('creatorWorkspace.notFound.title')}
          description={text('creatorWorkspace.notFound.text')}
          action={
            <Button onClick={() => navigate('/creator')}>
              {text('creatorWorkspace.notFound.back')}
            </Button>
          }
        />
      );
    if (loadError !== null)
      return (
        <div className="page workspace workspace--error">
          <ErrorBox
            title={text('creatorWorkspace.loadFailed')}
            error={loadError}
            action={<Button onClick={retry}>{text('creatorWorkspace.tryAgain')}</Button>}
          />
        </div>
      );
    return <LoadingBlock label={text('creatorWorkspace.loading')} />;
  }

  // A run waiting for a worker holds the production as a running one does: nothing else may
  // start on it, and the stopped card of the run before no longer applies.
  const running = production.status === 'running' || waitingJob !== null;
  const value: WorkspaceValue = { production, stages, running, setProduction: onProduction, runs };
  const stage = selected ?? initialStage(stages);
  return (
    <WorkspaceContext.Provider value={value}>
      <div className="page workspace" data-testid="workspace" data-production-id={productionId}>
        <Header />
        {trackError !== null && (
          <RetryBox
            title={text('creatorWorkspace.trackFailed')}
            error={trackError}
            onRetry={retry}
          />
        )}
        <Progress />
        <StoppedCard />
        <UnreviewedFinal />
        <StageRail
          selected={stage}
          onSelect={(s) => {
            setSelected(s);
            setFollowing(runningStage(stages) === s);
          }}
        />
        <StageBar stage={stage} />
        <div className="workspace__body">
          <div className="workspace__panel" data-panel={panelOf(stage)}>
            <Panel stage={stage} />
          </div>
          <aside className="workspace__side">
            <VideoPreview />
            <EditWithText />
          </aside>
        </div>
        {runs.dialog}
      </div>
    </WorkspaceContext.Provider>
  );
}

function Panel({ stage }: { stage: string }) {
  switch (panelOf(stage)) {
    case 'research':
      return <ResearchPanel />;
    case 'script':
      return <ScriptPanel />;
    case 'voiceover':
      return <VoiceoverPanel />;
    case 'review':
      return <ReviewPanel />;
    default:
      return <StoryboardPanel />;
  }
}

function settingText(settings: JsonObject, key: string): string | null {
  const value = settings[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

function Header() {
  const navigate = useNavigate();
  const { production, stages, running, runs } = useWorkspace();
  const styles = useStyles();
  const types = useVideoTypes((s) => s.types);
  const loadTypes = useVideoTypes((s) => s.load);
  const { cloudMode, devMode } = useCloudMode();
  const creditUsd = useCreditUsd(cloudMode);
  useEffect(() => {
    void loadTypes();
  }, [loadTypes]);

  const settings = (production.settings ?? {}) as JsonObject;
  const id = String(production.id);
  const title =
    typeof production.title === 'string' && production.title !== ''
      ? production.title
      : text('creatorWorkspace.untitled');
  const status = String(production.status ?? 'draft');
  const platform = settingText(settings, 'platform');
  const styleId = settingText(settings, 'styleId');
  const videoType = settingText(settings, 'videoType');
  const resolved =
    typeof production.videoTypeResolved === 'string' ? production.videoTypeResolved : null;
  const typeName = (typeId: string) => {
    const record = types?.find((t) => t.id === typeId);
    return record ? typeText(record, 'name') : typeId;
  };
  const parts: string[] = [];
  if (platform) {
    const key = `creatorNew.settings.platform.${platform}`;
    const label = text(key);
    parts.push(label === key ? platform : label);
  }
  if (typeof settings.durationSec === 'number') parts.push(formatDuration(settings.durationSec));
  const language = settingText(settings, 'language');
  if (language) parts.push(languageLabel(language));
  if (styleId) parts.push(String(styles?.find((s) => s.id === styleId)?.name ?? styleId));
  if (videoType === 'auto' && resolved)
    parts.push(text('creatorWorkspace.aiPicked', { name: typeName(resolved) }));
  else if (videoType) parts.push(typeName(videoType));
  const tier = settingText(settings, 'quality') ?? 'balanced';
  parts.push(text(`shared.tier.${tier}`));
  if (typeof production.updatedAt === 'string')
    parts.push(text('creatorWorkspace.edited', { when: formatRelative(production.updatedAt) }));

  const credits = typeof production.creditsSpent === 'number' ? production.creditsSpent : 0;
  let cost: { label: string; amount: string; source: string } | null = null;
  if (!devMode && credits > 0 && creditUsd !== null) {
    cost = {
      label: text('creatorWorkspace.cost.charged'),
      amount: formatMoney(credits * creditUsd, { precise: true }),
      source: 'charged',
    };
  } else {
    const estimate = readVideoEstimates()[id];
    if (estimate)
      cost = {
        label: text('creatorWorkspace.cost.estimate'),
        amount: costText({ usd: estimate[0], high: estimate[1], source: 'estimate' }),
        source: 'estimate',
      };
  }
  const prompt = typeof production.prompt === 'string' ? production.prompt : '';
  const reason = typeof production.videoTypeReason === 'string' ? production.videoTypeReason : '';
  const allDone = allStagesFinished(stages);
  const waiting = useWaitingJob(production);
  const jobId = typeof production.jobId === 'string' ? production.jobId : (waiting?.id ?? null);
  const canContinue =
    !running && !waiting && !allDone && status !== 'failed' && status !== 'cancelled';
  const shownStatus = waiting ? 'queued' : status;
  const first = firstUnfinishedStage(stages);

  return (
    <header className="workspace__header">
      <div className="workspace__title-row">
        <h1 className="workspace__title">{title}</h1>
        <span
          className={`workspace__status workspace__status--${shownStatus}`}
          data-testid="production-status"
        >
          <StatusDot
            tone={
              status === 'running'
                ? 'accent'
                : status === 'ready'
                  ? 'ok'
                  : status === 'failed'
                    ? 'danger'
                    : 'neutral'
            }
            pulse={running}
          />
          {waiting
            ? text('app.jobStatus.queued')
            : text(`creatorWorkspace.productionStatus.${status}`)}
        </span>
        <div className="workspace__actions">
          {(running || waiting) && jobId && <StopButton jobId={jobId} />}
          {canContinue && first && (
            <Button
              title={text('creatorWorkspace.continue.tooltip')}
              onClick={() =>
                runs.request({
                  from: first,
                  sendStages: false,
                  origin: 'header',
                  title: text('creatorWorkspace.continue.title'),
                  confirmLabel: text('creatorWorkspace.continue'),
                })
              }
            >
              {text('creatorWorkspace.continue')}
            </Button>
          )}
          <Button
            icon={Clapperboard}
            variant="secondary"
            onClick={() => navigate(`/editor/${encodeURIComponent(id)}`)}
          >
            {text('creatorWorkspace.openEditor')}
          </Button>
          <Button
            icon={Download}
            variant={allDone && !running ? 'primary' : 'secondary'}
            onClick={() => navigate(`/export/${encodeURIComponent(id)}`)}
            data-testid="export-button"
          >
            {text('creatorWorkspace.export')}
          </Button>
        </div>
      </div>
      <p className="workspace__meta" data-testid="workspace-meta">
        {parts.join(' · ')}
        {cost && (
          <span
            className="workspace__cost"
            title={text('creatorWorkspace.cost.tooltip', {
              source: text(`creatorStart.cost.${cost.source}`),
            })}
          >
            {' · '}
            {cost.label} {cost.amount}
          </span>
        )}
        {prompt && (
          <span
            className="workspace__prompt"
            title={text('creatorWorkspace.prompt.tooltip', { prompt })}
          >
            {' | '}
            {prompt}
          </span>
        )}
      </p>
      {videoType === 'auto' && reason && (
        <p className="workspace__why">
          <strong>{text('creatorWorkspace.whyType')}</strong> {reason}
        </p>
      )}
      <StartError origin="header" />
    </header>
  );
}

/**
 * Stop asks twice within four seconds. Cancelling only raises the core's cancel flag, so the
 * button says "Stopping…" until the job reports its end.
 */
function StopButton({ jobId }: { jobId: string }) {
  const [armed, setArmed] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const job = useJobsStore((s) => s.jobs[jobId] ?? null);
  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), 4000);
    return () => clearTimeout(timer);
  }, [armed]);
  if (stopping && (job === null || isActiveJob(job)))
    return (
      <Button icon={LoaderCircle} disabled data-testid="stop-button">
        {text('creatorWorkspace.stopping')}
      </Button>
    );
  return (
    <>
      <Button
        icon={Square}
        variant="danger"
        data-testid="stop-button"
        title={text('creatorWorkspace.stop.tooltip')}
        onClick={() => {
          if (!armed) {
            setArmed(true);
            return;
          }
          setArmed(false);
          setStopping(true);
          cancelJob(jobId).then(
            () => setError(null),
            (err: unknown) => {
              setStopping(false);
              setError(errorText(err));
            },
          );
        }}
      >
        {armed ? text('creatorWorkspace.stop.confirm') : text('creatorWorkspace.stop')}
      </Button>
      {error && (
        <span className="workspace__stop-error" role="alert">
          {text('creatorWorkspace.cancelFailed', { error })}
        </span>
      )}
    </>
  );
}

/** The run of the production while it waits in the queue. */
function useWaitingJob(production: Production | null): Job | null {
  return useJobsStore((s) =>
    production ? waitingJobOf(production, s.jobs, s.startedFor[String(production.id)]) : null,
  );
}

/** A run waiting in the queue: what it waits for. */
function Waiting({ job }: { job: Job }) {
  const jobs = useJobsStore((s) => s.jobs);
  return (
    <section className="workspace__progress" data-testid="workspace-waiting">
      <p className="workspace__progress-stage">{text('creatorWorkspace.queued.title')}</p>
      <p className="workspace__progress-message">{queueWaitText(jobs, job)}</p>
      <p className="workspace__progress-note">{text('creatorWorkspace.progress.background')}</p>
    </section>
  );
}

/** The length of video the production asks for, in seconds, or null. */
function videoSecOf(production: Production): number | null {
  const asked = (production.settings as JsonObject | undefined)?.durationSec;
  return typeof asked === 'number' && Number.isFinite(asked) ? asked : null;
}

function Progress() {
  const { production, stages, running } = useWorkspace();
  const waiting = useWaitingJob(production);
  const jobId = typeof production.jobId === 'string' ? production.jobId : null;
  const job = useJobsStore((s) => (jobId ? (s.jobs[jobId] ?? null) : null));
  const now = useNow(running);
  const [finish, setFinish] = useState<ShownFinish | null>(null);
  const [estimateHigh, setEstimateHigh] = useState<number | null>(null);
  const [stepRates, setStepRates] = useState<Partial<Record<string, number>> | null>(null);
  const settingsKey = JSON.stringify(production.settings ?? {});
  useEffect(() => {
    if (!running) return;
    let live = true;
    estimateVideoCost(JSON.parse(settingsKey) as JsonObject).then(
      (estimate) =>
        live &&
        setEstimateHigh(typeof estimate?.minutesHigh === 'number' ? estimate.minutesHigh : null),
      () => live && setEstimateHigh(null),
    );
    // The paces of this machine's earlier runs, read once a run; without them the estimate's
    // built-in shares serve.
    getStepRates().then(
      (rates) => live && setStepRates(rates ?? null),
      () => live && setStepRates(null),
    );
    return () => {
      live = false;
    };
  }, [running, settingsKey]);
  if (waiting) return <Waiting job={waiting} />;
  if (!running) return null;

  const current = runningStage(stages);
  const index = current ? stages.findIndex((s) => s.stage === current) : -1;
  const started = job ? Date.parse(job.startedAt ?? job.createdAt) : NaN;
  const elapsed = Number.isFinite(started) ? (now - started) / 1000 : null;
  const estimated = remainingSeconds({
    stages,
    job,
    nowMs: now,
    estimateMinutesHigh: estimateHigh,
    stepRates,
    videoSec: videoSecOf(production),
  });
  // Brought up to date once a tick, during the render that shows the tick.
  const shown = smoothFinish(finish, jobId ?? '', estimated, now);
  if (shown?.atMs !== finish?.atMs || shown?.jobId !== finish?.jobId) setFinish(shown);
  const remaining = shown ? Math.max(0, (shown.endMs - now) / 1000) : null;
  const progress = job && job.status !== 'queued' ? job.progress : null;
  return (
    <section className="workspace__progress" data-testid="workspace-progress">
      <div className="workspace__progress-row">
        <div>
          <p className="workspace__progress-stage">
            {current
              ? text(`creatorWorkspace.stagePlain.${current}`)
              : text('creatorWorkspace.progress.preparing')}
            …
          </p>
          {current && (
            <p className="workspace__progress-step">
              {text('creatorWorkspace.progress.step', {
                n: index + 1,
                total: stages.length,
                stage: stageName(current),
              })}
            </p>
          )}
        </div>
        <p className="workspace__progress-time" data-testid="workspace-time">
          {elapsed !== null &&
            text('creatorWorkspace.progress.runningFor', { time: elapsedText(elapsed) })}
          {remaining !== null && ` · ${remainingText(remaining)}`}
        </p>
      </div>
      <ProgressBar value={progress} />
      <p className="workspace__progress-message">
        {progress !== null && `${Math.round(progress * 100)} % `}
        {job?.message ? jobMessageText(job) : ''}
      </p>
      <p className="workspace__progress-note">{text('creatorWorkspace.progress.background')}</p>
    </section>
  );
}

/**
 * A draft that holds a final newer than its review: the video exists and only its check is
 * behind, which the status alone ("Draft") does not say.
 */
function UnreviewedFinal() {
  const { production, running, runs } = useWorkspace();
  const at = unreviewedFinalAt(production);
  if (running || at === null) return null;
  return (
    <section className="workspace__final-note" data-testid="unreviewed-final">
      <p>
        <strong>{text('creatorWorkspace.newFinal.title')}</strong>{' '}
        {at ? text('creatorWorkspace.newFinal.when', { when: formatDateTime(at) }) : ''}
      </p>
      <p>{text('creatorWorkspace.newFinal.text')}</p>
      <Button
        size="sm"
        onClick={() => runs.request({ from: 'review', sendStages: true, origin: 'notice' })}
      >
        {text('creatorWorkspace.newFinal.review')}
      </Button>
    </section>
  );
}

function StoppedCard() {
  const { production, stages, running, runs } = useWorkspace();
  const status = production.status;
  if (running || (status !== 'failed' && status !== 'cancelled')) return null;
  const failed = stages.find((s) => s.status === 'failed');
  const first = firstUnfinishedStage(stages);
  const run = (from: string, label: string): RunRequest => ({
    from,
    sendStages: false,
    origin: 'header',
    title: text('creatorWorkspace.continue.title'),
    confirmLabel: label,
  });
  if (status === 'cancelled' || !failed) {
    const name = first ? stageName(first) : '';
    return (
      <section className="workspace__stopped" data-testid="stopped-card">
        <h2>{text('creatorWorkspace.stopped.title')}</h2>
        <p>
          {first
            ? text('creatorWorkspace.stopped.text', { stage: name })
            : text('creatorWorkspace.stopped.allDone')}
        </p>
        {first && (
          <Button
            variant="primary"
            onClick={() => runs.request(run(first, text('creatorWorkspace.continue')))}
          >
            {text('creatorWorkspace.stopped.continueFrom', { stage: name })}
          </Button>
        )}
      </section>
    );
  }
  const name = stageName(failed.stage);
  return (
    <section className="workspace__stopped" data-testid="stopped-card" data-failed={failed.stage}>
      <ErrorCard
        title={text('creatorWorkspace.failed.title', { stage: name })}
        error={failed.error || text('creatorWorkspace.failed.noError')}
        actions={
          <Button
            variant="primary"
            size="sm"
            onClick={() =>
              runs.request(run(first ?? failed.stage, text('creatorWorkspace.continue')))
            }
          >
            {text('creatorWorkspace.failed.retryFrom', { stage: name })}
          </Button>
        }
      />
    </section>
  );
}

function stageTooltip(stage: StageRecord, production: Production, now: number): string {
  const lines = [
    `${stageName(stage.stage)} – ${text(`creatorWorkspace.stageStatus.${stage.status}`)}`,
  ];
  const summary = stageSummary(stage.stage, stage.summary, production);
  if (summary) lines.push(summary);
  const duration = stageDurationSeconds(stage, now);
  if (duration !== null)
    lines.push(text('creatorWorkspace.rail.duration', { time: elapsedText(duration) }));
  if (stage.status === 'failed' && stage.error)
    lines.push(text('creatorWorkspace.rail.error', { error: stage.error }));
  return lines.join('\n');
}

function StageRail({
  selected,
  onSelect,
}: {
  selected: string;
  onSelect: (stage: string) => void;
}) {
  const { production, stages, running } = useWorkspace();
  const now = useNow(running);
  return (
    <nav
      className="stage-rail"
      aria-label={text('creatorWorkspace.rail.label')}
      data-testid="stage-rail"
    >
      {PHASES.map((phase) => {
        const records = phase.stages
          .map((s) => stages.find((r) => r.stage === s))
          .filter((r): r is StageRecord => !!r);
        const complete =
          records.length > 0 && records.every((r) => r.status === 'done' || r.status === 'skipped');
        return (
          <div key={phase.id} className={`stage-rail__group${complete ? ' is-complete' : ''}`}>
            <span className="stage-rail__phase">{text(`creatorWorkspace.phase.${phase.id}`)}</span>
            <div className="stage-rail__stages">
              {records.map((record) => {
                const number = stages.indexOf(record) + 1;
                return (
                  <button
                    key={record.stage}
                    type="button"
                    className={`stage-rail__stage stage-rail__stage--${record.status}${record.stage === selected ? ' is-selected' : ''}`}
                    data-stage={record.stage}
                    data-status={record.status}
                    aria-pressed={record.stage === selected}
                    title={stageTooltip(record, production, now)}
                    onClick={() => onSelect(record.stage)}
                  >
                    <span className="stage-rail__mark">
                      {record.status === 'done' ? (
                        <Check size={12} aria-hidden />
                      ) : record.status === 'running' ? (
                        <LoaderCircle size={12} className="spinner" aria-hidden />
                      ) : record.status === 'failed' ? (
                        <CircleAlert size={12} aria-hidden />
                      ) : (
                        number
                      )}
                    </span>
                    <span className="stage-rail__name">{stageName(record.stage)}</span>
                  </button>
                );
              })}
            </div>
          </div>
        );
      })}
    </nav>
  );
}

function StageBar({ stage }: { stage: string }) {
  const { production, stages, running, runs } = useWorkspace();
  const now = useNow(running);
  const index = stages.findIndex((s) => s.stage === stage);
  const record = stages[index];
  if (!record) return null;
  const summary = stageSummary(stage, record.summary, production);
  const duration = stageDurationSeconds(record, now);
  const description =
    record.status === 'pending'
      ? wasStopped(record)
        ? text('creatorWorkspace.bar.stopped')
        : text('creatorWorkspace.bar.notRun')
      : record.status === 'failed'
        ? text('creatorWorkspace.bar.failed')
        : summary;
  const button =
    record.status === 'failed'
      ? production.status !== 'failed'
        ? 'creatorWorkspace.bar.rerun'
        : null
      : record.status === 'stale'
        ? 'creatorWorkspace.bar.regenerate'
        : record.status === 'running'
          ? null
          : 'creatorWorkspace.bar.runFrom';
  const times =
    record.startedAt !== null
      ? record.finishedAt !== null
        ? text('creatorWorkspace.bar.times', {
            start: formatDateTime(record.startedAt),
            end: formatDateTime(record.finishedAt),
          })
        : text('creatorWorkspace.bar.timesRunning', { start: formatDateTime(record.startedAt) })
      : undefined;
  return (
    <section className="stage-bar" data-testid="stage-bar" data-stage={stage}>
      <div className="stage-bar__row">
        <h2 className="stage-bar__name">
          {index + 1}. {stageName(stage)}
        </h2>
        <Badge tone={statusTone(record.status)}>
          {text(`creatorWorkspace.stageStatus.${record.status}`)}
        </Badge>
        {duration !== null && (
          <span className="stage-bar__duration" title={times}>
            {elapsedText(duration)}
          </span>
        )}
        <span className="stage-bar__summary">{description}</span>
        {button && (
          <Button
            size="sm"
            disabled={running}
            onClick={() => runs.request({ from: stage, sendStages: true, origin: 'notice' })}
          >
            {text(button)}
          </Button>
        )}
      </div>
      {record.status === 'failed' && panelHasData(production, stage) && (
        <ErrorBox
          title={text('creatorWorkspace.stepFailed', { stage: stageName(stage) })}
          error={record.error || text('creatorWorkspace.failed.noError')}
        />
      )}
    </section>
  );
}

/** Whether the panel of a stage already shows data of an earlier run. */
function panelHasData(production: Production, stage: string): boolean {
  const present = (value: unknown) =>
    value !== null && value !== undefined && !(Array.isArray(value) && value.length === 0);
  switch (panelOf(stage)) {
    case 'research':
      return present(production.research);
    case 'script':
      return present(production.script);
    case 'review':
      return present(production.qc);
    default:
      return present(production.storyboard) || present(production.renders);
  }
}
