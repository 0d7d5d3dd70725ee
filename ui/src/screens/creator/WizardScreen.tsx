import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Check, ChevronDown, LogIn, RefreshCw, Sparkles } from 'lucide-react';
import {
  createProduction,
  listStyles,
  listVoices,
  runProduction,
  type JsonObject,
} from '../../commands';
import { errorText } from '../../errors';
import {
  storeVideoEstimate,
  useAccountStore,
  useCreditValue,
  useSettingsStore,
} from '../../stores';
import { formatMoney, text } from '../../texts';
import { Button, ErrorCard, Skeleton, useDataLoader } from '../../widgets';
import { useCloudMode, useCreditUsd } from './hooks';
import { lineText, minutesText } from './price';
import { TypeSketch } from './Sketches';
import { useTierPrice, type PriceState } from './usePrice';
import { typeText, useVideoTypes, type VideoTypeRecord } from './videoTypes';
import {
  LAST_STEP,
  activeTier,
  effectiveSettings,
  highestReachableStep,
  topicHasNoWords,
  priceInput,
  startBar,
  typeSettingsPart,
  type Tier,
} from './wizardLogic';
import { LookStep, PriceRange, TierStep, TopicStep, TypeStep } from './WizardSteps';
import { useWizard } from './wizardStore';
import './creator.css';

const STEPS = ['type', 'topic', 'look', 'tier'] as const;

function StepHeader() {
  const step = useWizard((s) => s.step);
  const prompt = useWizard((s) => s.prompt);
  const goTo = useWizard((s) => s.goTo);
  const highest = highestReachableStep(prompt);
  return (
    <nav className="wizard-steps" aria-label={text('creatorNew.steps.label')}>
      {STEPS.map((id, i) => (
        <button
          key={id}
          type="button"
          className={`wizard-steps__item${i === step ? ' is-current' : ''}${i < step ? ' is-done' : ''}`}
          aria-current={i === step ? 'step' : undefined}
          disabled={i > highest}
          data-step={id}
          onClick={() => goTo(i)}
        >
          <span className="wizard-steps__num">
            {i < step ? <Check size={14} aria-hidden /> : `0${i + 1}`}
          </span>
          <span className="wizard-steps__text">
            <span className="wizard-steps__title">{text(`creatorNew.step.${id}`)}</span>
            <span className="wizard-steps__sub">{text(`creatorNew.step.${id}.sub`)}</span>
          </span>
        </button>
      ))}
    </nav>
  );
}

function PricePanel({
  type,
  tier,
  state,
  cloudMode,
  balance,
}: {
  type: VideoTypeRecord | null;
  tier: Tier;
  state: PriceState;
  cloudMode: boolean;
  balance: number | null;
}) {
  const [open, setOpen] = useState(false);
  const price = state.price;
  return (
    <aside className="price-panel" data-testid="price-panel" data-source={price?.source ?? ''}>
      <div className="price-panel__type">
        {type ? (
          <TypeSketch typeId={type.previewKey} className="price-panel__sketch" />
        ) : (
          <Skeleton width={40} height={70} />
        )}
        <span className="price-panel__type-name">{type ? typeText(type, 'name') : ''}</span>
      </div>
      <div className="price-panel__head">
        <span className="price-panel__title">{text('creatorNew.price.title')}</span>
        <span className="price-panel__tier">
          {text('creatorNew.price.tier')} <strong>{text(`shared.quality.${tier}`)}</strong>
        </span>
      </div>
      <div className="price-panel__amount" data-testid="price-amount">
        <PriceRange state={state} />
      </div>
      {price && (
        <p className="price-panel__note">
          {text(
            price.source === 'cloud' ? 'creatorNew.price.cloudNote' : 'creatorNew.price.localNote',
          )}
        </p>
      )}
      {cloudMode && state.error && (
        <Button
          size="sm"
          variant="ghost"
          icon={RefreshCw}
          title={state.error}
          onClick={state.retry}
        >
          {text('creatorNew.price.retry')}
        </Button>
      )}
      <dl className="price-panel__facts">
        <div>
          <dt>{text('creatorNew.price.time')}</dt>
          <dd>
            {price && price.minutesHigh > 0
              ? `~${minutesText(price.minutesLow, price.minutesHigh)}`
              : '–'}
          </dd>
        </div>
        {balance !== null && (
          <div>
            <dt>{text('creatorNew.price.balance')}</dt>
            <dd data-testid="price-balance">{formatMoney(balance)}</dd>
          </div>
        )}
      </dl>
      {price && price.lines.length > 0 && (
        <div className="price-panel__lines">
          <button
            type="button"
            className="disclosure"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            <ChevronDown size={14} aria-hidden className={open ? 'is-open' : undefined} />
            {text('creatorNew.price.lines')}
          </button>
          {open && (
            <ul>
              {price.lines.map((line, i) => (
                <li key={i}>
                  <span>{line.label}</span>
                  <span>{lineText(line.usd)}</span>
                </li>
              ))}
              <li>
                <span>{text('creatorNew.price.freeSources')}</span>
                <span>{text('creatorNew.price.free')}</span>
              </li>
            </ul>
          )}
        </div>
      )}
    </aside>
  );
}

