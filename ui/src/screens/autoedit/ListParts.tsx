// The pieces the AI Cut and Clipper screens share around their records: the list of earlier
// records with its loading, failure and not-connected states, the delete asked in place, one
// record held against reloads and update events, and the page of a record that failed to load.
import { useEffect, useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import { ArrowLeft, FileWarning, RefreshCw, RotateCcw, Trash2 } from 'lucide-react';
import { cancelJob, subscribeWhileOpen, type JsonObject } from '../../commands';
import { errorText, isNotFound } from '../../errors';
import { text } from '../../texts';
import { Button, EmptyState, ErrorBox, IconButton, LoadingBlock, SectionHeader, Skeleton } from '../../widgets';
import { isMissingCommand, newestFirst } from './autoeditLogic';
import { NotConnected, type PolledList } from './SharedParts';

/** A delete button that asks in place with a note, and shows a failure under the row. */
export function DeleteInPlace({
  label,
  note,
  failedTitle,
  disabled,
  onDelete,
}: {
  label: string;
  note: string;
  failedTitle: string;
  disabled: boolean;
  onDelete: () => Promise<void>;
}) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await onDelete();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <>
      {asking ? (
        <span className="edit-row__confirm">
          <span className="edit-row__confirm-text">{note}</span>
          <Button size="sm" variant="danger" loading={busy} onClick={() => void remove()}>
            {text('common.delete')}
          </Button>
          <Button size="sm" onClick={() => setAsking(false)}>
            {text('common.cancel')}
          </Button>
        </span>
      ) : (
        <IconButton icon={Trash2} size="sm" label={label} disabled={disabled} onClick={() => setAsking(true)} />
      )}
      {error && <ErrorBox title={failedTitle} error={error} />}
    </>
  );
}

/** The list of earlier records, newest first, with its placeholders, empty text and failures. */
export function RecordList<T extends { id: string; createdAt: number | null }>({
  list,
  testId,
  title,
  placeholders,
  empty,
  notConnected,
  failed,
  row,
}: {
  list: PolledList<T>;
  testId: string;
  title: string;
  placeholders: number;
  empty: string;
  notConnected: string;
  failed: string;
  row: (item: T, removed: () => void) => ReactNode;
}) {
  const missing = isMissingCommand(list.error);
  const rows = list.rows ? newestFirst(list.rows) : [];
  return (
    <section className="edit-list" data-testid={testId}>
      <SectionHeader
        title={title}
        count={rows.length}
        actions={
          !missing && (
            <Button size="sm" variant="ghost" icon={RefreshCw} onClick={list.reload} loading={list.loading && list.rows !== null}>
              {text('common.refresh')}
            </Button>
          )
        }
      />
      {missing ? (
        <p className="edit-list__note">{notConnected}</p>
      ) : list.error ? (
        <ErrorBox
          title={failed}
          error={list.error}
          action={
            <Button size="sm" onClick={list.reload}>
              {text('autoedit.tryAgain')}
            </Button>
          }
        />
      ) : list.rows === null ? (
        <ul className="edit-list__rows" aria-busy>
          {Array.from({ length: placeholders }, (_, k) => (
            <li key={k} className="edit-row edit-row--placeholder">
              <Skeleton height={40} />
            </li>
          ))}
        </ul>
      ) : rows.length === 0 ? (
        <p className="edit-list__note">{empty}</p>
      ) : (
        <ul className="edit-list__rows">
          {rows.map((item) => row(item, () => list.setRows((old) => old.filter((r) => r.id !== item.id))))}
        </ul>
      )}
    </section>
  );
}

/**
 * One record held while its screen is open: loaded on opening and on `reload`, every
 * `everyMs` while it runs, and replaced by every update event with its id; whichever arrives
 * last wins.
 */
