// The parameters of a style, its caption preview and the summary, on a working copy.
import type { CSSProperties, ReactNode } from 'react';
import type { StylePreset } from '../../commands';
import { text } from '../../texts';
import { TRANSITIONS } from '../../texts/motionVocabulary';
import { ColorField, NumberField, Slider, Switch, TextField } from './StyleControls';
import { styleTransitionLabel } from './styleTransitions';
import {
  CAPTION_ANIMATIONS,
  HIGHLIGHTING_ANIMATIONS,
  PREVIEW_SCALE,
  PREVIEW_WIDTH,
  SAMPLE_CAPTION,
  bool,
  captionLines,
  cssFontFamily,
  num,
  outlineShadow,
  percent,
  previewFontSize,
  previewPositionY,
  resolveFont,
  section,
  signed,
  str,
  toggleTransition,
  withValue,
} from './styleLabLogic';

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="style-section">
      <h3 className="style-section__title">{title}</h3>
      {children}
    </section>
  );
}

const oneDecimal = (unit: string) => (v: number) => `${v.toFixed(1)} ${unit}`;
const twoDecimals = (v: number) => v.toFixed(2);

export function StyleEditor({
  style,
  disabled,
  onChange,
}: {
  style: StylePreset;
  disabled: boolean;
  onChange: (next: StylePreset) => void;
}) {
  const set = (path: string[], value: unknown) => onChange(withValue(style, path, value));
  const pace = section(style, 'pace');
  const transitions = section(style, 'transitions');
  const motion = section(style, 'motion');
  const captions = section(style, 'captions');
  const grade = section(style, 'grade');
  const sound = section(style, 'sound');
  const graphics = section(style, 'graphics');
  const primary = Array.isArray(transitions.primary) ? (transitions.primary as string[]) : [];
  const share = (
    sec: string,
    key: string,
    values: Record<string, unknown>,
    label: string,
    hint?: string,
  ) => (
    <Slider
      label={text(label)}
      hint={hint && text(hint)}
      value={num(values[key])}
      min={0}
      max={1}
      step={0.01}
      display={percent}
      disabled={disabled}
      onChange={(v) => set([sec, key], v)}
    />
  );

  return (
    <div className="style-editor__body">
      <div className="style-params">
        <h2 className="style-params__title">{text('style.parameters')}</h2>
        <Group title={text('style.section.pacing')}>
          <Slider
            label={text('style.param.avgShotSec')}
            value={num(pace.avgShotSec)}
            min={0.3}
            max={10}
            step={0.1}
            display={oneDecimal('s')}
            disabled={disabled}
            onChange={(v) => set(['pace', 'avgShotSec'], Math.round(v * 10) / 10)}
          />
          {share('pace', 'variance', pace, 'style.param.variance', 'style.param.variance.hint')}
        </Group>
        <Group title={text('style.section.transitions')}>
          <div className="style-param">
            <span className="style-param__label">{text('style.param.primary')}</span>
            <div className="style-toggles" role="group" aria-label={text('style.param.primary')}>
              {TRANSITIONS.map((kind) => (
                <button
                  key={kind}
                  type="button"
                  className={`style-toggle${primary.includes(kind) ? ' style-toggle--on' : ''}`}
                  aria-pressed={primary.includes(kind)}
                  data-transition={kind}
                  disabled={disabled}
                  onClick={() => set(['transitions', 'primary'], toggleTransition(primary, kind))}
                >
                  {styleTransitionLabel(kind)}
                </button>
              ))}
            </div>
          </div>
          {share('transitions', 'frequency', transitions, 'style.param.frequency')}
        </Group>
        <Group title={text('style.section.motion')}>
          {share('motion', 'zoomFrequency', motion, 'style.param.zoomFrequency')}
          {share('motion', 'intensity', motion, 'style.param.intensity')}
          <Switch
            label={text('style.param.punchIns')}
            checked={bool(motion.punchIns)}
            disabled={disabled}
            onChange={(v) => set(['motion', 'punchIns'], v)}
          />
        </Group>
        <Group title={text('style.section.captions')}>
          <TextField
            label={text('style.param.preset')}
            value={str(captions.preset)}
            disabled={disabled}
            onChange={(v) => set(['captions', 'preset'], v)}
          />
          <TextField
            label={text('style.param.font')}
            value={str(captions.font)}
            disabled={disabled}
            onChange={(v) => set(['captions', 'font'], v)}
          />
          <NumberField
            label={text('style.param.size')}
            unit={text('style.param.size.unit')}
            value={num(captions.size)}
            min={8}
            max={300}
            disabled={disabled}
            onChange={(v) => set(['captions', 'size'], v)}
          />
          <Switch
            label={text('style.param.weightBold')}
            checked={bool(captions.weightBold)}
            disabled={disabled}
            onChange={(v) => set(['captions', 'weightBold'], v)}
          />
          <Switch
            label={text('style.param.uppercase')}
            checked={bool(captions.uppercase)}
            disabled={disabled}
            onChange={(v) => set(['captions', 'uppercase'], v)}
          />
          {(['color', 'highlightColor', 'outlineColor'] as const).map((key) => (
            <ColorField
              key={key}
              label={text(`style.param.${key}`)}
              value={str(captions[key])}
              disabled={disabled}
              onChange={(v) => set(['captions', key], v)}
            />
          ))}
          {(['outline', 'shadow'] as const).map((key) => (
            <Slider
              key={key}
              label={text(`style.param.${key}`)}
              value={num(captions[key])}
              min={0}
              max={20}
              step={0.5}
              display={(v) => `${v} px`}
              disabled={disabled}
              onChange={(v) => set(['captions', key], v)}
            />
          ))}
          <Switch
            label={text('style.param.backgroundBox')}
            checked={bool(captions.backgroundBox)}
            disabled={disabled}
            onChange={(v) => set(['captions', 'backgroundBox'], v)}
          />
          {share(
            'captions',
            'positionY',
            captions,
            'style.param.positionY',
            'style.param.positionY.hint',
          )}
          <NumberField
            label={text('style.param.maxCharsPerLine')}
            value={num(captions.maxCharsPerLine)}
            min={4}
            max={80}
            whole
            disabled={disabled}
            onChange={(v) => set(['captions', 'maxCharsPerLine'], v)}
          />
          <NumberField
            label={text('style.param.maxLines')}
            value={num(captions.maxLines)}
            min={1}
            max={4}
            whole
            disabled={disabled}
            onChange={(v) => set(['captions', 'maxLines'], v)}
          />
          <div className="style-param">
            <label className="style-param__label" htmlFor="style-caption-animation">
              {text('style.param.animation')}
            </label>
            <select
              id="style-caption-animation"
              className="select"
              aria-label={text('style.param.animation.label')}
              value={str(captions.animation)}
              disabled={disabled}
              onChange={(e) => set(['captions', 'animation'], e.target.value)}
            >
              {CAPTION_ANIMATIONS.map((a) => (
                <option key={a} value={a}>
                  {text(`style.captionAnim.${a}`)}
                </option>
              ))}
            </select>
          </div>
        </Group>
        <Group title={text('style.section.grade')}>
          <Slider
            label={text('style.param.brightness')}
            value={num(grade.brightness)}
            min={-1}
            max={1}
            step={0.01}
            display={signed}
            disabled={disabled}
            onChange={(v) => set(['grade', 'brightness'], v)}
          />
          <Slider
            label={text('style.param.contrast')}
            value={num(grade.contrast, 1)}
            min={0}
            max={2}
            step={0.01}
            display={twoDecimals}
            disabled={disabled}
            onChange={(v) => set(['grade', 'contrast'], v)}
          />
          <Slider
            label={text('style.param.saturation')}
            value={num(grade.saturation, 1)}
            min={0}
            max={2}
            step={0.01}
            display={twoDecimals}
            disabled={disabled}
            onChange={(v) => set(['grade', 'saturation'], v)}
          />
          <Slider
            label={text('style.param.temperature')}
            hint={text('style.param.temperature.hint')}
            value={num(grade.temperature)}
            min={-1}
            max={1}
            step={0.01}
            display={signed}
            disabled={disabled}
            onChange={(v) => set(['grade', 'temperature'], v)}
          />
          {share('grade', 'vignette', grade, 'style.param.vignette')}
          {share('grade', 'grain', grade, 'style.param.grain')}
        </Group>
        <Group title={text('style.section.sound')}>
          {share('sound', 'sfxDensity', sound, 'style.param.sfxDensity')}
          <TextField
            label={text('style.param.musicDirection')}
            value={str(sound.musicDirection)}
            disabled={disabled}
            onChange={(v) => set(['sound', 'musicDirection'], v)}
          />
          <Slider
            label={text('style.param.duckDb')}
            value={num(sound.duckDb)}
            min={-30}
            max={0}
            step={0.5}
            display={oneDecimal('dB')}
            disabled={disabled}
            onChange={(v) => set(['sound', 'duckDb'], v)}
          />
        </Group>
        <Group title={text('style.section.graphics')}>
          {share('graphics', 'density', graphics, 'style.param.density')}
          <TextField
            label={text('style.param.titleStyle')}
            value={str(graphics.titleStyle)}
            disabled={disabled}
            onChange={(v) => set(['graphics', 'titleStyle'], v)}
          />
        </Group>
        <Group title={text('style.section.hook')}>
          <TextField
            label={text('style.param.hookStyle')}
            value={str(style.hookStyle)}
            multiline
            disabled={disabled}
            onChange={(v) => set(['hookStyle'], v)}
          />
          <TextField
            label={text('style.param.endingStyle')}
            value={str(style.endingStyle)}
            multiline
            disabled={disabled}
            onChange={(v) => set(['endingStyle'], v)}
          />
        </Group>
      </div>
      <aside className="style-side">
        <CaptionPreview captions={captions} />
        <section className="style-section" aria-label={text('style.summary.title')}>
          <h3 className="style-section__title">{text('style.summary.title')}</h3>
          <dl className="style-summary">
            <dt>{text('style.summary.shot')}</dt>
            <dd>{`${num(pace.avgShotSec).toFixed(1)} s`}</dd>
            <dt>{text('style.summary.transitions')}</dt>
            <dd data-testid="style-summary-transitions">
              {primary.length > 0 ? primary.map(styleTransitionLabel).join(', ') : '–'}
            </dd>
            <dt>{text('style.summary.font')}</dt>
            <dd>{str(captions.font)}</dd>
            <dt>{text('style.summary.ducking')}</dt>
            <dd>{`${num(sound.duckDb).toFixed(1)} dB`}</dd>
            <dt>{text('style.summary.id')}</dt>
            <dd className="selectable">{str(style.id)}</dd>
          </dl>
        </section>
      </aside>
    </div>
  );
}

