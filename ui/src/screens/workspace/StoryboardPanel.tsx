// The storyboard panel: the film strip of all scenes and, for the selected one, its shot, its
// editable texts and motion design, the director's notes, source and licence, alternative
// shots, the shot search, an own file, and the scene's regeneration by the AI.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  chooseSceneAsset,
  estimateSceneRegenerate,
  mediaSrc,
  pickSceneFile,
  regenerateScene,
  searchSceneAssets,
  updateScene,
  type AssetCandidate,
  type JsonObject,
} from '../../commands';
import { errorText } from '../../errors';
import { formatMoneyRange, formatTimecode, text } from '../../texts';
import {
  CAMERA_MOVES,
  EFFECTS,
  KINETIC_STYLES,
  LAYOUTS,
  SHAPES,
  TRANSITIONS,
  cameraMoveLabel,
  effectLabel,
  kineticStyleLabel,
  layoutLabel,
  shapeLabel,
  transitionLabel,
} from '../../texts/motionVocabulary';
import { Badge, Button, EmptyState, ErrorBox, Segmented, TextInput } from '../../widgets';
import { FileThumb, WebLink, WebThumb, isImagePath, useComponentTitles } from './MediaParts';
import {
  JobStrip,
  OutdatedNote,
  StagePlaceholder,
  useJobAction,
  usePreviewLink,
  useWorkspace,
} from './StageParts';
import {
  cardTime,
  Latest,
  fpsOf,
  isGraphicScene,
  isLandscape,
  motionOf,
  needsCredit,
  sameCandidate,
  sceneStarts,
  scenePatch,
  shotCandidate,
  shotPath,
  splitQueries,
  storyboardScenes,
  storyboardTotal,
  timelineOf,
  toggleEmphasis,
  toggleIn,
  usesExtraShots,
  withKineticText,
  type Scene,
} from './storyboardLogic';

const t = (key: string, params?: Record<string, unknown>) =>
  text(`creatorWorkspace.sb.${key}`, params as never);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const obj = (v: unknown): JsonObject | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
const strings = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
const sceneCode = (index: number) => `SC ${String(index + 1).padStart(2, '0')}`;
const hasLetter = (s: string) => /\p{L}/u.test(s);

export function providerName(provider: unknown): string {
  const value = str(provider);
  const key = `creatorWorkspace.sb.provider.${value}`;
  const label = text(key);
  return label === key ? value : label;
}

export function StoryboardPanel() {
  const { production } = useWorkspace();
  const scenes = storyboardScenes(production);
  if (scenes === null)
    return <StagePlaceholder stage="storyboard" title={t('none.title')} hint={t('none.hint')} />;
  if (scenes.length === 0)
    return (
      <div className="storyboard-panel" data-testid="storyboard-panel">
        <EmptyState title={t('empty.title')} description={t('empty.text')} />
      </div>
    );
  return <Storyboard scenes={scenes} />;
}

function Storyboard({ scenes }: { scenes: Scene[] }) {
  const { production } = useWorkspace();
  const timeline = timelineOf(production);
  const fps = fpsOf(timeline);
  const starts = sceneStarts(scenes, timeline);
  const activeId = usePreviewLink((s) => s.activeSceneId);
  const setActive = usePreviewLink((s) => s.setActiveScene);
  const requestSeek = usePreviewLink((s) => s.requestSeek);
  const titles = useComponentTitles();
  const [searchOpen, setSearchOpen] = useState(false);
  const found = scenes.findIndex((s) => str(s.id) === activeId);
  const index = found >= 0 ? found : 0;
  const scene = scenes[index];
  const select = (i: number) => {
    setActive(str(scenes[i].id));
    requestSeek(starts[i]);
  };

  const total = storyboardTotal(scenes, timeline);
  const graphics = scenes.filter(isGraphicScene).length;
  const noShot = scenes.filter((s) => shotPath(s) === null && !isGraphicScene(s)).length;
  const credits = scenes.filter(
    (s) => shotPath(s) !== null && needsCredit(shotCandidate(s)),
  ).length;
  return (
    <div className="storyboard-panel" data-testid="storyboard-panel">
      <OutdatedNote stage="storyboard" />
      <OutdatedNote stage="assets" />
      <p className="storyboard__summary" data-testid="storyboard-summary">
        <span>{t('sceneCount', { count: scenes.length })}</span>
        <span>{formatTimecode(total, fps)}</span>
        <span>{`${fps} fps`}</span>
        {graphics > 0 && <Badge>{t('graphicCount', { count: graphics })}</Badge>}
        {noShot > 0 && <Badge tone="warn">{t('noShotCount', { count: noShot })}</Badge>}
        {credits > 0 && <Badge tone="accent">{t('creditCount', { count: credits })}</Badge>}
        <span className="storyboard__keys">{t('keys')}</span>
      </p>
      <FilmStrip scenes={scenes} starts={starts} index={index} onSelect={select} titles={titles} />
      <SceneDetail
        key={str(scene.id)}
        scene={scene}
        index={index}
        start={starts[index]}
        fps={fps}
        titles={titles}
        searchOpen={searchOpen}
        setSearchOpen={setSearchOpen}
      />
    </div>
  );
}

