// The wizard's settings panel: every control writes one key of the brief, and an empty or
// default choice removes it so that the core's default applies. The voice block also plays a
// sample of the chosen voice through a voice-sample job.
import { useEffect, useState, type ReactNode } from 'react';
import { FilePlus2, LoaderCircle, Play, RotateCcw, X } from 'lucide-react';
import {
  estimateVideoCost,
  getJobResult,
  listVoices,
  mediaSrc,
  pickImagesAndVideos,
  previewVoice,
  type JsonObject,
  type VoiceInfo,
} from '../../commands';
import { errorText } from '../../errors';
import { useCreditValue, useJobsStore } from '../../stores';
import { formatDuration, formatMoney, text } from '../../texts';
import { Badge, Button, ErrorBox, Field, Segmented, TextInput, useDataLoader } from '../../widgets';
import {
  badUrlCount,
  badVideoLinkCount,
  languageLabel,
  lines,
  parseVoiceSpeed,
  samplePrice,
  sampleSentence,
  voiceGroups,
} from './wizardLogic';
import { useWizard } from './wizardStore';

export const LANGUAGES = [
  'en-US',
  'en-GB',
  'cs-CZ',
  'sk-SK',
  'de-DE',
  'pl-PL',
  'es-ES',
  'fr-FR',
  'it-IT',
];
const PLATFORMS = ['tiktok', 'reels', 'shorts'];

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The language the video is narrated in: the brief's, else US English. */
export function videoLanguage(brief: JsonObject): string {
  return str(brief.language) || 'en-US';
}

