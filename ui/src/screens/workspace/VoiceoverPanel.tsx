// The voiceover panel: the recorded narration per scene with its lengths against the scenes,
// the timing source of each recording, and one audio player for single scenes and play-all.
import { useEffect, useRef, useState } from 'react';
import { mediaSrc, type JsonObject } from '../../commands';
import { formatTimecode, text } from '../../texts';
import { Badge, Button, EmptyState, ProgressBar } from '../../widgets';
import { OutdatedNote, StagePlaceholder, usePreviewLink, useWorkspace } from './StageParts';
import {
  fpsOf,
  isMismatch,
  nextVoiced,
  sceneStarts,
  storyboardScenes,
  timelineOf,
  voiceOf,
  type Scene,
} from './storyboardLogic';

const t = (key: string, params?: Record<string, unknown>) =>
  text(`creatorWorkspace.vo.${key}`, params as never);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

const TIMING_TONES: Record<string, 'ok' | 'warn' | 'neutral'> = {
  provider: 'ok',
  estimated: 'warn',
  none: 'neutral',
};

function TimingBadge({ source }: { source: string }) {
  const known = source in TIMING_TONES ? source : 'none';
  return (
    <span title={t(`timing.${known}.tooltip`)} data-testid="timing-badge">
      <Badge tone={TIMING_TONES[known]}>{t(`timing.${known}`)}</Badge>
    </span>
  );
}

/** The message of a failed play request; null when it was only cut short by another one. */
export function playErrorText(err: unknown): string | null {
  const name =
    err instanceof Error || (err && typeof err === 'object' && 'name' in err)
      ? String((err as { name: unknown }).name)
      : '';
  if (name === 'AbortError') return null;
  if (name === 'NotSupportedError') return t('missing');
  const message = err instanceof Error ? err.message : '';
  return message || t('playerError');
}

export function VoiceoverPanel() {
  const { production } = useWorkspace();
  const settings = (production.settings ?? {}) as JsonObject;
  const scenes = storyboardScenes(production) ?? [];
  if (settings.voiceId === 'none')
    return (
      <div className="voiceover-panel" data-testid="voiceover-panel">
        <EmptyState title={t('off.title')} description={t('off.text')} />
      </div>
    );
  if (!scenes.some((s) => voiceOf(s) !== null))
    return <StagePlaceholder stage="voice" title={t('none.title')} hint={t('none.hint')} />;
  return <VoiceTable scenes={scenes} />;
}

