// The inspector beside the preview: the whole timeline, a scene with its layers and effects, a
// transition, a graphic (with the component section), an audio clip or the caption style.
import type { ReactNode } from 'react';
import type { JsonObject, Production, Timeline } from '../../commands';
import { formatTimecode, text } from '../../texts';
import { TRANSITIONS, transitionLabel } from '../../texts/motionVocabulary';
import { Button, ErrorBox } from '../../widgets';
import { ComponentSection } from './ComponentSection';
import { ColourField, NumberField, SliderField } from './Controls';
import {
  GRAPHIC_TYPES,
  PLACEMENTS,
  changeGraphicType,
  chooseTransition,
  editorFps,
  listOf,
  maxTransition,
  objOf,
  placementPreset,
  snapToFrame,
  timelineLength,
  timelineSpans,
  type Selection,
} from './editorLogic';
import { useEditorStore } from './editorStore';

const num = (v: unknown, fallback = 0): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const t = (key: string, params?: Record<string, string | number>) =>
  text(`editor.in.${key}`, params);

const GRADE: readonly { key: string; min: number; max: number; neutral: number }[] = [
  { key: 'brightness', min: -1, max: 1, neutral: 0 },
  { key: 'contrast', min: 0, max: 2, neutral: 1 },
  { key: 'saturation', min: 0, max: 2, neutral: 1 },
  { key: 'temperature', min: -1, max: 1, neutral: 0 },
  { key: 'vignette', min: 0, max: 1, neutral: 0 },
  { key: 'grain', min: 0, max: 1, neutral: 0 },
];

type Edit = (change: (draft: Timeline) => void) => void;

const sceneAt = (draft: Timeline, index: number): JsonObject =>
  objOf(listOf(draft.scenes)[index]) ?? {};

function Section({
  title,
  children,
  open = true,
}: {
  title: ReactNode;
  children: ReactNode;
  open?: boolean;
}) {
  return (
    <details className="ed-section" open={open}>
      <summary>{title}</summary>
      {children}
    </details>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="ed-field">
      <span className="ed-field__label">{label}</span>
      <span className="ed-field__value">{children}</span>
    </div>
  );
}

function GradeForm({
  grade,
  onChange,
  title,
  testId,
}: {
  grade: JsonObject | null;
  onChange: (key: string, v: number) => void;
  title: string;
  testId: string;
}) {
  return (
    <Section title={title}>
      <div data-testid={testId}>
        {GRADE.map((g) => (
          <SliderField
            key={g.key}
            label={t(`grade.${g.key}`)}
            testId={`${testId}-${g.key}`}
            value={num(grade?.[g.key], g.neutral)}
            min={g.min}
            max={g.max}
            step={0.01}
            decimals={2}
            neutral={g.neutral}
            onChange={(v) => onChange(g.key, v)}
          />
        ))}
      </div>
    </Section>
  );
}

/** The title of what the inspector shows, or null when the selection no longer exists. */
function resolve(timeline: Timeline, selection: Selection | null) {
  const scenes = listOf(timeline.scenes).map((s) => objOf(s) ?? {});
  if (!selection) return null;
  switch (selection.kind) {
    case 'scene': {
      const index = scenes.findIndex((s) => s.id === selection.sceneId);
      return index < 0 ? null : { title: t('scene', { n: index + 1 }), index };
    }
    case 'transition': {
      const index = scenes.findIndex((s) => s.id === selection.sceneId);
      return index <= 0 ? null : { title: t('transition', { a: index, b: index + 1 }), index };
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
      return {
        title: `${t('audio')}${t(`kind.${str(objOf(listOf(timeline.audio)[index])?.kind)}`)}`,
        index,
      };
    }
    case 'caption': {
      const captions = objOf(timeline.captions);
      if (!captions || (selection.index >= 0 && !listOf(captions.cues)[selection.index]))
        return null;
      return { title: t('captions'), index: selection.index };
    }
  }
}

