// The multi-track timeline: header with zoom, ruler, scene blocks with the length drag,
// transition markers, graphics, audio with loudness envelopes, captions and the playhead.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent,
} from 'react';
import { Maximize2, ZoomIn, ZoomOut } from 'lucide-react';
import type { JsonObject, Timeline } from '../../commands';
import { formatTimecode, hasText, text } from '../../texts';
import { transitionLabel } from '../../texts/motionVocabulary';
import { IconButton } from '../../widgets';
import {
  CONTENT_EXTRA,
  MAX_PPS,
  MIN_PPS,
  NAME_COLUMN,
  TRANSITION_CODES,
  WORD_PPS,
  anchoredScroll,
  draggedLength,
  editorFps,
  effectName,
  envelopeLevel,
  fitPps,
  listOf,
  minSceneLength,
  objOf,
  packLanes,
  placeClips,
  ppsToSlider,
  rulerLabel,
  rulerSteps,
  rulerTicks,
  sceneBlockText,
  setSceneLength,
  sliderToPps,
  snapToFrame,
  timelineLength,
  timelineSpans,
  type Selection,
} from './editorLogic';
import { useEditorStore } from './editorStore';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const t = (key: string, params?: Record<string, string | number>) =>
  text(`editor.tl.${key}`, params);

const RULER_H = 26;
const SCENES_H = 58;
const CAPTIONS_H = 34;

interface Props {
  timeline: Timeline;
  narration: ReadonlyMap<string, string>;
  voiceLengths: ReadonlyMap<string, number>;
  componentTitles: ReadonlyMap<string, string>;
  /** The timeline is fitted whenever this changes (another production opened). */
  fitKey: string;
}

const selKey = (s: Selection | null, kind: string): string | null => {
  if (!s || s.kind !== kind) return null;
  switch (s.kind) {
    case 'scene':
    case 'transition':
      return s.sceneId;
    case 'graphic':
      return `${s.sceneId}/${s.graphicId}`;
    case 'audio':
      return s.clipId;
    case 'caption':
      return String(s.index);
  }
};

