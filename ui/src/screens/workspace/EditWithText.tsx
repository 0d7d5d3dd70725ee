// "Edit with text" under the preview: free-text edits of the finished cut, their log for this
// run of the application, and the adjustments in force.
import { useEffect, useState } from 'react';
import { Check, TriangleAlert } from 'lucide-react';
import { create } from 'zustand';
import { editProduction, getJobResult, getLastEditResult, type Job } from '../../commands';
import { errorText, translateCoreText } from '../../errors';
import { jobMessageText, useJobsStore } from '../../stores';
import { formatTime, text } from '../../texts';
import { Badge, Button, ErrorBox, Kbd, ProgressBar } from '../../widgets';
import { useCloudMode } from '../creator/hooks';
import { useWorkspace } from './StageParts';
import { timelineOf } from './storyboardLogic';
import {
  adjustmentRows,
  editInFlight,
  followEdits,
  readEditResult,
  type EditEntry,
} from './reviewLogic';

/** The edit logs by production id, kept while the application runs. */
interface EditLogs {
  logs: Record<string, readonly EditEntry[]>;
  put: (id: string, update: (entries: readonly EditEntry[]) => readonly EditEntry[]) => void;
}

export const useEditLogs = create<EditLogs>((set) => ({
  logs: {},
  put: (id, update) => set((s) => ({ logs: { ...s.logs, [id]: update(s.logs[id] ?? []) } })),
}));

const NO_ENTRIES: readonly EditEntry[] = [];

/** Reads the result of a completed edit job, falling back to the production's last edit. */
async function loadResult(jobId: string, productionId: string) {
  const fromJob = readEditResult(await getJobResult(jobId));
  if (fromJob) return fromJob;
  return readEditResult(await getLastEditResult(productionId));
}

const STATE_TONE = { running: 'accent', fetching: 'accent', done: 'ok', failed: 'danger' } as const;

export function EditWithText() {
  const { production, running } = useWorkspace();
  const id = String(production.id);
  const { devMode } = useCloudMode();
  const entries = useEditLogs((s) => s.logs[id] ?? NO_ENTRIES);
  const put = useEditLogs((s) => s.put);
  const upsert = useJobsStore((s) => s.upsert);
  const [value, setValue] = useState('');
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);

  // Follow the jobs store: finished jobs move their entries on, completed ones fetch once.
  useEffect(() => {
    const check = (jobs: Record<string, Job>) => {
      const before = useEditLogs.getState().logs[id] ?? NO_ENTRIES;
      const { entries: next, fetch } = followEdits(before, jobs);
      if (next === before) return;
      put(id, () => next);
      for (const entry of fetch) {
        const finish = (patch: Partial<EditEntry>) =>
          put(id, (list) => list.map((e) => (e.n === entry.n ? { ...e, ...patch } : e)));
        loadResult(entry.jobId, id).then(
          (result) => finish({ state: 'done', result }),
          (err: unknown) =>
            finish({
              state: 'failed',
              error: text('creatorWorkspace.edit.resultFailed', { error: errorText(err) }),
            }),
        );
      }
    };
    check(useJobsStore.getState().jobs);
    const stopJobs = useJobsStore.subscribe((s) => check(s.jobs));
    const stopLogs = useEditLogs.subscribe(() => check(useJobsStore.getState().jobs));
    return () => {
      stopJobs();
      stopLogs();
    };
  }, [id, put]);

  const hasTimeline = timelineOf(production) !== null;
  const blocked = !hasTimeline || running;
  const canSend = !blocked && value.trim() !== '' && !editInFlight(entries) && !sending;
  const send = () => {
    if (!canSend) return;
    const instruction = value.trim();
    setSending(true);
    setSendError(null);
    editProduction(id, instruction).then(
      (job) => {
        if (!useJobsStore.getState().jobs[job.id]) upsert(job);
        setSending(false);
        setValue('');
        put(id, (list) => [
          {
            n: (list[0]?.n ?? 0) + 1,
            sentAt: new Date().toISOString(),
            instruction,
            jobId: job.id,
            state: 'running',
            result: null,
            error: null,
          },
          ...list,
        ]);
      },
      (err: unknown) => {
        setSending(false);
        setSendError(errorText(err));
      },
    );
  };
  const rows = adjustmentRows(production.overrides);

  return (
    <section className="edit-text" data-testid="edit-with-text">
      <h3>{text('creatorWorkspace.edit.title')}</h3>
      <textarea
        data-testid="edit-instruction"
        spellCheck={false}
        disabled={blocked}
        value={value}
        placeholder={text('creatorWorkspace.edit.placeholder')}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            send();
          }
        }}
      />
      <div className="edit-text__row">
        <span className="edit-text__hint">
          {!hasTimeline ? (
            text('creatorWorkspace.edit.noTimeline')
          ) : running ? (
            text('creatorWorkspace.edit.running')
          ) : (
            <>
              <Kbd>Ctrl</Kbd> + <Kbd>Enter</Kbd> {text('creatorWorkspace.edit.toSend')}
            </>
          )}
        </span>
        <Button
          size="sm"
          variant="primary"
          disabled={!canSend}
          onClick={send}
          data-testid="edit-send"
        >
          {text('creatorWorkspace.edit.send')}
        </Button>
      </div>
      {!devMode && <p className="edit-text__billed">{text('creatorWorkspace.edit.billed')}</p>}
      {sendError !== null && (
        <ErrorBox title={text('creatorWorkspace.edit.sendFailed')} error={sendError} />
      )}
      <h4>{text('creatorWorkspace.edit.log', { count: entries.length })}</h4>
      {entries.length === 0 ? (
        <p className="edit-text__empty">{text('creatorWorkspace.edit.logEmpty')}</p>
      ) : (
        <ol className="edit-log">
          {entries.map((entry) => (
            <LogEntry key={entry.n} entry={entry} />
          ))}
        </ol>
      )}
      {rows.length > 0 && (
        <>
          <h4>{text('creatorWorkspace.edit.adjustments')}</h4>
          <dl className="edit-text__adjustments" data-testid="adjustments">
            {rows.map((r) => (
              <div key={r.label}>
                <dt>{r.label}</dt>
                <dd>{r.value}</dd>
              </div>
            ))}
          </dl>
        </>
      )}
    </section>
  );
}

