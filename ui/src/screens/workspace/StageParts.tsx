// What every workspace panel shares: the workspace context, the stage placeholder, the stage
// notice, the outdated note, the job strip and the preview link between panels and player.
import { createContext, useContext, useState, type ReactNode } from 'react';
import { create } from 'zustand';
import { cancelJob, isActiveJob, type Job, type Production } from '../../commands';
import { errorText } from '../../errors';
import { jobMessageText, queueWaitText, useJobsStore } from '../../stores';
import { text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  ErrorCard,
  ProgressBar,
  Spinner,
} from '../../widgets';
import { startFailureTitle, type RunRequest, type RunStarter } from './RunConfirm';
import { cleanSummary, stageSummary, type StageRecord } from './workspaceLogic';

/** What the panels read of the workspace around them. */
export interface WorkspaceValue {
  production: Production;
  stages: StageRecord[];
  running: boolean;
  setProduction: (p: Production) => void;
  runs: RunStarter;
}

export const WorkspaceContext = createContext<WorkspaceValue | null>(null);

/** The workspace a panel lives in. */
export function useWorkspace(): WorkspaceValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error('useWorkspace outside the production workspace');
  return value;
}

/** The stage's name. */
export const stageName = (stage: string) => text(`creatorWorkspace.stage.${stage}`);

function stageOf(stages: readonly StageRecord[], stage: string): StageRecord {
  return (
    stages.find((s) => s.stage === stage) ?? {
      stage,
      status: 'pending',
      summary: null,
      error: null,
      startedAt: null,
      finishedAt: null,
    }
  );
}

/** The active scene and the seek requests the player carries out (a counter per request). */
export interface PreviewLinkState {
  activeSceneId: string | null;
  seek: { t: number; n: number } | null;
  setActiveScene: (id: string | null) => void;
  requestSeek: (t: number) => void;
}

export const usePreviewLink = create<PreviewLinkState>((set) => ({
  activeSceneId: null,
  seek: null,
  setActiveScene: (activeSceneId) => set({ activeSceneId }),
  requestSeek: (t) => set((state) => ({ seek: { t, n: (state.seek?.n ?? 0) + 1 } })),
}));

/** The start failure shown where the run was asked for. */
export function StartError({ origin }: { origin: RunRequest['origin'] }) {
  const { runs } = useWorkspace();
  if (!runs.startError || runs.startError.origin !== origin) return null;
  return <ErrorBox title={startFailureTitle(origin)} error={runs.startError.error} />;
}

