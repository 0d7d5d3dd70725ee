// The inspector beside the preview: the whole timeline, a scene with its layers and effects, a
// transition, a graphic (with the component section), an audio clip or the caption style.
import { Fragment, useMemo, useState } from 'react';
import type { JsonObject, Production, Timeline } from '../../commands';
import { formatTimecode, hasText, text } from '../../texts';
import { TRANSITIONS, transitionLabel } from '../../texts/motionVocabulary';
import { Button, ErrorBox, Segmented } from '../../widgets';
import {
  DECIBELS,
  FRACTION,
  FileRow,
  ShotNames,
  KeyColour,
  KeyFraction,
  KeyNumber,
  KeySelect,
  KeySwitch,
  KeyFont,
  KeyText,
  ReadOnlyOverrides,
  Row,
  Section,
  child,
  frames,
  itemOf,
  num,
  optionsOf,
  pixels,
  seconds,
  signedDb,
  slider,
  str,
  t,
  type Binding,
  type OverrideEntry,
} from './BoundFields';
import { ComponentSection } from './ComponentSection';
import { NumberField, SelectField, SwitchField } from './Controls';
import { KineticTextFields } from './KineticTextFields';
import {
  GRAPHIC_TYPES,
  MAX_SCENE_LENGTH,
  PLACEMENTS,
  captionPresetName,
  changeGraphicType,
  chooseTransition,
  editorFps,
  listOf,
  maxTransition,
  objOf,
  placementPreset,
  sceneLengthProblem,
  sceneLengthRefusal,
  setSceneLength,
  shotNames,
  snapToFrame,
  timelineLength,
  timelineSpans,
  type Selection,
} from './editorLogic';
import { useEditorStore } from './editorStore';

const GRADE: readonly { key: string; min: number; max: number; neutral: number }[] = [
  { key: 'brightness', min: -1, max: 1, neutral: 0 },
  { key: 'contrast', min: 0, max: 2, neutral: 1 },
  { key: 'saturation', min: 0, max: 2, neutral: 1 },
  { key: 'temperature', min: -1, max: 1, neutral: 0 },
  { key: 'vignette', min: 0, max: 1, neutral: 0 },
  { key: 'grain', min: 0, max: 1, neutral: 0 },
];

const FITS = ['cover', 'blurFill', 'contain'] as const;
const MASKS = ['none', 'rounded', 'circle'];
const ENTRANCES = [
  'none',
  'fade',
  'slideUp',
  'slideLeft',
  'slideRight',
  'scaleIn',
  'maskReveal',
  'pop',
];
const CAMERA_MOVES = ['static', 'linear', 'punchIn'];
// The core's default easing first: a move without one eases in and out.
const EASINGS = ['inOutSine', 'linear', 'outCubic', 'inOutCubic'];
const EFFECTS = ['shake', 'flash', 'lightLeak', 'rgbSplit', 'zoomBlur', 'desaturate'];
const ANIMATIONS = ['fade', 'rise', 'pop', 'typewriter', 'none'];
const SHAPES = ['underline', 'circle', 'arrow', 'bracket', 'box', 'line', 'cross'];
const FRAME_STYLES = ['corners', 'film', 'rec', 'letterbox'];
const CAPTION_ANIMATIONS = ['none', 'fade', 'karaoke', 'wordByWord', 'pop'];

/** The graphic types that place their content by a horizontal position, a vertical one, an end
 * point, or a width and height. */
const HAS_X = new Set(['callout', 'highlightBox', 'shape', 'locationPin']);
const HAS_Y = new Set([
  'title',
  'counter',
  'callout',
  'highlightBox',
  'kineticText',
  'shape',
  'statCard',
  'locationPin',
]);
const LINE_SHAPES = new Set(['arrow', 'line']);

type Edit = (change: (draft: Timeline) => void) => void;

