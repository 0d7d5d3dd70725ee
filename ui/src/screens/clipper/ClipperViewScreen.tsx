import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import { ArrowLeft, Pause, Play, RotateCcw, Scissors, SearchX, Square } from 'lucide-react';
import {
  autoeditEstimate,
  autoeditList,
  clipperGet,
  clipperMake,
  clipperRun,
  mediaSrc,
  onClipperUpdate,
  type JsonObject,
} from '../../commands';
import { translateCoreText } from '../../errors';
import { queueWaitText, useJobsStore } from '../../stores';
import { formatMoney, text } from '../../texts';
import { Badge, Button, EmptyState, ErrorBox, Panel, ProgressBar, StatusDot } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';
import {
  DEFAULT_OPTIONS,
  aspectLabel,
  clockTenths,
  durationText,
  stagePlain,
  runStatusPresentation,
  statusPresentation,
  type EditOptions,
} from '../autoedit/autoeditLogic';
import {
  LIST_RELOAD_MS,
  OptionsDialog,
  addPrices,
  sourceItem,
  usePolledList,
} from '../autoedit/SharedParts';
import { RecordLoadPage, useHeldRecord, useRecordRun } from '../autoedit/ListParts';
import { Player } from '../project/Player';
import {
  allSelected,
  clipEditRange,
  clipEditState,
  clipReasons,
  clipsByScore,
  keptSelection,
  playFrom,
  searchStageName,
  playedFraction,
  scoreTone,
  searchOptionsOf,
  toggleAll,
  type Clip,
} from './clipperLogic';
import './clipper.css';

/** How often a running search is loaded again beside its update events. */
export const SEARCH_RELOAD_MS = 2000;

type Search = JsonObject;
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const sourceOf = (s: Search): JsonObject =>
  s.source && typeof s.source === 'object' ? (s.source as JsonObject) : {};

/** The clip player that plays now; starting another pauses it. */
let playingNow: HTMLVideoElement | null = null;

/** A player of the source limited to one clip's range. */
function ClipPlayer({ path, clip }: { path: string; clip: Clip }) {
  const video = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [fraction, setFraction] = useState(0);
  useEffect(() => {
    const v = video.current;
    return () => {
      if (playingNow === v) playingNow = null;
    };
  }, []);
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (!v.paused) {
      v.pause();
      return;
    }
    v.currentTime = playFrom(v.currentTime, clip);
    void v.play().catch(() => {
      // A refused start leaves the player paused.
    });
  };
  return (
    <div
      className="clip-player"
      data-testid="clip-player"
      data-playing={playing ? 'true' : 'false'}
    >
      <video
        ref={video}
        src={`${mediaSrc(path)}#t=${clip.start}`}
        preload="metadata"
        playsInline
        onClick={toggle}
        onPlay={(e) => {
          const v = e.currentTarget;
          if (playingNow && playingNow !== v) playingNow.pause();
          playingNow = v;
          setPlaying(true);
        }}
        onPause={(e) => {
          if (playingNow === e.currentTarget) playingNow = null;
          setPlaying(false);
        }}
        onTimeUpdate={(e) => {
          const v = e.currentTarget;
          if (v.currentTime >= clip.end) {
            v.pause();
            v.currentTime = clip.start;
          }
          setFraction(playedFraction(v.currentTime, clip));
        }}
      />
      <button
        type="button"
        className="clip-player__button"
        aria-label={playing ? text('clipper.clip.pause') : text('clipper.clip.play')}
        onClick={toggle}
      >
        {playing ? <Pause size={18} aria-hidden /> : <Play size={18} aria-hidden />}
      </button>
      <span className="clip-player__bar" aria-hidden>
        <span className="clip-player__fill" style={{ width: `${fraction * 100}%` }} />
      </span>
    </div>
  );
}