function FilmStrip({
  scenes,
  starts,
  index,
  onSelect,
  titles,
}: {
  scenes: Scene[];
  starts: number[];
  index: number;
  onSelect: (i: number) => void;
  titles: Map<string, string>;
}) {
  const selectedRef = useRef<HTMLButtonElement | null>(null);
  // A card (or its picture) dragged onto another moves nothing: the order is the script's, so
  // the drag is stopped and the strip says why.
  const [orderNote, setOrderNote] = useState(false);
  useEffect(() => {
    selectedRef.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [index]);
  return (
    <>
      <div
        className="film-strip"
        data-testid="film-strip"
        tabIndex={0}
        role="listbox"
        aria-label={t('strip')}
        onDragStart={(event) => {
          event.preventDefault();
          setOrderNote(true);
        }}
        onKeyDown={(event) => {
          if (event.key === 'ArrowLeft' && index > 0) {
            event.preventDefault();
            onSelect(index - 1);
          } else if (event.key === 'ArrowRight' && index < scenes.length - 1) {
            event.preventDefault();
            onSelect(index + 1);
          }
        }}
      >
        {scenes.map((scene, i) => {
          const path = shotPath(scene);
          const candidate = shotCandidate(scene);
          const motion = motionOf(scene);
          const transition = str(scene.transition);
          const firstComponent = (Array.isArray(scene.components) ? scene.components : [])
            .map((c) => titles.get(str(obj(c)?.name)))
            .find((title) => title !== undefined);
          let thumb: ReactNode;
          if (path)
            thumb = (
              <FileThumb path={path} kind={str(scene.assetKind)} failedText={t('cantLoad')} />
            );
          else if (isGraphicScene(scene))
            thumb = (
              <span className="thumb thumb--graphic">
                <small>{t('graphic')}</small>
                {firstComponent ?? t('animatedGraphic')}
              </span>
            );
          else thumb = <span className="thumb thumb--none">{t('noShot')}</span>;
          return (
            <button
              key={str(scene.id) || i}
              type="button"
              role="option"
              aria-selected={i === index}
              tabIndex={-1}
              ref={i === index ? selectedRef : undefined}
              className={`film-card${i === index ? ' is-selected' : ''}`}
              data-testid="film-card"
              data-scene-id={str(scene.id)}
              draggable
              title={path ? undefined : str(scene.footageNote) || undefined}
              onClick={() => onSelect(i)}
            >
              <span className="film-card__head">
                <strong>{sceneCode(i)}</strong>
                <span>{cardTime(starts[i])}</span>
              </span>
              {thumb}
              <span className="film-card__meta">
                <span>{t('seconds', { value: num(scene.durationSec).toFixed(1) })}</span>
                {i > 0 && transition !== '' && transition !== 'cut' && (
                  <span>{transitionLabel(transition)}</span>
                )}
                {motion.layout !== 'full' && <span>{layoutLabel(motion.layout)}</span>}
                {path && needsCredit(candidate) && <Badge tone="accent">BY</Badge>}
              </span>
              <span className="film-card__text">{str(scene.narration) || '—'}</span>
            </button>
          );
        })}
      </div>
      {orderNote && (
        <p className="film-strip__note" role="status" data-testid="order-fixed">
          {t('orderFixed')}
        </p>
      )}
    </>
  );
}

function MatchBadge({ asset }: { asset: JsonObject | null }) {
  const score = num(asset?.matchScore);
  if (!asset || score < 75) return null;
  const by = str(asset.matchBy);
  const how =
    by === 'user' ? t('match.user') : by === 'ai-strict' ? t('match.aiStrict') : t('match.ai');
  return (
    <span title={`${t('match.tooltip', { score })} – ${how}`}>
      <Badge tone="ok">{t('match.badge', { score })}</Badge>
    </span>
  );
}

/** The price of a scene regenerate, for the choice it was asked for. */
type RegenPrice =
  | { what: string; state: 'asking' }
  | { what: string; state: 'shown'; low: number; high: number }
  | { what: string; state: 'failed'; error: string };

interface DetailProps {
  scene: Scene;
  index: number;
  start: number;
  fps: number;
  titles: Map<string, string>;
  searchOpen: boolean;
  setSearchOpen: (open: boolean) => void;
}

function SceneDetail({ scene, index, start, fps, titles, searchOpen, setSearchOpen }: DetailProps) {
  const { production } = useWorkspace();
  const id = str(production.id);
  const sceneId = str(scene.id);
  const choice = useRef<{ candidate: AssetCandidate | null; path: string | null }>({
    candidate: null,
    path: null,
  });
  const asset = useJobAction(() =>
    chooseSceneAsset(id, sceneId, choice.current.candidate, choice.current.path),
  );
  const [what, setWhat] = useState<'visual' | 'narration' | 'all'>('visual');
  const [note, setNote] = useState('');
  const regen = useJobAction(() =>
    regenerateScene(id, sceneId, what, note.trim() === '' ? null : note.trim()),
  );
  // A new shot may be an AI picture or clip and a new text an AI edit: the price is asked for
  // and shown before anything is queued, and the user confirms it.
  const [price, setPrice] = useState<RegenPrice | null>(null);
  const askPrice = () => {
    const asked = what;
    setPrice({ what: asked, state: 'asking' });
    estimateSceneRegenerate(id, sceneId, asked).then(
      (p) => setPrice({ what: asked, state: 'shown', low: p.usdLow, high: p.usdHigh }),
      (err: unknown) => setPrice({ what: asked, state: 'failed', error: errorText(err) }),
    );
  };
  const shownPrice = price?.what === what ? price : null;
  const [pickError, setPickError] = useState<string | null>(null);
  const busy = asset.busy || regen.busy;
  const choose = (candidate: AssetCandidate | null, path: string | null) => {
    choice.current = { candidate, path };
    asset.start();
  };
  const ownFile = () => {
    setPickError(null);
    pickSceneFile({
      all: t('filter.all'),
      videos: t('filter.videos'),
      images: t('filter.images'),
    }).then(
      (path) => path && choose(null, path),
      (err: unknown) => setPickError(errorText(err)),
    );
  };

  const duration = num(scene.durationSec);
  const head = [str(scene.purpose), str(scene.tone)].filter(hasLetter).join(' · ');
  const motion = motionOf(scene);
  const path = shotPath(scene);
  const sceneAsset = obj(scene.asset);
  const extras = (Array.isArray(scene.extraAssets) ? scene.extraAssets : [])
    .map(obj)
    .filter((e): e is JsonObject => e !== null);
  return (
    <section className="scene-detail" data-testid="scene-detail" data-scene-id={sceneId}>
      <header className="scene-detail__head">
        <strong>{sceneCode(index)}</strong>
        <span>
          {formatTimecode(start, fps)} – {formatTimecode(start + duration, fps)}
        </span>
        <span>{t('seconds', { value: duration.toFixed(2) })}</span>
        {head && <span>{head}</span>}
        <span>{layoutLabel(motion.layout)}</span>
      </header>

      <div className="scene-detail__block">
        <h3>{t('shot')}</h3>
        {path ? (
          <ShotView path={path} kind={str(scene.assetKind)} />
        ) : (
          <p className="scene-detail__note">{str(scene.footageNote) || t('noShotYet')}</p>
        )}
        <MatchBadge asset={sceneAsset} />
        <div className="scene-detail__buttons">
          <Button
            size="sm"
            disabled={busy}
            onClick={() => setSearchOpen(!searchOpen)}
            data-testid="replace-shot"
          >
            {t('replaceShot')}
          </Button>
          <Button size="sm" variant="secondary" disabled={busy} onClick={ownFile}>
            {t('ownFile')}
          </Button>
        </div>
        {pickError !== null && <ErrorBox title={t('pickFailed')} error={pickError} />}
        <JobStrip action={asset} />
        {extras.length > 0 && (
          <div className="scene-detail__extras">
            <h4>
              {t('extraShots')} <Badge>{extras.length}</Badge>
            </h4>
            {extras.map((extra, i) => {
              const candidate = obj(extra.candidate);
              return (
                <div className="extra-shot" key={i}>
                  {str(extra.path) ? (
                    <FileThumb
                      path={str(extra.path)}
                      kind={str(candidate?.kind)}
                      failedText={t('cantLoadShort')}
                      title={str(extra.reason) || undefined}
                    />
                  ) : null}
                  {needsCredit(candidate) && <Badge tone="accent">BY</Badge>}
                  <MatchBadge asset={extra} />
                  <span>{providerName(candidate?.provider)}</span>
                  <WebLink url={candidate?.licenseUrl} label={str(candidate?.license) || '–'} />
                  <span>{str(candidate?.author) || t('authorNotCredited')}</span>
                </div>
              );
            })}
          </div>
        )}
      </div>

      {searchOpen && (
        <ShotSearch
          key={sceneId}
          scene={scene}
          busy={asset.busy}
          onUse={(candidate) => choose(candidate, null)}
          onClose={() => setSearchOpen(false)}
        />
      )}

      <SceneEditor scene={scene} index={index} />
      <DirectorNotes scene={scene} titles={titles} />
      <SourceBlock scene={scene} />
      <Alternatives scene={scene} busy={busy} onUse={(candidate) => choose(candidate, null)} />

      <div className="scene-detail__block" data-testid="regenerate">
        <h3>{t('regen.title')}</h3>
        <Segmented
          label={t('regen.title')}
          value={what}
          onChange={setWhat}
          items={[
            { value: 'visual', label: t('regen.visual') },
            { value: 'narration', label: t('regen.narration') },
            { value: 'all', label: t('regen.all') },
          ]}
        />
        <p className="scene-detail__hint">{t(`regen.hint.${what}`)}</p>
        <TextInput
          value={note}
          placeholder={t('regen.note')}
          onChange={(e) => setNote(e.target.value)}
        />
        {shownPrice?.state !== 'shown' && (
          <Button
            size="sm"
            disabled={regen.busy}
            loading={shownPrice?.state === 'asking'}
            onClick={askPrice}
            data-testid="regen-run"
          >
            {t('regen.run')}
          </Button>
        )}
        {shownPrice?.state === 'shown' && (
          <div className="scene-detail__confirm" data-testid="regen-confirm">
            <p>
              {t('regen.price', {
                price: formatMoneyRange(shownPrice.low, shownPrice.high, { precise: true }),
              })}
            </p>
            <Button
              size="sm"
              variant="primary"
              disabled={regen.busy}
              onClick={() => {
                setPrice(null);
                regen.start();
              }}
              data-testid="regen-confirm-run"
            >
              {t('regen.confirm')}
            </Button>
            <Button size="sm" variant="secondary" onClick={() => setPrice(null)}>
              {text('common.cancel')}
            </Button>
          </div>
        )}
        {shownPrice?.state === 'failed' && (
          <ErrorBox title={t('regen.noPrice')} error={shownPrice.error} />
        )}
        <JobStrip action={regen} />
      </div>
    </section>
  );
}

function ShotView({ path, kind }: { path: string; kind: string }) {
  const [failedPath, setFailedPath] = useState<string | null>(null);
  if (failedPath === path) return <p className="scene-detail__note">{t('cantLoad')}</p>;
  const picture = kind === 'image' || (kind !== 'video' && isImagePath(path));
  return picture ? (
    <FileThumb path={path} kind="image" failedText={t('cantLoad')} />
  ) : (
    <ShotVideo path={path} onFail={() => setFailedPath(path)} />
  );
}

function ShotVideo({ path, onFail }: { path: string; onFail: () => void }) {
  return (
    <video
      className="scene-detail__video"
      data-testid="scene-shot"
      data-path={path}
      src={mediaSrc(path)}
      controls
      preload="metadata"
      onError={onFail}
    />
  );
}

function SceneEditor({ scene, index }: { scene: Scene; index: number }) {
  const { production, setProduction } = useWorkspace();
  const [pending, setPending] = useState<JsonObject>({});
  const base = motionOf(scene);
  const value = <T,>(key: string, fallback: T): T =>
    key in pending ? (pending[key] as T) : fallback;
  const kineticWords = value<string[]>('kineticWords', base.kineticWords);
  const emphasis = value<number[]>('emphasis', base.emphasis);
  const layout = value<string>('layout', base.layout);
  const kineticStyle = value<string | null>('kineticStyle', base.kineticStyle);
  const shape = value<string | null>('shape', base.shape);
  const effects = value<string[]>('effects', base.effects);
  const secondaryQueries = value<string[]>('secondaryQueries', base.secondaryQueries);
  const [kineticInput, setKineticInput] = useState(base.kineticWords.join(' '));
  const [queriesInput, setQueriesInput] = useState(base.secondaryQueries.join(', '));
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const patch = scenePatch(scene, pending);
  const changed = Object.keys(patch).length > 0;
  const set = (changes: JsonObject) => setPending((p) => ({ ...p, ...changes }));
  const discard = () => {
    setPending({});
    setKineticInput(base.kineticWords.join(' '));
    setQueriesInput(base.secondaryQueries.join(', '));
    setSaveError(null);
  };
  const save = () => {
    setSaving(true);
    setSaveError(null);
    updateScene(str(production.id), str(scene.id), patch).then(
      (p) => {
        setSaving(false);
        setPending({});
        setProduction(p);
      },
      (err: unknown) => {
        setSaving(false);
        setSaveError(errorText(err));
      },
    );
  };
  const transition = value<string>('transition', str(scene.transition));
  const camera = value<string>('camera', str(scene.camera));
  const transitions: string[] = [...TRANSITIONS];
  if (transition !== '' && !transitions.includes(transition)) transitions.push(transition);
  const extrasAgain =
    layout !== base.layout ||
    JSON.stringify(secondaryQueries) !== JSON.stringify(base.secondaryQueries);

  return (
    <div className="scene-detail__block scene-editor" data-testid="scene-editor">
      <h3>{t('scene')}</h3>
      <label className="scene-editor__field">
        <span>{t('narration')}</span>
        <textarea
          className="input"
          value={value<string>('narration', str(scene.narration))}
          onChange={(e) => set({ narration: e.target.value })}
        />
      </label>
      <label className="scene-editor__field">
        <span>{t('visual')}</span>
        <textarea
          className="input"
          value={value<string>('visual', str(scene.visual))}
          onChange={(e) => set({ visual: e.target.value })}
        />
      </label>
      <label className="scene-editor__field">
        <span>{t('camera')}</span>
        <select
          className="input"
          data-testid="camera-select"
          value={camera}
          onChange={(e) => set({ camera: e.target.value })}
        >
          {!(CAMERA_MOVES as readonly string[]).includes(camera) && (
            <option value={camera}>{camera === '' ? '–' : camera}</option>
          )}
          {CAMERA_MOVES.map((move) => (
            <option key={move} value={move}>
              {cameraMoveLabel(move)}
            </option>
          ))}
        </select>
      </label>
      <label className="scene-editor__field">
        <span>{index === 0 ? t('transitionFirst') : t('transitionFrom')}</span>
        <select
          className="input"
          data-testid="transition-select"
          value={transition}
          onChange={(e) => set({ transition: e.target.value })}
        >
          {transition === '' && <option value="">–</option>}
          {transitions.map((kind) => (
            <option key={kind} value={kind}>
              {transitionLabel(kind)}
            </option>
          ))}
        </select>
      </label>

      <fieldset className="motion-block" data-testid="motion-block">
        <legend>{t('motion.title')}</legend>
        <Segmented
          label={t('motion.layout')}
          value={layout}
          onChange={(v) => set({ layout: v })}
          items={LAYOUTS.map((l) => ({ value: l, label: layoutLabel(l) }))}
        />
        <label className="scene-editor__field">
          <span>{layoutLabel('kinetic')}</span>
          <TextInput
            value={kineticInput}
            placeholder={t('motion.kineticPlaceholder')}
            data-testid="kinetic-input"
            onChange={(e) => {
              setKineticInput(e.target.value);
              set(withKineticText(emphasis, e.target.value));
            }}
          />
        </label>
        {kineticWords.length > 0 && (
          <>
            <div className="scene-editor__row" data-testid="emphasis-row">
              <span>{t('motion.emphasis')}</span>
              {kineticWords.map((word, i) => {
                const on = emphasis.includes(i);
                return (
                  <button
                    key={i}
                    type="button"
                    aria-pressed={on}
                    className={`chip${on ? ' is-on' : ''}`}
                    title={on ? t('motion.unemphasize') : t('motion.emphasize')}
                    onClick={() => set({ emphasis: toggleEmphasis(emphasis, i) })}
                  >
                    {word}
                  </button>
                );
              })}
            </div>
            <label className="scene-editor__field">
              <span>{t('motion.textStyle')}</span>
              <select
                className="input"
                value={kineticStyle ?? 'slam'}
                onChange={(e) => set({ kineticStyle: e.target.value })}
              >
                {KINETIC_STYLES.map((s) => (
                  <option key={s} value={s}>
                    {kineticStyleLabel(s)}
                  </option>
                ))}
              </select>
            </label>
          </>
        )}
        <label className="scene-editor__field">
          <span>{t('motion.shape')}</span>
          <select
            className="input"
            value={shape ?? ''}
            onChange={(e) => set({ shape: e.target.value === '' ? null : e.target.value })}
          >
            <option value="">{t('motion.noShape')}</option>
            {SHAPES.map((s) => (
              <option key={s} value={s}>
                {shapeLabel(s)}
              </option>
            ))}
          </select>
        </label>
        <div className="scene-editor__row" data-testid="effects-row">
          <span>{t('motion.effects')}</span>
          {EFFECTS.map((effect) => {
            const on = effects.includes(effect);
            return (
              <button
                key={effect}
                type="button"
                aria-pressed={on}
                className={`chip${on ? ' is-on' : ''}`}
                onClick={() => set({ effects: toggleIn(effects, effect) })}
              >
                {effectLabel(effect)}
              </button>
            );
          })}
        </div>
        {usesExtraShots(layout) && (
          <label className="scene-editor__field">
            <span>{t('motion.extraSearch')}</span>
            <TextInput
              value={queriesInput}
              placeholder={t('motion.extraPlaceholder')}
              onChange={(e) => {
                setQueriesInput(e.target.value);
                set({ secondaryQueries: splitQueries(e.target.value) });
              }}
            />
          </label>
        )}
        {extrasAgain && <p className="scene-detail__hint">{t('motion.extrasAgain')}</p>}
      </fieldset>

      {changed && (
        <div className="scene-editor__actions">
          <Button size="sm" variant="ghost" disabled={saving} onClick={discard}>
            {t('discard')}
          </Button>
          <Button size="sm" disabled={saving} onClick={save} data-testid="save-scene">
            {t('save')}
          </Button>
        </div>
      )}
      {saveError !== null && (
        <ErrorBox
          title={t('saveFailed')}
          error={saveError}
          action={
            <Button size="sm" onClick={save}>
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
      )}
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="kv-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

const orDash = (s: string) => (s.trim() === '' ? '–' : s);

function DirectorNotes({ scene, titles }: { scene: Scene; titles: Map<string, string> }) {
  const words = (
    Array.isArray(obj(scene.voice)?.words) ? (obj(scene.voice)?.words as unknown[]) : []
  ).map((w) => str(obj(w)?.text));
  const components = (Array.isArray(scene.components) ? scene.components : [])
    .map(obj)
    .filter((c): c is JsonObject => c !== null);
  const intensity = num(scene.intensity);
  const sfx = strings(scene.sfx);
  const purposeTone = [str(scene.purpose), str(scene.tone)].filter(hasLetter).join(' · ');
  return (
    <details className="scene-detail__block">
      <summary>{t('notes.title')}</summary>
      <dl>
        <Row label={t('notes.purpose')}>{orDash(purposeTone)}</Row>
        <Row label={t('notes.shotType')}>{orDash(cameraMoveLabel(str(scene.camera)))}</Row>
        <Row label={t('notes.picture')}>{orDash(str(scene.visual))}</Row>
        <Row label={t('notes.components')}>
          {components.length === 0
            ? '–'
            : components.map((c, i) => {
                const name = str(c.name);
                const at = typeof c.atWord === 'number' ? c.atWord : null;
                const when =
                  at === null
                    ? t('notes.from', { value: num(c.start) })
                    : `${t('notes.onWord')} ${words[at] ? `“${words[at]}”` : `#${at + 1}`}`;
                return (
                  <div key={i}>
                    {titles.get(name) ?? name} {when} · {num(c.duration)} s
                  </div>
                );
              })}
        </Row>
        <Row label={t('notes.motionGraphics')}>{orDash(str(scene.motionGraphics))}</Row>
        <Row label={t('notes.typography')}>{orDash(str(scene.typography))}</Row>
        <Row label={t('notes.sfx')}>
          {sfx.length === 0 ? '–' : sfx.map((s) => <Badge key={s}>{s}</Badge>)}
        </Row>
        <Row label={t('notes.musicCue')}>{orDash(str(scene.musicCue))}</Row>
        <Row label={t('notes.colorMood')}>{orDash(str(scene.colorMood))}</Row>
        <Row label={t('notes.intensity')}>
          <span className="intensity-bar">
            <span style={{ width: `${Math.round(Math.min(1, Math.max(0, intensity)) * 100)}%` }} />
          </span>{' '}
          {intensity.toFixed(2)}
        </Row>
        <Row label={t('notes.queries')}>{orDash(strings(scene.searchQueries).join(' · '))}</Row>
      </dl>
    </details>
  );
}

function SourceBlock({ scene }: { scene: Scene }) {
  const path = shotPath(scene);
  const asset = obj(scene.asset);
  const c = shotCandidate(scene) ?? {};
  if (!path)
    return (
      <div className="scene-detail__block">
        <h3>{t('source.title')}</h3>
        <p>{str(scene.footageNote) || t('source.none')}</p>
      </div>
    );
  const w = num(c.width);
  const h = num(c.height);
  return (
    <div className="scene-detail__block" data-testid="source-block">
      <h3>{t('source.title')}</h3>
      <dl>
        <Row label={t('source.provider')}>{providerName(c.provider)}</Row>
        <Row label={t('source.title2')}>{orDash(str(c.title))}</Row>
        <Row label={t('source.author')}>{str(c.author) || t('source.notCredited')}</Row>
        <Row label={t('source.license')}>
          <WebLink url={c.licenseUrl} label={str(c.license) || '–'} />{' '}
          {needsCredit(c) && <Badge tone="accent">{t('source.attribution')}</Badge>}
        </Row>
        <Row label={t('source.page')}>
          {str(c.sourcePage) ? <WebLink url={c.sourcePage} label={str(c.sourcePage)} /> : '–'}
        </Row>
        <Row label={t('source.resolution')}>{w > 0 && h > 0 ? `${w}×${h}` : '–'}</Row>
        <Row label={t('source.length')}>
          {str(c.kind) === 'video'
            ? t('seconds', { value: num(c.durationSec).toFixed(1) })
            : t('source.photo')}
        </Row>
        <Row label={t('source.why')}>{orDash(str(asset?.reason))}</Row>
        <Row label={t('source.match')}>
          {`${num(asset?.matchScore)} %`}
          {str(asset?.matchBy) === 'user' ? ` ${t('match.user')}` : ''}
        </Row>
      </dl>
    </div>
  );
}

function Alternatives({
  scene,
  busy,
  onUse,
}: {
  scene: Scene;
  busy: boolean;
  onUse: (candidate: AssetCandidate) => void;
}) {
  const alternatives = (Array.isArray(scene.alternatives) ? scene.alternatives : [])
    .map(obj)
    .filter((c): c is JsonObject => c !== null);
  const current = shotCandidate(scene);
  if (alternatives.length === 0) return null;
  return (
    <div className="scene-detail__block" data-testid="alternatives">
      <h3>
        {t('alternatives')} <Badge>{alternatives.length}</Badge>
      </h3>
      <div className="alternatives">
        {alternatives.map((c, i) => {
          const inUse = sameCandidate(c, current);
          const tip = [
            str(c.title) || str(c.query),
            providerName(c.provider),
            str(c.license),
            str(c.author),
          ]
            .filter((s) => s !== '')
            .join(' · ');
          return (
            <button
              key={str(c.id) || i}
              type="button"
              className={`alternative${inUse ? ' is-current' : ''}`}
              data-testid="alternative"
              disabled={inUse || busy}
              title={`${tip}\n${t('useThis')}`}
              onClick={() => onUse(c)}
            >
              <WebThumb
                url={str(c.thumbUrl) || (str(c.kind) === 'image' ? c.url : null)}
                noneText={t('noPreview')}
                failedText={t('cantLoadPreview')}
              />
              <span>{inUse ? t('inUse') : providerName(c.provider)}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

interface SearchState {
  results: AssetCandidate[] | null;
  error: string | null;
  searching: boolean;
}

function ShotSearch({
  scene,
  busy,
  onUse,
  onClose,
}: {
  scene: Scene;
  busy: boolean;
  onUse: (candidate: AssetCandidate) => void;
  onClose: () => void;
}) {
  const { production } = useWorkspace();
  const latest = useRef(new Latest());
  const [query, setQuery] = useState('');
  const [state, setState] = useState<SearchState>({ results: null, error: null, searching: false });
  const search = (q: string | null) => {
    const n = latest.current.next();
    setState((s) => ({ ...s, error: null, searching: true }));
    searchSceneAssets(str(production.id), str(scene.id), q).then(
      (results) => {
        if (latest.current.isLatest(n))
          setState({
            results: Array.isArray(results) ? results : [],
            error: null,
            searching: false,
          });
      },
      (err: unknown) => {
        if (latest.current.isLatest(n))
          setState({ results: null, error: errorText(err), searching: false });
      },
    );
  };
  const searchRef = useRef(search);
  useEffect(() => {
    searchRef.current = search;
  });
  useEffect(() => {
    searchRef.current(null);
  }, []);
  const queries = strings(scene.searchQueries);
  const current = shotCandidate(scene);
  const submit = () => search(query.trim() === '' ? null : query.trim());
  const { results, error, searching } = state;
  return (
    <div className="shot-search scene-detail__block" data-testid="shot-search">
      <div className="shot-search__head">
        <h3>{t('search.title')}</h3>
        {results && <span>{t('search.count', { count: results.length })}</span>}
        <Button size="sm" variant="ghost" onClick={onClose}>
          {t('search.close')}
        </Button>
      </div>
      <form
        className="shot-search__form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <TextInput
          value={query}
          data-testid="shot-search-input"
          placeholder={
            queries.length > 0
              ? t('search.default', { queries: queries.join(', ') })
              : t('search.term')
          }
          onChange={(e) => setQuery(e.target.value)}
        />
        <Button size="sm" type="submit">
          {t('search.run')}
        </Button>
      </form>
      {error !== null && (
        <ErrorBox
          title={t('search.failed')}
          error={error}
          action={
            <Button size="sm" onClick={submit}>
              {text('creatorWorkspace.tryAgain')}
            </Button>
          }
        />
      )}
      {searching && results === null && <p>{t('search.searching')}</p>}
      {results && results.length === 0 && !searching && <p>{t('search.none')}</p>}
      {results && results.length > 0 && (
        <ul
          className={`shot-search__results${searching ? ' is-dimmed' : ''}`}
          data-testid="shot-results"
        >
          {results.map((c, i) => {
            const used = sameCandidate(c, current);
            const video = str(c.kind) === 'video';
            return (
              <li key={str(c.id) || i} className="shot-result" data-testid="shot-result">
                <WebThumb
                  url={str(c.thumbUrl) || (video ? null : c.url)}
                  noneText={t('noPreview')}
                  failedText={t('cantLoadPreview')}
                />
                <div className="shot-result__text">
                  <span>
                    {video ? t('kind.video') : t('kind.image')} · {providerName(c.provider)}
                  </span>
                  {video && <span>{t('seconds', { value: num(c.durationSec).toFixed(1) })}</span>}
                  <span>
                    {num(c.width)}×{num(c.height)}
                    {isLandscape(c) ? ` ${t('search.landscape')}` : ''}
                  </span>
                  <span>
                    <WebLink url={c.licenseUrl} label={str(c.license) || '–'} />
                    {needsCredit(c) && <Badge tone="accent">{t('search.credit')}</Badge>}
                  </span>
                  <span>{str(c.author) || t('authorNotCredited')}</span>
                  {str(c.sourcePage) && <WebLink url={c.sourcePage} label={t('source.page')} />}
                </div>
                <Button size="sm" disabled={used || busy} onClick={() => onUse(c)}>
                  {used ? t('search.used') : t('search.use')}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