function LogEntry({ entry }: { entry: EditEntry }) {
  const job = useJobsStore((s) => s.jobs[entry.jobId] ?? null);
  return (
    <li className="edit-log__entry" data-testid="edit-entry" data-state={entry.state}>
      <div className="edit-log__head">
        <span>{formatTime(entry.sentAt)}</span>
        <span className="edit-log__instruction">{entry.instruction}</span>
        <Badge tone={STATE_TONE[entry.state]}>
          {text(`creatorWorkspace.edit.state.${entry.state}`)}
        </Badge>
      </div>
      {entry.state === 'running' && job && (
        <>
          {job.message && <p className="edit-log__message">{jobMessageText(job)}</p>}
          <ProgressBar value={job.status === 'queued' ? null : job.progress} />
        </>
      )}
      {entry.error && (
        <p className="edit-log__error" role="alert">
          {entry.error}
        </p>
      )}
      {entry.state === 'done' &&
        (entry.result === null ? (
          <p>{text('creatorWorkspace.edit.noResult')}</p>
        ) : entry.result.applied.length === 0 && entry.result.rejected.length === 0 ? (
          <p>{text('creatorWorkspace.edit.noChanges')}</p>
        ) : (
          <>
            {entry.result.applied.length > 0 && (
              <>
                <h5>{text('creatorWorkspace.edit.applied')}</h5>
                <ul>
                  {entry.result.applied.map((t, i) => (
                    <li key={i}>
                      <Check size={12} aria-hidden className="review-ok" /> {translateCoreText(t)}
                    </li>
                  ))}
                </ul>
              </>
            )}
            {entry.result.rejected.length > 0 && (
              <>
                <h5>{text('creatorWorkspace.edit.rejected')}</h5>
                <ul>
                  {entry.result.rejected.map((t, i) => (
                    <li key={i}>
                      <TriangleAlert size={12} aria-hidden className="review-warn" />{' '}
                      {translateCoreText(t)}
                    </li>
                  ))}
                </ul>
              </>
            )}
          </>
        ))}
    </li>
  );
}