function ClipCard({
  clip,
  reason,
  path,
  edit,
  selected,
  onToggle,
}: {
  clip: Clip;
  /** The clip's own reasons, without those every clip of the search has. */
  reason: string;
  path: string;
  edit: JsonObject | undefined;
  selected: boolean;
  onToggle: () => void;
}) {
  const navigate = useNavigate();
  const tone = scoreTone(clip.score);
  return (
    <li
      className={`clip-card${selected ? ' is-selected' : ''}`}
      data-testid="clip-card"
      data-clip-id={clip.id}
    >
      <ClipPlayer path={path} clip={clip} />
      <div className="clip-card__body">
        <div className="clip-card__top">
          <span className="clip-card__time">
            {clockTenths(clip.start)}–{clockTenths(clip.end)} ·{' '}
            {durationText(clip.end - clip.start)}
          </span>
          <span
            className={`clip-score clip-score--${tone}`}
            title={text('clipper.clip.scoreHint')}
            data-testid="clip-score"
          >
            {text('clipper.clip.score', { score: Math.round(clip.score) })}
          </span>
        </div>
        <p className="clip-card__title">{clip.title}</p>
        {clip.hook && (
          <p className="clip-card__hook">{text('common.quoted', { text: clip.hook })}</p>
        )}
        {reason && <p className="clip-card__reason">{translateCoreText(reason)}</p>}
        <div className="clip-card__foot">
          {clip.autoeditId ? (
            <>
              <span className="clip-card__edit" data-testid="clip-edit-state">
                <StatusDot {...statusDot(edit)} />
                {clipEditState(edit)}
              </span>
              <Button
                size="sm"
                onClick={() => navigate(`/autoedit/${encodeURIComponent(clip.autoeditId!)}`)}
              >
                {text('clipper.clip.open')}
              </Button>
            </>
          ) : (
            <label className="clip-card__select">
              <input type="checkbox" checked={selected} onChange={onToggle} />
              {selected ? text('clipper.clip.selected') : text('clipper.clip.select')}
            </label>
          )}
        </div>
      </div>
    </li>
  );
}

function statusDot(edit: JsonObject | undefined) {
  const shown = statusPresentation(edit?.status ?? 'idle');
  return { tone: shown.tone, pulse: shown.pulse };
}

function MakeDialog({
  search,
  count,
  onClose,
  onMade,
  clipIds,
}: {
  search: Search;
  count: number;
  clipIds: string[];
  onClose: () => void;
  onMade: () => void;
}) {
  const held = searchOptionsOf(search);
  const source = sourceOf(search);
  const byId = new Map(clipsByScore(search).map((clip) => [clip.id, clip]));
  // Each clip becomes an edit of its own range, so the price is the sum of their estimates.
  const estimate = async (options: EditOptions) => {
    const ranges = clipIds.flatMap((id) => {
      const clip = byId.get(id);
      return clip ? [clipEditRange(clip, num(source.duration))] : [];
    });
    const prices = await Promise.all(
      ranges.map((range) => autoeditEstimate(str(source.path), options, range)),
    );
    return addPrices(prices);
  };
  return (
    <OptionsDialog
      title={text('clipper.view.editCount', { count })}
      intro={text('clipper.make.text')}
      confirmLabel={text('clipper.make.confirm')}
      failedTitle={text('clipper.make.failed')}
      estimate={estimate}
      priceHint={text('clipper.make.priceHint')}
      initial={{ ...DEFAULT_OPTIONS, aspect: held.aspect, language: held.language }}
      onClose={onClose}
      onConfirm={async (options) => {
        await clipperMake(str(search.id), clipIds, options);
        onMade();
      }}
    />
  );
}

