import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import {
  ChevronFirst,
  ChevronLast,
  FileWarning,
  Keyboard,
  Maximize,
  Minimize,
  Pause,
  Play,
  StepBack,
  StepForward,
  TriangleAlert,
  Volume2,
  VolumeX,
} from 'lucide-react';
import { mediaSrc, type MediaItem } from '../../commands';
import { formatTimecode, text } from '../../texts';
import { IconButton, Kbd } from '../../widgets';
import {
  MENU_SPEEDS,
  frameRate,
  ignoredKey,
  playbackError,
  pressJ,
  pressK,
  pressL,
  shuttleBadge,
  stepFramesTime,
  stepSecondsTime,
  wheelVolume,
  type PlaybackError,
  type Shuttle,
} from './playerLogic';

const SHORTCUTS: [string, string][] = [
  ['project.key.space', 'project.sc.playPause'],
  ['project.key.k', 'project.sc.stop'],
  ['project.key.l', 'project.sc.forward'],
  ['project.key.j', 'project.sc.reverse'],
  ['project.key.arrows', 'project.sc.frame'],
  ['project.key.shiftArrows', 'project.sc.second'],
  ['project.key.homeEnd', 'project.sc.startEnd'],
  ['project.key.m', 'project.sc.mute'],
  ['project.key.f', 'project.sc.fullscreen'],
];

/**
 * A frame-accurate player of one ready media item: frame and second steps, the J/K/L shuttle
 * (backwards by seeking, since the media element cannot play in reverse), speed, volume and
 * full screen.
 */
