// The production card grid of My videos and of Home's recent videos, with the list that feeds
// it: loaded once, kept current by "production://update", and edited in place on delete.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Clapperboard, LoaderCircle, Plus, RotateCcw, Trash2 } from 'lucide-react';
import {
  deleteProduction,
  fileSrc,
  listProductionRenderUsers,
  listProductions,
  onProductionUpdate,
  subscribeWhileOpen,
  type ProductionSummary,
  type RenderUser,
} from '../../commands';
import { classifyError, errorText } from '../../errors';
import { costText, type ProductionCost } from '../../stores';
import { formatDateTime, formatDuration, formatRelative, text } from '../../texts';
import {
  Button,
  EmptyState,
  ErrorBox,
  IconButton,
  Skeleton,
  StatusDot,
  type Tone,
} from '../../widgets';
import { useJobsStore } from '../../stores';
import {
  activeJobsKey,
  activityOf,
  applyUpdate,
  hasUnreviewedFinal,
  sortByUpdated,
  titleWords,
} from './myVideosLogic';

/** The production list of a screen. */
export interface ProductionList {
  list: ProductionSummary[] | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
  remove: (id: string) => void;
}

/** Loads the productions and follows their updates while the screen is open. */
export function useProductionList(): ProductionList {
  const [list, setList] = useState<ProductionSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const live = useRef(true);
  const round = useRef(0);
  const listRef = useRef<ProductionSummary[] | null>(null);
  const reloading = useRef(false);

  const fetchList = useCallback(() => {
    const mine = ++round.current;
    reloading.current = true;
    listProductions().then(
      (rows) => {
        if (!live.current || mine !== round.current) return;
        const sorted = sortByUpdated(Array.isArray(rows) ? rows : []);
        listRef.current = sorted;
        setList(sorted);
        setError(null);
        setLoading(false);
        reloading.current = false;
      },
      (err: unknown) => {
        if (!live.current || mine !== round.current) return;
        setError(errorText(err));
        setLoading(false);
        reloading.current = false;
      },
    );
  }, []);

  const reload = useCallback(() => {
    setLoading(true);
    fetchList();
  }, [fetchList]);

  useEffect(() => {
    live.current = true;
    fetchList();
    const stop = subscribeWhileOpen(
      onProductionUpdate((payload) => {
        const current = listRef.current;
        if (!current) return;
        const next = applyUpdate(current, payload);
        if (next.reload) {
          // One reload covers every unknown production that arrives while it runs.
          if (!reloading.current) fetchList();
          return;
        }
        listRef.current = next.list;
        setList(next.list);
      }),
    );
    return () => {
      live.current = false;
      stop();
    };
  }, [fetchList]);

  // A run that is queued, taken by a worker or ended changes the rows' job state, which only a
  // new read of the list brings.
  const jobsKey = useJobsStore((s) => activeJobsKey(s.jobs));
  const seenJobsKey = useRef(jobsKey);
  useEffect(() => {
    if (seenJobsKey.current === jobsKey) return;
    seenJobsKey.current = jobsKey;
    if (listRef.current) fetchList();
  }, [jobsKey, fetchList]);

  const remove = useCallback((id: string) => {
    const next = (listRef.current ?? []).filter((p) => p.id !== id);
    listRef.current = next;
    setList(next);
  }, []);

  return { list, error, loading, reload, remove };
}

const STATUS_TONE: Record<string, Tone> = {
  ready: 'ok',
  running: 'info',
  needs_attention: 'warn',
  failed: 'danger',
  cancelled: 'neutral',
  draft: 'neutral',
};

/** The status name of a production. */
export function statusName(status: unknown): string {
  const key = `creatorWorkspace.productionStatus.${String(status)}`;
  const label = text(key);
  return label === key ? String(status ?? '') : label;
}

function titleOf(p: ProductionSummary): string {
  return typeof p.title === 'string' && p.title.trim() !== ''
    ? p.title
    : text('creatorStart.untitled');
}

function Thumb({ production }: { production: ProductionSummary }) {
  const [failed, setFailed] = useState(false);
  const path =
    typeof production.thumbnailPath === 'string' && production.thumbnailPath !== ''
      ? production.thumbnailPath
      : null;
  if (path && !failed) {
    return (
      <img className="pcard__img" src={fileSrc(path)} alt="" onError={() => setFailed(true)} />
    );
  }
  const title = typeof production.title === 'string' ? titleWords(production.title) : '';
  return (
    <span className="pcard__tile">
      <Clapperboard size={18} aria-hidden className="pcard__tile-icon" />
      <span className="pcard__tile-text">{title || text('creatorStart.untitled')}</span>
    </span>
  );
}

