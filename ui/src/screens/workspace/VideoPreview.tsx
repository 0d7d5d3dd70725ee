// The video preview of the side column: the newest render in a player with frame steps, or,
// before any render exists, still frames of the timeline rendered on demand; and the quick
// preview render.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import {
  mediaSrc,
  fileSrc,
  renderProduction,
  renderTimelineFrame,
  type JsonObject,
} from '../../commands';
import { errorText } from '../../errors';
import { formatRelative, formatTime, formatTimecode, text } from '../../texts';
import { Pause, Play, SkipBack, SkipForward, StepBack, StepForward } from 'lucide-react';
import { Badge, Button, ErrorBox, IconButton, Segmented } from '../../widgets';
import {
  JobStrip,
  OutdatedNote,
  StagePlaceholder,
  useJobAction,
  usePreviewLink,
  useWorkspace,
} from './StageParts';
import {
  FrameCache,
  Latest,
  fpsOf,
  frameOf,
  rendersOf,
  shotPath,
  snapViewerTime,
  spanAt,
  stepFrames,
  storyboardScenes,
  timelineLength,
  timelineOf,
  timelineSpans,
  type RenderRecord,
  type TimelineSpan,
} from './storyboardLogic';
import { isImagePath } from './MediaParts';

/** How long the frame viewer waits after the last change before it asks for a frame. */
export const FRAME_DELAY_MS = 180;

const t = (key: string, params?: Record<string, unknown>) =>
  text(`creatorWorkspace.pv.${key}`, params as never);

function profileName(id: string): string {
  const key = `creatorWorkspace.pv.profile.${id}`;
  const label = text(key);
  return label === key ? id : label;
}

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable);

export function VideoPreview() {
  const { production, running } = useWorkspace();
  const renders = rendersOf(production);
  const timeline = timelineOf(production);
  const preview = renders.find((r) => r.kind === 'preview') ?? null;
  const final = renders.find((r) => r.kind === 'final') ?? null;
  const [choice, setChoice] = useState<string | null>(null);
  const quick = useJobAction(() => renderProduction(String(production.id), 'preview', 'preview'));
  const both = preview !== null && final !== null;
  const kind = both ? (choice ?? renders[0].kind) : (renders[0]?.kind ?? null);
  const shown = kind === 'final' ? final : kind === 'preview' ? preview : (renders[0] ?? null);
  const label = shown ? t(`kind.${shown.kind}`) : timeline ? t('timelineFrame') : t('video');
  const quickTip = !timeline ? t('quick.noTimeline') : running ? t('quick.running') : undefined;
  return (
    <section className="video-preview" data-testid="video-preview">
      <OutdatedNote stage="render" />
      <div className="video-preview__head">
        {both ? (
          <Segmented
            label={t('switch')}
            value={kind ?? 'preview'}
            onChange={setChoice}
            items={[
              { value: 'preview', label: t('switch.preview') },
              { value: 'final', label: t('switch.final') },
            ]}
          />
        ) : (
          <span className="video-preview__label" data-testid="preview-label">
            {label}
          </span>
        )}
        <span title={quickTip}>
          <Button
            size="sm"
            variant="secondary"
            disabled={!timeline || running || quick.busy}
            onClick={quick.start}
          >
            {t('quick')}
          </Button>
        </span>
      </div>
      <JobStrip action={quick} />
      {shown ? (
        <RenderPlayer key={shown.id || shown.path} render={shown} timeline={timeline} />
      ) : timeline ? (
        <FrameViewer timeline={timeline} />
      ) : (
        <StagePlaceholder stage="edit" title={t('nothing.title')} hint={t('nothing.hint')} />
      )}
    </section>
  );
}

/** Carries out the preview link's seek requests made after mounting. */
function useSeekRequests(onSeek: (t: number) => void) {
  const seek = usePreviewLink((s) => s.seek);
  const seen = useRef(seek?.n ?? 0);
  const handler = useRef(onSeek);
  useEffect(() => {
    handler.current = onSeek;
  });
  useEffect(() => {
    if (seek && seek.n !== seen.current) {
      seen.current = seek.n;
      handler.current(seek.t);
    }
  }, [seek]);
}