export function useHeldRecord(
  id: string,
  get: (id: string) => Promise<JsonObject>,
  onUpdate: (handler: (record: JsonObject) => void) => Promise<() => void>,
  everyMs: number,
): {
  record: JsonObject | null;
  setRecord: (f: (old: JsonObject | null) => JsonObject | null) => void;
  error: string | null;
  reload: () => void;
} {
  const [record, setRecordState] = useState<JsonObject | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const running = record?.status === 'running';

  useEffect(() => {
    let live = true;
    get(id).then(
      (answer) => {
        if (!live) return;
        setRecordState(answer);
        setError(null);
      },
      (err: unknown) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
    // The getter is the same for a screen; the id and the round ask again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, round]);

  useEffect(() => {
    if (!running) return;
    let live = true;
    const timer = setInterval(() => {
      get(id).then(
        (answer) => live && setRecordState(answer),
        () => {
          // The next reload or event brings the record.
        },
      );
    }, everyMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, running, everyMs]);

  useEffect(
    () =>
      subscribeWhileOpen(
        onUpdate((payload) => {
          if (payload && payload.id === id) setRecordState(payload);
        }),
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [id],
  );

  return { record, setRecord: setRecordState, error, reload: () => setRound((n) => n + 1) };
}

/**
 * Starting and stopping a held record's run: the record shows as running with no error at once,
 * the job the run answers is followed until the record names its own, and either way the record
 * is loaded again.
 */
export function useRecordRun(
  held: { record: JsonObject | null; setRecord: (f: (old: JsonObject | null) => JsonObject | null) => void; reload: () => void },
  run: (fromStage: string | null) => Promise<string>,
): {
  jobId: string | null;
  setRunJobId: (id: string) => void;
  startError: string | null;
  start: (fromStage: string | null) => Promise<void>;
  stop: () => Promise<void>;
} {
  const [runJobId, setRunJobId] = useState<string | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const own = held.record && typeof held.record.jobId === 'string' && held.record.jobId !== '' ? held.record.jobId : null;
  const jobId = own ?? runJobId;
  const start = async (fromStage: string | null) => {
    setStartError(null);
    held.setRecord((old) => (old ? { ...old, status: 'running', error: null } : old));
    try {
      setRunJobId(await run(fromStage));
    } catch (err) {
      setStartError(errorText(err));
    }
    held.reload();
  };
  const stop = async () => {
    if (!jobId) return;
    try {
      await cancelJob(jobId);
    } catch (err) {
      setStartError(errorText(err));
    }
    held.reload();
  };
  return { jobId, setRunJobId, startError, start, stop };
}

/** The page of a record that is loading or could not be loaded. */
export function RecordLoadPage({
  area,
  error,
  onRetry,
}: {
  area: 'autoedit' | 'clipper';
  error: string | null;
  onRetry: () => void;
}) {
  const navigate = useNavigate();
  const back = `/${area}`;
  const texts = {
    loading: text(`${area}.view.loading`),
    notFound: text(`${area}.view.notFound`),
    notFoundText: text(`${area}.view.notFoundText`),
    backLabel: text(`${area}.view.back`),
    failed: text(`${area}.view.failed`),
  };
  if (!error) return <LoadingBlock label={texts.loading} />;
  if (isNotFound(error)) {
    return (
      <div className="page page--center">
        <EmptyState
          icon={FileWarning}
          title={texts.notFound}
          description={texts.notFoundText}
          action={
            <Button variant="primary" icon={ArrowLeft} onClick={() => navigate(back)}>
              {texts.backLabel}
            </Button>
          }
        />
      </div>
    );
  }
  return (
    <div className="page">
      <Link to={back} className="link back-link">
        <ArrowLeft size={14} aria-hidden /> {texts.backLabel}
      </Link>
      {isMissingCommand(error) ? (
        <NotConnected area={area} />
      ) : (
        <ErrorBox
          title={texts.failed}
          error={error}
          action={
            <Button size="sm" icon={RotateCcw} onClick={onRetry}>
              {text('autoedit.tryAgain')}
            </Button>
          }
        />
      )}
    </div>
  );
}