export function TimelineView({
  timeline,
  narration,
  voiceLengths,
  componentTitles,
  fitKey,
}: Props) {
  const pps = useEditorStore((s) => s.pps);
  const playhead = useEditorStore((s) => s.t);
  const playing = useEditorStore((s) => s.playing);
  const selection = useEditorStore((s) => s.selection);
  const setPps = useEditorStore((s) => s.setPps);
  const select = useEditorStore((s) => s.select);
  const seek = useEditorStore((s) => s.seek);
  const setPlaying = useEditorStore((s) => s.setPlaying);
  const scroller = useRef<HTMLDivElement | null>(null);
  const pendingScroll = useRef<number | null>(null);
  const [view, setView] = useState({ left: 0, width: 800 });
  const fps = editorFps(timeline);
  const length = timelineLength(timeline);
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});
  const captions = objOf(timeline.captions);
  const cues = useMemo(
    () => listOf(objOf(timeline.captions)?.cues).map((c) => objOf(c) ?? {}),
    [timeline],
  );

  // Zoom keeping the time under `anchorX` (from the track area's visible left edge) in place.
  const zoomTo = (next: number, anchorX?: number) => {
    const el = scroller.current;
    const clamped = Math.min(MAX_PPS, Math.max(MIN_PPS, next));
    if (el) {
      const anchor = anchorX ?? playhead * pps - el.scrollLeft;
      pendingScroll.current = anchoredScroll(el.scrollLeft, anchor, pps, clamped);
    }
    setPps(clamped);
  };
  const zoomRef = useRef(zoomTo);
  useEffect(() => {
    zoomRef.current = zoomTo;
  });

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && pendingScroll.current !== null) {
      el.scrollLeft = pendingScroll.current;
      pendingScroll.current = null;
    }
  }, [pps]);

  // Opening a production (and "Zoom to fit") fits the whole timeline.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setPps(fitPps(el.clientWidth, timelineLength(useEditorStore.getState().timeline)));
    el.scrollLeft = 0;
  }, [fitKey, setPps]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      const factor = e.deltaY < 0 ? 1.2 : 1 / 1.2;
      zoomRef.current(useEditorStore.getState().pps * factor, e.clientX - rect.left - NAME_COLUMN);
    };
    const onScroll = () => setView({ left: el.scrollLeft, width: el.clientWidth });
    el.addEventListener('wheel', onWheel, { passive: false });
    el.addEventListener('scroll', onScroll);
    const sizes = new ResizeObserver(onScroll);
    sizes.observe(el);
    return () => {
      el.removeEventListener('wheel', onWheel);
      el.removeEventListener('scroll', onScroll);
      sizes.disconnect();
    };
  }, []);

  // While playing, the view follows the playhead.
  useEffect(() => {
    const el = scroller.current;
    if (!playing || !el) return;
    const x = playhead * pps - el.scrollLeft;
    const area = el.clientWidth - NAME_COLUMN;
    if (x > area - 20 || x < 0) el.scrollLeft = Math.max(0, playhead * pps - 40);
  }, [playing, playhead, pps]);

  const contentWidth = NAME_COLUMN + length * pps + CONTENT_EXTRA;
  const from = view.left / pps;
  const to = (view.left + view.width) / pps;

  const seekAt = (e: PointerEvent<HTMLElement>) => {
    const el = scroller.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    const x = e.clientX - rect.left - NAME_COLUMN + el.scrollLeft;
    setPlaying(false);
    seek(snapToFrame(x / pps, fps));
  };

  const graphics = useMemo(() => graphicItems(timeline), [timeline]);
  const clipsByKind = useMemo(() => {
    const clips = listOf(timeline.audio).map((c) => objOf(c) ?? {});
    return {
      voice: clips.filter((c) => c.kind === 'voice'),
      music: clips.filter((c) => c.kind === 'music'),
      sfx: clips.filter((c) => c.kind === 'sfx'),
    };
  }, [timeline]);
  const wordMode = pps >= WORD_PPS;

  return (
    <section className="ed-timeline" data-testid="timeline">
      <header className="ed-timeline__head">
        <strong>{t('title')}</strong>
        <span>{t('scenes', { count: scenes.length })}</span>
        <span data-testid="timeline-length">{formatTimecode(length, fps)}</span>
        {pps < WORD_PPS && cues.length > 0 && <span className="ed-muted">{t('words')}</span>}
        <span className="ed-timeline__zoom">
          <IconButton
            icon={ZoomOut}
            label={t('zoomOut')}
            disabled={pps <= MIN_PPS}
            onClick={() => zoomTo(pps / 1.5)}
          />
          <input
            type="range"
            aria-label={t('zoom')}
            data-testid="zoom-slider"
            min={Math.log(MIN_PPS)}
            max={Math.log(MAX_PPS)}
            step={0.01}
            value={ppsToSlider(pps)}
            onChange={(e) => zoomTo(sliderToPps(Number(e.target.value)))}
          />
          <IconButton
            icon={ZoomIn}
            label={t('zoomIn')}
            disabled={pps >= MAX_PPS}
            onClick={() => zoomTo(pps * 1.5)}
          />
          <IconButton
            icon={Maximize2}
            label={t('fit')}
            onClick={() => {
              const el = scroller.current;
              if (el) {
                setPps(fitPps(el.clientWidth, length));
                el.scrollLeft = 0;
              }
            }}
          />
        </span>
      </header>
      <div
        className="ed-timeline__scroll"
        ref={scroller}
        data-testid="timeline-scroll"
        data-pps={pps}
      >
        <div className="ed-timeline__content" style={{ width: contentWidth }}>
          <div className="ed-row ed-row--ruler" style={{ height: RULER_H }}>
            <div className="ed-row__name" data-testid="ruler-time">
              {formatTimecode(playhead, fps)}
            </div>
            <Ruler from={from} to={to} pps={pps} fps={fps} onSeek={seekAt} />
          </div>
          <div
            className="ed-row"
            style={{ height: SCENES_H }}
            onClick={(e) => e.target === e.currentTarget && select(null)}
          >
            <div className="ed-row__name">
              {t('track.scenes')} <span className="ed-count">{scenes.length || '–'}</span>
            </div>
            <SceneRow
              timeline={timeline}
              pps={pps}
              selected={selKey(selection, 'scene')}
              selectedTransition={selKey(selection, 'transition')}
              narration={narration}
            />
          </div>
          <GraphicsRow
            items={graphics}
            pps={pps}
            selected={selKey(selection, 'graphic')}
            titles={componentTitles}
          />
          {(['voice', 'music', 'sfx'] as const).map((kind) => (
            <AudioRow
              key={kind}
              kind={kind}
              clips={clipsByKind[kind]}
              voiceLengths={voiceLengths}
              length={length}
              pps={pps}
              selected={selKey(selection, 'audio')}
            />
          ))}
          <CaptionRow
            cues={cues}
            on={captions !== null}
            pps={pps}
            wordMode={wordMode}
            selected={selKey(selection, 'caption')}
          />
          <div className="ed-playhead" style={{ left: NAME_COLUMN + playhead * pps }} />
          <div className="ed-end" style={{ left: NAME_COLUMN + length * pps }} />
        </div>
      </div>
    </section>
  );
}