/** The override entries of a production that a form shows: each as its label and value. */
export function overrideEntries(
  overrides: JsonObject | null,
  form: 'timeline' | 'caption' | 'music',
): OverrideEntry[] {
  if (!overrides) return [];
  const entries: OverrideEntry[] = [];
  if (form === 'timeline') {
    for (const [key, value] of Object.entries(objOf(overrides.grade) ?? {}))
      entries.push([
        `${t('gradeOverride')} · ${hasText(`editor.in.grade.${key}`) ? t(`grade.${key}`) : key}`,
        String(value),
      ]);
    const pacing = num(overrides.pacing, 1);
    if (pacing !== 0 && pacing !== 1) entries.push([t('pacing'), `${pacing}×`]);
  }
  if (form === 'timeline' || form === 'music') {
    const db = num(overrides.musicDb);
    if (db !== 0) entries.push([t('musicDb'), signedDb(db)]);
  }
  if (form === 'caption')
    for (const [key, value] of Object.entries(objOf(overrides.caption) ?? {}))
      entries.push([
        hasText(`editor.in.cap.${key}`) ? t(`cap.${key}`) : key,
        typeof value === 'string' ? value : JSON.stringify(value),
      ]);
  return entries;
}

/** The title of what the inspector shows, or null when the selection no longer exists. */
function resolve(timeline: Timeline, selection: Selection | null) {
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});
  if (!selection) return null;
  switch (selection.kind) {
    case 'scene': {
      const index = scenes.findIndex((s) => s.id === selection.sceneId);
      return index < 0 ? null : { title: t('scene', { n: index + 1 }), index, g: -1 };
    }
    case 'transition': {
      const index = scenes.findIndex((s) => s.id === selection.sceneId);
      return index <= 0
        ? null
        : { title: t('transition', { a: index, b: index + 1 }), index, g: -1 };
    }
    case 'graphic': {
      const index = scenes.findIndex((s) => s.id === selection.sceneId);
      const g =
        index < 0
          ? -1
          : listOf(scenes[index]!.graphics).findIndex((x) => objOf(x)?.id === selection.graphicId);
      if (g < 0) return null;
      const type = str(objOf(objOf(listOf(scenes[index]!.graphics)[g])?.kind)?.type);
      return { title: `${t('graphic')} · ${t(`graphicType.${type}`)}`, index, g };
    }
    case 'audio': {
      const index = listOf(timeline.audio).findIndex((c) => objOf(c)?.id === selection.clipId);
      if (index < 0) return null;
      const kind = str(objOf(listOf(timeline.audio)[index])?.kind);
      return { title: `${t('audio')}${t(`kind.${kind}`)}`, index, g: -1 };
    }
    case 'caption': {
      const captions = objOf(timeline.captions);
      if (!captions || (selection.index >= 0 && !listOf(captions.cues)[selection.index]))
        return null;
      return { title: t('captions'), index: selection.index, g: -1 };
    }
  }
}

export function Inspector({
  production,
  rejected,
  onDismissRejected,
}: {
  production: Production;
  rejected: string | null;
  onDismissRejected: () => void;
}) {
  const timeline = useEditorStore((s) => s.timeline);
  const selection = useEditorStore((s) => s.selection);
  const select = useEditorStore((s) => s.select);
  const edit = useEditorStore((s) => s.edit);
  const shots = useMemo(() => shotNames(production as unknown as JsonObject), [production]);
  if (!timeline) return null;
  const shown = resolve(timeline, selection);
  const kind = shown ? selection!.kind : null;
  const overrides = objOf(production.overrides);
  const form = { timeline, index: shown?.index ?? 0, edit };
  return (
    <aside className="ed-inspector" data-testid="inspector">
      <header className="ed-inspector__head">
        <strong>
          {t('title')} · {shown ? shown.title : t('timeline')}
        </strong>
        {selection && (
          <Button size="sm" variant="ghost" onClick={() => select(null)}>
            {t('deselect')}
          </Button>
        )}
      </header>
      {rejected !== null && (
        <div data-testid="rejected-card">
          <ErrorBox
            title={text('editor.bar.rejected')}
            error={rejected}
            action={
              <Button size="sm" variant="secondary" onClick={onDismissRejected}>
                {text('editor.bar.dismiss')}
              </Button>
            }
          />
        </div>
      )}
      <ShotNames.Provider value={shots}>
        <div data-testid="inspector-form" data-form={kind ?? 'timeline'}>
          {!shown && <TimelineForm {...form} overrides={overrides} />}
          {kind === 'scene' && <SceneForm {...form} />}
          {kind === 'transition' && <TransitionForm {...form} />}
          {kind === 'graphic' && <GraphicForm {...form} g={shown!.g} />}
          {kind === 'audio' && <AudioForm {...form} overrides={overrides} />}
          {kind === 'caption' && <CaptionForm {...form} overrides={overrides} />}
        </div>
      </ShotNames.Provider>
    </aside>
  );
}