function VoiceTable({ scenes }: { scenes: Scene[] }) {
  const { production } = useWorkspace();
  const settings = (production.settings ?? {}) as JsonObject;
  const timeline = timelineOf(production);
  const fps = fpsOf(timeline);
  const starts = sceneStarts(scenes, timeline);
  const setActive = usePreviewLink((s) => s.setActiveScene);
  const requestSeek = usePreviewLink((s) => s.requestSeek);
  const audio = useRef<HTMLAudioElement | null>(null);
  const [current, setCurrent] = useState<number | null>(null);
  const [playing, setPlaying] = useState(false);
  const [playAll, setPlayAll] = useState(false);
  const [progress, setProgress] = useState(0);
  const [errors, setErrors] = useState<Record<number, string>>({});
  const state = useRef({ current, playAll });
  useEffect(() => {
    state.current = { current, playAll };
  });

  // Leaving the panel pauses playback.
  useEffect(() => () => audio.current?.pause(), []);

  const stop = () => {
    audio.current?.pause();
    setPlaying(false);
    setPlayAll(false);
    setCurrent(null);
    setProgress(0);
  };
  const fail = (i: number, message: string) => {
    setErrors((e) => ({ ...e, [i]: message }));
    stop();
  };
  const start = (i: number, all: boolean) => {
    const voice = voiceOf(scenes[i]);
    const player = audio.current;
    if (!voice || !player) return;
    setErrors((e) => {
      const next = { ...e };
      delete next[i];
      return next;
    });
    setActive(str(scenes[i].id));
    setCurrent(i);
    setPlayAll(all);
    setProgress(0);
    player.src = mediaSrc(voice.path);
    setPlaying(true);
    player.play().catch((err: unknown) => {
      const message = playErrorText(err);
      if (message !== null && state.current.current === i) fail(i, message);
    });
  };
  const toggle = (i: number) => {
    const player = audio.current;
    if (current === i && player) {
      if (player.paused) {
        setPlaying(true);
        player.play().catch((err: unknown) => {
          const message = playErrorText(err);
          if (message !== null) fail(i, message);
        });
      } else {
        player.pause();
        setPlaying(false);
      }
      return;
    }
    start(i, false);
  };

  const voiced = scenes.filter((s) => voiceOf(s) !== null);
  const voTotal = voiced.reduce((sum, s) => sum + (voiceOf(s)?.durationSec ?? 0), 0);
  const pictureTotal = scenes.reduce((sum, s) => sum + num(s.durationSec), 0);
  const mismatches = voiced.filter((s) =>
    isMismatch(voiceOf(s)?.durationSec ?? 0, num(s.durationSec)),
  ).length;
  const sources = [...new Set(voiced.map((s) => voiceOf(s)?.timingSource ?? 'none'))];
  const speed = typeof settings.voiceSpeed === 'number' ? settings.voiceSpeed : 1;
  return (
    <div className="voiceover-panel" data-testid="voiceover-panel">
      <OutdatedNote stage="voice" />
      <audio
        ref={audio}
        data-testid="voice-audio"
        onTimeUpdate={(e) => {
          const a = e.currentTarget;
          setProgress(a.duration > 0 ? a.currentTime / a.duration : 0);
        }}
        onEnded={() => {
          const { current: at, playAll: all } = state.current;
          if (all && at !== null) {
            const next = nextVoiced(scenes, at);
            if (next >= 0) {
              start(next, true);
              return;
            }
          }
          stop();
        }}
        onError={(e) => {
          const at = state.current.current;
          if (at === null) return;
          const error = e.currentTarget.error;
          const message =
            error?.code === 4 ? t('missing') : error?.message ? error.message : t('playerError');
          fail(at, message);
        }}
      />
      <div className="voiceover__bar">
        <Button
          size="sm"
          data-testid="play-all"
          onClick={() => {
            if (playAll) stop();
            else {
              const first = nextVoiced(scenes, -1);
              if (first >= 0) start(first, true);
            }
          }}
        >
          {playAll ? t('stop') : t('playAll')}
        </Button>
        <span>{t('voiced', { voiced: voiced.length, total: scenes.length })}</span>
        <span>
          {t('totals', {
            vo: formatTimecode(voTotal, fps),
            picture: formatTimecode(pictureTotal, fps),
          })}
        </span>
        <span>{t('speed', { value: speed.toFixed(2) })}</span>
        {mismatches > 0 && <Badge tone="warn">{t('mismatchCount', { count: mismatches })}</Badge>}
        {sources.map((s) => (
          <TimingBadge key={s} source={s} />
        ))}
      </div>
      <table className="voiceover__table">
        <thead>
          <tr>
            <th />
            <th>{t('col.scene')}</th>
            <th>{t('col.start')}</th>
            <th>{t('col.narration')}</th>
            <th>{t('col.length')}</th>
            <th>{t('col.voice')}</th>
            <th>{t('col.timing')}</th>
          </tr>
        </thead>
        <tbody>
          {scenes.map((scene, i) => {
            const voice = voiceOf(scene);
            const length = num(scene.durationSec);
            const off = voice !== null && isMismatch(voice.durationSec, length);
            const diff = voice ? Math.abs(voice.durationSec - length).toFixed(2) : '';
            const isCurrent = current === i;
            return (
              <tr
                key={str(scene.id) || i}
                data-testid="voice-row"
                data-state={isCurrent ? (playing ? 'playing' : 'paused') : 'idle'}
                className={isCurrent ? 'is-current' : undefined}
                onClick={() => {
                  setActive(str(scene.id));
                  requestSeek(starts[i]);
                }}
              >
                <td>
                  <Button
                    size="sm"
                    variant="ghost"
                    disabled={!voice}
                    onClick={(e) => {
                      e.stopPropagation();
                      toggle(i);
                    }}
                  >
                    {isCurrent && playing ? t('pause') : t('play')}
                  </Button>
                </td>
                <td>{`SC ${String(i + 1).padStart(2, '0')}`}</td>
                <td>{formatTimecode(starts[i], fps)}</td>
                <td>
                  {str(scene.narration) || t('noText')}
                  {off && voice && (
                    <p className="voiceover__mismatch">
                      {voice.durationSec > length ? t('longer', { diff }) : t('shorter', { diff })}
                    </p>
                  )}
                  {isCurrent && <ProgressBar value={progress} />}
                  {errors[i] !== undefined && (
                    <p className="voiceover__error" role="alert">
                      {t('cantPlay', { error: errors[i] })}
                    </p>
                  )}
                </td>
                <td>{length.toFixed(2)}</td>
                <td className={off ? 'is-warn' : undefined}>
                  {voice ? voice.durationSec.toFixed(2) : '–'}
                </td>
                <td>{voice ? <TimingBadge source={voice.timingSource} /> : t('noRecording')}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
