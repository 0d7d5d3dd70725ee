// Inspiration: reference videos the AI learns editing principles from, for administrators. The
// list polls while an analysis runs; a chosen reference shows what was measured and learned, and
// with none chosen the screen previews the text the production AI receives for a style.
import { useEffect, useState } from 'react';
import { Film, Plus, RefreshCw, RotateCcw, Trash2 } from 'lucide-react';
import {
  addReferences,
  allowReferenceFiles,
  deleteReference,
  fileSrc,
  listReferences,
  listStyles,
  mediaSrc,
  pickReferenceVideos,
  reanalyzeReference,
  referenceInspiration,
  updateReference,
  type Reference,
  type StylePreset,
} from '../../commands';
import { errorText, translateCoreText } from '../../errors';
import {
  developerMode,
  isAdministrator,
  useAccountStore,
  useJobsStore,
  useSettingsStore,
} from '../../stores';
import { text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorCard,
  Field,
  LoadingBlock,
  ProgressBar,
  TextInput,
  useDataLoader,
} from '../../widgets';
import {
  ALL_STYLES,
  LESSON_LINES,
  analysisJob,
  descriptionChanged,
  fileNames,
  filterReferences,
  measuredFigures,
  needsPolling,
  rowSubtitle,
  statusKey,
  styleName,
} from './referencesLogic';
import './references.css';

const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const POLL_MS = 3000;

/** The screen behind its administrator gate: nobody else causes a reference call. */
export function InspirationScreen() {
  const user = useAccountStore((s) => s.user);
  const status = useAccountStore((s) => s.status);
  const settings = useSettingsStore((s) => s.settings);
  if (!isAdministrator(user, developerMode(settings, status))) {
    return (
      <div className="page page--center" data-testid="inspiration-gate">
        <EmptyState
          title={text('references.adminOnly.title')}
          description={text('references.adminOnly.text')}
        />
      </div>
    );
  }
  return <Inspiration />;
}

interface Loaded {
  references: Reference[];
  styles: StylePreset[];
}

async function loadAll(): Promise<Loaded> {
  const [references, styles] = await Promise.all([listReferences(), listStyles()]);
  await allowReferenceFiles().catch(() => null);
  return { references, styles };
}

function StyleOptions({ styles }: { styles: readonly StylePreset[] }) {
  return styles.map((s) => (
    <option key={str(s.id)} value={str(s.id)}>
      {str(s.name)}
    </option>
  ));
}