function ScrubBar({
  time,
  length,
  fps,
  buffered,
  onSeek,
  onStart,
  onEnd,
}: {
  time: number;
  length: number;
  fps: number;
  buffered?: [number, number][];
  onSeek: (t: number) => void;
  onStart?: () => void;
  onEnd?: (t: number) => void;
}) {
  const [hover, setHover] = useState<number | null>(null);
  const dragging = useRef(false);
  const at = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const fraction =
      box.width > 0 ? Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)) : 0;
    return fraction * length;
  };
  const pct = (v: number) => `${length > 0 ? Math.min(100, (v / length) * 100) : 0}%`;
  return (
    <div
      className="scrub-bar"
      data-testid="scrub-bar"
      title={hover !== null ? formatTimecode(hover, fps) : undefined}
      onPointerDown={(e) => {
        dragging.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        onStart?.();
        onSeek(at(e));
      }}
      onPointerMove={(e) => {
        setHover(at(e));
        if (dragging.current) onSeek(at(e));
      }}
      onPointerUp={(e) => {
        if (!dragging.current) return;
        dragging.current = false;
        onEnd?.(at(e));
      }}
      onPointerLeave={() => setHover(null)}
    >
      {buffered?.map(([from, to], i) => (
        <span
          key={i}
          className="scrub-bar__buffered"
          style={{ left: pct(from), width: pct(to - from) }}
        />
      ))}
      <span className="scrub-bar__played" style={{ width: pct(time) }} />
    </div>
  );
}

function SceneBar({
  spans,
  length,
  fps,
  active,
  onPick,
}: {
  spans: TimelineSpan[];
  length: number;
  fps: number;
  active: string | null;
  onPick: (i: number) => void;
}) {
  return (
    <div className="scene-bar" data-testid="scene-bar">
      {spans.map((s, i) => (
        <button
          key={`${s.id}-${i}`}
          type="button"
          className={`scene-bar__item${s.id === active ? ' is-active' : ''}`}
          style={{
            left: `${length > 0 ? (s.start / length) * 100 : 0}%`,
            width: `${length > 0 ? (s.duration / length) * 100 : 0}%`,
          }}
          title={t('sceneTip', { n: i + 1, time: formatTimecode(s.start, fps) })}
          onClick={() => onPick(i)}
        />
      ))}
    </div>
  );
}

function playerErrorText(video: HTMLVideoElement, path: string): string {
  const error = video.error;
  switch (error?.code) {
    case 4:
      return t('error.missing', { path });
    case 3:
      return t('error.decode');
    case 2:
      return t('error.network');
    default:
      return error?.message || t('error.unknown');
  }
}