/** The delete question, with the records whose renders stay named when there are any. */
export function deleteQuestion(users: RenderUser[]): string {
  const question = text('creatorStart.deleteConfirm');
  if (users.length === 0) return question;
  const names = users.map((u) => text(`creatorStart.deleteUser.${u.kind}`, { name: u.name }));
  const joined =
    names.length === 1
      ? names[0]!
      : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]!}`;
  return `${question} ${text('creatorStart.deleteKeeps', { names: joined })}`;
}

function ProductionCard({
  production,
  cost,
  onDeleted,
}: {
  production: ProductionSummary;
  cost: ProductionCost | undefined;
  onDeleted: (id: string) => void;
}) {
  const navigate = useNavigate();
  const id = String(production.id);
  const [confirming, setConfirming] = useState(false);
  const [users, setUsers] = useState<RenderUser[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const activity = activityOf(production);
  const running = activity !== null;
  const duration =
    typeof production.durationSec === 'number' && production.durationSec > 0
      ? production.durationSec
      : null;
  const lastError = typeof production.lastError === 'string' ? production.lastError : null;

  const open = () => {
    if (!confirming) navigate(`/creator/${id}`);
  };

  // The question waits for the records that use the renders, so that it names them before the
  // user answers; a failed look-up shows the plain question.
  const ask = () => {
    setConfirming(true);
    setUsers(null);
    listProductionRenderUsers(id).then(
      (found) => setUsers(found),
      () => setUsers([]),
    );
  };

  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteProduction(id);
      onDeleted(id);
    } catch (err) {
      setError(text('creatorStart.deleteFailed', { error: errorText(err) }));
      setBusy(false);
      setConfirming(false);
    }
  };

  return (
    <li className="pcard" data-production-id={id} data-status={String(production.status ?? '')}>
      <div
        className="pcard__frame"
        role="link"
        tabIndex={0}
        aria-label={titleOf(production)}
        onClick={open}
        onKeyDown={(e) => {
          if (e.key === 'Enter') open();
        }}
      >
        <Thumb production={production} />
        <span className="pcard__length">{duration === null ? '–' : formatDuration(duration)}</span>
        <span
          className="pcard__cost"
          data-testid="card-cost"
          title={
            cost
              ? text('creatorStart.cost.tooltip', {
                  source: text(`creatorStart.cost.${cost.source}`),
                })
              : undefined
          }
        >
          {costText(cost)}
        </span>
        {running && (
          <span className="pcard__running">
            <LoaderCircle size={12} className="spinner" aria-hidden />
            {activity === 'queued' ? text('creatorStart.queued') : text('creatorStart.running')}
          </span>
        )}
        {confirming && (
          <div className="pcard__confirm" onClick={(e) => e.stopPropagation()} role="group">
            <p data-testid="delete-question">{deleteQuestion(users ?? [])}</p>
            <div className="pcard__confirm-actions">
              <Button
                size="sm"
                variant="danger"
                loading={busy}
                disabled={users === null}
                onClick={() => void remove()}
              >
                {text('creatorStart.deleteYes')}
              </Button>
              <Button size="sm" onClick={() => setConfirming(false)} disabled={busy}>
                {text('creatorStart.deleteNo')}
              </Button>
            </div>
          </div>
        )}
      </div>
      <div className="pcard__body">
        <div className="pcard__title-row">
          <button type="button" className="pcard__title" onClick={open}>
            {titleOf(production)}
          </button>
          {!running && !confirming && (
            <IconButton
              icon={Trash2}
              size="sm"
              label={text('creatorStart.delete')}
              onClick={ask}
              className="pcard__delete"
            />
          )}
        </div>
        <p className="pcard__meta">
          <StatusDot
            tone={running ? 'info' : (STATUS_TONE[String(production.status)] ?? 'neutral')}
            pulse={activity === 'working'}
          />
          <span data-testid="card-status">
            {activity === 'queued'
              ? text('creatorStart.queued')
              : activity === 'working'
                ? text('creatorStart.running')
                : statusName(production.status)}
          </span>
          <span aria-hidden> · </span>
          <span title={formatDateTime(production.updatedAt as string)}>
            {formatRelative(production.updatedAt as string)}
          </span>
        </p>
        {!running && hasUnreviewedFinal(production) && (
          <p className="pcard__note" data-testid="card-note">
            {text('creatorStart.newFinal')}
          </p>
        )}
        {production.status === 'failed' && lastError && (
          <p className="pcard__error" title={lastError}>
            {classifyError(lastError).title}
          </p>
        )}
        {error && (
          <p className="pcard__error" role="alert">
            {error}
          </p>
        )}
      </div>
    </li>
  );
}

/** The cards of a list (at most `limit`), with its loading, failure and empty states. */
export function ProductionGrid({
  source,
  shown,
  costs,
  limit,
}: {
  source: ProductionList;
  /** The productions to show (the filtered list); the whole list when absent. */
  shown?: ProductionSummary[];
  costs: Record<string, ProductionCost>;
  limit?: number;
}) {
  const navigate = useNavigate();
  if (source.error && !source.list) {
    return (
      <ErrorBox
        title={text('creatorStart.failed')}
        error={source.error}
        action={
          <Button size="sm" icon={RotateCcw} onClick={source.reload}>
            {text('creatorStart.tryAgain')}
          </Button>
        }
      />
    );
  }
  if (!source.list) {
    return (
      <ul className="pcard-grid" aria-busy>
        {Array.from({ length: limit ?? 6 }, (_, i) => (
          <li key={i} className="pcard pcard--placeholder">
            <Skeleton height="100%" />
          </li>
        ))}
      </ul>
    );
  }
  if (source.list.length === 0) {
    return (
      <EmptyState
        icon={Clapperboard}
        title={text('creatorStart.empty.title')}
        description={text('creatorStart.empty.text')}
        action={
          <Button variant="primary" icon={Plus} onClick={() => navigate('/creator/new')}>
            {text('creatorStart.empty.action')}
          </Button>
        }
      />
    );
  }
  const cards = (shown ?? source.list).slice(0, limit ?? Infinity);
  return (
    <ul className="pcard-grid" data-testid="production-grid">
      {cards.map((p) => (
        <ProductionCard
          key={String(p.id)}
          production={p}
          cost={costs[String(p.id)]}
          onDeleted={source.remove}
        />
      ))}
    </ul>
  );
}
