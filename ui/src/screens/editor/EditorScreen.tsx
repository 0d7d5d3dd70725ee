// The timeline editor: the production picker at /editor and, for one production, the editor bar,
// the preview with its frame and render modes, the timeline and the inspector.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  CircleAlert,
  Pause,
  Play,
  SkipBack,
  SkipForward,
  StepBack,
  StepForward,
} from 'lucide-react';
import { useNavigate, useParams } from 'react-router';
import {
  fileSrc,
  getProduction,
  isActiveJob,
  listProductions,
  mediaSrc,
  onProductionUpdate,
  renderProduction,
  renderTimelineFrame,
  subscribeWhileOpen,
  updateTimeline,
  type JsonObject,
  type Production,
} from '../../commands';
import { errorText, isNotFound, translateCoreText } from '../../errors';
import { queueWaitText, useJobsStore } from '../../stores';
import { formatDuration, formatRelative, formatTimecode, text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  IconButton,
  LoadingBlock,
  ProgressBar,
  StatusDot,
} from '../../widgets';
import { useComponentTitles } from '../workspace/MediaParts';
import { useJobAction, statusTone } from '../workspace/StageParts';
import {
  Latest,
  rendersOf,
  storyboardScenes,
  type RenderRecord,
} from '../workspace/storyboardLogic';
import {
  editorFps,
  listOf,
  objOf,
  renderPredatesEdits,
  snapToFrame,
  timelineLength,
} from './editorLogic';
import { useEditorStore } from './editorStore';
import { Inspector } from './Inspector';
import { TimelineView } from './TimelineView';
import './editor.css';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const t = (key: string, params?: Record<string, string | number>) => text(`editor.${key}`, params);

/** Waits this long after the playhead last moved before a frame is asked for. */
export const EDITOR_FRAME_DELAY_MS = 140;