function RenderPlayer({ render, timeline }: { render: RenderRecord; timeline: JsonObject | null }) {
  const { production } = useWorkspace();
  const fps = fpsOf(timeline);
  const spans = timelineSpans(timeline);
  const video = useRef<HTMLVideoElement | null>(null);
  const [time, setTime] = useState(0);
  const [length, setLength] = useState(render.durationSec || timelineLength(timeline));
  const [playing, setPlaying] = useState(false);
  const [buffered, setBuffered] = useState<[number, number][]>([]);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const wasPlaying = useRef(false);
  const activeId = usePreviewLink((s) => s.activeSceneId);
  const setActive = usePreviewLink((s) => s.setActiveScene);
  const poster = (storyboardScenes(production) ?? [])
    .map(shotPath)
    .find((p): p is string => p !== null && isImagePath(p));

  const seek = (to: number) => {
    const v = video.current;
    const clamped = Math.min(Math.max(0, to), Math.max(0, length));
    if (v) v.currentTime = clamped;
    setTime(clamped);
  };
  useSeekRequests(seek);
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => undefined);
    else v.pause();
  };
  const step = (frames: number) => {
    video.current?.pause();
    seek(stepFrames(video.current?.currentTime ?? time, frames, fps, length));
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (inTextField(e.target)) return;
    const handled: Record<string, () => void> = {
      ' ': toggle,
      ArrowLeft: () => step(e.shiftKey ? -Math.round(fps) : -1),
      ArrowRight: () => step(e.shiftKey ? Math.round(fps) : 1),
      Home: () => seek(0),
      End: () => seek(length),
    };
    const action = handled[e.key];
    if (action) {
      e.preventDefault();
      action();
    }
  };
  return (
    <div className="render-player" data-testid="render-player" tabIndex={0} onKeyDown={onKey}>
      {error !== null ? (
        <ErrorBox
          title={t('error.title')}
          error={error}
          action={
            <Button
              size="sm"
              onClick={() => {
                setError(null);
                setReload((n) => n + 1);
              }}
            >
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
      ) : (
        <video
          key={reload}
          ref={video}
          className="render-player__video"
          data-testid="render-video"
          src={mediaSrc(render.path)}
          poster={poster ? fileSrc(poster) : undefined}
          preload="auto"
          onClick={toggle}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onLoadedMetadata={(e) => {
            const d = e.currentTarget.duration;
            if (Number.isFinite(d) && d > 0) setLength(d);
          }}
          onProgress={(e) => {
            const b = e.currentTarget.buffered;
            const ranges: [number, number][] = [];
            for (let i = 0; i < b.length; i++) ranges.push([b.start(i), b.end(i)]);
            setBuffered(ranges);
          }}
          onTimeUpdate={(e) => {
            const now = e.currentTarget.currentTime;
            setTime(now);
            if (!e.currentTarget.paused) {
              const at = spanAt(spans, now);
              if (at >= 0 && spans[at].id !== activeId) setActive(spans[at].id);
            }
          }}
          onError={(e) => setError(playerErrorText(e.currentTarget, render.path))}
        />
      )}
      <ScrubBar
        time={time}
        length={length}
        fps={fps}
        buffered={buffered}
        onSeek={seek}
        onStart={() => {
          wasPlaying.current = !(video.current?.paused ?? true);
          video.current?.pause();
        }}
        onEnd={() => {
          if (wasPlaying.current) void video.current?.play().catch(() => undefined);
        }}
      />
      <SceneBar
        spans={spans}
        length={length}
        fps={fps}
        active={activeId}
        onPick={(i) => {
          setActive(spans[i].id);
          seek(spans[i].start);
        }}
      />
      <div className="player-controls">
        <IconButton size="sm" icon={SkipBack} label={t('toStart')} onClick={() => seek(0)} />
        <IconButton size="sm" icon={StepBack} label={t('back')} onClick={() => step(-1)} />
        <IconButton
          size="sm"
          icon={playing ? Pause : Play}
          label={playing ? t('pause') : t('play')}
          onClick={toggle}
        />
        <IconButton size="sm" icon={StepForward} label={t('forward')} onClick={() => step(1)} />
        <IconButton size="sm" icon={SkipForward} label={t('toEnd')} onClick={() => seek(length)} />
        <span className="player-controls__time" data-testid="player-time">
          {`${formatTimecode(time, fps)} / ${formatTimecode(length, fps)}`}
        </span>
      </div>
      <dl className="render-player__info">
        <div>
          <dt>{t('render')}</dt>
          <dd>
            <Badge>{t(`kind.${render.kind}`)}</Badge> {profileName(render.profileId)}
          </dd>
        </div>
        <div>
          <dt>{t('created')}</dt>
          <dd title={render.createdAt}>
            {formatRelative(render.createdAt)} · {formatTime(render.createdAt)}
          </dd>
        </div>
      </dl>
    </div>
  );
}

