// The four steps of the new video wizard: type, topic, look and the tier with the summary.
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import { Check, ChevronDown, Minus, Plus, RotateCcw, X } from 'lucide-react';
import type { StylePreset } from '../../commands';
import { formatNumber, text } from '../../texts';
import { Badge, Button, ErrorBox, Kbd, Skeleton } from '../../widgets';
import { priceText, minutesText } from './price';
import { SettingsPanel, VoiceBlock, videoLanguage } from './SettingsPanel';
import { StylePreview, TypeSketch } from './Sketches';
import type { PriceState } from './usePrice';
import {
  choiceLabel,
  fieldText,
  typeText,
  type OptionField,
  type VideoTypeRecord,
} from './videoTypes';
import {
  MAX_TOPIC_CHARS,
  TIERS,
  clampNumber,
  languageLabel,
  lengthChoices,
  lengthLabel,
  optionValue,
  optionsSummary,
  recommendedStyleId,
  sentOptions,
  topicLength,
  topicPlaceholderExample,
  topicSubtitle,
  topicUsable,
  wordsFor,
  type Tier,
} from './wizardLogic';
import { useWizard } from './wizardStore';

/** The footer of a step: a hint on the left, the buttons on the right. */
function StepFooter({ hint, children }: { hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="wizard-footer">
      <span className="wizard-footer__hint">{hint}</span>
      <div className="wizard-footer__actions">{children}</div>
    </div>
  );
}

function StepTitle({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <header className="wizard-step__head">
      <h2 className="wizard-step__title">{title}</h2>
      {subtitle && <p className="wizard-step__subtitle">{subtitle}</p>}
    </header>
  );
}

/** Step 1: the video type. */
export function TypeStep({
  types,
  type,
}: {
  types: readonly VideoTypeRecord[] | null;
  type: VideoTypeRecord | null;
}) {
  const typeId = useWizard((s) => s.typeId);
  const chooseType = useWizard((s) => s.chooseType);
  const goTo = useWizard((s) => s.goTo);
  // The card under the pointer or holding the focus plays its preview. No preview clips ship
  // with the studio, so the type's drawn picture stands in for the clip and plays as one.
  const [previewing, setPreviewing] = useState<string | null>(null);
  const stopPreview = (id: string) => setPreviewing((current) => (current === id ? null : current));
  return (
    <section className="wizard-step" data-step="type">
      <StepTitle
        title={text('creatorNew.type.title')}
        subtitle={text('creatorNew.type.subtitle')}
      />
      <div className="type-grid" role="radiogroup" aria-label={text('creatorNew.type.list')}>
        {types === null
          ? Array.from({ length: 9 }, (_, i) => (
              <div key={i} className="type-card type-card--placeholder">
                <Skeleton height="100%" />
              </div>
            ))
          : types.map((t) => (
              <button
                key={t.id}
                type="button"
                role="radio"
                aria-checked={t.id === typeId}
                className={`type-card${t.id === typeId ? ' is-selected' : ''}`}
                data-type={t.id}
                data-previewing={t.id === previewing || undefined}
                onMouseEnter={() => setPreviewing(t.id)}
                onMouseLeave={() => stopPreview(t.id)}
                onFocus={() => setPreviewing(t.id)}
                onBlur={() => stopPreview(t.id)}
                onClick={() => chooseType(t.id)}
                onDoubleClick={() => {
                  chooseType(t.id);
                  goTo(1);
                }}
              >
                <span className="type-card__picture">
                  <TypeSketch
                    typeId={t.previewKey || t.id}
                    className={t.id === previewing ? 'type-sketch--playing' : undefined}
                  />
                  {t.id === 'auto' && (
                    <span className="type-card__badge">
                      <Badge tone="accent">{text('creatorNew.recommended')}</Badge>
                    </span>
                  )}
                  {t.id === typeId && (
                    <span className="type-card__check">
                      <Check size={14} aria-hidden />
                    </span>
                  )}
                </span>
                <span className="type-card__name">{typeText(t, 'name')}</span>
                <span className="type-card__tagline">{typeText(t, 'tagline')}</span>
              </button>
            ))}
      </div>
      {type && (
        <div className="type-about" data-testid="type-about">
          <p className="type-about__name">{typeText(type, 'name')}</p>
          <p className="type-about__text">{typeText(type, 'description')}</p>
          <p className="type-about__length">
            {text('creatorNew.type.typical')}:{' '}
            {text('creatorNew.type.range', {
              min: type.durationRange.min,
              max: type.durationRange.max,
            })}
          </p>
        </div>
      )}
      <StepFooter hint={text('creatorNew.type.tip')}>
        <Button variant="primary" disabled={!type} onClick={() => goTo(1)}>
          {text('creatorNew.continue')}
        </Button>
      </StepFooter>
    </section>
  );
}