const Ruler = memo(function Ruler({
  from,
  to,
  pps,
  fps,
  onSeek,
}: {
  from: number;
  to: number;
  pps: number;
  fps: number;
  onSeek: (e: PointerEvent<HTMLElement>) => void;
}) {
  const { major } = rulerSteps(pps, fps);
  const ticks = rulerTicks(from, to, pps, fps);
  return (
    <div
      className="ed-ruler"
      data-testid="ruler"
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        onSeek(e);
      }}
      onPointerMove={(e) => e.buttons === 1 && onSeek(e)}
    >
      {ticks.map((tick) => (
        <span
          key={tick.t}
          className={`ed-tick${tick.major ? ' ed-tick--major' : ''}`}
          style={{ left: tick.t * pps }}
        >
          {tick.major && (
            <span className="ed-tick__label" data-testid="ruler-label" data-t={tick.t.toFixed(4)}>
              {rulerLabel(formatTimecode(tick.t, fps), major)}
            </span>
          )}
        </span>
      ))}
    </div>
  );
});

const SceneRow = memo(function SceneRow({
  timeline,
  pps,
  selected,
  selectedTransition,
  narration,
}: {
  timeline: Timeline;
  pps: number;
  selected: string | null;
  selectedTransition: string | null;
  narration: ReadonlyMap<string, string>;
}) {
  const select = useEditorStore((s) => s.select);
  const edit = useEditorStore((s) => s.edit);
  const setPlaying = useEditorStore((s) => s.setPlaying);
  const [drag, setDrag] = useState<{
    index: number;
    value: number;
    x: number;
    narration: boolean;
  } | null>(null);
  // A scene block pulled sideways moves nothing: the order is the script's, and the row says so
  // where the pointer is.
  const [pull, setPull] = useState<{ fromX: number; noteX: number | null } | null>(null);
  const spans = timelineSpans(timeline);
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});

  const onDrag = (e: PointerEvent<HTMLElement>, index: number, start: number) => {
    const track = e.currentTarget.closest('.ed-lanes');
    if (!track) return;
    const x = e.clientX - track.getBoundingClientRect().left;
    const current = useEditorStore.getState().timeline ?? timeline;
    const wanted = x / pps - start;
    const value = draggedLength(current, index, wanted);
    // A drag held back by the narration rather than by the transitions says so beside the pointer.
    const narration =
      value > snapToFrame(wanted, editorFps(current)) + 0.000001 &&
      value > minSceneLength(current, index) + 0.000001;
    setDrag({ index, value, x, narration });
    edit((draft) => setSceneLength(draft, index, value));
  };

  return (
    <div className="ed-lanes">
      {scenes.map((scene, i) => {
        const span = spans[i]!;
        const id = str(scene.id);
        const width = Math.max(2, span.duration * pps);
        const label = sceneBlockText(scene, narration.get(id) ?? '');
        const tip = `${t('scene', { n: i + 1 })} · ${span.duration.toFixed(2)} s${label ? ` · ${label}` : ''}`;
        return (
          <div
            key={id || i}
            className={`ed-scene${selected === id ? ' is-selected' : ''}`}
            data-testid="scene-block"
            data-scene={id}
            style={{ left: span.start * pps, width }}
            title={tip}
            onClick={() => select({ kind: 'scene', sceneId: id })}
            onPointerDown={(e) => setPull({ fromX: e.clientX, noteX: null })}
            onPointerMove={(e) => {
              if (e.buttons !== 1 || !pull || Math.abs(e.clientX - pull.fromX) < 12) return;
              const track = e.currentTarget.closest('.ed-lanes');
              const x = e.clientX - (track?.getBoundingClientRect().left ?? 0);
              setPull({ ...pull, noteX: x });
            }}
            onPointerUp={() => {
              if (pull?.noteX == null) setPull(null);
              else window.setTimeout(() => setPull(null), 3000);
            }}
          >
            <span className="ed-scene__n">{i + 1}</span>
            {width > 70 && <span className="ed-scene__len">{span.duration.toFixed(2)} s</span>}
            {width > 50 && label && <span className="ed-scene__text">{label}</span>}
            <span
              className="ed-scene__handle"
              data-testid="scene-handle"
              title={t('drag')}
              onClick={(e) => e.stopPropagation()}
              onPointerDown={(e) => {
                e.stopPropagation();
                e.currentTarget.setPointerCapture(e.pointerId);
                setPlaying(false);
                select({ kind: 'scene', sceneId: id });
                onDrag(e, i, span.start);
              }}
              onPointerMove={(e) =>
                e.buttons === 1 && drag?.index === i && onDrag(e, i, span.start)
              }
              onPointerUp={() => setDrag(null)}
            />
          </div>
        );
      })}
      {scenes.map((scene, i) => {
        if (i === 0) return null;
        const tr = objOf(scene.transitionIn) ?? {};
        const kind = str(tr.kind) || 'cut';
        const duration = num(tr.duration);
        const id = str(scene.id);
        const thin = kind === 'cut' || duration <= 0;
        const width = thin ? 8 : Math.max(10, duration * pps);
        const start = spans[i]!.start;
        return (
          <div
            key={`tr-${id || i}`}
            className={`ed-transition${thin ? ' ed-transition--cut' : ''}${selectedTransition === id ? ' is-selected' : ''}`}
            data-testid="transition-marker"
            data-scene={id}
            style={{ left: thin ? start * pps - 4 : start * pps, width }}
            title={`${t('transition')} ${transitionLabel(kind)}${kind !== 'cut' ? ` · ${duration.toFixed(2)} s` : ''}`}
            onClick={() => select({ kind: 'transition', sceneId: id })}
          >
            {!thin && width >= 22 && (TRANSITION_CODES[kind] ?? kind.slice(0, 3).toUpperCase())}
          </div>
        );
      })}
      {pull?.noteX != null && (
        <span
          className="ed-drag-value"
          role="status"
          data-testid="order-fixed"
          style={{ left: pull.noteX + 8 }}
        >
          {text('creatorWorkspace.sb.orderFixed')}
        </span>
      )}
      {drag && (
        <span className="ed-drag-value" data-testid="drag-value" style={{ left: drag.x + 8 }}>
          {drag.value.toFixed(2)} s{drag.narration && ` · ${t('dragNarration')}`}
        </span>
      )}
    </div>
  );
});