function FrameViewer({ timeline }: { timeline: JsonObject }) {
  const { production } = useWorkspace();
  const id = String(production.id);
  const fps = fpsOf(timeline);
  const spans = timelineSpans(timeline);
  const length = timelineLength(timeline);
  const cache = useRef(new FrameCache());
  const latest = useRef(new Latest());
  const [time, setTime] = useState(0);
  const [frame, setFrame] = useState<{ n: number; path: string } | null>(null);
  const [rendering, setRendering] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loadFailed, setLoadFailed] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const activeId = usePreviewLink((s) => s.activeSceneId);
  const setActive = usePreviewLink((s) => s.setActiveScene);
  const n = frameOf(time, fps);
  const timelineKey = JSON.stringify(timeline);

  useEffect(() => {
    cache.current.useTimeline(timelineKey);
    const cached = cache.current.get(n);
    if (cached !== undefined) {
      latest.current.next();
      setFrame({ n, path: cached });
      setRendering(false);
      setError(null);
      return;
    }
    const timer = setTimeout(() => {
      const ask = latest.current.next();
      setRendering(true);
      setError(null);
      renderTimelineFrame(id, time).then(
        (path) => {
          if (!latest.current.isLatest(ask)) return;
          cache.current.set(n, path);
          setFrame({ n, path });
          setLoadFailed(null);
          setRendering(false);
        },
        (err: unknown) => {
          if (!latest.current.isLatest(ask)) return;
          setError(errorText(err));
          setRendering(false);
        },
      );
    }, FRAME_DELAY_MS);
    return () => clearTimeout(timer);
    // The timeline key and the retry round start a new request for the same frame.
  }, [id, n, time, timelineKey, round]);

  const go = (to: number) => setTime(snapViewerTime(to, fps, length));
  useSeekRequests(go);
  const scene = spanAt(spans, time);
  const stepFrame = (frames: number) => go(stepFrames(time, frames, fps, length));
  // Back goes to the start of the scene shown, or of the one before when already there.
  const jumpScene = (forward: boolean) => {
    const inside = spans[scene] !== undefined && spans[scene].start < time - 1 / fps;
    const target = forward ? scene + 1 : inside ? scene : scene - 1;
    const span = spans[Math.min(Math.max(0, target), spans.length - 1)];
    if (span) go(span.start);
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (inTextField(e.target)) return;
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const forward = e.key === 'ArrowRight';
    if (e.shiftKey) jumpScene(forward);
    else stepFrame(forward ? 1 : -1);
  };
  const width = Number(timeline.width) || 0;
  const height = Number(timeline.height) || 0;
  return (
    <div className="frame-viewer" data-testid="frame-viewer" tabIndex={0} onKeyDown={onKey}>
      <p className="frame-viewer__note">
        <Badge tone="warn">{t('frames.badge')}</Badge> {t('frames.text')}
      </p>
      <div className={`frame-viewer__frame${rendering ? ' is-dimmed' : ''}`}>
        {frame && loadFailed !== frame.path && (
          <img
            src={fileSrc(frame.path)}
            alt=""
            data-testid="timeline-frame"
            data-frame={frame.n}
            onError={() => setLoadFailed(frame.path)}
          />
        )}
        {frame && loadFailed === frame.path && <p>{t('frames.cantLoad', { path: frame.path })}</p>}
        {rendering && <span className="frame-viewer__busy">{t('frames.rendering')}</span>}
      </div>
      {error !== null && (
        <ErrorBox
          title={t('frames.failed')}
          error={error}
          action={
            <Button size="sm" onClick={() => setRound((r) => r + 1)}>
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
      )}
      <ScrubBar
        time={time}
        length={length}
        fps={fps}
        onSeek={go}
        onEnd={(to) => {
          const at = spanAt(spans, snapViewerTime(to, fps, length));
          if (at >= 0) setActive(spans[at].id);
        }}
      />
      <SceneBar
        spans={spans}
        length={length}
        fps={fps}
        active={activeId}
        onPick={(i) => {
          setActive(spans[i].id);
          go(spans[i].start);
        }}
      />
      <div className="player-controls">
        <IconButton
          size="sm"
          icon={SkipBack}
          label={t('prevScene')}
          onClick={() => jumpScene(false)}
        />
        <IconButton size="sm" icon={StepBack} label={t('back')} onClick={() => stepFrame(-1)} />
        <IconButton
          size="sm"
          icon={StepForward}
          label={t('forward')}
          onClick={() => stepFrame(1)}
        />
        <IconButton
          size="sm"
          icon={SkipForward}
          label={t('nextScene')}
          onClick={() => jumpScene(true)}
        />
        <span className="player-controls__time" data-testid="player-time">
          {`${formatTimecode(time, fps)} / ${formatTimecode(length, fps)}`}
        </span>
        <span>{t('frames.scene', { n: Math.max(1, scene + 1), total: spans.length })}</span>
        {width > 0 && height > 0 && <span>{`${width}×${height}`}</span>}
        <span>{`${fps} fps`}</span>
      </div>
    </div>
  );
}