/** A number option: "−", the typed value (rounded and clamped when left) and "+". */
function Stepper({
  field,
  value,
  onChange,
}: {
  field: OptionField;
  value: number;
  onChange: (v: number) => void;
}) {
  const [raw, setRaw] = useState<string | null>(null);
  const label = fieldText(field, 'label');
  const commit = () => {
    if (raw !== null && raw.trim() !== '') onChange(clampNumber(field, Number(raw)));
    setRaw(null);
  };
  return (
    <div className="stepper">
      <button
        type="button"
        className="stepper__btn"
        aria-label={`${label}: ${text('creatorNew.topic.decrease')}`}
        onClick={() => onChange(clampNumber(field, value - 1))}
      >
        <Minus size={14} aria-hidden />
      </button>
      <input
        className="input stepper__input"
        aria-label={label}
        inputMode="numeric"
        value={raw ?? String(value)}
        onChange={(e) => setRaw(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
      />
      <button
        type="button"
        className="stepper__btn"
        aria-label={`${label}: ${text('creatorNew.topic.increase')}`}
        onClick={() => onChange(clampNumber(field, value + 1))}
      >
        <Plus size={14} aria-hidden />
      </button>
    </div>
  );
}

function OptionControl({ field }: { field: OptionField }) {
  const options = useWizard((s) => s.options);
  const prompt = useWizard((s) => s.prompt);
  const setOption = useWizard((s) => s.setOption);
  const value = optionValue(options, field, prompt);
  const label = fieldText(field, 'label');
  const hint = fieldText(field, 'hint');
  let control: ReactNode;
  if (field.kind === 'select') {
    control = (
      <select
        className="input"
        aria-label={label}
        value={String(value)}
        onChange={(e) => setOption(field, e.target.value)}
      >
        {(field.options ?? []).map((o) => (
          <option key={o.value} value={o.value}>
            {choiceLabel(field, o.value)}
          </option>
        ))}
      </select>
    );
  } else if (field.kind === 'number') {
    control = <Stepper field={field} value={Number(value)} onChange={(v) => setOption(field, v)} />;
  } else {
    control = (
      <input
        className="input"
        aria-label={label}
        maxLength={200}
        value={String(value)}
        onChange={(e) => setOption(field, e.target.value)}
      />
    );
  }
  return (
    <div className="field option-field" data-option={field.key}>
      <span className="field__label">{label}</span>
      {control}
      {hint && <p className="field__hint">{hint}</p>}
    </div>
  );
}

/** Step 2: the topic, the type's options and the custom instructions. */
export function TopicStep({ type }: { type: VideoTypeRecord | null }) {
  const prompt = useWizard((s) => s.prompt);
  const setPrompt = useWizard((s) => s.setPrompt);
  const instructions = useWizard((s) => s.instructions);
  const setInstructions = useWizard((s) => s.setInstructions);
  const goTo = useWizard((s) => s.goTo);
  const [showInstructions, setShowInstructions] = useState(instructions !== '');
  const hint = type ? typeText(type, 'inputHint') : '';
  const example = topicPlaceholderExample(hint);
  const hasTopic = topicUsable(prompt);
  const length = topicLength(prompt);
  const tooLong = length > MAX_TOPIC_CHARS;
  const ideaId =
    type &&
    [1, 2, 3].every(
      (n) => text(`creatorNew.ideas.${type.id}.${n}`) !== `creatorNew.ideas.${type.id}.${n}`,
    )
      ? type.id
      : 'auto';
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      if (hasTopic) goTo(2);
    }
  };
  return (
    <section className="wizard-step" data-step="topic" onKeyDown={onKey}>
      <StepTitle title={text('creatorNew.topic.title')} subtitle={topicSubtitle(hint)} />
      <textarea
        className="input textarea topic-box"
        aria-label={text('creatorNew.topic.label')}
        autoFocus
        rows={4}
        value={prompt}
        placeholder={example ? text('creatorNew.topic.placeholder', { example }) : undefined}
        onChange={(e) => setPrompt(e.target.value)}
      />
      <p
        className={`topic-count${tooLong ? ' is-over' : ''}`}
        data-testid="topic-count"
        role={tooLong ? 'alert' : undefined}
      >
        {tooLong && <span>{text('creatorNew.topic.tooLong')} </span>}
        {text('creatorNew.topic.count', {
          count: formatNumber(length),
          max: formatNumber(MAX_TOPIC_CHARS),
        })}
      </p>
      <div className="ideas">
        <span className="ideas__label">{text('creatorNew.topic.ideas')}</span>
        {[1, 2, 3].map((n) => {
          const idea = text(`creatorNew.ideas.${ideaId}.${n}`);
          return (
            <button key={n} type="button" className="chip" onClick={() => setPrompt(idea)}>
              {idea}
            </button>
          );
        })}
      </div>
      {type && type.extraFields.length > 0 && (
        <div className="option-block" data-testid="type-options">
          <h4 className="option-block__title">
            {text('creatorNew.topic.options', { name: typeText(type, 'name') })}
          </h4>
          <div className="option-block__fields">
            {type.extraFields.map((f) => (
              <OptionControl key={f.key} field={f} />
            ))}
          </div>
        </div>
      )}
      {showInstructions ? (
        <div className="field">
          <label className="field__label" htmlFor="wizard-instructions">
            {text('creatorNew.topic.instructions')}
          </label>
          <textarea
            id="wizard-instructions"
            className="input textarea"
            rows={3}
            value={instructions}
            placeholder={text('creatorNew.topic.instructionsPlaceholder')}
            onChange={(e) => setInstructions(e.target.value)}
          />
        </div>
      ) : (
        <button type="button" className="link" onClick={() => setShowInstructions(true)}>
          {text('creatorNew.topic.addInstructions')}
        </button>
      )}
      <StepFooter
        hint={
          hasTopic ? (
            <Kbd>{text('creatorNew.topic.shortcut')}</Kbd>
          ) : tooLong ? (
            text('creatorNew.topic.shorten')
          ) : (
            text('creatorNew.topic.needTopic')
          )
        }
      >
        <Button onClick={() => goTo(0)}>{text('creatorNew.back')}</Button>
        <Button variant="primary" disabled={!hasTopic} onClick={() => goTo(2)}>
          {text('creatorNew.continue')}
        </Button>
      </StepFooter>
    </section>
  );
}