interface FormProps {
  timeline: Timeline;
  index: number;
  edit: Edit;
}

const timelineBinding = (timeline: Timeline, edit: Edit): Binding => ({
  obj: timeline,
  change: edit,
});

const sceneBinding = ({ timeline, index, edit }: FormProps): Binding =>
  itemOf(timelineBinding(timeline, edit), 'scenes', index);

function GradeForm({ at, title, testId }: { at: Binding; title: string; testId: string }) {
  return (
    <Section title={title} testId={testId}>
      {GRADE.map(({ key, min, max, neutral }) => (
        <KeyNumber
          key={key}
          at={at}
          k={key}
          label={t(`grade.${key}`)}
          testId={`${testId}-${key}`}
          fallback={neutral}
          {...slider(min, max, neutral)}
        />
      ))}
    </Section>
  );
}

function TimelineForm({ timeline, edit, overrides }: FormProps & { overrides: JsonObject | null }) {
  const fps = editorFps(timeline);
  const captions = objOf(timeline.captions);
  const at = timelineBinding(timeline, edit);
  return (
    <>
      <p>
        <strong>{t('nothing')}</strong>
        <br />
        <span className="ed-muted">{t('nothingText')}</span>
      </p>
      <Section title={t('sequence')}>
        <Row label={t('resolution')}>{`${num(timeline.width)}×${num(timeline.height)}`}</Row>
        <Row label={t('frameRate')}>{`${fps} fps`}</Row>
        <Row label={t('duration')}>{formatTimecode(timelineLength(timeline), fps)}</Row>
        <Row label={t('sceneCount')}>{String(listOf(timeline.scenes).length)}</Row>
        <Row label={t('audioClips')}>{String(listOf(timeline.audio).length)}</Row>
        <Row label={t('captions')}>
          {captions
            ? t('captionLines', { count: listOf(captions.cues).length })
            : text('editor.tl.off')}
        </Row>
      </Section>
      {objOf(timeline.theme) && (
        <Section title={t('theme')} testId="theme-form">
          <KeyColour at={child(at, 'theme')} k="accent" label={t('accent')} />
          <KeyColour at={child(at, 'theme')} k="text" label={t('text')} />
          <KeyFont at={child(at, 'theme')} k="headingFont" label={t('headingFont')} />
          <KeyFont at={child(at, 'theme')} k="bodyFont" label={t('bodyFont')} />
        </Section>
      )}
      <GradeForm title={t('gradeAll')} testId="grade-timeline" at={child(at, 'grade')} />
      <ReadOnlyOverrides entries={overrideEntries(overrides, 'timeline')} />
    </>
  );
}