function Inspiration() {
  const loader = useDataLoader(loadAll);
  const [view, setView] = useState<{ from: Loaded | null; references: Reference[] }>({
    from: null,
    references: [],
  });
  if (loader.data && loader.data !== view.from)
    setView({ from: loader.data, references: loader.data.references });
  const references = view.references;
  const styles = loader.data?.styles ?? [];
  const polling = needsPolling(references);

  // The list follows running analyses every few seconds.
  const { reload } = loader;
  const round = loader.loading ? null : loader.data;
  useEffect(() => {
    if (!polling || round === null) return;
    const timer = window.setTimeout(reload, POLL_MS);
    return () => window.clearTimeout(timer);
  }, [polling, round, reload]);

  const [filter, setFilter] = useState(ALL_STYLES);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const selected = references.find((r) => r.id === selectedId) ?? null;
  const shown = filterReferences(references, filter);

  const replace = (next: Reference) =>
    setView((old) => ({
      ...old,
      references: old.references.map((r) => (r.id === next.id ? next : r)),
    }));

  const run = async (work: () => Promise<void>) => {
    setError(null);
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <div className="page inspiration" data-testid="inspiration">
      <header className="page-header">
        <div>
          <h1 className="page-header__title">
            {text('references.title')} <Badge tone="accent">{text('references.badge')}</Badge>
          </h1>
          <p className="page-header__text">{text('references.intro')}</p>
        </div>
      </header>
      {loader.error && (
        <ErrorCard
          error={loader.error}
          actions={
            <Button size="sm" icon={RotateCcw} onClick={loader.reload}>
              {text('references.tryAgain')}
            </Button>
          }
        />
      )}
      {error && <ErrorCard error={error} />}
      {!loader.data && loader.loading ? (
        <LoadingBlock />
      ) : (
        <div className="inspiration__columns">
          <div className="inspiration__left">
            <AddReferences
              styles={styles}
              onAdded={(added) => {
                setView((old) => ({ ...old, references: [...added, ...old.references] }));
                setSelectedId(added[0] ? str(added[0].id) : null);
              }}
              onError={setError}
            />
            <section className="panel">
              <header className="panel__head">
                <h2 className="panel__title">
                  {text('references.list.title', { count: shown.length })}
                </h2>
                <select
                  className="select"
                  aria-label={text('references.filter')}
                  value={filter}
                  onChange={(e) => setFilter(e.target.value)}
                >
                  <option value={ALL_STYLES}>{text('references.filter.all')}</option>
                  <option value="">{text('references.filter.forAll')}</option>
                  <StyleOptions styles={styles} />
                </select>
              </header>
              <div className="panel__body">
                {shown.length === 0 ? (
                  <EmptyState
                    icon={Film}
                    title={text('references.empty.title')}
                    description={text('references.empty.text')}
                  />
                ) : (
                  <ul className="reference-list">
                    {shown.map((r) => {
                      const sheet = (r.analysis as { sheets?: string[] } | null | undefined)
                        ?.sheets?.[0];
                      return (
                        <li key={str(r.id)}>
                          <button
                            type="button"
                            className={`reference-row${r.id === selectedId ? ' is-selected' : ''}${r.enabled === false ? ' is-disabled' : ''}`}
                            data-reference-id={str(r.id)}
                            onClick={() => setSelectedId(r.id === selectedId ? null : str(r.id))}
                          >
                            {sheet ? (
                              <img className="reference-row__thumb" src={fileSrc(sheet)} alt="" />
                            ) : (
                              <span className="reference-row__thumb" />
                            )}
                            <span className="reference-row__text">
                              <span className="reference-row__title">{str(r.title)}</span>
                              <span className="reference-row__sub">
                                {rowSubtitle(r, styles, text('references.row.allStyles'))}
                              </span>
                            </span>
                            <span data-status={str(r.status)}>
                              <Badge
                                tone={
                                  r.status === 'done'
                                    ? 'ok'
                                    : r.status === 'failed'
                                      ? 'danger'
                                      : 'info'
                                }
                              >
                                {text(statusKey(r.status))}
                              </Badge>
                            </span>
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                )}
              </div>
            </section>
          </div>
          <div className="inspiration__right">
            {selected ? (
              <ReferenceDetail
                key={str(selected.id)}
                reference={selected}
                styles={styles}
                onChanged={replace}
                onReanalyze={() =>
                  run(async () => {
                    await reanalyzeReference(str(selected.id));
                    loader.reload();
                  })
                }
                onDelete={() =>
                  run(async () => {
                    await deleteReference(str(selected.id));
                    setView((old) => ({
                      ...old,
                      references: old.references.filter((r) => r.id !== selected.id),
                    }));
                    setSelectedId(null);
                  })
                }
                onError={setError}
              />
            ) : (
              <InspirationPreview styles={styles} />
            )}
          </div>
        </div>
      )}
      {polling && <RefreshCw className="inspiration__polling" size={14} aria-hidden />}
    </div>
  );
}

function AddReferences({
  styles,
  onAdded,
  onError,
}: {
  styles: readonly StylePreset[];
  onAdded: (added: Reference[]) => void;
  onError: (error: string | null) => void;
}) {
  const [paths, setPaths] = useState<string[]>([]);
  const [styleId, setStyleId] = useState('');
  const [videoType, setVideoType] = useState('');
  const [editNotes, setEditNotes] = useState('');
  const [busy, setBusy] = useState(false);

  const choose = async () => {
    onError(null);
    try {
      const picked = await pickReferenceVideos(text('references.add.filter'));
      if (picked.length > 0) setPaths(picked);
    } catch (err) {
      onError(errorText(err));
    }
  };
  const add = async () => {
    setBusy(true);
    onError(null);
    try {
      const added = await addReferences(paths, { styleId, videoType, editNotes });
      onAdded(added);
      setPaths([]);
    } catch (err) {
      onError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="panel">
      <header className="panel__head">
        <h2 className="panel__title">{text('references.add.title')}</h2>
      </header>
      <div className="panel__body reference-form">
        <div className="reference-form__files">
          <Button icon={Plus} onClick={() => void choose()}>
            {text('references.add.choose')}
          </Button>
          {paths.length > 0 && (
            <p>
              {text('references.add.chosen', { count: paths.length })}: {fileNames(paths)}
            </p>
          )}
        </div>
        <Field label={text('references.style')} hint={text('references.style.hint')}>
          {({ id, describedBy }) => (
            <select
              id={id}
              aria-describedby={describedBy}
              className="select"
              value={styleId}
              onChange={(e) => setStyleId(e.target.value)}
            >
              <option value="">{text('references.style.all')}</option>
              <StyleOptions styles={styles} />
            </select>
          )}
        </Field>
        <Field label={text('references.videoType')}>
          {({ id }) => (
            <TextInput
              id={id}
              placeholder={text('references.videoType.placeholder')}
              value={videoType}
              onChange={(e) => setVideoType(e.target.value)}
            />
          )}
        </Field>
        <Field label={text('references.notes')} hint={text('references.notes.hint')}>
          {({ id, describedBy }) => (
            <textarea
              id={id}
              aria-describedby={describedBy}
              className="input textarea"
              rows={3}
              placeholder={text('references.notes.placeholder')}
              value={editNotes}
              onChange={(e) => setEditNotes(e.target.value)}
            />
          )}
        </Field>
        <Button
          variant="primary"
          disabled={paths.length === 0}
          loading={busy}
          onClick={() => void add()}
        >
          {text('references.add.submit')}
        </Button>
      </div>
    </section>
  );
}

function ReferenceDetail({
  reference,
  styles,
  onChanged,
  onReanalyze,
  onDelete,
  onError,
}: {
  reference: Reference;
  styles: readonly StylePreset[];
  onChanged: (next: Reference) => void;
  onReanalyze: () => Promise<void>;
  onDelete: () => Promise<void>;
  onError: (error: string | null) => void;
}) {
  const [videoType, setVideoType] = useState(str(reference.videoType));
  const [editNotes, setEditNotes] = useState(str(reference.editNotes));
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const jobs = useJobsStore((s) => s.jobs);
  const changed = descriptionChanged(reference, videoType, editNotes);
  const running = reference.status === 'pending' || reference.status === 'analyzing';
  const analysis = (reference.analysis ?? null) as Record<string, unknown> | null;
  const lessons = (analysis?.lessons ?? null) as Record<string, unknown> | null;
  const job = analysisJob(Object.values(jobs), str(reference.title));

  const patch = async (body: Record<string, unknown>, after?: (r: Reference) => void) => {
    setBusy(true);
    onError(null);
    try {
      const next = await updateReference(str(reference.id), body);
      onChanged(next);
      after?.(next);
    } catch (err) {
      onError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="panel reference-detail" data-testid="reference-detail">
      <header className="panel__head">
        <h2 className="panel__title">{str(reference.title)}</h2>
        <div className="panel__actions">
          <Button
            size="sm"
            aria-pressed={reference.enabled === true}
            disabled={busy}
            onClick={() => void patch({ enabled: reference.enabled !== true })}
          >
            {text(reference.enabled === true ? 'references.inUse' : 'references.disabled')}
          </Button>
          <Button
            size="sm"
            icon={RefreshCw}
            disabled={reference.status === 'analyzing'}
            onClick={() => void onReanalyze()}
          >
            {text('references.reanalyze')}
          </Button>
          {asking ? (
            <>
              <Button size="sm" variant="danger" onClick={() => void onDelete()}>
                {text('references.delete.confirm')}
              </Button>
              <Button size="sm" variant="ghost" onClick={() => setAsking(false)}>
                {text('references.delete.no')}
              </Button>
            </>
          ) : (
            <Button size="sm" variant="danger" icon={Trash2} onClick={() => setAsking(true)}>
              {text('references.delete')}
            </Button>
          )}
        </div>
      </header>
      <div className="panel__body reference-form">
        {str(reference.path) && (
          <video
            className="reference-detail__video"
            controls
            preload="metadata"
            src={mediaSrc(str(reference.path))}
          />
        )}
        <Field label={text('references.style')}>
          {({ id }) => (
            <select
              id={id}
              className="select"
              value={str(reference.styleId)}
              disabled={busy}
              onChange={(e) => void patch({ styleId: e.target.value })}
            >
              <option value="">{text('references.style.all')}</option>
              <StyleOptions styles={styles} />
            </select>
          )}
        </Field>
        <Field label={text('references.videoType')}>
          {({ id }) => (
            <TextInput id={id} value={videoType} onChange={(e) => setVideoType(e.target.value)} />
          )}
        </Field>
        <Field label={text('references.notes')}>
          {({ id }) => (
            <textarea
              id={id}
              className="input textarea"
              rows={3}
              value={editNotes}
              onChange={(e) => setEditNotes(e.target.value)}
            />
          )}
        </Field>
        <div>
          <Button
            variant="primary"
            disabled={!changed || busy}
            onClick={() =>
              void patch({ videoType, editNotes }, (next) => {
                setVideoType(str(next.videoType));
                setEditNotes(str(next.editNotes));
              })
            }
          >
            {text('references.saveDescription')}
          </Button>
          {changed && reference.status === 'done' && (
            <p className="field__hint">{text('references.reanalyzeHint')}</p>
          )}
        </div>
        {running && (
          <div className="reference-detail__progress">
            <p>{job?.message ? translateCoreText(job.message) : text('references.queued')}</p>
            <ProgressBar value={job?.progress ?? null} />
          </div>
        )}
        {reference.status === 'failed' && (
          <ErrorCard title={text('references.failed')} error={str(reference.error)} />
        )}
        {analysis && lessons && (
          <AnalysisView
            analysis={analysis}
            lessons={lessons}
            style={styleName(reference.styleId, styles)}
          />
        )}
      </div>
    </section>
  );
}

function AnalysisView({
  analysis,
  lessons,
  style,
}: {
  analysis: Record<string, unknown>;
  lessons: Record<string, unknown>;
  style: string | null;
}) {
  const figures = measuredFigures(analysis);
  const list = (key: string) =>
    Array.isArray(lessons[key]) ? (lessons[key] as unknown[]).map(str).filter(Boolean) : [];
  const sheets = Array.isArray(analysis.sheets)
    ? (analysis.sheets as unknown[]).map(str).filter(Boolean)
    : [];
  return (
    <div className="reference-analysis">
      <h3 className="style-section__title">{text('references.measured')}</h3>
      <dl className="reference-figures">
        <div>
          <dt>{text('references.measured.duration')}</dt>
          <dd>{figures.duration}</dd>
        </div>
        <div>
          <dt>{text('references.measured.avgShot')}</dt>
          <dd>
            {figures.avgShot}{' '}
            <small>{text('references.measured.cutsPerMin', { value: figures.cutsPerMin })}</small>
          </dd>
        </div>
        <div>
          <dt>{text('references.measured.pauses')}</dt>
          <dd>
            {figures.pauses}{' '}
            <small>{text('references.measured.avgPause', { value: figures.avgPause })}</small>
          </dd>
        </div>
        <div>
          <dt>{text('references.measured.loudness')}</dt>
          <dd>
            {figures.loudness}{' '}
            <small>{text('references.measured.silence', { value: figures.silence })}</small>
          </dd>
        </div>
      </dl>
      <h3 className="style-section__title">{text('references.learned')}</h3>
      {str(lessons.summary) && (
        <p className="reference-analysis__summary">{str(lessons.summary)}</p>
      )}
      <dl className="reference-lessons">
        {LESSON_LINES.filter((key) => str(lessons[key]).trim() !== '').map((key) => (
          <div key={key}>
            <dt>{text(`references.lesson.${key}`)}</dt>
            <dd>{str(lessons[key])}</dd>
          </div>
        ))}
      </dl>
      {(['doList', 'avoidList'] as const).map((key) =>
        list(key).length > 0 ? (
          <div key={key}>
            <h4>{text(key === 'doList' ? 'references.lesson.do' : 'references.lesson.avoid')}</h4>
            <ul>
              {list(key).map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          </div>
        ) : null,
      )}
      <p className="field__hint">
        {text('references.appliesTo', { style: style ?? text('references.row.allStyles') })}
        {str(analysis.model) &&
          ` · ${text('references.analyzedBy', { model: str(analysis.model) })}`}
      </p>
      {sheets.length > 0 && (
        <>
          <h3 className="style-section__title">{text('references.frames')}</h3>
          <div className="reference-sheets">
            {sheets.map((sheet) => (
              <img key={sheet} src={fileSrc(sheet)} alt="" />
            ))}
          </div>
        </>
      )}
    </div>
  );
}

function InspirationPreview({ styles }: { styles: readonly StylePreset[] }) {
  const [chosen, setChosen] = useState<string | null>(null);
  const styleId = chosen ?? str(styles[0]?.id);
  const preview = useDataLoader(
    () => (styleId ? referenceInspiration(styleId) : Promise.resolve('')),
    [styleId],
  );
  return (
    <section className="panel" data-testid="inspiration-preview">
      <header className="panel__head">
        <h2 className="panel__title">{text('references.preview.title')}</h2>
        <select
          className="select"
          aria-label={text('references.style')}
          value={styleId}
          onChange={(e) => setChosen(e.target.value)}
        >
          <StyleOptions styles={styles} />
        </select>
      </header>
      <div className="panel__body">
        {preview.error ? (
          <ErrorCard error={preview.error} />
        ) : preview.loading ? (
          <LoadingBlock />
        ) : str(preview.data).trim() ? (
          <pre className="reference-preview selectable" data-testid="inspiration-text">
            {str(preview.data)}
          </pre>
        ) : (
          <EmptyState
            title={text('references.preview.empty')}
            description={text('references.preview.emptyText')}
          />
        )}
        <p className="field__hint">{text('references.preview.hint')}</p>
      </div>
    </section>
  );
}