/** The styles in the order the look step shows them: the type's recommended ones first. */
function orderedStyles(
  styles: readonly StylePreset[],
  type: VideoTypeRecord | null,
): StylePreset[] {
  const rec = type?.recommendedStyleIds ?? [];
  const rank = (s: StylePreset) => {
    const at = rec.indexOf(String(s.id));
    return at < 0 ? rec.length : at;
  };
  return [...styles].sort((a, b) => rank(a) - rank(b));
}

/** Step 3: style, length, voice and the further settings. */
export function LookStep({
  type,
  styles,
  stylesError,
  onRetryStyles,
  chosenStyleId,
  durationSec,
}: {
  type: VideoTypeRecord | null;
  styles: readonly StylePreset[] | null;
  stylesError: string | null;
  onRetryStyles: () => void;
  chosenStyleId: string | null;
  durationSec: number | null;
}) {
  const setStyle = useWizard((s) => s.setStyle);
  const setDuration = useWizard((s) => s.setDuration);
  const goTo = useWizard((s) => s.goTo);
  const [allStyles, setAllStyles] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const ordered = styles ? orderedStyles(styles, type) : [];
  const rec = new Set(type?.recommendedStyleIds ?? []);
  const marked = type && styles ? recommendedStyleId(type, styles) : null;
  const visible = ordered.filter((s) => rec.has(String(s.id)) || String(s.id) === chosenStyleId);
  const hidden = ordered.length - visible.length;
  const shown = allStyles || visible.length < 2 || hidden === 0 ? ordered : visible;
  const chosen = ordered.find((s) => String(s.id) === chosenStyleId) ?? null;
  const choices = type ? lengthChoices(type) : [];
  const selectedLength = durationSec ?? type?.durationRange.recommended ?? null;

  return (
    <section className="wizard-step" data-step="look">
      <StepTitle title={text('creatorNew.look.title')} />
      <h3 className="wizard-subhead">{text('creatorNew.look.style')}</h3>
      {stylesError && !styles ? (
        <ErrorBox
          title={text('creatorNew.look.stylesFailed')}
          error={stylesError}
          action={
            <Button size="sm" icon={RotateCcw} onClick={onRetryStyles}>
              {text('creatorNew.look.tryAgain')}
            </Button>
          }
        />
      ) : (
        <div className="style-grid" role="radiogroup" aria-label={text('creatorNew.look.style')}>
          {!styles
            ? Array.from({ length: 4 }, (_, i) => (
                <div key={i} className="style-card style-card--placeholder">
                  <Skeleton height="100%" />
                </div>
              ))
            : shown.map((s) => {
                const id = String(s.id);
                return (
                  <button
                    key={id}
                    type="button"
                    role="radio"
                    aria-checked={id === chosenStyleId}
                    className={`style-card${id === chosenStyleId ? ' is-selected' : ''}`}
                    title={String(s.description ?? '')}
                    data-style={id}
                    onClick={() => setStyle(id)}
                  >
                    <StylePreview style={s} typeId={type?.previewKey ?? 'auto'} />
                    <span className="style-card__name">{String(s.name ?? id)}</span>
                    {id === marked && (
                      <span className="style-card__rec">{text('creatorNew.recommended')}</span>
                    )}
                  </button>
                );
              })}
          {styles && shown !== ordered && (
            <button
              type="button"
              className="style-card style-card--more"
              onClick={() => setAllStyles(true)}
            >
              <span className="style-card__more-count">+{hidden}</span>
              <span>{text('creatorNew.look.moreStyles', { count: hidden })}</span>
            </button>
          )}
        </div>
      )}
      {chosen && (
        <p className="style-about" data-testid="style-about">
          <strong>{String(chosen.name ?? chosen.id)}:</strong> {String(chosen.description ?? '')}
        </p>
      )}

      <h3 className="wizard-subhead">{text('creatorNew.look.length')}</h3>
      <div className="length-choices" role="radiogroup" aria-label={text('creatorNew.look.length')}>
        {choices.map((sec) => (
          <button
            key={sec}
            type="button"
            role="radio"
            aria-checked={sec === selectedLength}
            className={`length-choice${sec === selectedLength ? ' is-selected' : ''}`}
            data-seconds={sec}
            onClick={() => setDuration(sec)}
          >
            <span className="length-choice__value">{lengthLabel(sec)}</span>
            <span className="length-choice__note">
              {sec === type?.durationRange.recommended
                ? text('creatorNew.look.lengthRecommended')
                : text('creatorNew.look.words', { count: wordsFor(sec) })}
            </span>
          </button>
        ))}
      </div>

      <h3 className="wizard-subhead">{text('creatorNew.look.voice')}</h3>
      <VoiceBlock />

      <button
        type="button"
        className="disclosure more-options"
        aria-expanded={moreOpen}
        onClick={() => setMoreOpen(!moreOpen)}
      >
        <ChevronDown size={14} aria-hidden className={moreOpen ? 'is-open' : undefined} />
        {text('creatorNew.look.more')}
      </button>
      {moreOpen && <SettingsPanel withVoice={false} />}

      <StepFooter>
        <Button onClick={() => goTo(1)}>{text('creatorNew.back')}</Button>
        <Button variant="primary" onClick={() => goTo(3)}>
          {text('creatorNew.review')}
        </Button>
      </StepFooter>
    </section>
  );
}