/** The search before it is done: headline, progress, the stages and the source beside. */
function SearchProgress({
  search,
  job,
  waiting,
  onStart,
  startError,
}: {
  search: Search;
  job: { progress: number | null; message: string | null } | null;
  /** What the search waits for while its job is queued; null once a worker has it. */
  waiting: string | null;
  onStart: () => void;
  startError: string | null;
}) {
  const status = str(search.status);
  const stages = Array.isArray(search.stages) ? (search.stages as JsonObject[]) : [];
  const running = status === 'running';
  const headline = running
    ? waiting !== null
      ? text('creatorWorkspace.queued.title')
      : text('clipper.view.running')
    : status === 'error'
      ? text('clipper.view.stopped')
      : text('clipper.view.notStarted');
  const sub = running
    ? waiting !== null
      ? waiting
      : job?.message
        ? translateCoreText(job.message)
        : search.stage
          ? stagePlain(search.stage)
          : text('autoedit.gettingReady')
    : status === 'error'
      ? text('clipper.view.stoppedText')
      : text('clipper.view.notStartedText');
  const path = str(sourceOf(search).path);
  return (
    <div className="autoedit-progress">
      <div className="autoedit-progress__main">
        <Panel>
          <div className="autoedit-progress__head">
            <div>
              <h2 className="autoedit-progress__headline" data-testid="search-headline">
                {headline}
              </h2>
              <p className="autoedit-progress__subline">{sub}</p>
            </div>
            {running && waiting === null && typeof job?.progress === 'number' && (
              <span className="autoedit-progress__figure">{Math.round(job.progress * 100)} %</span>
            )}
            {!running && (
              <Button
                variant="primary"
                icon={status === 'error' ? RotateCcw : Play}
                onClick={onStart}
              >
                {status === 'error' ? text('autoedit.tryAgain') : text('clipper.view.start')}
              </Button>
            )}
          </div>
          {running && <ProgressBar value={job?.progress} />}
          {str(search.error) && <ErrorBox error={translateCoreText(str(search.error))} />}
          {startError && <ErrorBox title={text('clipper.view.startFailed')} error={startError} />}
          {stages.length > 0 && (
            <ul className="search-stages" data-testid="search-stages">
              {stages.map((s, k) => {
                const shown = stageDot(str(s.status));
                return (
                  <li key={k} className="search-stage" data-status={str(s.status)}>
                    <StatusDot tone={shown.tone} pulse={shown.pulse} />
                    <span className="search-stage__name">{searchStageName(s.stage)}</span>
                    <span className="search-stage__summary">
                      {s.summary ? translateCoreText(str(s.summary)) : ''}
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
          <p className="muted">{text('clipper.view.note')}</p>
        </Panel>
      </div>
      <aside className="autoedit-progress__side">
        <Panel title={text('autoedit.view.original')}>
          {path && (
            <Player
              key={path}
              item={sourceItem(path, {
                duration: num(sourceOf(search).duration),
                width: num(sourceOf(search).width),
                height: num(sourceOf(search).height),
              })}
            />
          )}
        </Panel>
      </aside>
    </div>
  );
}

function stageDot(status: string) {
  if (status === 'done') return { tone: 'ok' as const, pulse: false };
  if (status === 'running') return { tone: 'accent' as const, pulse: true };
  if (status === 'failed') return { tone: 'danger' as const, pulse: false };
  return { tone: 'neutral' as const, pulse: false };
}

/** /clipper/:clipperId: a search's progress, or its clips best first. */
export function ClipperViewScreen() {
  const { clipperId = '' } = useParams();
  const record = useHeldRecord(clipperId, clipperGet, onClipperUpdate, SEARCH_RELOAD_MS);
  const search = record.record;
  const control = useRecordRun(record, () => clipperRun(clipperId));
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [making, setMaking] = useState(false);
  const status = search ? str(search.status) : '';
  const jobId = control.jobId;
  const job = useJobsStore((s) => (jobId ? (s.jobs[jobId] ?? null) : null));
  const jobs = useJobsStore((s) => s.jobs);
  const edits = usePolledList(
    async () => ((await autoeditList()) ?? []) as JsonObject[],
    (rows) => rows.some((r) => r.status === 'running'),
    LIST_RELOAD_MS,
  );

  if (!search) {
    return <RecordLoadPage area="clipper" error={record.error} onRetry={record.reload} />;
  }

  const queued = status === 'running' && job?.status === 'queued' ? job : null;
  const shown = runStatusPresentation(status, job?.status, 'clipper');
  const path = str(sourceOf(search).path);
  const held = searchOptionsOf(search);
  const clips = clipsByScore(search);
  const reasons = clipReasons(clips);
  const chosen = keptSelection(clips, selected);
  const editsById = new Map((edits.rows ?? []).map((e) => [str(e.id), e]));
  // What the finished search recorded as its cost: the transcription and the AI's picks.
  const cost = num(search.costUsd);
  const line = [
    fileNameOf(path),
    durationText(num(sourceOf(search).duration)),
    text('clipper.view.options', { count: held.count, min: held.minSec, max: held.maxSec }),
    aspectLabel(held.aspect),
    ...(status === 'done' && cost !== null
      ? [text('clipper.view.cost', { cost: formatMoney(cost, { precise: true }) })]
      : []),
  ].join(' · ');

  return (
    <div className="page clipper-view" data-testid="clipper-view" data-status={status}>
      <Link to="/clipper" className="link back-link">
        <ArrowLeft size={14} aria-hidden /> {text('clipper.view.back')}
      </Link>
      <header className="autoedit-view__head">
        <div className="autoedit-view__title">
          <h1>{str(search.title) || fileNameOf(path)}</h1>
          <Badge tone={shown.tone}>{shown.label}</Badge>
          <p className="autoedit-view__line" title={path}>
            {line}
          </p>
        </div>
        <div className="autoedit-view__actions">
          {status === 'running' && jobId && (
            <Button icon={Square} onClick={() => void control.stop()}>
              {text('clipper.view.stop')}
            </Button>
          )}
        </div>
      </header>
      {status !== 'done' ? (
        <SearchProgress
          search={search}
          job={job}
          waiting={queued ? queueWaitText(jobs, queued) : null}
          onStart={() => void control.start(null)}
          startError={control.startError}
        />
      ) : clips.length === 0 ? (
        <EmptyState
          icon={SearchX}
          title={text('clipper.view.none')}
          description={text('clipper.view.noneText')}
        />
      ) : (
        <>
          <div className="clip-bar" data-testid="clip-bar">
            <span>
              <strong>{text('clipper.view.found', { count: clips.length })}</strong> ·{' '}
              {text('clipper.view.bestFirst')}
            </span>
            <span className="clip-bar__actions">
              <Button
                size="sm"
                variant="ghost"
                onClick={() => setSelected(toggleAll(clips, chosen))}
              >
                {allSelected(clips, chosen)
                  ? text('clipper.view.clearSelection')
                  : text('clipper.view.selectAll')}
              </Button>
              <Button
                variant="primary"
                icon={Scissors}
                disabled={chosen.size === 0}
                onClick={() => setMaking(true)}
              >
                {chosen.size === 0
                  ? text('clipper.view.editSelected')
                  : text('clipper.view.editCount', { count: chosen.size })}
              </Button>
            </span>
          </div>
          {reasons.shared.length > 0 && (
            <p className="clip-list__shared" data-testid="clip-shared-reason">
              {text('clipper.view.sharedReason', {
                reasons: reasons.shared.map((r) => translateCoreText(r)).join(' · '),
              })}
            </p>
          )}
          <ul className="clip-list" data-testid="clip-list">
            {clips.map((clip) => (
              <ClipCard
                key={clip.id}
                clip={clip}
                reason={reasons.own[clip.id] ?? ''}
                path={path}
                edit={clip.autoeditId ? editsById.get(clip.autoeditId) : undefined}
                selected={chosen.has(clip.id)}
                onToggle={() =>
                  setSelected((old) => {
                    const next = new Set(keptSelection(clips, old));
                    if (next.has(clip.id)) next.delete(clip.id);
                    else next.add(clip.id);
                    return next;
                  })
                }
              />
            ))}
          </ul>
        </>
      )}
      {making && (
        <MakeDialog
          search={search}
          count={chosen.size}
          clipIds={[...chosen]}
          onClose={() => setMaking(false)}
          onMade={() => {
            setSelected(new Set());
            setMaking(false);
            record.reload();
            edits.reload();
          }}
        />
      )}
    </div>
  );
}