export function Inspector({
  production,
  rejected,
  onDismissRejected,
  titles,
}: {
  production: Production;
  rejected: string | null;
  onDismissRejected: () => void;
  titles: ReadonlyMap<string, string>;
}) {
  const timeline = useEditorStore((s) => s.timeline);
  const selection = useEditorStore((s) => s.selection);
  const select = useEditorStore((s) => s.select);
  const edit = useEditorStore((s) => s.edit);
  if (!timeline) return null;
  const shown = resolve(timeline, selection);
  const kind = shown ? selection!.kind : null;
  void titles;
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
      <div data-testid="inspector-form" data-form={kind ?? 'timeline'}>
        {!shown && <TimelineForm timeline={timeline} production={production} edit={edit} />}
        {shown && kind === 'scene' && (
          <SceneForm timeline={timeline} index={shown.index} edit={edit} />
        )}
        {shown && kind === 'transition' && (
          <TransitionForm timeline={timeline} index={shown.index} edit={edit} />
        )}
        {shown && kind === 'graphic' && (
          <GraphicForm
            timeline={timeline}
            index={shown.index}
            g={(shown as { g: number }).g}
            edit={edit}
          />
        )}
        {shown && kind === 'audio' && (
          <AudioForm timeline={timeline} index={shown.index} edit={edit} />
        )}
        {shown && kind === 'caption' && (
          <CaptionForm timeline={timeline} index={shown.index} edit={edit} />
        )}
      </div>
    </aside>
  );
}

function TimelineForm({
  timeline,
  production,
  edit,
}: {
  timeline: Timeline;
  production: Production;
  edit: Edit;
}) {
  const fps = editorFps(timeline);
  const captions = objOf(timeline.captions);
  const theme = objOf(timeline.theme);
  const overrides = objOf(production.overrides);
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
      {theme && (
        <Section title="Graphics theme">
          <ColourField
            label="Accent"
            value={str(theme.accent)}
            onChange={(v) => edit((d) => void ((objOf(d.theme) ?? {}).accent = v))}
          />
          <ColourField
            label="Text"
            value={str(theme.text)}
            onChange={(v) => edit((d) => void ((objOf(d.theme) ?? {}).text = v))}
          />
        </Section>
      )}
      <GradeForm
        title={t('gradeAll')}
        testId="grade-timeline"
        grade={objOf(timeline.grade)}
        onChange={(key, v) =>
          edit((d) => {
            const grade = objOf(d.grade) ?? {};
            grade[key] = v;
            d.grade = grade;
          })
        }
      />
      {overrides && Object.keys(overrides).length > 0 && (
        <Section title="Edits from prompts">
          <pre className="ed-json">{JSON.stringify(overrides, null, 2)}</pre>
        </Section>
      )}
    </>
  );
}

function SceneForm({ timeline, index, edit }: { timeline: Timeline; index: number; edit: Edit }) {
  const fps = editorFps(timeline);
  const scene = objOf(listOf(timeline.scenes)[index]) ?? {};
  const start = timelineSpans(timeline)[index]?.start ?? 0;
  const layers = listOf(scene.layers).map((l) => objOf(l) ?? {});
  const setScene = (change: (s: JsonObject) => void) => edit((d) => change(sceneAt(d, index)));
  return (
    <>
      <Row label={t('start')}>{formatTimecode(start, fps)}</Row>
      <NumberField
        label={t('duration')}
        testId="scene-duration"
        value={num(scene.duration)}
        min={0.5}
        step={1 / fps}
        decimals={3}
        unit="s"
        onChange={(v) => setScene((s) => void (s.duration = snapToFrame(v, fps)))}
      />
      <label className="ed-field">
        <span className="ed-field__label">{t('note')}</span>
        <textarea
          className="input"
          placeholder={t('notePlaceholder')}
          value={str(scene.note)}
          onChange={(e) =>
            setScene((s) => {
              if (e.target.value === '') s.note = null;
              else s.note = e.target.value;
            })
          }
        />
      </label>
      {layers.length === 0 && <p className="ed-muted">{t('noLayers')}</p>}
      {layers
        .map((layer, i) => ({ layer, i }))
        .reverse()
        .map(({ layer, i }) => (
          <LayerForm
            key={str(layer.id) || i}
            layer={layer}
            n={i + 1}
            open={i === 0}
            onChange={(change) => setScene((s) => change(objOf(listOf(s.layers)[i]) ?? {}))}
          />
        ))}
      <EffectsForm scene={scene} fps={fps} onChange={setScene} />
      <GradeForm
        title={t('gradeScene')}
        testId="grade-scene"
        grade={objOf(scene.grade)}
        onChange={(key, v) =>
          setScene((s) => {
            const grade = objOf(s.grade) ?? {};
            grade[key] = v;
            s.grade = grade;
          })
        }
      />
    </>
  );
}