interface GraphicItem {
  sceneId: string;
  graphic: JsonObject;
  start: number;
  end: number;
}

/** Every graphic at its scene's start plus its own. */
function graphicItems(timeline: Timeline): GraphicItem[] {
  const spans = timelineSpans(timeline);
  return listOf(timeline.scenes).flatMap((raw, i) => {
    const scene = objOf(raw) ?? {};
    const start = spans[i]?.start ?? 0;
    return listOf(scene.graphics).map((g) => {
      const graphic = objOf(g) ?? {};
      const at = start + num(graphic.start);
      return { sceneId: str(scene.id), graphic, start: at, end: at + num(graphic.duration) };
    });
  });
}

function graphicLabel(graphic: JsonObject, titles: ReadonlyMap<string, string>): string {
  const kind = objOf(graphic.kind) ?? {};
  const type = str(kind.type);
  if (type === 'component') return titles.get(str(kind.name)) ?? t('motion');
  const typeLabel = text(`editor.in.graphicType.${type}`);
  let content = '';
  switch (type) {
    case 'title':
    case 'callout':
    case 'dateStamp':
      content = str(kind.text);
      break;
    case 'lowerThird':
      content = str(kind.title);
      break;
    case 'counter':
      content = `${str(kind.prefix)}${num(kind.to)}${str(kind.suffix)} ${str(kind.label)}`.trim();
      break;
    case 'progressBar':
      content = `${Math.round(num(kind.from) * 100)}% → ${Math.round(num(kind.to) * 100)}%`;
      break;
    case 'kineticText':
      content = listOf(kind.words).join(' ');
      break;
    case 'statCard':
      content =
        `${str(kind.prefix)}${num(kind.value)}${str(kind.suffix)} ${str(kind.label)}`.trim();
      break;
    case 'locationPin':
      content = str(kind.label);
      break;
    case 'shape':
    case 'frame': {
      // Named as the inspector's choice names them.
      const [key, group] = type === 'shape' ? ['shape', 'shapeKind'] : ['style', 'frameStyle'];
      const name = `editor.in.${group}.${str(kind[key])}`;
      content = hasText(name) ? text(name) : str(kind[key]);
      break;
    }
  }
  return content ? `${typeLabel}: ${content}` : typeLabel;
}