/** A panel whose stage has not produced its data. */
export function StagePlaceholder({
  stage,
  title,
  hint,
}: {
  stage: string;
  title: string;
  hint?: string;
}) {
  const { production, stages, running, runs } = useWorkspace();
  const record = stageOf(stages, stage);
  const name = stageName(stage);
  if (record.status === 'failed' && production.status !== 'failed') {
    return (
      <div className="stage-placeholder" data-testid="stage-placeholder" data-status="failed">
        <ErrorCard
          title={text('creatorWorkspace.stepFailed', { stage: name })}
          error={record.error}
          actions={
            <Button
              size="sm"
              disabled={running}
              onClick={() => runs.request({ from: stage, sendStages: true, origin: 'notice' })}
            >
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
        <StartError origin="notice" />
      </div>
    );
  }
  const summary = stageSummary(stage, record.summary, production);
  const body: Record<string, string> = {
    pending: hint ?? text('creatorWorkspace.placeholder.pending', { stage: name }),
    running: summary || text('creatorWorkspace.placeholder.running', { stage: name }),
    skipped: text('creatorWorkspace.placeholder.skipped'),
    stale: text('creatorWorkspace.placeholder.stale'),
    done: summary || text('creatorWorkspace.placeholder.done'),
    failed: text('creatorWorkspace.placeholder.failed'),
  };
  return (
    <div className="stage-placeholder" data-testid="stage-placeholder" data-status={record.status}>
      <EmptyState
        title={`${title} · ${name}`}
        description={
          <>
            <Badge tone={statusTone(record.status)}>
              {text(`creatorWorkspace.stageStatus.${record.status}`)}
            </Badge>{' '}
            {body[record.status] ?? body.pending}
          </>
        }
      />
    </div>
  );
}

/** The badge tone of a stage status. */
export function statusTone(status: string): 'neutral' | 'accent' | 'ok' | 'warn' | 'danger' {
  switch (status) {
    case 'done':
      return 'ok';
    case 'running':
      return 'accent';
    case 'failed':
      return 'danger';
    case 'stale':
      return 'warn';
    default:
      return 'neutral';
  }
}

/** Shown by the research and script panels instead of their content. */
export function StageNotice({ stage, skippedText }: { stage: string; skippedText?: string }) {
  const { production, stages, running, runs } = useWorkspace();
  const record = stageOf(stages, stage);
  const name = stageName(stage);
  let content: ReactNode;
  switch (record.status) {
    case 'running':
      content = (
        <p>
          <Spinner label={stageName(stage)} />{' '}
          {text('creatorWorkspace.notice.running', { stage: name })} –{' '}
          {cleanSummary(stage, record.summary) || '…'}
        </p>
      );
      break;
    case 'failed':
      content =
        production.status === 'failed' ? (
          <p>{text('creatorWorkspace.notice.failedProduction', { stage: name })}</p>
        ) : (
          <ErrorCard
            title={text('creatorWorkspace.stepFailed', { stage: name })}
            error={record.error}
            actions={
              <Button
                size="sm"
                disabled={running}
                onClick={() => runs.request({ from: stage, sendStages: true, origin: 'notice' })}
              >
                {text('creatorWorkspace.tryAgain')}
              </Button>
            }
          />
        );
      break;
    case 'skipped':
      content = <p>{skippedText ?? text('creatorWorkspace.notice.skipped', { stage: name })}</p>;
      break;
    default:
      content = (
        <div className="stage-notice__row">
          <p>
            {text(
              record.status === 'stale'
                ? 'creatorWorkspace.notice.stale'
                : 'creatorWorkspace.notice.pending',
              { stage: name },
            )}
          </p>
          <Button
            size="sm"
            disabled={running}
            onClick={() =>
              runs.request({ from: stage, until: stage, sendStages: true, origin: 'notice' })
            }
          >
            {text('creatorWorkspace.notice.runOnly')}
          </Button>
        </div>
      );
  }
  return (
    <div className="stage-notice" data-testid="stage-notice" data-status={record.status}>
      {content}
      <StartError origin="notice" />
    </div>
  );
}

/** The note at the top of a panel whose stage is outdated. */
export function OutdatedNote({ stage }: { stage: string }) {
  const { stages } = useWorkspace();
  if (stageOf(stages, stage).status !== 'stale') return null;
  return (
    <div className="outdated-note" data-testid="outdated-note">
      <Badge tone="warn">{text('creatorWorkspace.outdated.badge')}</Badge>
      <span>{text('creatorWorkspace.outdated.text', { stage: stageName(stage) })}</span>
    </div>
  );
}

/** An action that returns a job, and the job it started. */
export interface JobAction {
  /** Whether the call runs or its job is active. */
  busy: boolean;
  job: Job | null;
  callError: string | null;
  start: () => void;
  hide: () => void;
}

/** Runs `action` and follows its job in the jobs store. */
export function useJobAction(action: () => Promise<Job>): JobAction {
  const upsert = useJobsStore((s) => s.upsert);
  const [jobId, setJobId] = useState<string | null>(null);
  const [calling, setCalling] = useState(false);
  const [callError, setCallError] = useState<string | null>(null);
  const job = useJobsStore((s) => (jobId ? (s.jobs[jobId] ?? null) : null));
  const start = () => {
    setCalling(true);
    setCallError(null);
    action().then(
      (started) => {
        if (!useJobsStore.getState().jobs[started.id]) upsert(started);
        setJobId(started.id);
        setCalling(false);
      },
      (err: unknown) => {
        setCallError(errorText(err));
        setCalling(false);
      },
    );
  };
  return {
    busy: calling || (job !== null && isActiveJob(job)),
    job,
    callError,
    start,
    hide: () => {
      setJobId(null);
      setCallError(null);
    },
  };
}

/** The strip under an action that follows its job. */
export function JobStrip({ action }: { action: JobAction }) {
  const [cancelError, setCancelError] = useState<string | null>(null);
  const jobs = useJobsStore((s) => s.jobs);
  const { job, callError } = action;
  if (callError !== null)
    return (
      <div className="job-strip" data-testid="job-strip" data-state="call-failed">
        <ErrorBox
          title={startFailureTitle('strip')}
          error={callError}
          action={
            <Button size="sm" onClick={action.start}>
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
      </div>
    );
  if (!job) return null;
  const active = isActiveJob(job);
  if (job.status === 'failed')
    return (
      <div className="job-strip" data-testid="job-strip" data-state="failed">
        <ErrorBox
          title={text('creatorWorkspace.job.failedTitle', { title: job.title })}
          error={job.error || text('creatorWorkspace.job.noError')}
          action={
            <Button size="sm" onClick={action.start}>
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
      </div>
    );
  const badge =
    job.status === 'completed'
      ? 'creatorWorkspace.job.done'
      : job.status === 'cancelled'
        ? 'creatorWorkspace.job.cancelled'
        : job.status === 'paused'
          ? 'creatorWorkspace.job.paused'
          : null;
  return (
    <div className="job-strip" data-testid="job-strip" data-state={job.status}>
      <div className="job-strip__head">
        {active && <Spinner label={job.title} />}
        <span className="job-strip__title">{job.title}</span>
        {active && job.progress !== null && <span>{Math.round(job.progress * 100)} %</span>}
        {badge && <Badge tone={job.status === 'completed' ? 'ok' : 'neutral'}>{text(badge)}</Badge>}
        {active ? (
          <Button
            size="sm"
            variant="ghost"
            onClick={() =>
              cancelJob(job.id).then(
                () => setCancelError(null),
                (err: unknown) => setCancelError(errorText(err)),
              )
            }
          >
            {text('creatorWorkspace.job.cancel')}
          </Button>
        ) : (
          <Button size="sm" variant="ghost" onClick={action.hide}>
            {text('creatorWorkspace.job.hide')}
          </Button>
        )}
      </div>
      {active && (
        <>
          <ProgressBar value={job.status === 'queued' ? null : job.progress} />
          {job.status === 'queued' ? (
            <p className="job-strip__message" data-testid="job-strip-waiting">
              {text('creatorWorkspace.queued.title')} – {queueWaitText(jobs, job)}
            </p>
          ) : (
            job.message && <p className="job-strip__message">{jobMessageText(job)}</p>
          )}
        </>
      )}
      {cancelError && (
        <p className="job-strip__error" role="alert">
          {text('creatorWorkspace.cancelFailed', { error: cancelError })}
        </p>
      )}
    </div>
  );
}
