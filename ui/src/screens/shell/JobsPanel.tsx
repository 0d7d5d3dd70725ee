import { useEffect, useState } from 'react';
import { ListChecks, RefreshCw, RotateCcw, ScrollText, Square, Trash, X } from 'lucide-react';
import {
  cancelJob,
  clearFinishedJobs,
  getJobLogs,
  isActiveJob,
  listProductionCosts,
  retryJob,
  type Job,
  type JobLog,
  type JobStatus,
} from '../../commands';
import { classifyError, errorText, translateCoreText } from '../../errors';
import { jobMessageText, sortedJobs, useJobsStore, useNavigationStore } from '../../stores';
import { formatTime, text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  IconButton,
  LoadingBlock,
  ProgressBar,
  RetryBox,
  type Tone,
} from '../../widgets';

const STATUS_TONES: Record<JobStatus, Tone> = {
  queued: 'neutral',
  preparing: 'info',
  running: 'accent',
  paused: 'warn',
  completed: 'ok',
  failed: 'danger',
  cancelled: 'neutral',
};

/** The badge text of a status. */
export function statusLabel(status: JobStatus): string {
  return text(`app.jobStatus.${status}`);
}

/** The line under a job's title: the failure's kind and text, or the message when it adds something. */
export function jobDetailLine(job: Job): string | null {
  if (job.error) return `${classifyError(job.error).title} – ${translateCoreText(errorText(job.error))}`;
  const message = jobMessageText(job);
  if (message && message !== statusLabel(job.status)) return message;
  return null;
}