function CaptionPreview({ captions }: { captions: Record<string, unknown> }) {
  const bold = bool(captions.weightBold);
  const face = resolveFont(str(captions.font), bold);
  const lines = captionLines(
    SAMPLE_CAPTION,
    num(captions.maxCharsPerLine, 32),
    num(captions.maxLines, 2),
  );
  const highlight = HIGHLIGHTING_ANIMATIONS.includes(str(captions.animation));
  const outline = outlineShadow(
    num(captions.outline) * PREVIEW_SCALE,
    str(captions.outlineColor) || '#000000',
  );
  const shadowPx = num(captions.shadow) * PREVIEW_SCALE;
  const shadow =
    shadowPx > 0
      ? `${shadowPx.toFixed(2)}px ${shadowPx.toFixed(2)}px ${shadowPx.toFixed(2)}px rgba(0,0,0,0.8)`
      : '';
  const textStyle: CSSProperties = {
    fontFamily: cssFontFamily(str(captions.font)),
    fontWeight: face.weight,
    fontSize: `${previewFontSize(num(captions.size, 60))}px`,
    color: str(captions.color) || '#ffffff',
    textTransform: bool(captions.uppercase) ? 'uppercase' : 'none',
    textShadow: [outline, shadow].filter(Boolean).join(', ') || undefined,
  };
  const firstWord = lines.map((_, i) => lines.slice(0, i).reduce((n, l) => n + l.length, 0));
  return (
    <section className="style-section">
      <h3 className="style-section__title">{text('style.preview.title')}</h3>
      <figure className="caption-sample">
        <div
          className="caption-sample__frame"
          style={{ width: PREVIEW_WIDTH, height: (PREVIEW_WIDTH * 16) / 9 }}
          data-testid="caption-preview"
        >
          <div
            className="caption-sample__block"
            style={{
              top: `${previewPositionY(num(captions.positionY, 0.8)) * 100}%`,
              ...textStyle,
            }}
          >
            {lines.map((line, i) => (
              <div key={i} className="caption-sample__line">
                <span className={bool(captions.backgroundBox) ? 'caption-sample__box' : undefined}>
                  {line.map((word, w) => {
                    const isHighlighted = highlight && firstWord[i]! + w === 1;
                    return (
                      <span
                        key={w}
                        style={isHighlighted ? { color: str(captions.highlightColor) } : undefined}
                        data-highlight={isHighlighted || undefined}
                      >
                        {w > 0 ? ' ' : ''}
                        {word}
                      </span>
                    );
                  })}
                </span>
              </div>
            ))}
          </div>
        </div>
        <figcaption className="caption-sample__caption">{text('style.preview.caption')}</figcaption>
      </figure>
    </section>
  );
}