export function Player({ item }: { item: MediaItem }) {
  const video = useRef<HTMLVideoElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const reverseLoop = useRef<number | null>(null);
  const fps = frameRate(item.fps);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(item.durationSec ?? 0);
  const [playing, setPlaying] = useState(false);
  const [shuttle, setShuttle] = useState<Shuttle>({ direction: 'paused', speed: 1 });
  const [volume, setVolume] = useState(1);
  const [muted, setMuted] = useState(false);
  const [buffered, setBuffered] = useState<[number, number][]>([]);
  const [hover, setHover] = useState<{ x: number; t: number } | null>(null);
  const [error, setError] = useState<PlaybackError | null>(null);
  const [noPicture, setNoPicture] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);

  const stopReverse = useCallback(() => {
    if (reverseLoop.current !== null) cancelAnimationFrame(reverseLoop.current);
    reverseLoop.current = null;
  }, []);

  useEffect(() => stopReverse, [stopReverse]);

  const seek = useCallback((t: number) => {
    const v = video.current;
    if (!v) return;
    v.currentTime = t;
    setTime(t);
  }, []);

  const pause = useCallback(() => {
    stopReverse();
    video.current?.pause();
    setShuttle((s) => pressK(s));
  }, [stopReverse]);

  const playForward = useCallback(
    (speed: number) => {
      const v = video.current;
      if (!v) return;
      stopReverse();
      v.playbackRate = speed;
      if (v.ended || (Number.isFinite(v.duration) && v.currentTime >= v.duration - 1e-3)) v.currentTime = 0;
      void v.play().catch(() => {});
    },
    [stopReverse],
  );

  const playReverse = useCallback(
    (speed: number) => {
      const v = video.current;
      if (!v) return;
      v.pause();
      stopReverse();
      let last = performance.now();
      const tick = (now: number) => {
        const target = v.currentTime - ((now - last) / 1000) * speed;
        last = now;
        if (target <= 0) {
          v.currentTime = 0;
          setTime(0);
          reverseLoop.current = null;
          setShuttle((s) => pressK(s));
          return;
        }
        v.currentTime = target;
        setTime(target);
        reverseLoop.current = requestAnimationFrame(tick);
      };
      reverseLoop.current = requestAnimationFrame(tick);
    },
    [stopReverse],
  );

  const applyShuttle = useCallback(
    (next: Shuttle) => {
      setShuttle(next);
      if (next.direction === 'forward') playForward(next.speed);
      else if (next.direction === 'reverse') playReverse(next.speed);
      else pause();
    },
    [pause, playForward, playReverse],
  );

  const togglePlay = useCallback(() => {
    if (playing || shuttle.direction === 'reverse') pause();
    else applyShuttle({ direction: 'forward', speed: video.current?.playbackRate || 1 });
  }, [applyShuttle, pause, playing, shuttle.direction]);

  const stepFrames = useCallback(
    (n: number) => {
      const v = video.current;
      if (!v) return;
      pause();
      seek(stepFramesTime(v.currentTime, fps, n));
    },
    [fps, pause, seek],
  );

  const stepSeconds = useCallback(
    (n: number) => {
      const v = video.current;
      if (!v) return;
      seek(stepSecondsTime(v.currentTime, v.duration, n));
    },
    [seek],
  );

  const toggleMute = useCallback(() => {
    const v = video.current;
    if (!v) return;
    if (v.muted || v.volume === 0) {
      v.muted = false;
      if (v.volume === 0) v.volume = 0.5;
    } else {
      v.muted = true;
    }
  }, []);

  const toggleFullscreen = useCallback(() => {
    const el = frame.current;
    if (!el) return;
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void el.requestFullscreen?.().catch(() => {});
  }, []);

  useEffect(() => {
    const onChange = () => setFullscreen(document.fullscreenElement === frame.current);
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);

  // The player's keys work anywhere on the screen except in fields, dialogs and with modifiers.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (ignoredKey(event)) return;
      const v = video.current;
      if (!v) return;
      let handled = true;
      switch (event.key) {
        case ' ':
          if (!event.repeat) togglePlay();
          break;
        case 'k':
        case 'K':
          applyShuttle(pressK(shuttle));
          break;
        case 'l':
        case 'L':
          applyShuttle(pressL(shuttle));
          break;
        case 'j':
        case 'J':
          applyShuttle(pressJ(shuttle));
          break;
        case 'ArrowLeft':
          if (event.shiftKey) stepSeconds(-1);
          else stepFrames(-1);
          break;
        case 'ArrowRight':
          if (event.shiftKey) stepSeconds(1);
          else stepFrames(1);
          break;
        case 'Home':
          seek(0);
          break;
        case 'End':
          if (Number.isFinite(v.duration)) seek(v.duration);
          break;
        case 'm':
        case 'M':
          toggleMute();
          break;
        case 'f':
        case 'F':
          toggleFullscreen();
          break;
        default:
          handled = false;
      }
      if (handled) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [applyShuttle, seek, shuttle, stepFrames, stepSeconds, toggleFullscreen, toggleMute, togglePlay]);

  const readBuffered = () => {
    const v = video.current;
    if (!v) return;
    const ranges: [number, number][] = [];
    for (let i = 0; i < v.buffered.length; i += 1) ranges.push([v.buffered.start(i), v.buffered.end(i)]);
    setBuffered(ranges);
  };

  const seekFromPointer = (event: ReactPointerEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const share = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
    return share * (duration || 0);
  };

  const badge = shuttleBadge(playing || shuttle.direction === 'reverse' ? shuttle : { direction: 'paused', speed: 1 });
  const shownVolume = muted ? 0 : volume;
  const percent = duration > 0 ? (time / duration) * 100 : 0;

  return (
    <div className={`player${fullscreen ? ' is-fullscreen' : ''}`} ref={frame} data-testid="player">
      <div className="player__stage">
        <video
          ref={video}
          key={item.id}
          className="player__video"
          src={mediaSrc(item.path)}
          preload="auto"
          playsInline
          onClick={togglePlay}
          onDoubleClick={toggleFullscreen}
          onLoadedMetadata={(e) => {
            const d = e.currentTarget.duration;
            if (Number.isFinite(d)) setDuration(d);
            setError(null);
          }}
          onLoadedData={(e) => {
            const v = e.currentTarget;
            setNoPicture((item.videoStreams ?? 0) > 0 && v.videoWidth === 0);
          }}
          onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
          onSeeked={(e) => setTime(e.currentTarget.currentTime)}
          onProgress={readBuffered}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onEnded={() => {
            setPlaying(false);
            setShuttle((s) => pressK(s));
          }}
          onVolumeChange={(e) => {
            setVolume(e.currentTarget.volume);
            setMuted(e.currentTarget.muted);
          }}
          onRateChange={(e) => {
            const rate = e.currentTarget.playbackRate;
            setShuttle((s) => (s.direction === 'reverse' ? s : { ...s, speed: rate }));
          }}
          onError={(e) => {
            const failure = e.currentTarget.error;
            setError(playbackError(failure?.code ?? 0, failure?.message ?? '', item));
          }}
        />
        {badge && <span className="player__badge">{badge}</span>}
        {error && (
          <div className="player__overlay" role="alert">
            <TriangleAlert size={22} aria-hidden />
            <p className="player__overlay-title">{error.title}</p>
            {error.detail && <p className="player__overlay-text">{error.detail}</p>}
            {error.note && <p className="player__overlay-text">{error.note}</p>}
          </div>
        )}
        {!error && noPicture && (
          <div className="player__overlay player__overlay--soft">
            <FileWarning size={22} aria-hidden />
            <p className="player__overlay-title">
              {text('project.player.noPicture')}
              {item.videoCodec ? ` (${item.videoCodec})` : ''}
            </p>
          </div>
        )}
      </div>
      <div
        className="player__seek"
        role="slider"
        aria-label={text('project.player.seek')}
        aria-valuemin={0}
        aria-valuemax={Math.round(duration * 1000) / 1000}
        aria-valuenow={Math.round(time * 1000) / 1000}
        tabIndex={-1}
        onPointerDown={(e) => seek(seekFromPointer(e))}
        onPointerMove={(e) => {
          const rect = e.currentTarget.getBoundingClientRect();
          setHover({ x: e.clientX - rect.left, t: seekFromPointer(e) });
        }}
        onPointerLeave={() => setHover(null)}
      >
        {buffered.map(([a, b]) => (
          <span
            key={`${a}-${b}`}
            className="player__buffered"
            style={{ left: `${(a / (duration || 1)) * 100}%`, width: `${((b - a) / (duration || 1)) * 100}%` }}
          />
        ))}
        <span className="player__played" style={{ width: `${percent}%` }} />
        <span className="player__knob" style={{ left: `${percent}%` }} />
        {hover && (
          <span className="player__tip" style={{ left: hover.x }}>
            {formatTimecode(hover.t, fps)}
          </span>
        )}
      </div>
      <div className="player__controls">
        <IconButton icon={ChevronFirst} size="sm" label={text('project.player.start')} onClick={() => seek(0)} />
        <IconButton icon={StepBack} size="sm" label={text('project.player.prevFrame')} onClick={() => stepFrames(-1)} />
        <IconButton
          icon={playing ? Pause : Play}
          label={playing ? text('project.player.pause') : text('project.player.play')}
          onClick={togglePlay}
          variant="secondary"
        />
        <IconButton icon={StepForward} size="sm" label={text('project.player.nextFrame')} onClick={() => stepFrames(1)} />
        <IconButton
          icon={ChevronLast}
          size="sm"
          label={text('project.player.end')}
          onClick={() => Number.isFinite(video.current?.duration) && seek(video.current!.duration)}
        />
        <span className="player__time" data-testid="player-time">
          {formatTimecode(time, fps)}
          <span className="player__total"> / {formatTimecode(duration, fps)}</span>
        </span>
        <span className="player__spacer" />
        <select
          className="player__speed"
          aria-label={text('project.player.speed')}
          title={text('project.player.speed')}
          value={shuttle.direction === 'reverse' ? 1 : (MENU_SPEEDS as readonly number[]).includes(shuttle.speed) ? shuttle.speed : 1}
          onChange={(e) => {
            const v = video.current;
            if (v) v.playbackRate = Number(e.target.value);
          }}
        >
          {MENU_SPEEDS.map((s) => (
            <option key={s} value={s}>
              {s}×
            </option>
          ))}
        </select>
        <div
          className="player__volume"
          title={`${text('project.player.volume')} ${Math.round(shownVolume * 100)} %`}
          onWheel={(e) => {
            const v = video.current;
            if (!v) return;
            v.muted = false;
            v.volume = wheelVolume(v.volume, e.deltaY);
          }}
        >
          <IconButton
            icon={shownVolume === 0 ? VolumeX : Volume2}
            size="sm"
            label={shownVolume === 0 ? text('project.player.unmute') : text('project.player.mute')}
            onClick={toggleMute}
          />
          <input
            type="range"
            className="player__volume-range"
            min={0}
            max={1}
            step={0.05}
            value={shownVolume}
            aria-label={text('project.player.volume')}
            onChange={(e) => {
              const v = video.current;
              if (!v) return;
              v.muted = false;
              v.volume = Number(e.target.value);
            }}
          />
        </div>
        <div className="player__shortcuts">
          <IconButton
            icon={Keyboard}
            size="sm"
            label={text('project.player.shortcuts')}
            pressed={shortcutsOpen}
            onClick={() => setShortcutsOpen(!shortcutsOpen)}
          />
          {shortcutsOpen && (
            <div className="player__shortcut-list" role="list">
              {SHORTCUTS.map(([key, label]) => (
                <div key={key} className="player__shortcut" role="listitem">
                  <Kbd>{text(key)}</Kbd>
                  <span>{text(label)}</span>
                </div>
              ))}
            </div>
          )}
        </div>
        <IconButton
          icon={fullscreen ? Minimize : Maximize}
          size="sm"
          label={fullscreen ? text('project.player.exitFullscreen') : text('project.player.fullscreen')}
          onClick={toggleFullscreen}
        />
      </div>
    </div>
  );
}