function LayerForm({
  layer,
  n,
  open,
  onChange,
}: {
  layer: JsonObject;
  n: number;
  open: boolean;
  onChange: (change: (layer: JsonObject) => void) => void;
}) {
  const source = objOf(layer.source) ?? {};
  const type = str(source.type) || 'color';
  const preset = placementPreset(layer.rect);
  const rect = objOf(layer.rect);
  return (
    <Section title={`${t('layer', { n })} · ${t(`layer.${type}`)}`} open={open}>
      <div data-testid="layer-form" data-layer={str(layer.id)}>
        {type === 'color' ? (
          <ColourField
            label={t('color')}
            value={str(source.hex)}
            testId="layer-colour"
            onChange={(v) => onChange((l) => void ((objOf(l.source) ?? {}).hex = v))}
          />
        ) : (
          <Row label={t('source')}>
            <span title={str(source.path)}>{str(source.path).split(/[\\/]/).pop()}</span>
          </Row>
        )}
        {type === 'video' && (
          <>
            <NumberField
              label="In point (source)"
              value={num(source.inSec)}
              min={0}
              step={0.1}
              decimals={3}
              unit="s"
              onChange={(v) => onChange((l) => void ((objOf(l.source) ?? {}).inSec = v))}
            />
            <SliderField
              label="Speed"
              value={num(source.speed, 1)}
              min={0.1}
              max={8}
              step={0.05}
              decimals={2}
              unit="×"
              onChange={(v) => onChange((l) => void ((objOf(l.source) ?? {}).speed = v))}
            />
            <label className="ed-field">
              <span className="ed-field__label">Mute audio</span>
              <input
                type="checkbox"
                checked={source.muted === true}
                onChange={(e) =>
                  onChange((l) => void ((objOf(l.source) ?? {}).muted = e.target.checked))
                }
              />
            </label>
            {source.muted !== true && (
              <SliderField
                label="Volume"
                value={num(source.volumeDb)}
                min={-40}
                max={12}
                step={0.5}
                decimals={1}
                neutral={0}
                unit="dB"
                onChange={(v) => onChange((l) => void ((objOf(l.source) ?? {}).volumeDb = v))}
              />
            )}
          </>
        )}
        <label className="ed-field">
          <span className="ed-field__label">Scaling</span>
          <select
            className="input"
            value={str(layer.fit) || 'cover'}
            onChange={(e) => onChange((l) => void (l.fit = e.target.value))}
          >
            <option value="cover">Fill</option>
            <option value="blurFill">Blurred Background</option>
            <option value="contain">Fit</option>
          </select>
        </label>
        <SliderField
          label={t('opacity')}
          testId="layer-opacity"
          value={num(layer.opacity, 1)}
          min={0}
          max={1}
          step={0.01}
          decimals={2}
          neutral={1}
          onChange={(v) => onChange((l) => void (l.opacity = v))}
        />
        <label className="ed-field">
          <span className="ed-field__label">{t('layout')}</span>
          <select
            className="input"
            data-testid="layer-layout"
            value={preset}
            onChange={(e) =>
              onChange((l) => {
                const chosen = PLACEMENTS.find((p) => p.id === e.target.value);
                if (!chosen) return;
                if (chosen.rect === null) l.rect = null;
                else {
                  const [x, y, w, h] = chosen.rect;
                  l.rect = { x, y, w, h };
                }
              })
            }
          >
            {PLACEMENTS.map((p) => (
              <option key={p.id} value={p.id}>
                {t(`placement.${p.id}`)}
              </option>
            ))}
            {preset === 'custom' && <option value="custom">{t('custom')}</option>}
          </select>
        </label>
        {rect && (
          <>
            {(['x', 'y', 'w', 'h'] as const).map((key) => (
              <NumberField
                key={key}
                label={key}
                value={num(rect[key])}
                min={0}
                max={1}
                step={0.01}
                decimals={3}
                onChange={(v) => onChange((l) => void ((objOf(l.rect) ?? {})[key] = v))}
              />
            ))}
            <p className="ed-muted">{t('relative')}</p>
          </>
        )}
        <LayerLook layer={layer} onChange={onChange} />
      </div>
    </Section>
  );
}

