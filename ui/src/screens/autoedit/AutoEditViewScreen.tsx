import { useEffect, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import {
  ArrowLeft,
  Check,
  CircleX,
  FileWarning,
  Film,
  Loader,
  Play,
  RotateCcw,
  Scissors,
  Square,
  Upload,
} from 'lucide-react';
import {
  autoeditEstimate,
  autoeditGet,
  autoeditRun,
  autoeditUpdateOptions,
  getProduction,
  onAutoeditUpdate,
  type JsonObject,
} from '../../commands';
import { translateCoreText } from '../../errors';
import { jobMessageText, queueWaitText, useJobsStore } from '../../stores';
import { formatMoney, formatResolution, text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  Panel,
  ProgressBar,
  PropertyRow,
  Spinner,
} from '../../widgets';
import { renderRows } from '../export/exportLogic';
import { Player } from '../project/Player';
import {
  VISIBLE_STEPS,
  aspectLabel,
  chosenStyle,
  durationText,
  headerLine,
  normalizedOptions,
  planCuts,
  progressFacts,
  readRange,
  reeditStartStep,
  removedTime,
  tightenedSeconds,
  retryStage,
  stageName,
  stagePlain,
  runStatusPresentation,
  stepViews,
  transcriptWords,
  type StepView,
  type StyleEntry,
} from './autoeditLogic';
import { OptionsDialog, sourceItem, useStyles } from './SharedParts';
import { RecordLoadPage, useHeldRecord, useRecordRun } from './ListParts';
import { TranscriptView } from './TranscriptView';

/** How often a running edit is loaded again beside its update events. */
export const EDIT_RELOAD_MS = 2000;

type Edit = JsonObject;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const source = (edit: Edit): JsonObject =>
  edit.source && typeof edit.source === 'object' ? (edit.source as JsonObject) : {};

/** The length an edit covers: its range's, else its source's. */
function originalLength(edit: Edit): number | null {
  const duration = num(source(edit).duration);
  const range = readRange(edit.range, duration);
  return range ? Math.max(0, range.end - range.start) : duration;
}

/** Seconds a step took, ticking while it runs. */
function stepSeconds(step: StepView, now: number): number | null {
  const started = step.startedAt ? Date.parse(step.startedAt) : NaN;
  if (Number.isNaN(started)) return null;
  const finished = step.finishedAt ? Date.parse(step.finishedAt) : NaN;
  const end = Number.isNaN(finished) ? (step.status === 'running' ? now : NaN) : finished;
  return Number.isNaN(end) ? null : Math.max(0, (end - started) / 1000);
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

function SourcePlayer({ edit }: { edit: Edit }) {
  const s = source(edit);
  const path = str(s.path);
  if (!path) return null;
  return (
    <Player
      key={path}
      item={sourceItem(path, {
        duration: num(s.duration),
        width: num(s.width),
        height: num(s.height),
        fps: num(s.fps),
      })}
    />
  );
}

function StepMark({ step, number }: { step: StepView; number: number }) {
  if (step.status === 'done') return <Check size={14} aria-hidden />;
  if (step.status === 'running') return <Loader size={14} className="spinner" aria-hidden />;
  if (step.status === 'failed') return <CircleX size={14} aria-hidden />;
  if (step.status === 'skipped') return <span aria-hidden>–</span>;
  return <span>{number}</span>;
}

/** The progress of an edit that is not done: headline, bar, the eight steps and the source beside. */
function ProgressView({
  edit,
  jobProgress,
  jobMessage,
  waiting,
  running,
  onRun,
  startError,
}: {
  edit: Edit;
  jobProgress: number | null;
  jobMessage: string | null;
  /** What the run waits for while its job is queued; null once a worker has it. */
  waiting: string | null;
  running: boolean;
  onRun: (fromStage: string | null) => void;
  startError: string | null;
}) {
  const facts = progressFacts(edit, jobProgress);
  const steps = stepViews(edit);
  const now = useNow(running);
  const status = str(edit.status);
  const failedStage = facts.failed?.stage ?? str(edit.stage);
  let headline: string;
  let subline: string;
  if (status === 'running' && waiting !== null) {
    headline = text('creatorWorkspace.queued.title');
    subline = waiting;
  } else if (status === 'running') {
    headline = text('autoedit.view.editing');
    subline = facts.running ? stagePlain(facts.running.stage) : text('autoedit.gettingReady');
  } else if (status === 'error') {
    headline = text('autoedit.view.stoppedAt', { stage: stageName(failedStage) });
    subline = text('autoedit.view.stoppedText');
  } else {
    headline = text('autoedit.view.notStarted');
    subline = text('autoedit.view.notStartedText');
  }
  const editError = str(edit.error) || null;
  return (
    <div className="autoedit-progress">
      <div className="autoedit-progress__main">
        <Panel>
          <div className="autoedit-progress__head">
            <div>
              <h2 className="autoedit-progress__headline" data-testid="progress-headline">
                {headline}
              </h2>
              <p className="autoedit-progress__subline">{subline}</p>
            </div>
            <span className="autoedit-progress__figure" data-testid="progress-figure">
              {status === 'running' && waiting === null && facts.fraction !== null
                ? `${Math.round(facts.fraction * 100)} %`
                : text('autoedit.view.stepOf', {
                    n: facts.stepNumber,
                    total: VISIBLE_STEPS.length,
                  })}
            </span>
          </div>
          <ProgressBar
            value={facts.fraction}
            tone={status === 'error' ? 'danger' : 'accent'}
            label={headline}
          />
          {status !== 'running' && status !== 'error' && (
            <div className="autoedit-progress__start">
              <Button variant="primary" icon={Play} onClick={() => onRun(null)}>
                {text('autoedit.view.start')}
              </Button>
            </div>
          )}
          {startError && <ErrorBox title={text('autoedit.view.startFailed')} error={startError} />}
          {status === 'error' && !facts.failed && (
            <ErrorBox
              error={translateCoreText(editError ?? text('common.unknownError'))}
              action={
                <Button size="sm" icon={RotateCcw} onClick={() => onRun(retryStage(edit))}>
                  {text('autoedit.tryAgain')}
                </Button>
              }
            />
          )}
        </Panel>
        <Panel title={text('autoedit.view.steps')}>
          <ol className="step-list" data-testid="step-list">
            {steps.map((step, at) => {
              const seconds = stepSeconds(step, now);
              const detail =
                step.status === 'running'
                  ? jobMessage
                    ? translateCoreText(jobMessage)
                    : stagePlain(step.stage)
                  : step.status === 'skipped'
                    ? text('autoedit.view.skipped')
                    : step.summary
                      ? translateCoreText(step.summary)
                      : '';
              return (
                <li
                  key={step.stage}
                  className={`step step--${step.status}`}
                  data-testid="step"
                  data-stage={step.stage}
                  data-status={step.status}
                >
                  <span className="step__mark">
                    <StepMark step={step} number={at + 1} />
                  </span>
                  <div className="step__body">
                    <div className="step__line">
                      <span className="step__name">{stageName(step.stage)}</span>
                      <span className="step__time">
                        {seconds === null ? '' : durationText(seconds)}
                      </span>
                    </div>
                    {detail && <p className="step__detail">{detail}</p>}
                    {step.status === 'running' && <ProgressBar value={jobProgress} />}
                    {step.status === 'failed' && (
                      <ErrorBox
                        error={translateCoreText(
                          step.error ?? editError ?? text('common.unknownError'),
                        )}
                        action={
                          <Button
                            size="sm"
                            icon={RotateCcw}
                            disabled={running}
                            onClick={() => onRun(step.stage)}
                          >
                            {text('autoedit.view.retryStep')}
                          </Button>
                        }
                      />
                    )}
                  </div>
                </li>
              );
            })}
          </ol>
        </Panel>
      </div>
      <aside className="autoedit-progress__side">
        <Panel title={text('autoedit.view.original')}>
          <SourcePlayer edit={edit} />
          <div className="autoedit-facts">
            <PropertyRow
              label={text('autoedit.view.length')}
              value={durationText(originalLength(edit))}
            />
            <PropertyRow
              label={text('autoedit.view.resolution')}
              value={formatResolution(
                num(source(edit).width) || null,
                num(source(edit).height) || null,
              )}
            />
            <PropertyRow
              label={text('autoedit.view.format')}
              value={aspectLabel(normalizedOptions((edit.options as JsonObject) ?? {}).aspect)}
            />
            {(num(edit.costUsd) ?? 0) > 0 && (
              <PropertyRow
                label={text('autoedit.view.cost')}
                value={formatMoney(num(edit.costUsd), { precise: true })}
              />
            )}
          </div>
        </Panel>
      </aside>
    </div>
  );
}

/** A production's renders while its edit is done: loading, the answer, or none. */
function useProduction(productionId: string | null): {
  production: JsonObject | null;
  loading: boolean;
} {
  const [answer, setAnswer] = useState<{ id: string; production: JsonObject | null } | null>(null);
  useEffect(() => {
    if (!productionId) return;
    let live = true;
    getProduction(productionId).then(
      (p) => live && setAnswer({ id: productionId, production: p }),
      () => live && setAnswer({ id: productionId, production: null }),
    );
    return () => {
      live = false;
    };
  }, [productionId]);
  const current = answer && answer.id === productionId ? answer : null;
  return {
    production: current?.production ?? null,
    loading: productionId !== null && current === null,
  };
}

function ResultView({ edit, styles }: { edit: Edit; styles: readonly StyleEntry[] }) {
  const navigate = useNavigate();
  const productionId = str(edit.productionId) || null;
  const { production, loading } = useProduction(productionId);
  const rows = renderRows(production);
  // Rows are newest first: the last final render, else the last render.
  const render = rows.find((r) => r.kind === 'final') ?? rows[0] ?? null;
  const words = transcriptWords(edit);
  const cuts = planCuts(edit);
  const removed = removedTime(words, cuts);
  const original = originalLength(edit);
  const resultLength =
    render?.durationSec ??
    (removed.total > 0 && original !== null ? Math.max(0, original - removed.total) : null);
  const tightened = tightenedSeconds(original, resultLength, removed.total);
  const style = chosenStyle(edit, styles);
  const cost = num(edit.costUsd) ?? 0;
  return (
    <div className="autoedit-result">
      <div className="autoedit-result__main">
        <Panel>
          {loading ? (
            <div className="autoedit-result__wait">
              <Spinner label={text('common.loading')} />
            </div>
          ) : render ? (
            <Player
              key={render.path}
              item={sourceItem(render.path, { duration: render.durationSec })}
            />
          ) : productionId ? (
            <EmptyState
              icon={Film}
              title={text('autoedit.result.noRender')}
              description={text('autoedit.result.noRenderText')}
              action={
                <Button
                  icon={Upload}
                  onClick={() => navigate(`/export/${encodeURIComponent(productionId)}`)}
                >
                  {text('autoedit.result.export')}
                </Button>
              }
            />
          ) : (
            <EmptyState icon={FileWarning} title={text('autoedit.result.noProduction')} />
          )}
          <div className="result-figures" data-testid="result-figures">
            <PropertyRow label={text('autoedit.result.original')} value={durationText(original)} />
            <PropertyRow
              label={text('autoedit.result.result')}
              value={durationText(resultLength)}
            />
            {cuts.length > 0 && (
              <PropertyRow
                label={text('autoedit.result.cutOut')}
                value={text('autoedit.result.parts', {
                  count: cuts.length,
                  sec: Math.round(removed.total),
                })}
              />
            )}
            {tightened !== null && (
              <PropertyRow
                label={
                  <span
                    title={text('autoedit.result.tightenedHint')}
                    data-testid="result-tightened"
                  >
                    {text('autoedit.result.tightened')}
                  </span>
                }
                value={text('autoedit.result.seconds', { sec: tightened })}
              />
            )}
            {cost > 0 && (
              <PropertyRow
                label={text('autoedit.view.cost')}
                value={formatMoney(cost, { precise: true })}
              />
            )}
          </div>
        </Panel>
        <Panel
          title={text('autoedit.result.transcript')}
          actions={
            cuts.length > 0 && (
              <span className="autoedit-result__struck">{text('autoedit.result.struck')}</span>
            )
          }
        >
          {words.length > 0 ? (
            <TranscriptView words={words} cuts={cuts} />
          ) : (
            <p className="muted">{text('autoedit.result.noTranscript')}</p>
          )}
        </Panel>
      </div>
      <aside className="autoedit-result__side">
        <Panel title={text('autoedit.result.style')}>
          <p className="chosen-style" data-testid="chosen-style">
            {style.name ?? text('autoedit.result.styleNone')}
          </p>
          {style.automatic && <p className="muted">{text('autoedit.result.styleAuto')}</p>}
          {style.reasons.length > 0 && (
            <ul className="plain-list">
              {style.reasons.map((r, k) => (
                <li key={k}>{translateCoreText(r)}</li>
              ))}
            </ul>
          )}
          {style.notes.length > 0 && (
            <ul className="plain-list">
              {style.notes.map((n, k) => (
                <li key={k}>{translateCoreText(n)}</li>
              ))}
            </ul>
          )}
        </Panel>
      </aside>
    </div>
  );
}

function ReeditDialog({
  edit,
  onClose,
  onStarted,
}: {
  edit: Edit;
  onClose: () => void;
  onStarted: (edit: Edit, jobId: string) => void;
}) {
  const before = normalizedOptions((edit.options as JsonObject) ?? {});
  const range = edit.range && typeof edit.range === 'object' ? (edit.range as JsonObject) : null;
  return (
    <OptionsDialog
      title={text('autoedit.reedit.title')}
      intro={text('autoedit.reedit.text')}
      confirmLabel={text('autoedit.reedit.confirm')}
      failedTitle={text('autoedit.view.startFailed')}
      initial={before}
      // A re-edit is charged as an edit of the same recording and range with the new settings.
      estimate={(options) => autoeditEstimate(str(source(edit).path), options, range)}
      priceHint={text('autoedit.reedit.priceHint')}
      startOpen
      onClose={onClose}
      onConfirm={async (sent) => {
        const updated = await autoeditUpdateOptions(str(edit.id), sent);
        const jobId = await autoeditRun(str(edit.id), reeditStartStep(before, sent));
        onStarted({ ...(updated as JsonObject), status: 'running', error: null }, jobId);
      }}
    />
  );
}

/** /autoedit/:autoeditId: one edit's progress, or its result once done. */
export function AutoEditViewScreen() {
  const { autoeditId = '' } = useParams();
  const navigate = useNavigate();
  const styles = useStyles();
  const held = useHeldRecord(autoeditId, autoeditGet, onAutoeditUpdate, EDIT_RELOAD_MS);
  const edit = held.record;
  const setEdit = held.setRecord;
  const control = useRecordRun(held, (from) => autoeditRun(autoeditId, from));
  const [reediting, setReediting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const status = edit ? str(edit.status) : '';
  const jobId = control.jobId;
  const job = useJobsStore((s) => (jobId ? (s.jobs[jobId] ?? null) : null));
  const jobs = useJobsStore((s) => s.jobs);
  const stop = async () => {
    setStopping(true);
    await control.stop();
    setStopping(false);
  };

  if (!edit) {
    return <RecordLoadPage area="autoedit" error={held.error} onRetry={held.reload} />;
  }

  const queued = status === 'running' && job?.status === 'queued' ? job : null;
  const shown = runStatusPresentation(status, job?.status);
  const productionId = str(edit.productionId) || null;
  const title = str(edit.title) || str(source(edit).path).split(/[\\/]/).pop() || '';
  return (
    <div className="page autoedit-view" data-testid="autoedit-view" data-status={status}>
      <Link to="/autoedit" className="link back-link">
        <ArrowLeft size={14} aria-hidden /> {text('autoedit.view.back')}
      </Link>
      <header className="autoedit-view__head">
        <div className="autoedit-view__title">
          <h1>{title}</h1>
          <Badge tone={shown.tone}>{shown.label}</Badge>
          <p
            className="autoedit-view__line"
            title={str(source(edit).path)}
            data-testid="header-line"
          >
            {headerLine(edit, styles)}
          </p>
        </div>
        <div className="autoedit-view__actions">
          {status === 'running' && jobId && (
            <Button icon={Square} loading={stopping} onClick={() => void stop()}>
              {text('autoedit.view.stop')}
            </Button>
          )}
          {status === 'done' && (
            <>
              <Button icon={Scissors} onClick={() => setReediting(true)}>
                {text('autoedit.result.reedit')}
              </Button>
              <Button
                icon={Upload}
                disabled={!productionId}
                onClick={() =>
                  productionId && navigate(`/export/${encodeURIComponent(productionId)}`)
                }
              >
                {text('autoedit.result.export')}
              </Button>
              <Button
                variant="primary"
                icon={Film}
                disabled={!productionId}
                onClick={() =>
                  productionId && navigate(`/editor/${encodeURIComponent(productionId)}`)
                }
              >
                {text('autoedit.result.editor')}
              </Button>
            </>
          )}
        </div>
      </header>
      {status === 'done' ? (
        <ResultView edit={edit} styles={styles} />
      ) : (
        <ProgressView
          edit={edit}
          jobProgress={job && job.status === 'running' ? job.progress : null}
          jobMessage={job && job.status === 'running' ? jobMessageText(job) : null}
          waiting={queued ? queueWaitText(jobs, queued) : null}
          running={status === 'running'}
          onRun={(from) => void control.start(from)}
          startError={control.startError}
        />
      )}
      {reediting && (
        <ReeditDialog
          edit={edit}
          onClose={() => setReediting(false)}
          onStarted={(next, id) => {
            setEdit(() => next);
            control.setRunJobId(id);
            setReediting(false);
            held.reload();
          }}
        />
      )}
    </div>
  );
}