function SceneForm(props: FormProps) {
  const { timeline, index } = props;
  const fps = editorFps(timeline);
  const at = sceneBinding(props);
  const start = timelineSpans(timeline)[index]?.start ?? 0;
  const layers = listOf(at.obj.layers).map((l) => objOf(l) ?? {});
  const [refusal, setRefusal] = useState<{ index: number; why: string } | null>(null);
  return (
    <>
      <Row label={t('start')}>{formatTimecode(start, fps)}</Row>
      <NumberField
        label={t('duration')}
        testId="scene-duration"
        value={num(at.obj.duration)}
        onChange={(v) => {
          const length = snapToFrame(v, fps);
          const why = sceneLengthRefusal(timeline, index, length);
          setRefusal(why === null ? null : { index, why });
          if (why === null) props.edit((draft) => setSceneLength(draft, index, length));
        }}
        problem={sceneLengthProblem(timeline, index)}
        min={0.5}
        max={MAX_SCENE_LENGTH}
        step={1 / fps}
        decimals={3}
        unit="s"
      />
      {refusal?.index === index && (
        <p className="field__error" role="alert" data-testid="scene-duration-refused">
          {refusal.why}
        </p>
      )}
      <KeyText at={at} k="note" placeholder={t('notePlaceholder')} multiline clearEmpty />
      {layers.length === 0 && <p className="ed-muted">{t('noLayers')}</p>}
      {layers
        .map((layer, i) => ({ layer, i }))
        .reverse()
        .map(({ layer, i }) => (
          <LayerForm
            key={str(layer.id) || i}
            at={itemOf(at, 'layers', i)}
            n={i + 1}
            open={i === 0}
          />
        ))}
      <EffectsForm at={at} fps={fps} />
      <GradeForm title={t('gradeScene')} testId="grade-scene" at={child(at, 'grade')} />
    </>
  );
}

function LayerForm({ at, n, open }: { at: Binding; n: number; open: boolean }) {
  const layer = at.obj;
  const source = child(at, 'source');
  const type = str(source.obj.type) || 'color';
  const rect = objOf(layer.rect) ? child(at, 'rect') : null;
  const fit = FITS.find((f) => f === layer.fit) ?? 'cover';
  return (
    <Section title={`${t('layer', { n })} · ${t(`layer.${type}`)}`} open={open}>
      <div data-testid="layer-form" data-layer={str(layer.id)}>
        {type === 'color' ? (
          <KeyColour at={source} k="hex" label={t('color')} testId="layer-colour" />
        ) : (
          <FileRow label={t('source')} path={str(source.obj.path)} />
        )}
        {type === 'video' && (
          <>
            <KeyNumber
              at={source}
              k="inSec"
              label={t('inSource')}
              {...seconds(0, undefined, 0.1)}
            />
            <KeyNumber
              at={source}
              k="speed"
              fallback={1}
              {...slider(0.1, 8, undefined, 0.05, '×')}
            />
            <KeySwitch at={source} k="muted" label={t('mute')} />
            {source.obj.muted !== true && (
              <KeyNumber at={source} k="volumeDb" label={t('volume')} {...DECIBELS} />
            )}
          </>
        )}
        <Row label={t('scaling')}>
          <Segmented
            label={t('scaling')}
            items={FITS.map((value) => ({ value, label: t(`fit.${value}`) }))}
            value={fit}
            onChange={(v) => at.change((l) => void (l.fit = v))}
          />
        </Row>
        <KeyNumber at={at} k="opacity" testId="layer-opacity" fallback={1} {...slider(0, 1, 1)} />
        <SelectField
          label={t('layout')}
          testId="layer-layout"
          value={placementPreset(layer.rect)}
          options={PLACEMENTS.map((p) => [p.id, t(`placement.${p.id}`)] as const)}
          unknown={() => t('custom')}
          onChange={(id) =>
            at.change((l) => {
              const chosen = PLACEMENTS.find((p) => p.id === id);
              if (!chosen) return;
              const [x, y, w, h] = chosen.rect ?? [];
              l.rect = chosen.rect ? { x, y, w, h } : null;
            })
          }
        />
        {rect && (
          <>
            {['x', 'y', 'w', 'h'].map((key) => (
              <KeyNumber
                key={key}
                at={rect}
                k={key}
                label={t(`rect.${key}`)}
                {...FRACTION}
                decimals={3}
              />
            ))}
            <p className="ed-muted">{t('relative')}</p>
          </>
        )}
        <LayerLook at={at} />
        <CameraForm at={at} />
      </div>
    </Section>
  );
}