const MASKS = [
  ['none', 'No Mask'],
  ['rounded', 'Rounded Corners'],
  ['circle', 'Circle'],
] as const;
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

/** Mask, border, shadow, rotation and entrance of a layer. */
function LayerLook({
  layer,
  onChange,
}: {
  layer: JsonObject;
  onChange: (change: (layer: JsonObject) => void) => void;
}) {
  const mask = objOf(layer.mask) ?? { type: 'none' };
  const border = objOf(layer.border);
  const enter = str(layer.enter) || 'none';
  const placed = objOf(layer.rect) !== null;
  const styled =
    str(mask.type) !== 'none' ||
    border !== null ||
    num(layer.shadow) > 0 ||
    num(layer.rotation) !== 0;
  return (
    <>
      <label className="ed-field">
        <span className="ed-field__label">Mask</span>
        <select
          className="input"
          value={str(mask.type) || 'none'}
          onChange={(e) =>
            onChange(
              (l) =>
                void (l.mask =
                  e.target.value === 'rounded'
                    ? { type: 'rounded', radius: 36 }
                    : { type: e.target.value }),
            )
          }
        >
          {MASKS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {mask.type === 'rounded' && (
        <NumberField
          label="Corner radius"
          value={num(mask.radius, 36)}
          min={0}
          max={540}
          step={2}
          unit="px"
          onChange={(v) => onChange((l) => void ((objOf(l.mask) ?? {}).radius = v))}
        />
      )}
      <label className="ed-field">
        <span className="ed-field__label">Border</span>
        <input
          type="checkbox"
          checked={border !== null}
          onChange={(e) =>
            onChange(
              (l) => void (l.border = e.target.checked ? { width: 6, color: '#ffffff' } : null),
            )
          }
        />
      </label>
      {border && (
        <>
          <NumberField
            label="Border width"
            value={num(border.width, 6)}
            min={1}
            max={60}
            unit="px"
            onChange={(v) => onChange((l) => void ((objOf(l.border) ?? {}).width = v))}
          />
          <ColourField
            label="Border color"
            value={str(border.color)}
            onChange={(v) => onChange((l) => void ((objOf(l.border) ?? {}).color = v))}
          />
        </>
      )}
      <SliderField
        label="Shadow"
        value={num(layer.shadow)}
        min={0}
        max={1}
        step={0.01}
        decimals={2}
        neutral={0}
        onChange={(v) => onChange((l) => void (l.shadow = v))}
      />
      <SliderField
        label="Rotation"
        value={num(layer.rotation)}
        min={-45}
        max={45}
        step={0.5}
        decimals={1}
        neutral={0}
        unit="°"
        onChange={(v) => onChange((l) => void (l.rotation = v))}
      />
      {!placed && styled && (
        <p className="ed-muted">
          Mask, border, shadow and rotation mostly show on a placed layer (not a full-frame one).
        </p>
      )}
      <label className="ed-field">
        <span className="ed-field__label">Entrance</span>
        <select
          className="input"
          value={enter}
          onChange={(e) => onChange((l) => void (l.enter = e.target.value))}
        >
          {ENTRANCES.map((value) => (
            <option key={value} value={value}>
              {value}
            </option>
          ))}
        </select>
      </label>
      {enter !== 'none' && (
        <NumberField
          label="Entrance duration"
          value={num(layer.enterDuration, 0.45)}
          min={0.05}
          max={5}
          step={0.05}
          decimals={2}
          unit="s"
          onChange={(v) => onChange((l) => void (l.enterDuration = v))}
        />
      )}
    </>
  );
}

const EFFECTS = [
  ['shake', 'Camera Shake'],
  ['flash', 'Flash'],
  ['lightLeak', 'Light Leak'],
  ['rgbSplit', 'RGB Split'],
  ['zoomBlur', 'Zoom Blur'],
  ['desaturate', 'Desaturate'],
] as const;

/** The scene's effects, each removable, and "Add effect". */
function EffectsForm({
  scene,
  fps,
  onChange,
}: {
  scene: JsonObject;
  fps: number;
  onChange: (change: (s: JsonObject) => void) => void;
}) {
  const effects = listOf(scene.effects).map((e) => objOf(e) ?? {});
  const length = num(scene.duration);
  const setEffect = (i: number, change: (e: JsonObject) => void) =>
    onChange((s) => {
      const effect = objOf(listOf(s.effects)[i]);
      if (effect) change(effect);
    });
  return (
    <Section title={`Scene effects (${effects.length})`}>
      <div data-testid="effects-form">
        {effects.length === 0 && <p className="ed-muted">This scene has no effects.</p>}
        {effects.map((effect, i) => (
          <div key={i} className="ed-effect">
            <label className="ed-field">
              <span className="ed-field__label">{`Effect ${i + 1}`}</span>
              <select
                className="input"
                value={str(effect.kind)}
                onChange={(e) => setEffect(i, (x) => void (x.kind = e.target.value))}
              >
                {EFFECTS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <Button
              size="sm"
              variant="ghost"
              onClick={() =>
                onChange((s) => void (s.effects = listOf(s.effects).filter((_, k) => k !== i)))
              }
            >
              Remove effect
            </Button>
            <NumberField
              label={t('start')}
              value={num(effect.start)}
              min={0}
              max={length}
              step={1 / fps}
              decimals={3}
              unit="s"
              onChange={(v) => setEffect(i, (x) => void (x.start = snapToFrame(v, fps)))}
            />
            <NumberField
              label={t('duration')}
              value={num(effect.duration)}
              min={1 / fps}
              max={length}
              step={1 / fps}
              decimals={3}
              unit="s"
              onChange={(v) => setEffect(i, (x) => void (x.duration = snapToFrame(v, fps)))}
            />
            <SliderField
              label="Intensity"
              value={num(effect.intensity, 0.5)}
              min={0}
              max={1}
              step={0.01}
              decimals={2}
              neutral={0.5}
              onChange={(v) => setEffect(i, (x) => void (x.intensity = v))}
            />
          </div>
        ))}
        <Button
          size="sm"
          variant="secondary"
          onClick={() =>
            onChange((s) => {
              s.effects = [
                ...listOf(s.effects),
                { kind: 'shake', start: 0, duration: Math.min(0.5, length), intensity: 0.5 },
              ] as JsonObject[];
            })
          }
        >
          Add effect
        </Button>
      </div>
    </Section>
  );
}

function TransitionForm({
  timeline,
  index,
  edit,
}: {
  timeline: Timeline;
  index: number;
  edit: Edit;
}) {
  const fps = editorFps(timeline);
  const scene = objOf(listOf(timeline.scenes)[index]) ?? {};
  const tr = objOf(scene.transitionIn) ?? {};
  const kind = str(tr.kind) || 'cut';
  const max = maxTransition(timeline, index);
  const kinds: string[] = [...TRANSITIONS];
  if (!kinds.includes(kind)) kinds.push(kind);
  const set = (next: { kind: string; duration: number }) =>
    edit((d) => {
      sceneAt(d, index).transitionIn = {
        ...(objOf(sceneAt(d, index).transitionIn) ?? {}),
        ...next,
      };
    });
  return (
    <>
      <label className="ed-field">
        <span className="ed-field__label">{t('type')}</span>
        <select
          className="input"
          data-testid="transition-kind"
          value={kind}
          onChange={(e) => set(chooseTransition(e.target.value, num(tr.duration), max))}
        >
          {kinds.map((k) => (
            <option key={k} value={k}>
              {transitionLabel(k)}
            </option>
          ))}
        </select>
      </label>
      <NumberField
        label={t('duration')}
        testId="transition-duration"
        value={num(tr.duration)}
        min={0}
        max={max}
        step={1 / fps}
        decimals={3}
        unit="s"
        disabled={kind === 'cut'}
        onChange={(v) => set({ kind, duration: snapToFrame(v, fps) })}
      />
      <p className="ed-muted">{t('transitionHint')}</p>
    </>
  );
}

function GraphicForm({
  timeline,
  index,
  g,
  edit,
}: {
  timeline: Timeline;
  index: number;
  g: number;
  edit: Edit;
}) {
  const fps = editorFps(timeline);
  const scene = objOf(listOf(timeline.scenes)[index]) ?? {};
  const graphic = objOf(listOf(scene.graphics)[g]) ?? {};
  const kind = objOf(graphic.kind) ?? {};
  const type = str(kind.type);
  const sceneStart = timelineSpans(timeline)[index]?.start ?? 0;
  const set = (change: (gr: JsonObject) => void) =>
    edit((d) => change(objOf(listOf(sceneAt(d, index).graphics)[g]) ?? {}));
  const setKind = (change: (k: JsonObject) => void) => set((gr) => change(objOf(gr.kind) ?? {}));
  const textField = (key: string, label: string) => (
    <label className="ed-field" key={key}>
      <span className="ed-field__label">{label}</span>
      <input
        className="input"
        data-testid={`graphic-${key}`}
        value={str(kind[key])}
        onChange={(e) =>
          setKind((k) => {
            if (e.target.value === '' && key !== 'text' && key !== 'title') k[key] = null;
            else k[key] = e.target.value;
          })
        }
      />
    </label>
  );
  return (
    <>
      <label className="ed-field">
        <span className="ed-field__label">{t('type')}</span>
        <select
          className="input"
          data-testid="graphic-type"
          value={type}
          onChange={(e) =>
            set((gr) => void (gr.kind = changeGraphicType(objOf(gr.kind) ?? {}, e.target.value)))
          }
        >
          {GRAPHIC_TYPES.map((k) => (
            <option key={k} value={k}>
              {t(`graphicType.${k}`)}
            </option>
          ))}
        </select>
      </label>
      <Row
        label={t('sceneOf')}
      >{`${index + 1} · ${t('absolute')} ${formatTimecode(sceneStart + num(graphic.start), fps)}`}</Row>
      <NumberField
        label={t('startInScene')}
        value={num(graphic.start)}
        min={0}
        max={num(scene.duration)}
        step={1 / fps}
        decimals={3}
        unit="s"
        onChange={(v) => set((gr) => void (gr.start = snapToFrame(v, fps)))}
      />
      <NumberField
        label={t('duration')}
        value={num(graphic.duration)}
        min={1 / fps}
        step={1 / fps}
        decimals={3}
        unit="s"
        onChange={(v) => set((gr) => void (gr.duration = snapToFrame(v, fps)))}
      />
      {type === 'component' ? (
        <ComponentSection
          kind={kind}
          words={listOf(scene.words).length}
          onChange={(next) => set((gr) => void (gr.kind = next))}
        />
      ) : (
        <Section title="Content">
          {(type === 'title' || type === 'callout' || type === 'dateStamp') &&
            textField('text', t('text'))}
          {type === 'title' && textField('subtitle', 'Subtitle')}
          {type === 'lowerThird' && textField('title', 'Name')}
          {type === 'lowerThird' && textField('subtitle', 'Subtitle')}
          {(type === 'counter' || type === 'statCard' || type === 'locationPin') &&
            textField('label', type === 'locationPin' ? 'Place' : 'Label')}
          {(type === 'counter' || type === 'statCard') && textField('prefix', 'Prefix')}
          {(type === 'counter' || type === 'statCard') && textField('suffix', 'Suffix')}
          {[
            'title',
            'counter',
            'callout',
            'highlightBox',
            'kineticText',
            'shape',
            'statCard',
            'locationPin',
          ].includes(type) && (
            <NumberField
              label="Position Y"
              value={num(kind.y)}
              min={0}
              max={1}
              step={0.01}
              decimals={2}
              onChange={(v) => setKind((k) => void (k.y = v))}
            />
          )}
        </Section>
      )}
    </>
  );
}

function AudioForm({ timeline, index, edit }: { timeline: Timeline; index: number; edit: Edit }) {
  const fps = editorFps(timeline);
  const clip = objOf(listOf(timeline.audio)[index]) ?? {};
  const set = (change: (c: JsonObject) => void) =>
    edit((d) => change(objOf(listOf(d.audio)[index]) ?? {}));
  const points = listOf(clip.automation).length;
  return (
    <>
      <Section title="Clip">
        <Row label={t('type')}>{t(`kind.${str(clip.kind)}`)}</Row>
        <Row label={t('file')}>
          <span title={str(clip.path)}>{str(clip.path).split(/[\\/]/).pop()}</span>
        </Row>
        <NumberField
          label={t('start')}
          testId="clip-start"
          value={num(clip.start)}
          min={0}
          step={1 / fps}
          decimals={3}
          unit="s"
          onChange={(v) => set((c) => void (c.start = snapToFrame(v, fps)))}
        />
        <NumberField
          label="In point (file)"
          value={num(clip.inSec)}
          min={0}
          step={0.1}
          decimals={3}
          unit="s"
          onChange={(v) => set((c) => void (c.inSec = v))}
        />
        <Row label={t('duration')}>
          {typeof clip.duration === 'number' ? `${clip.duration.toFixed(2)} s` : t('toEnd')}
        </Row>
      </Section>
      <Section title={t('volume')}>
        <SliderField
          label={t('volume')}
          testId="clip-volume"
          value={num(clip.volumeDb)}
          min={-40}
          max={12}
          step={0.5}
          decimals={1}
          neutral={0}
          unit="dB"
          onChange={(v) => set((c) => void (c.volumeDb = v))}
        />
        <NumberField
          label="Fade in"
          value={num(clip.fadeIn)}
          min={0}
          step={0.05}
          decimals={2}
          unit="s"
          onChange={(v) => set((c) => void (c.fadeIn = v))}
        />
        <NumberField
          label="Fade out"
          value={num(clip.fadeOut)}
          min={0}
          step={0.05}
          decimals={2}
          unit="s"
          onChange={(v) => set((c) => void (c.fadeOut = v))}
        />
        <Row label="Automation">
          {points === 0
            ? 'none'
            : `${points} ${points === 1 ? 'point' : 'points'} (ducking under speech, etc.)`}
        </Row>
      </Section>
    </>
  );
}

function CaptionForm({ timeline, index, edit }: { timeline: Timeline; index: number; edit: Edit }) {
  const fps = editorFps(timeline);
  const captions = objOf(timeline.captions) ?? {};
  const style = objOf(captions.style) ?? {};
  const cue = index >= 0 ? objOf(listOf(captions.cues)[index]) : null;
  const set = (change: (s: JsonObject) => void) =>
    edit((d) => {
      const c = objOf(d.captions);
      if (!c) return;
      const s = objOf(c.style) ?? {};
      change(s);
      c.style = s;
    });
  return (
    <>
      {cue && (
        <Section title={`Line ${index + 1}`}>
          <Row label="Time">{`${formatTimecode(num(cue.start), fps)} – ${formatTimecode(num(cue.end), fps)}`}</Row>
          <Row label={t('text')}>{str(cue.text)}</Row>
          <p className="ed-muted">
            Text and word timing come from the voiceover; here you edit the style of all captions.
          </p>
        </Section>
      )}
      <Section title="Font">
        <Row label="Preset">{str(style.preset)}</Row>
        <NumberField
          label="Size"
          value={num(style.size, 64)}
          min={8}
          max={200}
          step={1}
          unit="px"
          onChange={(v) => set((s) => void (s.size = v))}
        />
        <label className="ed-field">
          <span className="ed-field__label">Bold</span>
          <input
            type="checkbox"
            checked={style.weightBold === true}
            onChange={(e) => set((s) => void (s.weightBold = e.target.checked))}
          />
        </label>
      </Section>
      <Section title="Colors & outline">
        <ColourField
          label={t('text')}
          value={str(style.color)}
          onChange={(v) => set((s) => void (s.color = v))}
        />
        <ColourField
          label="Highlight"
          value={str(style.highlightColor)}
          onChange={(v) => set((s) => void (s.highlightColor = v))}
        />
      </Section>
      <Section title="Position & animation">
        <SliderField
          label="Vertical position"
          value={num(style.positionY, 0.8)}
          min={0}
          max={1}
          step={0.01}
          decimals={2}
          onChange={(v) => set((s) => void (s.positionY = v))}
        />
        <p className="ed-muted">0 = top, 1 = bottom</p>
      </Section>
    </>
  );
}