type Failure = { kind: 'create'; error: string } | { kind: 'run'; error: string; id: string };

/** The new video wizard. */
export function WizardScreen() {
  const navigate = useNavigate();
  const wizard = useWizard();
  const catalog = useVideoTypes();
  const loadCatalog = useVideoTypes((s) => s.load);
  const styles = useDataLoader(() => listStyles());
  const voices = useDataLoader(() => listVoices());
  const appSettings = useSettingsStore((s) => s.settings);
  const wallet = useAccountStore((s) => s.wallet);
  const refreshAccount = useAccountStore((s) => s.refresh);
  const { cloudMode, signedIn, devMode } = useCloudMode();
  useCreditUsd(cloudMode);
  const creditUsd = useCreditValue((s) => s.creditUsd);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  // A topic without letters or digits that the page asks about before it spends money on it.
  const [wordlessAsked, setWordlessAsked] = useState<string | null>(null);

  useEffect(() => {
    void loadCatalog();
  }, [loadCatalog]);

  const types = catalog.types;
  const type = types?.find((t) => t.id === wizard.typeId) ?? null;
  const effective = effectiveSettings(wizard, type, styles.data);
  const input = priceInput(effective, wizard.typeId);
  const prices: Record<Tier, PriceState> = {
    economy: useTierPrice(input, 'economy', cloudMode, creditUsd),
    balanced: useTierPrice(input, 'balanced', cloudMode, creditUsd),
    premium: useTierPrice(input, 'premium', cloudMode, creditUsd),
  };
  const tier = activeTier(wizard, appSettings?.defaultTier);
  const priceState = prices[tier];
  const balance =
    signedIn && typeof wallet?.available === 'number' ? wallet.available * creditUsd : null;

  // Every step starts at the top of the page.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    document.querySelector('.shell__main')?.scrollTo?.({ top: 0, behavior: 'smooth' });
  }, [wizard.step]);

  // The summary looks at the wallet again once when it opens.
  const onSummary = wizard.step === LAST_STEP;
  useEffect(() => {
    if (onSummary && signedIn) void refreshAccount({ force: true });
  }, [onSummary, signedIn, refreshAccount]);

  const styleId = typeof effective.styleId === 'string' ? effective.styleId : null;
  const style = styleId ? (styles.data ?? []).find((s) => String(s.id) === styleId) : undefined;
  const voiceId = typeof effective.voiceId === 'string' ? effective.voiceId : null;
  const voiceName =
    voiceId === 'none'
      ? text('creatorNew.voice.none')
      : voiceId
        ? String((voices.data ?? []).find((v) => v.id === voiceId)?.name ?? voiceId)
        : text('creatorNew.voice.default');

  const create = async (wordlessConfirmed = false) => {
    if (busy || !type) return;
    const prompt = wizard.prompt.trim();
    if (topicHasNoWords(prompt) && !wordlessConfirmed) {
      setWordlessAsked(prompt);
      return;
    }
    setWordlessAsked(null);
    setBusy(true);
    setFailure(null);
    const settings: JsonObject = {
      ...effective,
      ...typeSettingsPart(wizard, type, catalog.fromCore),
      quality: tier,
    };
    const request = JSON.stringify([prompt, settings]);
    // A production made by the last try whose run did not start is run again, not made twice.
    let id = wizard.pending && wizard.pending.request === request ? wizard.pending.id : null;
    if (id === null) {
      try {
        const production = await createProduction(prompt, settings);
        id = String(production.id);
      } catch (err) {
        setFailure({ kind: 'create', error: errorText(err) });
        setBusy(false);
        return;
      }
      if (priceState.price)
        storeVideoEstimate(id, priceState.price.usdLow, priceState.price.usdHigh);
    }
    try {
      await runProduction(id);
    } catch (err) {
      wizard.setPending({ id, request });
      setFailure({ kind: 'run', error: errorText(err), id });
      setBusy(false);
      return;
    }
    wizard.reset();
    navigate(`/creator/${id}`);
  };

  const bar = startBar({ signedIn, devMode, price: priceState.price, wallet, creditUsd });
  const startBarNode = (
    <div className="start-bar" data-testid="start-bar">
      {failure?.kind === 'create' && (
        <ErrorCard title={text('creatorNew.start.createFailed')} error={failure.error} />
      )}
      {failure?.kind === 'run' && (
        <ErrorCard
          title={text('creatorNew.start.runFailed')}
          error={failure.error}
          actions={
            <Button size="sm" onClick={() => navigate(`/creator/${failure.id}`)}>
              {text('creatorNew.start.open')}
            </Button>
          }
        />
      )}
      {wordlessAsked !== null && wordlessAsked === wizard.prompt.trim() && (
        <div className="start-bar__ask" role="alertdialog" data-testid="wordless-topic">
          <p>{text('creatorNew.start.wordless', { topic: wordlessAsked })}</p>
          <div className="start-bar__ask-actions">
            <Button size="sm" onClick={() => wizard.goTo(1)}>
              {text('creatorNew.start.wordlessChange')}
            </Button>
            <Button size="sm" variant="primary" onClick={() => void create(true)}>
              {text('creatorNew.start.wordlessGo')}
            </Button>
          </div>
        </div>
      )}
      <div className="start-bar__row">
        <Button onClick={() => wizard.goTo(2)}>{text('creatorNew.back')}</Button>
        <p className="start-bar__note">
          {bar.kind === 'signIn'
            ? text('creatorNew.start.signInNote')
            : bar.kind === 'noCredit'
              ? bar.balance === null
                ? text('creatorNew.start.noCredit')
                : text('creatorNew.start.noCreditBalance', { balance: formatMoney(bar.balance) })
              : bar.note
                ? text('creatorNew.start.note', {
                    max: formatMoney(bar.note.max, { precise: true }),
                    low: Math.round(bar.note.low),
                    high: Math.round(bar.note.high),
                  })
                : ''}
        </p>
        {bar.kind === 'signIn' && (
          <Button
            variant="primary"
            icon={LogIn}
            onClick={() => navigate('/account?next=%2Fcreator%2Fnew')}
          >
            {text('creatorNew.start.signIn')}
          </Button>
        )}
        {bar.kind === 'create' && (
          <Button
            variant="primary"
            size="lg"
            icon={Sparkles}
            loading={busy}
            disabled={!type}
            onClick={() => void create()}
          >
            {text('creatorNew.start.create')}
          </Button>
        )}
      </div>
    </div>
  );

  return (
    <div className="page wizard" data-testid="wizard" data-step={STEPS[wizard.step]}>
      <StepHeader />
      <div className="wizard__body">
        <div className="wizard__main">
          {wizard.step === 0 && <TypeStep types={types} type={type} />}
          {wizard.step === 1 && <TopicStep type={type} />}
          {wizard.step === 2 && (
            <LookStep
              type={type}
              styles={styles.data}
              stylesError={styles.error}
              onRetryStyles={styles.reload}
              chosenStyleId={styleId}
              durationSec={typeof effective.durationSec === 'number' ? effective.durationSec : null}
            />
          )}
          {wizard.step === 3 && (
            <TierStep
              type={type}
              prices={prices}
              tier={tier}
              styleName={style ? String(style.name ?? style.id) : null}
              voiceName={voiceName}
              settings={effective}
              startBar={startBarNode}
            />
          )}
        </div>
        <PricePanel
          type={type}
          tier={tier}
          state={priceState}
          cloudMode={cloudMode}
          balance={balance}
        />
      </div>
    </div>
  );
}