/** Mask, border, shadow, rotation and entrance of a layer. */
function LayerLook({ at }: { at: Binding }) {
  const layer = at.obj;
  const mask = child(at, 'mask', () => ({ type: 'none' }));
  const maskType = str(mask.obj.type) || 'none';
  const border = objOf(layer.border) ? child(at, 'border') : null;
  const styled =
    maskType !== 'none' || border !== null || num(layer.shadow) > 0 || num(layer.rotation) !== 0;
  return (
    <>
      <SelectField
        label={t('mask')}
        value={maskType}
        options={optionsOf('maskType', MASKS)}
        onChange={(v) =>
          at.change((l) => void (l.mask = v === 'rounded' ? { type: v, radius: 36 } : { type: v }))
        }
      />
      {maskType === 'rounded' && (
        <KeyNumber at={mask} k="radius" fallback={36} {...pixels(0, 540, 2)} />
      )}
      <SwitchField
        label={t('border')}
        checked={border !== null}
        onChange={(on) =>
          at.change((l) => void (l.border = on ? { width: 6, color: '#ffffff' } : null))
        }
      />
      {border && (
        <>
          <KeyNumber
            at={border}
            k="width"
            label={t('borderWidth')}
            fallback={6}
            {...pixels(1, 60)}
          />
          <KeyColour at={border} k="color" label={t('borderColor')} />
        </>
      )}
      <KeyNumber at={at} k="shadow" {...slider(0, 1, 0)} />
      <KeyNumber at={at} k="rotation" {...slider(-45, 45, 0, 0.5, '°')} />
      {!objOf(layer.rect) && styled && <p className="ed-muted">{t('placedOnly')}</p>}
      <KeySelect at={at} k="enter" label={t('entrance')} values={ENTRANCES} texts="enter" />
      {(str(layer.enter) || 'none') !== 'none' && (
        <KeyNumber
          at={at}
          k="enterDuration"
          label={t('entranceDuration')}
          fallback={0.45}
          {...seconds(0.05, 5, 0.05)}
        />
      )}
    </>
  );
}

const stillCamera = () => ({ zoom: 1, cx: 0.5, cy: 0.5 });

/** The layer's camera move: its kind, and for a move the framings it starts and ends on. */
function CameraForm({ at }: { at: Binding }) {
  const motion = child(at, 'motion', () => ({
    kind: 'static',
    from: stillCamera(),
    to: stillCamera(),
    easing: 'inOutSine',
  }));
  const moving = (str(motion.obj.kind) || 'static') !== 'static';
  return (
    <div data-testid="camera-form">
      <KeySelect
        at={motion}
        k="kind"
        label={t('camera')}
        values={CAMERA_MOVES}
        texts="move"
        testId="camera-kind"
      />
      {moving &&
        (['from', 'to'] as const).map((end) => {
          const framing = child(motion, end, stillCamera);
          return (
            <fieldset key={end} className="ed-group" data-testid={`camera-${end}`}>
              <legend>{t(end === 'from' ? 'cameraStart' : 'cameraEnd')}</legend>
              <KeyNumber
                at={framing}
                k="zoom"
                testId={`camera-${end}-zoom`}
                fallback={1}
                min={0.5}
                max={4}
                step={0.05}
                decimals={2}
                unit="×"
              />
              <KeyFraction at={framing} k="cx" label={t('rect.x')} fallback={0.5} />
              <KeyFraction at={framing} k="cy" label={t('rect.y')} fallback={0.5} />
            </fieldset>
          );
        })}
      {moving && <KeySelect at={motion} k="easing" values={EASINGS} texts="easingKind" />}
    </div>
  );
}