export function EditorPicker() {
  const navigate = useNavigate();
  const [round, setRound] = useState(0);
  const [state, setState] = useState<{ rows: JsonObject[] | null; error: string | null }>({
    rows: null,
    error: null,
  });
  useEffect(() => {
    let live = true;
    listProductions().then(
      (rows) => live && setState({ rows, error: null }),
      (err: unknown) => live && setState({ rows: null, error: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [round]);
  const retry = () => {
    setState({ rows: null, error: null });
    setRound((n) => n + 1);
  };
  const rows = [...(state.rows ?? [])].sort((a, b) =>
    str(b.updatedAt).localeCompare(str(a.updatedAt)),
  );
  return (
    <div className="ed-picker" data-testid="editor-picker">
      <header className="ed-picker__head">
        <div>
          <h1>{t('picker.title')}</h1>
          <p>{t('picker.text')}</p>
        </div>
        <Button variant="secondary" onClick={retry}>
          {t('picker.refresh')}
        </Button>
      </header>
      {state.error !== null ? (
        <ErrorBox
          title={t('picker.loadFailed')}
          error={state.error}
          action={<Button onClick={retry}>{t('tryAgain')}</Button>}
        />
      ) : state.rows === null ? (
        <LoadingBlock />
      ) : rows.length === 0 ? (
        <EmptyState
          icon={CircleAlert}
          title={t('picker.empty.title')}
          description={t('picker.empty.text')}
          action={<Button onClick={() => navigate('/creator/new')}>{t('picker.empty.new')}</Button>}
        />
      ) : (
        <ul className="ed-picker__list">
          {rows.map((row) => {
            const id = str(row.id);
            const ready = row.hasTimeline === true;
            const open = () =>
              navigate(
                ready ? `/editor/${encodeURIComponent(id)}` : `/creator/${encodeURIComponent(id)}`,
              );
            const failed = str(row.status) === 'failed';
            return (
              <li
                key={id}
                className="ed-picker__row"
                data-testid="editor-row"
                data-production-id={id}
                tabIndex={0}
                onKeyDown={(e) => e.key === 'Enter' && open()}
              >
                {str(row.thumbnailPath) !== '' && (
                  <img className="ed-picker__thumb" src={fileSrc(str(row.thumbnailPath))} alt="" />
                )}
                <strong>{str(row.title) || t('picker.untitled')}</strong>
                <StatusDot tone={statusTone(str(row.status))} />
                <span>{text(`creatorWorkspace.productionStatus.${str(row.status)}`)}</span>
                <span>{str(row.platform)}</span>
                <span>{formatDuration(num(row.durationSec))}</span>
                <span>{formatRelative(str(row.updatedAt))}</span>
                {ready ? (
                  <Button size="sm" onClick={open}>
                    {t('picker.edit')}
                  </Button>
                ) : (
                  <>
                    <span
                      className={failed ? 'ed-danger' : 'ed-muted'}
                      title={failed ? translateCoreText(str(row.lastError)) : undefined}
                    >
                      {failed ? t('picker.failed') : t('picker.notReady')}
                    </span>
                    <Button size="sm" variant="secondary" onClick={open}>
                      {t('picker.continue')}
                    </Button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {rows.length > 0 && <p className="ed-muted">{t('picker.footer')}</p>}
    </div>
  );
}

/** Hands a newer stored timeline to the editor store. */
function feedStore(id: string, production: Production) {
  const stored = objOf(production.timeline);
  if (stored) useEditorStore.getState().load(id, stored);
}

/**
 * The production of `/editor/:productionId`, kept current by "production://update"; every copy
 * that arrives feeds the editor store.
 */
function useProduction(id: string) {
  const [state, setState] = useState<{ production: Production | null; error: string | null }>({
    production: null,
    error: null,
  });
  const [trackError, setTrackError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    const arrive = (production: Production) => {
      if (!live) return;
      feedStore(id, production);
      setState({ production, error: null });
    };
    getProduction(id).then(arrive, (err: unknown) => {
      if (live)
        setState({ production: null, error: typeof err === 'string' ? err : errorText(err) });
    });
    const stop = subscribeWhileOpen(
      onProductionUpdate((p) => {
        if (p && p.id === id) arrive(p);
      }),
      (err) => live && setTrackError(err),
    );
    return () => {
      live = false;
      stop();
    };
  }, [id, round]);
  const set = useCallback(
    (production: Production) => {
      feedStore(id, production);
      setState({ production, error: null });
    },
    [id],
  );
  const retry = () => {
    setState({ production: null, error: null });
    setTrackError(null);
    setRound((n) => n + 1);
  };
  return { ...state, trackError, set, retry };
}

export function EditorScreen() {
  const { productionId = '' } = useParams();
  const navigate = useNavigate();
  const { production, error, trackError, set, retry } = useProduction(productionId);
  if (!production) {
    if (error !== null)
      return (
        <div className="ed-open">
          <ErrorBox
            title={isNotFound(error) ? t('open.notFound') : t('open.failed')}
            error={isNotFound(error) ? undefined : error}
            action={
              <>
                {!isNotFound(error) && <Button onClick={retry}>{t('tryAgain')}</Button>}
                <Button variant="secondary" onClick={() => navigate('/editor')}>
                  {t('open.back')}
                </Button>
              </>
            }
          />
        </div>
      );
    return <LoadingBlock label={t('open.loading')} />;
  }
  const timeline = objOf(production.timeline);
  if (!timeline) {
    const edit = listOf(production.stages)
      .map((s) => objOf(s) ?? {})
      .find((s) => s.stage === 'edit');
    return (
      <div className="ed-open" data-testid="editor-no-timeline">
        <h2>{str(production.title)}</h2>
        <h3>{t('open.noTimeline')}</h3>
        <p>{t('open.noTimelineText')}</p>
        <p>
          {t('open.editStage')}{' '}
          <Badge tone={statusTone(str(edit?.status))}>
            {text(`creatorWorkspace.stageStatus.${str(edit?.status) || 'pending'}`)}
          </Badge>{' '}
          {str(edit?.error) && translateCoreText(str(edit?.error))}
        </p>
        <Button onClick={() => navigate(`/creator/${encodeURIComponent(productionId)}`)}>
          {t('open.continue')}
        </Button>
      </div>
    );
  }
  return <Editor production={production} onProduction={set} trackError={trackError} />;
}

function Editor({
  production,
  onProduction,
  trackError,
}: {
  production: Production;
  onProduction: (p: Production) => void;
  trackError: string | null;
}) {
  const id = String(production.id);
  const timeline = useEditorStore((s) => s.timeline);
  const storeId = useEditorStore((s) => s.productionId);
  const dirty = useEditorStore((s) => s.dirty);
  const remoteChanged = useEditorStore((s) => s.remoteChanged);
  const discard = useEditorStore((s) => s.discard);
  const markSaved = useEditorStore((s) => s.markSaved);
  const setPlaying = useEditorStore((s) => s.setPlaying);
  const [saving, setSaving] = useState(false);
  const [rejected, setRejected] = useState<string | null>(null);
  const [savedNote, setSavedNote] = useState(false);
  const quick = useJobAction(() => renderProduction(id, 'preview', 'preview'));

  if (dirty && savedNote) setSavedNote(false);

  useEffect(() => () => setPlaying(false), [setPlaying]);

  const apply = useCallback(() => {
    const copy = useEditorStore.getState().timeline;
    if (!copy) return;
    setSaving(true);
    setRejected(null);
    updateTimeline(id, copy).then(
      (p) => {
        setSaving(false);
        markSaved(objOf(p.timeline) ?? copy);
        onProduction(p);
        setSavedNote(true);
      },
      (err: unknown) => {
        setSaving(false);
        setRejected(translateCoreText(errorText(err)));
      },
    );
  }, [id, markSaved, onProduction]);

  const state = useRef({ dirty, saving, apply });
  useEffect(() => {
    state.current = { dirty, saving, apply };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
        e.preventDefault();
        if (state.current.dirty && !state.current.saving) state.current.apply();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A finished quick preview loads the production again.
  const quickStatus = quick.job?.status;
  useEffect(() => {
    if (quickStatus === 'completed') void getProduction(id).then(onProduction, () => undefined);
  }, [quickStatus, id, onProduction]);

  // Built once per copy of the production, so that the memoised rows keep their props.
  const narration = useMemo(
    () => new Map((storyboardScenes(production) ?? []).map((s) => [str(s.id), str(s.narration)])),
    [production],
  );
  const voiceLengths = useMemo(
    () =>
      new Map(
        (storyboardScenes(production) ?? [])
          .map((s) => objOf(s.voice))
          .filter((v): v is JsonObject => v !== null)
          .map((v) => [str(v.path), num(v.durationSec)]),
      ),
    [production],
  );
  const titles = useComponentTitles();
  const jobs = useJobsStore((s) => s.jobs);

  if (!timeline || storeId !== id) return <LoadingBlock label={t('open.loading')} />;
  const job = quick.job;
  const active = job !== null && isActiveJob(job);
  return (
    <div className="ed-screen" data-testid="editor" data-production-id={id}>
      <header className="ed-bar">
        <h2>{str(production.title) || t('picker.untitled')}</h2>
        <span data-testid="save-state" className={dirty ? 'ed-warn' : 'ed-muted'}>
          {dirty && <StatusDot tone="warn" />} {dirty ? t('bar.unsaved') : t('bar.saved')}
        </span>
        <Button variant="secondary" disabled={!dirty || saving} onClick={discard}>
          {t('bar.discard')}
        </Button>
        <span title={t('bar.applyTip')}>
          <Button disabled={!dirty} onClick={apply} data-testid="apply">
            {t('bar.apply')}
          </Button>
        </span>
        <span title={dirty ? t('bar.quickTip') : undefined}>
          <Button
            variant="secondary"
            disabled={quick.busy || dirty}
            onClick={() => {
              setSavedNote(false);
              quick.start();
            }}
          >
            {t('bar.quick')}
          </Button>
        </span>
      </header>
      {savedNote && (
        <div className="ed-note" data-testid="saved-note">
          {t('bar.savedNote')}
          <Button
            size="sm"
            onClick={() => {
              setSavedNote(false);
              quick.start();
            }}
          >
            {t('bar.quick')}
          </Button>
          <Button size="sm" variant="secondary" onClick={() => setSavedNote(false)}>
            {t('bar.dismiss')}
          </Button>
        </div>
      )}
      {(job || quick.callError !== null) && (
        <div
          className="ed-note"
          data-testid="quick-strip"
          data-state={job?.status ?? 'call-failed'}
        >
          <strong>{t('quick.label')}</strong>
          {quick.callError !== null ? (
            <span>
              {t('quick.notStarted')} {quick.callError}
            </span>
          ) : active ? (
            <>
              <ProgressBar value={job!.status === 'queued' ? null : num(job!.progress)} />
              <span data-testid="quick-message">
                {job!.status === 'queued'
                  ? `${text('creatorWorkspace.queued.title')} – ${queueWaitText(jobs, job!)}`
                  : str(job!.message)
                    ? translateCoreText(str(job!.message))
                    : t('quick.rendering')}
              </span>
              <span className="ed-muted">{t('quick.changed')}</span>
            </>
          ) : job!.status === 'completed' ? (
            <span>{t('quick.done')}</span>
          ) : job!.status === 'failed' ? (
            <span className="ed-danger">
              {str(job!.error) ? translateCoreText(str(job!.error)) : t('quick.failed')}
            </span>
          ) : (
            <span>{t('quick.stopped')}</span>
          )}
          {!active && (
            <Button size="sm" variant="secondary" onClick={quick.hide}>
              {t('bar.dismiss')}
            </Button>
          )}
        </div>
      )}
      {remoteChanged && (
        <div className="ed-note ed-note--warn" data-testid="remote-bar">
          {t('remote.text')}
          <Button size="sm" onClick={discard}>
            {t('remote.discard')}
          </Button>
        </div>
      )}
      {trackError !== null && <p className="ed-danger">{trackError}</p>}
      <div className="ed-main">
        <EditorPreview production={production} />
        <Inspector
          production={production}
          rejected={rejected}
          onDismissRejected={() => setRejected(null)}
        />
      </div>
      <TimelineView
        timeline={timeline}
        narration={narration}
        voiceLengths={voiceLengths}
        componentTitles={titles}
        fitKey={id}
      />
    </div>
  );
}

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.tagName === 'INPUT' ||
    target.tagName === 'TEXTAREA' ||
    target.tagName === 'SELECT' ||
    target.isContentEditable);

function EditorPreview({ production }: { production: Production }) {
  const id = String(production.id);
  const timeline = useEditorStore((s) => s.timeline);
  const playhead = useEditorStore((s) => s.t);
  const playing = useEditorStore((s) => s.playing);
  const dirty = useEditorStore((s) => s.dirty);
  const seek = useEditorStore((s) => s.seek);
  const setPlaying = useEditorStore((s) => s.setPlaying);
  const renders = rendersOf(production);
  const render: RenderRecord | null =
    [...renders].sort((a, b) => str(b.createdAt).localeCompare(str(a.createdAt)))[0] ?? null;
  const [mode, setMode] = useState<'frame' | 'render'>('frame');
  const fps = editorFps(timeline);
  const length = timelineLength(timeline);
  const updatedAt = str(production.updatedAt);
  const frame = Math.round(playhead * fps);
  const frameMode = !playing && (mode === 'frame' || !render);
  const [frames, setFrames] = useState<{ key: string; map: Map<number, string> }>({
    key: updatedAt,
    map: new Map(),
  });
  const [shown, setShown] = useState<{ key: string; frame: number; path: string } | null>(null);
  const [frameError, setFrameError] = useState<string | null>(null);
  const [playError, setPlayError] = useState(false);
  const latest = useRef(new Latest());
  const video = useRef<HTMLVideoElement | null>(null);
  if (frames.key !== updatedAt) setFrames({ key: updatedAt, map: new Map() });
  const cached = frames.key === updatedAt ? frames.map.get(frame) : undefined;

  const nothingShown = shown === null;
  useEffect(() => {
    if (!frameMode || cached !== undefined) return;
    const n = latest.current.next();
    // The delay keeps a moving playhead from asking for every frame it passes; the first
    // frame, at the playhead as the editor opens, is asked for at once.
    const timer = setTimeout(
      () => {
        renderTimelineFrame(id, frame / fps).then(
          (path) => {
            if (!latest.current.isLatest(n)) return;
            setFrameError(null);
            setFrames((old) => {
              if (old.key !== updatedAt) return old;
              const map = new Map(old.map);
              map.set(frame, path);
              return { key: old.key, map };
            });
            setShown({ key: updatedAt, frame, path });
          },
          (err: unknown) =>
            latest.current.isLatest(n) && setFrameError(translateCoreText(errorText(err))),
        );
      },
      nothingShown ? 0 : EDITOR_FRAME_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [frameMode, cached, frame, fps, id, updatedAt, nothingShown]);

  // Playback drives the playhead from the video's time on every display frame.
  useEffect(() => {
    const el = video.current;
    if (!playing || !el) return;
    if (Math.abs(el.currentTime - useEditorStore.getState().t) > 0.5 / fps)
      el.currentTime = useEditorStore.getState().t;
    if (length - useEditorStore.getState().t < 0.05) el.currentTime = 0;
    el.play().catch(() => setPlayError(true));
    let handle = requestAnimationFrame(function step() {
      useEditorStore.getState().seek(Math.min(el.currentTime, length));
      handle = requestAnimationFrame(step);
    });
    return () => {
      cancelAnimationFrame(handle);
      el.pause();
    };
  }, [playing, fps, length]);
  useEffect(() => {
    const el = video.current;
    if (el && !playing && Math.abs(el.currentTime - playhead) > 0.5 / fps)
      el.currentTime = playhead;
  }, [playhead, playing, fps]);

  const step = (frames: number) => {
    setPlaying(false);
    seek(snapToFrame(useEditorStore.getState().t + frames / fps, fps));
  };
  const keys = useRef({ step, render, length, fps });
  useEffect(() => {
    keys.current = { step, render, length, fps };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (inTextField(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      const k = keys.current;
      const store = useEditorStore.getState();
      if (e.key === ' ' && k.render) {
        e.preventDefault();
        store.setPlaying(!store.playing);
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        const by = (e.shiftKey ? k.fps : 1) * (e.key === 'ArrowLeft' ? -1 : 1);
        k.step(by);
      } else if (e.key === 'Home') {
        store.setPlaying(false);
        store.seek(0);
      } else if (e.key === 'End') {
        store.setPlaying(false);
        store.seek(Math.max(0, k.length - 1 / k.fps));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const width = num(timeline?.width);
  const height = num(timeline?.height);
  const aspect = width > 0 && height > 0 ? `${width} / ${height}` : '9 / 16';
  const old = render !== null && renderPredatesEdits(production, str(render.createdAt), dirty);
  const visible = shown && shown.key === updatedAt ? shown : null;
  const when = render ? formatRelative(str(render.createdAt)) : '';
  return (
    <section className="ed-preview" data-testid="editor-preview">
      {render && (
        // One switch between its two ends: off shows the frame while paused, on the render.
        <div className="ed-preview__switch">
          <span className={mode === 'frame' ? 'is-on' : undefined}>{t('pv.frame')}</span>
          <button
            type="button"
            role="switch"
            aria-checked={mode === 'render'}
            aria-label={`${t('pv.frame')} / ${t('pv.render')}`}
            data-testid="pause-switch"
            className={`ed-switch${mode === 'render' ? ' ed-switch--on' : ''}`}
            onClick={() => setMode(mode === 'frame' ? 'render' : 'frame')}
          >
            <span className="ed-switch__knob" aria-hidden />
          </button>
          <span className={mode === 'render' ? 'is-on' : undefined}>{t('pv.render')}</span>
        </div>
      )}
      <div className="ed-preview__picture" style={{ aspectRatio: aspect }}>
        {render && (
          <video
            ref={video}
            src={mediaSrc(render.path)}
            hidden={frameMode}
            onEnded={() => setPlaying(false)}
            onError={() => setPlayError(true)}
          />
        )}
        {frameMode &&
          (visible ? (
            <img
              src={fileSrc(visible.path)}
              alt=""
              data-testid="editor-frame"
              data-frame={visible.frame}
              className={visible.frame !== frame ? 'is-stale' : undefined}
            />
          ) : frameError === null ? (
            <span className="ed-muted" data-testid="editor-frame-pending">
              {t('pv.rendering')}
            </span>
          ) : (
            <div className="ed-muted">
              {t('pv.noPicture')} · {t('pv.nothing')}
            </div>
          ))}
      </div>
      {frameMode ? (
        <p
          className={dirty ? 'ed-warn' : 'ed-muted'}
          title={dirty ? t('pv.frameDirty') : t('pv.frameClean')}
        >
          {t('pv.renderedFrame')}
        </p>
      ) : (
        render && (
          <p
            className="ed-muted"
            title={t(render.kind === 'final' ? 'pv.final' : 'pv.preview', {
              profile: str(render.profileId),
              when,
            })}
          >
            {old ? t('pv.lastRenderOld') : t('pv.lastRender')}
          </p>
        )
      )}
      {frameError !== null && <ErrorBox title={t('pv.frameFailed')} error={frameError} />}
      {playError && <p className="ed-danger">{t('pv.playFailed')}</p>}
      {/* Drawn icons rather than media-control characters, which the page's fonts lack. */}
      <footer className="ed-preview__keys">
        <IconButton
          size="sm"
          icon={SkipBack}
          label={t('pv.start')}
          onClick={() => {
            setPlaying(false);
            seek(0);
          }}
        />
        <IconButton size="sm" icon={StepBack} label={t('pv.prev')} onClick={() => step(-1)} />
        <IconButton
          size="sm"
          icon={playing ? Pause : Play}
          data-testid="play"
          label={render ? (playing ? t('pv.pause') : t('pv.play')) : t('pv.noRender')}
          disabled={!render}
          onClick={() => setPlaying(!playing)}
        />
        <IconButton size="sm" icon={StepForward} label={t('pv.next')} onClick={() => step(1)} />
        <IconButton
          size="sm"
          icon={SkipForward}
          label={t('pv.end')}
          onClick={() => {
            setPlaying(false);
            seek(Math.max(0, length - 1 / fps));
          }}
        />
        <span data-testid="preview-time">
          {formatTimecode(playhead, fps)} / {formatTimecode(length, fps)}
        </span>
        <span className="ed-muted">
          {width}×{height}, {fps} fps ·{' '}
          {render ? t('pv.renderWhen', { when }) : t('pv.noRenderShort')}
        </span>
      </footer>
    </section>
  );
}