const GraphicsRow = memo(function GraphicsRow({
  items,
  pps,
  selected,
  titles,
}: {
  items: GraphicItem[];
  pps: number;
  selected: string | null;
  titles: ReadonlyMap<string, string>;
}) {
  const select = useEditorStore((s) => s.select);
  const { lanes, count } = packLanes(items);
  return (
    <div
      className="ed-row"
      style={{ height: Math.max(1, count) * 20 + 6 }}
      onClick={(e) => e.target === e.currentTarget && select(null)}
    >
      <div className="ed-row__name">
        {t('track.graphics')} <span className="ed-count">{items.length || '–'}</span>
      </div>
      <div className="ed-lanes" onClick={(e) => e.target === e.currentTarget && select(null)}>
        {items.map((item, i) => {
          const id = `${item.sceneId}/${str(item.graphic.id)}`;
          return (
            <div
              key={id}
              className={`ed-graphic${selected === id ? ' is-selected' : ''}`}
              data-testid="graphic-block"
              style={{
                left: item.start * pps,
                width: Math.max(2, (item.end - item.start) * pps),
                top: 3 + lanes[i]! * 20,
              }}
              title={graphicLabel(item.graphic, titles)}
              onClick={() =>
                select({ kind: 'graphic', sceneId: item.sceneId, graphicId: str(item.graphic.id) })
              }
            >
              {graphicLabel(item.graphic, titles)}
            </div>
          );
        })}
      </div>
    </div>
  );
});

function Envelope({
  clip,
  length,
  width,
  height,
}: {
  clip: JsonObject;
  length: number;
  width: number;
  height: number;
}) {
  const steps = Math.max(2, Math.min(200, Math.round(width / 4)));
  const points: string[] = [];
  for (let i = 0; i <= steps; i++) {
    const at = (length * i) / steps;
    points.push(
      `${((width * i) / steps).toFixed(1)},${(height * (1 - envelopeLevel(clip, at, length))).toFixed(1)}`,
    );
  }
  return (
    <svg className="ed-envelope" width={width} height={height} aria-hidden>
      <polyline points={points.join(' ')} fill="none" />
    </svg>
  );
}