/** The scene's effects, each removable, and "Add effect". */
function EffectsForm({ at, fps }: { at: Binding; fps: number }) {
  const count = listOf(at.obj.effects).length;
  const length = num(at.obj.duration);
  return (
    <Section title={t('effects', { count })} testId="effects-form">
      {count === 0 && <p className="ed-muted">{t('noEffects')}</p>}
      {Array.from({ length: count }, (_, i) => {
        const effect = itemOf(at, 'effects', i);
        const remove = () =>
          at.change((s) => void (s.effects = listOf(s.effects).filter((_, k) => k !== i)));
        return (
          <div key={i} className="ed-effect">
            <KeySelect
              at={effect}
              k="kind"
              label={t('effect', { n: i + 1 })}
              values={EFFECTS}
              texts="effectKind"
            />
            <Button size="sm" variant="ghost" onClick={remove}>
              {t('removeEffect')}
            </Button>
            <KeyNumber at={effect} k="start" {...frames(fps, 0, length)} />
            <KeyNumber at={effect} k="duration" {...frames(fps, 1 / fps, length)} />
            <KeyNumber at={effect} k="intensity" fallback={0.5} {...slider(0, 1, 0.5)} />
          </div>
        );
      })}
      <Button
        size="sm"
        variant="secondary"
        onClick={() =>
          at.change((s) => {
            const added = {
              kind: 'shake',
              start: 0,
              duration: Math.min(0.5, length),
              intensity: 0.5,
            };
            s.effects = [...listOf(s.effects), added];
          })
        }
      >
        {t('addEffect')}
      </Button>
    </Section>
  );
}

function TransitionForm(props: FormProps) {
  const { timeline, index } = props;
  const fps = editorFps(timeline);
  const at = child(sceneBinding(props), 'transitionIn');
  const kind = str(at.obj.kind) || 'cut';
  const duration = num(at.obj.duration);
  const max = maxTransition(timeline, index);
  const set = (next: { kind: string; duration: number }) =>
    at.change((tr) => Object.assign(tr, next));
  return (
    <>
      <SelectField
        label={t('type')}
        testId="transition-kind"
        value={kind}
        options={TRANSITIONS.map((k) => [k, transitionLabel(k)] as const)}
        unknown={transitionLabel}
        onChange={(k) => set(chooseTransition(k, duration, max))}
      />
      <NumberField
        label={t('duration')}
        testId="transition-duration"
        value={duration}
        {...frames(fps, 0, max)}
        disabled={kind === 'cut'}
        onChange={(v) => set({ kind, duration: snapToFrame(v, fps) })}
      />
      <p className="ed-muted">{t('transitionHint')}</p>
    </>
  );
}

function GraphicForm(props: FormProps & { g: number }) {
  const { timeline, index, g } = props;
  const fps = editorFps(timeline);
  const scene = sceneBinding(props);
  const at = itemOf(scene, 'graphics', g);
  const content = child(at, 'kind');
  const type = str(content.obj.type);
  const sceneStart = timelineSpans(timeline)[index]?.start ?? 0;
  const absolute = formatTimecode(sceneStart + num(at.obj.start), fps);
  return (
    <>
      <SelectField
        label={t('type')}
        testId="graphic-type"
        value={type}
        options={optionsOf('graphicType', GRAPHIC_TYPES)}
        onChange={(next) =>
          at.change((gr) => void (gr.kind = changeGraphicType(objOf(gr.kind) ?? {}, next)))
        }
      />
      <Row label={t('sceneOf')}>{`${index + 1} · ${t('absolute')} ${absolute}`}</Row>
      <KeyNumber
        at={at}
        k="start"
        label={t('startInScene')}
        {...frames(fps, 0, num(scene.obj.duration))}
      />
      <KeyNumber at={at} k="duration" {...frames(fps, 1 / fps)} />
      <KeySelect at={at} k="animation" values={ANIMATIONS} texts="animationKind" />
      {type === 'component' ? (
        <ComponentSection
          kind={content.obj}
          words={listOf(scene.obj.words).length}
          onChange={(next) => at.change((gr) => void (gr.kind = next))}
        />
      ) : (
        <Section title={t('content')} testId="graphic-content">
          <GraphicContent type={type} at={content} />
        </Section>
      )}
    </>
  );
}