/** The price of a tier as its card and the panel show it. */
export function PriceRange({ state }: { state: PriceState }) {
  if (state.price) return <span className="price-range">{priceText(state.price)}</span>;
  if (state.loading) return <Skeleton width={110} height={22} />;
  return <span className="price-none">{text('creatorNew.tier.noPrice')}</span>;
}

function TierCard({
  tier,
  state,
  active,
  onPick,
}: {
  tier: Tier;
  state: PriceState;
  active: boolean;
  onPick: () => void;
}) {
  const name = text(`shared.quality.${tier}`);
  const high = state.price?.minutesHigh ?? 0;
  return (
    <div
      role="radio"
      tabIndex={0}
      aria-checked={active}
      className={`tier-card${active ? ' is-selected' : ''}`}
      data-tier={tier}
      onClick={onPick}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onPick();
        }
      }}
    >
      <div className={`tier-card__example tier-card__example--${tier}`}>
        <span>{text('creatorNew.tier.example', { name })}</span>
      </div>
      <div className="tier-card__head">
        <span className="tier-card__name">{name}</span>
        {tier === 'balanced' && <Badge tone="accent">{text('creatorNew.recommended')}</Badge>}
      </div>
      <p className="tier-card__promise">{text(`shared.tier.${tier}.promise`)}</p>
      <div className="tier-card__price" data-testid={`tier-price-${tier}`}>
        <PriceRange state={state} />
      </div>
      <p className="tier-card__time">
        {high > 0
          ? text('creatorNew.tier.about', { time: minutesText(state.price!.minutesLow, high) })
          : '–'}
      </p>
      <ul className="tier-card__lines">
        {[1, 2, 3, 4].map((n) => {
          const included = !(tier === 'economy' && n === 4);
          return (
            <li key={n} className={included ? 'is-included' : 'is-excluded'}>
              {included ? <Check size={14} aria-hidden /> : <X size={14} aria-hidden />}
              {text(`shared.tier.${tier}.b${n}`)}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function SummaryRow({
  label,
  step,
  children,
}: {
  label: string;
  step: number;
  children: ReactNode;
}) {
  const goTo = useWizard((s) => s.goTo);
  return (
    <div className="summary-row">
      <span className="summary-row__label">{label}</span>
      <span className="summary-row__value">{children}</span>
      <button type="button" className="link summary-row__change" onClick={() => goTo(step)}>
        {text('creatorNew.change')}
      </button>
    </div>
  );
}

/** Step 4: the tiers, the summary and the start bar (given by the screen). */
export function TierStep({
  type,
  prices,
  tier,
  styleName,
  voiceName,
  settings,
  startBar,
}: {
  type: VideoTypeRecord | null;
  prices: Record<Tier, PriceState>;
  tier: Tier;
  styleName: string | null;
  voiceName: string;
  settings: Record<string, unknown>;
  startBar: ReactNode;
}) {
  const prompt = useWizard((s) => s.prompt);
  const options = useWizard((s) => s.options);
  const pickTier = useWizard((s) => s.pickTier);
  const opts = type ? optionsSummary(type, sentOptions(type, options, prompt)) : '';
  const seconds = typeof settings.durationSec === 'number' ? settings.durationSec : 45;
  return (
    <section className="wizard-step" data-step="tier">
      <StepTitle
        title={text('creatorNew.tier.title')}
        subtitle={text('creatorNew.tier.subtitle')}
      />
      <div className="tier-grid" role="radiogroup" aria-label={text('creatorNew.tier.list')}>
        {TIERS.map((t) => (
          <TierCard
            key={t}
            tier={t}
            state={prices[t]}
            active={t === tier}
            onPick={() => pickTier(t)}
          />
        ))}
      </div>
      <div className="summary" data-testid="summary">
        <h3 className="wizard-subhead">{text('creatorNew.summary.title')}</h3>
        <SummaryRow label={text('creatorNew.summary.type')} step={0}>
          {type && <TypeSketch typeId={type.previewKey} className="summary-row__sketch" />}
          {type ? typeText(type, 'name') : ''}
        </SummaryRow>
        <SummaryRow label={text('creatorNew.summary.topic')} step={1}>
          <span className="summary-row__text" title={prompt.trim()} data-testid="summary-topic">
            {prompt.trim()}
          </span>
        </SummaryRow>
        {opts !== '' && (
          <SummaryRow label={text('creatorNew.summary.options')} step={1}>
            {opts}
          </SummaryRow>
        )}
        <SummaryRow label={text('creatorNew.summary.style')} step={2}>
          {styleName ?? text('creatorNew.summary.defaultStyle')}
        </SummaryRow>
        <SummaryRow label={text('creatorNew.summary.voice')} step={2}>
          {voiceName}
        </SummaryRow>
        <SummaryRow label={text('creatorNew.summary.lengthLanguage')} step={2}>
          {`${seconds} s · ${languageLabel(videoLanguage(settings))}`}
        </SummaryRow>
      </div>
      {startBar}
    </section>
  );
}