/** A select whose first entry, "Default", removes the key. */
function KeySelect({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onChange: (value: string | null) => void;
}) {
  return (
    <Field label={label}>
      {({ id }) => (
        <select
          id={id}
          className="input"
          value={value}
          onChange={(e) => onChange(e.target.value || null)}
        >
          <option value="">{text('creatorNew.settings.default')}</option>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

/** A segmented control whose first entry, "Default", removes the key. */
function KeySegmented({
  label,
  value,
  values,
  labelPrefix,
  onChange,
  hint,
}: {
  label: string;
  value: string;
  values: string[];
  labelPrefix: string;
  onChange: (value: string | null) => void;
  hint?: ReactNode;
}) {
  return (
    <div className="field">
      <span className="field__label">{label}</span>
      <Segmented
        label={label}
        value={value}
        onChange={(v) => onChange(v === '' ? null : v)}
        items={[
          { value: '', label: text('creatorNew.settings.default') },
          ...values.map((v) => ({ value: v, label: text(`${labelPrefix}.${v}`) })),
        ]}
      />
      {hint && <p className="field__hint">{hint}</p>}
    </div>
  );
}

/** A text box of lines, kept as text while typed and stored as its non-empty lines. */
function LinesField({
  label,
  value,
  onChange,
  hint,
  placeholder,
}: {
  label: string;
  value: string[];
  onChange: (lines: string[], raw: string) => void;
  hint: (raw: string) => string;
  placeholder?: string;
}) {
  const [raw, setRaw] = useState(value.join('\n'));
  return (
    <Field label={label} hint={hint(raw)}>
      {({ id, describedBy }) => (
        <textarea
          id={id}
          aria-describedby={describedBy}
          className="input textarea"
          rows={3}
          value={raw}
          placeholder={placeholder}
          onChange={(e) => {
            setRaw(e.target.value);
            onChange(lines(e.target.value), e.target.value);
          }}
        />
      )}
    </Field>
  );
}

interface Sample {
  jobId: string | null;
  path: string | null;
  duration: number | null;
  error: string | null;
  missing: boolean;
}

/** The sample of the chosen voice, followed through the jobs store. */
function VoiceSample({ voiceId, language }: { voiceId: string; language: string }) {
  const [sample, setSample] = useState<Sample | null>(null);
  const creditUsd = useCreditValue((s) => s.creditUsd);
  const loadCreditValue = useCreditValue((s) => s.load);
  useEffect(() => {
    void loadCreditValue();
  }, [loadCreditValue]);
  const [requesting, setRequesting] = useState(false);
  const [requestError, setRequestError] = useState<string | null>(null);
  const upsert = useJobsStore((s) => s.upsert);
  const job = useJobsStore((s) => (sample?.jobId ? s.jobs[sample.jobId] : undefined));
  const [round, setRound] = useState(0);

  // Changing the voice forgets the sample.
  const [forVoice, setForVoice] = useState(voiceId);
  if (forVoice !== voiceId) {
    setForVoice(voiceId);
    setSample(null);
    setRequestError(null);
  }

  const completedId = job?.status === 'completed' ? job.id : null;
  useEffect(() => {
    if (!completedId) return;
    let live = true;
    getJobResult(completedId).then(
      (result) => {
        if (!live) return;
        const r = (result ?? {}) as { path?: unknown; durationSec?: unknown };
        const path = typeof r.path === 'string' && r.path !== '' ? r.path : null;
        const duration = typeof r.durationSec === 'number' ? r.durationSec : null;
        setSample((s) =>
          s && s.jobId === completedId
            ? { ...s, path, duration, missing: path === null, error: null }
            : s,
        );
      },
      (err: unknown) => {
        if (!live) return;
        setSample((s) => (s && s.jobId === completedId ? { ...s, error: errorText(err) } : s));
      },
    );
    return () => {
      live = false;
    };
  }, [completedId, round]);

  const play = async () => {
    setRequesting(true);
    setRequestError(null);
    try {
      const queued = await previewVoice(voiceId, sampleSentence(language));
      upsert(queued);
      setSample({ jobId: queued.id, path: null, duration: null, error: null, missing: false });
    } catch (err) {
      setRequestError(errorText(err));
    } finally {
      setRequesting(false);
    }
  };

  const disabled = voiceId === '' || voiceId === 'none';
  // The core prices the sample, as it prices the video; until it has answered, none is shown.
  const [priced, setPriced] = useState<{ key: string; usd: number | null } | null>(null);
  const sentence = sampleSentence(language);
  const priceKey = disabled ? null : JSON.stringify([voiceId, language, sentence]);
  useEffect(() => {
    if (priceKey === null) return;
    let live = true;
    estimateVideoCost({ voiceId, language, sampleText: sentence }).then(
      (estimate) => live && setPriced({ key: priceKey, usd: estimate.voiceSampleUsd ?? null }),
      () => live && setPriced({ key: priceKey, usd: null }),
    );
    return () => {
      live = false;
    };
    // The key holds every input of the request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [priceKey]);
  // A disabled button says why: the default is only settled when the voiceover is made.
  const why =
    voiceId === ''
      ? text('creatorNew.voice.playDefault')
      : voiceId === 'none'
        ? text('creatorNew.voice.playNone')
        : undefined;
  // What a sample costs is said before it is played, since a cloud voice's sample is charged.
  const price = disabled || priced?.key !== priceKey ? null : samplePrice(priced.usd, creditUsd);
  const priceNote =
    price === null
      ? undefined
      : price.credits === 0
        ? text('creatorNew.voice.playFree')
        : text('creatorNew.voice.playPrice', {
            count: price.credits,
            amount: formatMoney(price.usd, { precise: true }),
          });
  const active = job && ['queued', 'preparing', 'running', 'paused'].includes(job.status);
  return (
    <div className="voice-sample" data-testid="voice-sample">
      <Button
        size="sm"
        icon={Play}
        disabled={disabled}
        loading={requesting}
        title={why ?? priceNote}
        onClick={() => void play()}
      >
        {text('creatorNew.voice.play')}
      </Button>
      {why && <p className="voice-sample__why">{why}</p>}
      {priceNote && (
        <p className="voice-sample__why" data-testid="sample-price">
          {priceNote}
        </p>
      )}
      {requestError && (
        <p className="field__error" role="alert">
          {text('creatorNew.voice.requestFailed', { error: requestError })}
        </p>
      )}
      {sample && job && active && (
        <p className="voice-sample__status">
          <Badge tone="info">{text(`app.jobStatus.${job.status}`)}</Badge>
          <LoaderCircle size={14} className="spinner" aria-hidden />
          {typeof job.progress === 'number' && <span>{Math.round(job.progress * 100)} %</span>}
          <span>{job.message || text('creatorNew.voice.preparing')}</span>
        </p>
      )}
      {sample && job?.status === 'failed' && (
        <p className="field__error" role="alert">
          {job.error || text('creatorNew.voice.sampleFailed')}
        </p>
      )}
      {sample?.error && (
        <ErrorBox
          error={text('creatorNew.voice.resultFailed', { error: sample.error })}
          action={
            <Button size="sm" icon={RotateCcw} onClick={() => setRound((n) => n + 1)}>
              {text('creatorNew.look.tryAgain')}
            </Button>
          }
        />
      )}
      {sample?.missing && <p className="field__error">{text('creatorNew.voice.noFile')}</p>}
      {sample?.path && (
        <div className="voice-sample__ready">
          <span className="voice-sample__label" data-testid="sample-ready">
            {text('creatorNew.voice.ready')} · {formatDuration(sample.duration)}
          </span>
          <audio src={mediaSrc(sample.path)} controls autoPlay data-testid="sample-audio" />
        </div>
      )}
    </div>
  );
}

function voiceLabel(voice: VoiceInfo, withLanguage: boolean): string {
  let label = str(voice.name) || str(voice.id);
  if (withLanguage) label += ` · ${languageLabel(str(voice.language))}`;
  if (voice.needsDownload === true) label += ` · ${text('creatorNew.voice.downloads')}`;
  return label;
}

/** The narrator voice: its picker, the sample and the speed. */
export function VoiceBlock() {
  const brief = useWizard((s) => s.brief);
  const setBrief = useWizard((s) => s.setBrief);
  const voices = useDataLoader(() => listVoices());
  const voiceId = str(brief.voiceId);
  const language = videoLanguage(brief);
  const groups = voiceGroups(voices.data ?? [], language);
  const [speed, setSpeed] = useState(
    typeof brief.voiceSpeed === 'number' ? String(brief.voiceSpeed) : '',
  );
  const speedInvalid = speed.trim() !== '' && parseVoiceSpeed(speed) === null;

  return (
    <div className="settings-block voice-block" data-testid="voice-block">
      <Field label={text('creatorNew.voice.label')}>
        {({ id }) => (
          <select
            id={id}
            className="input"
            value={voiceId}
            onChange={(e) => setBrief('voiceId', e.target.value || null)}
          >
            <option value="">{text('creatorNew.voice.default')}</option>
            <option value="none">{text('creatorNew.voice.none')}</option>
            {groups.own.length > 0 && (
              <optgroup
                label={text('creatorNew.voice.groupLanguage', { lang: languageLabel(language) })}
              >
                {groups.own.map((v) => (
                  <option key={str(v.id)} value={str(v.id)}>
                    {voiceLabel(v, false)}
                  </option>
                ))}
              </optgroup>
            )}
            {groups.other.length > 0 && (
              <optgroup label={text('creatorNew.voice.groupOther')}>
                {groups.other.map((v) => (
                  <option key={str(v.id)} value={str(v.id)}>
                    {voiceLabel(v, true)}
                  </option>
                ))}
              </optgroup>
            )}
          </select>
        )}
      </Field>
      {voices.error && (
        <ErrorBox
          error={text('creatorNew.voice.loadFailed', { error: voices.error })}
          action={
            <Button size="sm" icon={RotateCcw} onClick={voices.reload}>
              {text('creatorNew.look.tryAgain')}
            </Button>
          }
        />
      )}
      <VoiceSample voiceId={voiceId} language={language} />
      <Field
        label={text('creatorNew.voice.speed')}
        hint={text('creatorNew.voice.speedHint')}
        error={speedInvalid ? text('creatorNew.voice.speedInvalid') : undefined}
      >
        {({ id, describedBy }) => (
          <TextInput
            id={id}
            aria-describedby={describedBy}
            invalid={speedInvalid}
            className="input--short"
            placeholder={text('creatorNew.voice.speedPlaceholder')}
            disabled={voiceId === 'none'}
            value={speed}
            onChange={(e) => {
              setSpeed(e.target.value);
              setBrief('voiceSpeed', parseVoiceSpeed(e.target.value));
            }}
          />
        )}
      </Field>
    </div>
  );
}

/** The user's own pictures and videos; the dialog exists only in the window. */
function OwnMedia() {
  const stored = useWizard((s) => s.brief.userAssetPaths);
  const paths = Array.isArray(stored) ? (stored as string[]) : [];
  const setBrief = useWizard((s) => s.setBrief);
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    setError(null);
    try {
      const picked = await pickImagesAndVideos({
        all: text('creatorNew.settings.assets.filterAll'),
        images: text('creatorNew.settings.assets.filterImages'),
        videos: text('creatorNew.settings.assets.filterVideos'),
      });
      const next = [...paths];
      for (const p of picked) if (!next.includes(p)) next.push(p);
      setBrief('userAssetPaths', next);
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <div className="field own-media" data-testid="own-media">
      <span className="field__label">{text('creatorNew.settings.assets')}</span>
      <Button size="sm" icon={FilePlus2} onClick={() => void add()}>
        {text('creatorNew.settings.assets.add')}
      </Button>
      {paths.length > 0 && (
        <ul className="own-media__list">
          {paths.map((p) => (
            <li key={p}>
              <span className="own-media__name">{p.split(/[\\/]/).pop()}</span>
              <span className="own-media__path selectable">{p}</span>
              <button
                type="button"
                className="own-media__remove"
                aria-label={text('creatorNew.settings.assets.remove')}
                title={text('creatorNew.settings.assets.remove')}
                onClick={() =>
                  setBrief(
                    'userAssetPaths',
                    paths.filter((x) => x !== p),
                  )
                }
              >
                <X size={14} aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      )}
      {error ? (
        <p className="field__error" role="alert">
          {error}
        </p>
      ) : (
        <p className="field__hint">{text('creatorNew.settings.assets.hint')}</p>
      )}
    </div>
  );
}

/** Every further setting of the new video; `withVoice` false leaves the voice block out. */
export function SettingsPanel({ withVoice }: { withVoice: boolean }) {
  const brief = useWizard((s) => s.brief);
  const setBrief = useWizard((s) => s.setBrief);
  const visualMode = str(brief.visualMode);
  const list = (key: string) => (Array.isArray(brief[key]) ? (brief[key] as string[]) : []);
  return (
    <div className="settings-panel" data-testid="settings-panel">
      <section className="settings-group">
        <h4 className="settings-group__title">{text('creatorNew.settings.format')}</h4>
        <div className="settings-grid">
          <KeySelect
            label={text('creatorNew.settings.platform')}
            value={str(brief.platform)}
            options={PLATFORMS.map((p) => ({
              value: p,
              label: text(`creatorNew.settings.platform.${p}`),
            }))}
            onChange={(v) => setBrief('platform', v)}
          />
          <KeySelect
            label={text('creatorNew.settings.language')}
            value={str(brief.language)}
            options={LANGUAGES.map((code) => ({
              value: code,
              label: text('creatorNew.settings.language.option', {
                label: languageLabel(code),
                code,
              }),
            }))}
            onChange={(v) => setBrief('language', v)}
          />
        </div>
        <Field label={text('creatorNew.settings.audience')}>
          {({ id }) => (
            <TextInput
              id={id}
              value={str(brief.audience)}
              placeholder={text('creatorNew.settings.audience.placeholder')}
              onChange={(e) => setBrief('audience', e.target.value === '' ? null : e.target.value)}
            />
          )}
        </Field>
      </section>
      {withVoice && (
        <section className="settings-group">
          <h4 className="settings-group__title">{text('creatorNew.settings.voiceover')}</h4>
          <VoiceBlock />
        </section>
      )}
      <section className="settings-group">
        <h4 className="settings-group__title">{text('creatorNew.settings.editing')}</h4>
        <KeySegmented
          label={text('creatorNew.settings.editingIntensity')}
          value={str(brief.editingIntensity)}
          values={['calm', 'balanced', 'energetic']}
          labelPrefix="creatorNew.settings.editingIntensity"
          onChange={(v) => setBrief('editingIntensity', v)}
        />
        <KeySegmented
          label={text('creatorNew.settings.visualMode')}
          value={visualMode}
          values={['cinematic', 'mixed']}
          labelPrefix="creatorNew.settings.visualMode"
          onChange={(v) => setBrief('visualMode', v)}
          hint={text(
            visualMode === 'mixed'
              ? 'creatorNew.settings.visualMode.hintMixed'
              : 'creatorNew.settings.visualMode.hintCinematic',
          )}
        />
        <KeySegmented
          label={text('creatorNew.settings.visualIntensity')}
          value={str(brief.visualIntensity)}
          values={['subtle', 'balanced', 'bold']}
          labelPrefix="creatorNew.settings.visualIntensity"
          onChange={(v) => setBrief('visualIntensity', v)}
        />
        <Field label={text('creatorNew.settings.music')}>
          {({ id }) => (
            <TextInput
              id={id}
              value={str(brief.musicDirection)}
              placeholder={text('creatorNew.settings.music.placeholder')}
              onChange={(e) =>
                setBrief('musicDirection', e.target.value === '' ? null : e.target.value)
              }
            />
          )}
        </Field>
      </section>
      <section className="settings-group">
        <h4 className="settings-group__title">{text('creatorNew.settings.content')}</h4>
        <KeySegmented
          label={text('creatorNew.settings.research')}
          value={str(brief.researchDepth)}
          values={['none', 'quick', 'deep']}
          labelPrefix="creatorNew.settings.research"
          onChange={(v) => setBrief('researchDepth', v)}
        />
        <LinesField
          label={text('creatorNew.settings.sources')}
          value={list('sourceUrls')}
          placeholder="https://"
          onChange={(l) => setBrief('sourceUrls', l)}
          hint={(raw) => {
            const bad = badUrlCount(raw);
            return bad > 0
              ? text('creatorStart.refine.badUrls', { count: bad })
              : text('creatorNew.settings.sources.hint');
          }}
        />
        <OwnMedia />
        <LinesField
          label={text('creatorNew.settings.videoLinks')}
          value={list('userVideoUrls')}
          placeholder="https://youtu.be/…"
          onChange={(l) => setBrief('userVideoUrls', l)}
          hint={(raw) => {
            const bad = badVideoLinkCount(raw);
            return bad > 0
              ? text('creatorNew.settings.videoLinks.bad', { count: bad })
              : text('creatorNew.settings.videoLinks.hint');
          }}
        />
      </section>
    </div>
  );
}