/** The content fields of a graphic that is not a component, by its type. */
function GraphicContent({ type, at }: { type: string; at: Binding }) {
  const shape = str(at.obj.shape);
  const counting = type === 'counter' || type === 'statCard';
  const sized = type === 'highlightBox' || (type === 'shape' && !LINE_SHAPES.has(shape));
  return (
    <>
      {(type === 'title' || type === 'callout' || type === 'dateStamp') && (
        <KeyText at={at} k="text" testId="graphic-text" />
      )}
      {type === 'lowerThird' && (
        <KeyText at={at} k="title" label={t('name')} testId="graphic-title" />
      )}
      {(type === 'title' || type === 'lowerThird') && <KeyText at={at} k="subtitle" clearEmpty />}
      {type === 'counter' &&
        ['from', 'to'].map((k) => <KeyNumber key={k} at={at} k={k} step={1} decimals={3} />)}
      {type === 'statCard' && <KeyNumber at={at} k="value" step={1} decimals={3} />}
      {counting && (
        <>
          <KeyNumber at={at} k="decimals" min={0} max={4} whole />
          <KeyText at={at} k="prefix" />
          <KeyText at={at} k="suffix" />
          <KeyText at={at} k="label" clearEmpty={type === 'counter'} />
        </>
      )}
      {type === 'statCard' && <KeySwitch at={at} k="ring" />}
      {type === 'progressBar' && ['from', 'to'].map((k) => <KeyFraction key={k} at={at} k={k} />)}
      {type === 'kineticText' && <KineticTextFields at={at} />}
      {type === 'shape' && (
        <>
          <KeySelect at={at} k="shape" values={SHAPES} texts="shapeKind" />
          <KeyColour at={at} k="color" clearEmpty />
          <p className="ed-muted">{t('shapeColour')}</p>
          <KeyNumber at={at} k="stroke" fallback={8} {...pixels(1, 60)} whole={false} />
          <KeyNumber at={at} k="drawOn" fallback={1} {...seconds(0, 10, 0.05)} />
        </>
      )}
      {type === 'frame' && <KeySelect at={at} k="style" values={FRAME_STYLES} texts="frameStyle" />}
      {type === 'locationPin' && <KeyText at={at} k="label" label={t('place')} />}
      {HAS_X.has(type) && <KeyFraction at={at} k="x" label={t('posX')} />}
      {HAS_Y.has(type) && <KeyFraction at={at} k="y" label={t('posY')} fallback={0.5} />}
      {type === 'shape' && LINE_SHAPES.has(shape) && (
        <>
          <KeyFraction at={at} k="x2" label={t('endX')} />
          <KeyFraction at={at} k="y2" label={t('endY')} />
        </>
      )}
      {sized && (
        <>
          <KeyFraction at={at} k="w" label={t('width')} />
          <KeyFraction at={at} k="h" label={t('height')} />
        </>
      )}
      {(HAS_X.has(type) || HAS_Y.has(type)) && <p className="ed-muted">{t('relativeGraphic')}</p>}
    </>
  );
}