const AudioRow = memo(function AudioRow({
  kind,
  clips,
  voiceLengths,
  length,
  pps,
  selected,
}: {
  kind: 'voice' | 'music' | 'sfx';
  clips: JsonObject[];
  voiceLengths: ReadonlyMap<string, number>;
  length: number;
  pps: number;
  selected: string | null;
}) {
  const select = useEditorStore((s) => s.select);
  const placed = placeClips(clips, voiceLengths, length);
  const { lanes, count } = packLanes(placed);
  const laneH = kind === 'sfx' ? 24 : 30;
  const name = kind === 'voice' ? 'track.voice' : kind === 'music' ? 'track.music' : 'track.sfx';
  return (
    <div className="ed-row" style={{ height: Math.max(1, count) * laneH + 4 }}>
      <div className="ed-row__name">
        {t(name)} <span className="ed-count">{clips.length || '–'}</span>
      </div>
      <div className="ed-lanes" onClick={(e) => e.target === e.currentTarget && select(null)}>
        {placed.map((p, i) => {
          const id = str(p.clip.id);
          const width = Math.max(2, (p.end - p.start) * pps);
          const label =
            kind === 'voice'
              ? t('voice')
              : kind === 'music'
                ? t('music')
                : (effectName(str(p.clip.path)) ?? t('sfx'));
          const db = num(p.clip.volumeDb);
          return (
            <div
              key={id || i}
              className={`ed-clip ed-clip--${kind}${p.open ? ' ed-clip--open' : ''}${selected === id ? ' is-selected' : ''}`}
              data-testid="audio-clip"
              style={{ left: p.start * pps, width, top: 2 + lanes[i]! * laneH, height: laneH - 4 }}
              title={`${label}${p.open ? ` · ${t('openEnd')}` : ''}`}
              onClick={() => select({ kind: 'audio', clipId: id })}
            >
              <Envelope clip={p.clip} length={p.end - p.start} width={width} height={laneH - 4} />
              <span className="ed-clip__label">
                {label}
                {width > 120 && ` ${db > 0 ? '+' : ''}${db.toFixed(1)} dB`}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
});

const CaptionRow = memo(function CaptionRow({
  cues,
  on,
  pps,
  wordMode,
  selected,
}: {
  cues: JsonObject[];
  on: boolean;
  pps: number;
  wordMode: boolean;
  selected: string | null;
}) {
  const select = useEditorStore((s) => s.select);
  return (
    <div className="ed-row" style={{ height: CAPTIONS_H }}>
      <div
        className="ed-row__name ed-row__name--button"
        title={t('captionStyle')}
        onClick={() => on && select({ kind: 'caption', index: -1 })}
      >
        {t('track.captions')} <span className="ed-count">{on ? cues.length || '–' : t('off')}</span>
      </div>
      <div className="ed-lanes" onClick={(e) => e.target === e.currentTarget && select(null)}>
        {cues.map((cue, i) => {
          const start = num(cue.start);
          const words = listOf(cue.words).map((w) => objOf(w) ?? {});
          return (
            <div
              key={i}
              className={`ed-cue${selected === String(i) ? ' is-selected' : ''}`}
              data-testid="caption-cue"
              style={{ left: start * pps, width: Math.max(2, (num(cue.end) - start) * pps) }}
              onClick={() => select({ kind: 'caption', index: i })}
            >
              {wordMode && words.length > 0
                ? words.map((w, k) => (
                    <span
                      key={k}
                      className={`ed-word${w.emphasis === true ? ' is-emph' : ''}`}
                      style={{
                        left: (num(w.start) - start) * pps,
                        width: Math.max(1, (num(w.end) - num(w.start)) * pps),
                      }}
                    >
                      {str(w.text)}
                    </span>
                  ))
                : words.length > 0
                  ? words.map((w, k) => (
                      <span key={k} className={w.emphasis === true ? 'is-emph' : undefined}>
                        {str(w.text)}{' '}
                      </span>
                    ))
                  : str(cue.text)}
            </div>
          );
        })}
      </div>
    </div>
  );
});