/** The log lines of one job, loaded when opened, with a refresh button. */
function JobLogViewer({ jobId }: { jobId: string }) {
  const [lines, setLines] = useState<JobLog[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    getJobLogs(jobId).then(
      (answer) => {
        if (!live) return;
        setLines(answer ?? []);
        setError(null);
      },
      (err: unknown) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [jobId, round]);
  return (
    <div className="job-log" data-testid="job-log">
      <div className="job-log__bar">
        <span>{text('app.jobs.log')}</span>
        <Button size="sm" variant="ghost" icon={RefreshCw} onClick={() => setRound((n) => n + 1)}>
          {text('common.refresh')}
        </Button>
      </div>
      {error && <ErrorBox title={text('app.jobs.logFailed')} error={error} />}
      {!error && lines === null && <LoadingBlock />}
      {lines !== null && lines.length === 0 && <p className="job-log__empty">{text('app.jobs.logEmpty')}</p>}
      {lines !== null && lines.length > 0 && (
        <ol className="job-log__lines selectable">
          {lines.map((line, i) => (
            <li key={i} className={`job-log__line job-log__line--${line.level === 'error' ? 'error' : line.level === 'warn' ? 'warn' : 'info'}`}>
              <time className="job-log__time">{formatTime(line.at)}</time>
              <span>{translateCoreText(line.text)}</span>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** One job: title, status, progress, the action that fits it, and its log. */
export function JobRow({ job, compact = false }: { job: Job; compact?: boolean }) {
  const upsert = useJobsStore((s) => s.upsert);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [logOpen, setLogOpen] = useState(false);
  const active = isActiveJob(job);
  const detail = jobDetailLine(job);
  const progress = job.status === 'queued' || job.status === 'paused' ? 0 : (job.progress ?? 0);

  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await action();
      if (answer && typeof answer === 'object' && typeof (answer as Job).id === 'string') upsert(answer as Job);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <li className={`job-row${compact ? ' job-row--compact' : ''}`} data-job-id={job.id} data-status={job.status}>
      <div className="job-row__main">
        <div className="job-row__text">
          <div className="job-row__title-line">
            <span className="job-row__title">{translateCoreText(job.title) || text('app.jobs.untitled')}</span>
            <Badge tone={STATUS_TONES[job.status] ?? 'neutral'}>{statusLabel(job.status)}</Badge>
          </div>
          {detail && <p className={`job-row__detail${job.error ? ' danger' : ''}`}>{detail}</p>}
        </div>
        <div className="job-row__side">
          {active && <span className="job-row__pct">{Math.round(progress * 100)}%</span>}
          {active && (
            <Button size="sm" variant="ghost" icon={Square} loading={busy} onClick={() => void act(() => cancelJob(job.id))}>
              {text('app.jobs.cancel')}
            </Button>
          )}
          {(job.status === 'failed' || job.status === 'cancelled') && (
            <Button size="sm" variant="ghost" icon={RotateCcw} loading={busy} onClick={() => void act(() => retryJob(job.id))}>
              {text('app.jobs.retry')}
            </Button>
          )}
          {compact ? (
            <IconButton
              icon={ScrollText}
              size="sm"
              label={logOpen ? text('app.jobs.hideLog') : text('app.jobs.showLog')}
              pressed={logOpen}
              onClick={() => setLogOpen(!logOpen)}
            />
          ) : (
            <Button size="sm" variant="ghost" icon={ScrollText} aria-expanded={logOpen} onClick={() => setLogOpen(!logOpen)}>
              {logOpen ? text('app.jobs.hideLog') : text('app.jobs.showLog')}
            </Button>
          )}
        </div>
      </div>
      {active && <ProgressBar value={progress} label={statusLabel(job.status)} />}
      {error && <ErrorBox title={text('app.jobs.actionFailed')} error={error} />}
      {logOpen && <JobLogViewer jobId={job.id} />}
    </li>
  );
}

/** The 256-pixel panel at the bottom with every job. */
export function JobsPanel() {
  const { jobs, loaded, error, refresh, remove } = useJobsStore();
  const { setJobsOpen, markJobsSeen } = useNavigationStore();
  const [clearing, setClearing] = useState(false);
  const [clearError, setClearError] = useState<string | null>(null);
  const list = sortedJobs(jobs);
  const allActive = list.every(isActiveJob);

  // The panel counts as seen while it is open, also when the jobs change under it.
  useEffect(() => {
    markJobsSeen();
  }, [jobs, markJobsSeen]);

  const clearFinished = async () => {
    setClearing(true);
    setClearError(null);
    try {
      // Measured costs are kept before the job logs they are read from go away.
      await listProductionCosts().catch(() => null);
      await clearFinishedJobs();
      remove(list.filter((job) => !isActiveJob(job)).map((job) => job.id));
    } catch (err) {
      setClearError(errorText(err));
    } finally {
      setClearing(false);
    }
  };

  return (
    <section className="jobs-panel" aria-label={text('app.jobs.title')} data-testid="jobs-panel">
      <header className="jobs-panel__head">
        <h2 className="jobs-panel__title">
          {text('app.jobs.title')}
          <span className="jobs-panel__count">{list.length}</span>
        </h2>
        <div className="jobs-panel__actions">
          <Button size="sm" variant="ghost" icon={Trash} disabled={allActive} loading={clearing} onClick={() => void clearFinished()}>
            {text('app.jobs.clearFinished')}
          </Button>
          <IconButton icon={X} size="sm" label={text('app.jobs.close')} onClick={() => setJobsOpen(false)} />
        </div>
      </header>
      <div className="jobs-panel__body">
        {clearError && <ErrorBox title={text('app.jobs.clearFailed')} error={clearError} />}
        {error && <RetryBox title={text('app.jobs.loadFailed')} error={error} onRetry={() => void refresh()} />}
        {!loaded && !error && <LoadingBlock />}
        {loaded && !error && list.length === 0 && (
          <EmptyState icon={ListChecks} title={text('app.jobs.emptyTitle')} description={text('app.jobs.emptyText')} />
        )}
        {list.length > 0 && (
          <ul className="jobs-panel__list">
            {list.map((job) => (
              <JobRow key={job.id} job={job} />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