function AudioForm(props: FormProps & { overrides: JsonObject | null }) {
  const { timeline, index, edit, overrides } = props;
  const fps = editorFps(timeline);
  const at = itemOf(timelineBinding(timeline, edit), 'audio', index);
  const clip = at.obj;
  const points = listOf(clip.automation).length;
  return (
    <>
      <Section title={t('clip')}>
        <Row label={t('type')}>{t(`kind.${str(clip.kind)}`)}</Row>
        <FileRow label={t('file')} path={str(clip.path)} />
        <KeyNumber at={at} k="start" testId="clip-start" {...frames(fps, 0)} />
        <p className="ed-muted">{formatTimecode(num(clip.start), fps)}</p>
        <KeyNumber at={at} k="inSec" label={t('inFile')} {...seconds(0, undefined, 0.1)} />
        <Row label={t('duration')}>
          {typeof clip.duration === 'number' ? `${clip.duration.toFixed(2)} s` : t('toEnd')}
        </Row>
      </Section>
      <Section title={t('volume')}>
        <KeyNumber at={at} k="volumeDb" label={t('volume')} testId="clip-volume" {...DECIBELS} />
        {['fadeIn', 'fadeOut'].map((k) => (
          <KeyNumber key={k} at={at} k={k} {...seconds(0, undefined, 0.05)} />
        ))}
        <Row label={t('automation')}>
          {points === 0 ? t('automationNone') : t('automationPoints', { count: points })}
        </Row>
      </Section>
      {clip.kind === 'music' && <ReadOnlyOverrides entries={overrideEntries(overrides, 'music')} />}
    </>
  );
}

function CaptionForm(props: FormProps & { overrides: JsonObject | null }) {
  const { timeline, index, edit, overrides } = props;
  const fps = editorFps(timeline);
  const captions = child(timelineBinding(timeline, edit), 'captions');
  const at = child(captions, 'style');
  const cue = index >= 0 ? objOf(listOf(captions.obj.cues)[index]) : null;
  const words = listOf(cue?.words).map((w) => objOf(w) ?? {});
  const cap = (key: string) => t(`cap.${key}`);
  return (
    <>
      {cue && (
        <Section title={t('line', { n: index + 1 })} testId="caption-line">
          <Row label={cap('time')}>
            {`${formatTimecode(num(cue.start), fps)} – ${formatTimecode(num(cue.end), fps)}`}
          </Row>
          <Row label={t('text')}>
            {words.length === 0
              ? str(cue.text)
              : words.map((w, i) => (
                  <Fragment key={i}>
                    {i > 0 && ' '}
                    <span className={w.emphasis === true ? 'is-emph' : undefined}>
                      {str(w.text)}
                    </span>
                  </Fragment>
                ))}
          </Row>
          <p className="ed-muted">{cap('fromVoice')}</p>
        </Section>
      )}
      <Section title={cap('font')} testId="caption-font">
        <Row label={cap('preset')}>{captionPresetName(at.obj.preset)}</Row>
        <KeyFont at={at} k="font" label={cap('font')} />
        <KeyNumber at={at} k="size" label={cap('size')} testId="caption-size" {...pixels(8, 200)} />
        <KeySwitch at={at} k="weightBold" label={cap('weightBold')} />
        <KeySwitch at={at} k="uppercase" label={cap('uppercase')} testId="caption-uppercase" />
        <KeyNumber
          at={at}
          k="maxCharsPerLine"
          label={cap('maxCharsPerLine')}
          min={8}
          max={80}
          whole
        />
        <KeyNumber at={at} k="maxLines" label={cap('maxLines')} min={1} max={4} whole />
      </Section>
      <Section title={cap('colours')}>
        {['color', 'highlightColor', 'outlineColor'].map((k) => (
          <KeyColour key={k} at={at} k={k} label={cap(k)} />
        ))}
        {['outline', 'shadow'].map((k) => (
          <KeyNumber key={k} at={at} k={k} label={cap(k)} {...slider(0, 12, 0, 0.5)} />
        ))}
        <KeySwitch at={at} k="backgroundBox" label={cap('backgroundBox')} />
      </Section>
      <Section title={cap('position')}>
        <KeyNumber at={at} k="positionY" label={cap('positionY')} {...slider(0, 1, undefined)} />
        <p className="ed-muted">{cap('positionHint')}</p>
        <KeySelect
          at={at}
          k="animation"
          label={cap('animation')}
          values={CAPTION_ANIMATIONS}
          texts="cap.anim"
        />
      </Section>
      <ReadOnlyOverrides entries={overrideEntries(overrides, 'caption')} />
    </>
  );
}
