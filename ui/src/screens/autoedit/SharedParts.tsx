// The pieces AI Cut and Clipper share: the video drop zone, the picked-file line with its
// preview, the source player, the options form, the style list and the not-connected note.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, FileVideo, Hammer, Scissors, Upload } from 'lucide-react';
import { useNavigate } from 'react-router';
import {
  autoeditStyles,
  insideWindowShell,
  mediaSrc,
  pickMedia,
  type JsonObject,
  type MediaItem,
} from '../../commands';
import { errorText } from '../../errors';
import { formatExpectedMoney, formatResolution, text } from '../../texts';
import { Button, EmptyState, ErrorBox, Modal, Segmented } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';
import { Player } from '../project/Player';
import { useFileDrop } from '../project/useFileDrop';
import {
  ASPECTS,
  INSTRUCTIONS_MAX,
  LANGUAGES,
  LENGTHS,
  SWITCHES,
  aspectLabel,
  durationText,
  firstVideo,
  languageLabel,
  lengthLabel,
  normalizedOptions,
  optionsSummary,
  styleChoices,
  type EditOptions,
  type StyleEntry,
} from './autoeditLogic';
import './autoedit.css';

// ---- Styles: asked once while the application runs; a failure asks again next time.

let stylesAnswer: Promise<StyleEntry[]> | null = null;

function loadStyles(): Promise<StyleEntry[]> {
  if (!stylesAnswer) {
    stylesAnswer = autoeditStyles().then(styleChoices, (err: unknown) => {
      stylesAnswer = null;
      throw err;
    });
  }
  return stylesAnswer;
}

/** The style choices; "Automatic" alone until (or unless) the core answers. */
export function useStyles(): StyleEntry[] {
  const [styles, setStyles] = useState<StyleEntry[]>(() => styleChoices([]));
  useEffect(() => {
    let live = true;
    loadStyles().then(
      (list) => live && setStyles(list),
      () => {
        // Without the list the form offers "Automatic" only.
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return styles;
}

// ---- Prices

/** A price range in dollars, as the core's estimates give it, with what a typical run costs. */
export interface PriceRange {
  usdMin: number;
  usdMax: number;
  usdExpected?: number | null;
}

/** How long what a price depends on must stay unchanged before the price is asked. */
export const ESTIMATE_DELAY_MS = 300;

/**
 * The price of what `key` names, asked `ESTIMATE_DELAY_MS` after the key last changed. No key
 * asks nothing; a failed estimate shows no price, and a price of an older key is never shown.
 */
export function usePriceEstimate(
  key: string | null,
  ask: () => Promise<PriceRange>,
): PriceRange | null {
  const [answer, setAnswer] = useState<{ key: string; price: PriceRange | null } | null>(null);
  const askRef = useRef(ask);
  useEffect(() => {
    askRef.current = ask;
  });
  useEffect(() => {
    if (!key) return;
    let live = true;
    const timer = setTimeout(() => {
      askRef.current().then(
        (price) => live && setAnswer({ key, price }),
        () => live && setAnswer({ key, price: null }),
      );
    }, ESTIMATE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key]);
  return answer && answer.key === key ? answer.price : null;
}

/**
 * The sum of several price ranges: the lows, the highs and the figures to expect added up; no
 * figure to expect when one of them has none.
 */
export function addPrices(prices: readonly PriceRange[]): PriceRange {
  // Each estimate is rounded to a tenth of a cent; the sum is kept to the same step.
  const sum = (pick: (p: PriceRange) => number) =>
    Math.round(prices.reduce((total, p) => total + pick(p), 0) * 1000) / 1000;
  const expected = prices.every(
    (p) => typeof p.usdExpected === 'number' && Number.isFinite(p.usdExpected),
  );
  return {
    usdMin: sum((p) => p.usdMin),
    usdMax: sum((p) => p.usdMax),
    usdExpected: expected ? sum((p) => p.usdExpected as number) : null,
  };
}

/**
 * A price as "≈ $X ($low–high)", the range alone when no figure to expect is known, and one
 * amount with no "≈" when the price cannot vary (nothing is charged signed out).
 */
export function estimateText(price: PriceRange): string {
  const shown = formatExpectedMoney(price.usdExpected, price.usdMin, price.usdMax, {
    precise: true,
  });
  const expected = typeof price.usdExpected === 'number' && Number.isFinite(price.usdExpected);
  return expected && price.usdMin !== price.usdMax ? `≈ ${shown}` : shown;
}

/**
 * "Estimated price" with what a typical run costs first and the dollar range after it
 * ("≈ $0.17 ($0.028–0.28)"), the range alone when the core names no figure to expect, or
 * nothing while no price is known.
 */
export function PriceLine({ price, hint }: { price: PriceRange | null; hint?: string }) {
  if (!price) return null;
  return (
    <p className="autoedit-start__price" data-testid="estimate" title={hint}>
      <span>{text('autoedit.price.label')}</span>
      <strong>{estimateText(price)}</strong>
    </p>
  );
}

// ---- Lists

/** How often the list is loaded again while an edit runs. */
export const LIST_RELOAD_MS = 3000;

/** A list the screen holds: its rows once loaded, the last failure, and ways to reload or change it. */
export interface PolledList<T> {
  rows: T[] | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
  setRows: (f: (rows: T[]) => T[]) => void;
}

/** A list loaded on opening, on "Refresh" and every few seconds while `live` says so. */
export function usePolledList<T>(
  load: () => Promise<T[]>,
  live: (rows: readonly T[]) => boolean,
  everyMs: number,
): PolledList<T> {
  const [rows, setRowsState] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [round, setRound] = useState(0);
  const loadRef = useRef(load);
  const liveRef = useRef(live);
  useEffect(() => {
    loadRef.current = load;
    liveRef.current = live;
  });
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const run = () => {
      loadRef.current().then(
        (list) => {
          if (!alive) return;
          setRowsState(list);
          setError(null);
          setLoading(false);
          if (liveRef.current(list)) timer = setTimeout(run, everyMs);
        },
        (err: unknown) => {
          if (!alive) return;
          setError(errorText(err));
          setLoading(false);
        },
      );
    };
    run();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
    };
  }, [round, everyMs]);
  return {
    rows,
    error,
    loading,
    reload: () => {
      setLoading(true);
      setRound((n) => n + 1);
    },
    setRows: (f) => setRowsState((old) => (old ? f(old) : old)),
  };
}

// ---- Choosing the file

/** The chosen file, what choosing it said, and the drop state; `choose` opens the dialog. */
export function useVideoChoice(): {
  path: string | null;
  setPath: (path: string | null) => void;
  hovering: boolean;
  note: string | null;
  error: string | null;
  choose: () => void;
} {
  const [path, setPath] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const drop = useFileDrop((paths, unplaced) => {
    if (unplaced > 0) {
      setNote(text('project.drop.noPaths', { count: unplaced }));
      return;
    }
    if (paths.length === 0) return;
    const video = firstVideo(paths);
    setError(null);
    if (video) {
      setNote(null);
      setPath(video);
    } else setNote(text('autoedit.drop.notVideo'));
  });
  const choose = () => {
    setNote(null);
    setError(null);
    // A browser gives the page a file's contents but never its place on disk, which the core
    // works from: there the way in is a drop from the file manager, and the button says so.
    if (!insideWindowShell()) {
      setNote(text('autoedit.drop.appOnly'));
      return;
    }
    pickMedia({ multiple: false, audio: false }).then(
      (picked) => {
        if (picked[0]) setPath(picked[0]);
      },
      (err: unknown) => setError(errorText(err)),
    );
  };
  return {
    path,
    setPath: (p) => {
      setNote(null);
      setPath(p);
    },
    hovering: drop.hovering,
    note,
    error: error ?? drop.error,
    choose,
  };
}

/** The drop zone of a screen without a file. */
export function VideoDropZone({
  title,
  description,
  hovering,
  note,
  error,
  onChoose,
}: {
  title: string;
  description: string;
  hovering: boolean;
  note: string | null;
  error: string | null;
  onChoose: () => void;
}) {
  // In a browser the zone already says that the file dialog opens only in the app; a click on
  // "Choose video" points at that sentence instead of printing it a second time.
  const browser = !insideWindowShell();
  const asked = browser && note === text('autoedit.drop.appOnly');
  return (
    <div className="video-drop-wrap">
      <button
        type="button"
        className={`video-drop${hovering ? ' is-hovering' : ''}`}
        onClick={onChoose}
        data-testid="video-drop"
      >
        <Upload size={30} aria-hidden className="video-drop__icon" />
        <span className="video-drop__title">
          {hovering ? text('autoedit.drop.release') : title}
        </span>
        <span className="video-drop__text">{description}</span>
        <span className="btn btn--primary btn--md video-drop__button">
          <span className="btn__label">{text('autoedit.drop.choose')}</span>
        </span>
        <span className="video-drop__formats">{text('autoedit.drop.formats')}</span>
        {browser && (
          <span
            className={`video-drop__note${asked ? ' is-asked' : ''}`}
            role={asked ? 'status' : undefined}
            data-testid="video-drop-note"
          >
            {text('autoedit.drop.appOnly')}
          </span>
        )}
      </button>
      {note && !asked && (
        <p className="video-drop__warning" role="status">
          {note}
        </p>
      )}
      {error && <ErrorBox title={text('autoedit.drop.pickFailed')} error={error} />}
    </div>
  );
}

/** The file column of a start page: the drop zone without a file, else the picked file. */
export function ChosenVideo({
  choice,
  facts,
  title,
  description,
  previewLater,
}: {
  choice: ReturnType<typeof useVideoChoice>;
  facts: FileFacts | null;
  title: string;
  description: string;
  /** When a file the page cannot load yet will play, said in place of its preview. */
  previewLater?: string;
}) {
  return choice.path ? (
    <PickedFile
      path={choice.path}
      facts={facts}
      onOther={() => choice.setPath(null)}
      previewLater={previewLater}
    />
  ) : (
    <VideoDropZone
      title={title}
      description={description}
      hovering={choice.hovering}
      note={choice.note}
      error={choice.error}
      onChoose={choice.choose}
    />
  );
}

/**
 * A start button's work: create the record, then run it (a failed run is left to the record's
 * own view, which offers a start), then open the view. A failed creation is kept for its card.
 */
export function useCreateThenRun(area: 'autoedit' | 'clipper'): {
  starting: boolean;
  error: string | null;
  start: (
    create: () => Promise<JsonObject>,
    run: (id: string) => Promise<unknown>,
  ) => Promise<void>;
} {
  const navigate = useNavigate();
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = async (
    create: () => Promise<JsonObject>,
    run: (id: string) => Promise<unknown>,
  ) => {
    setStarting(true);
    setError(null);
    try {
      const id = String((await create()).id);
      try {
        await run(id);
      } catch {
        // The view offers its own start when the run did not start.
      }
      navigate(`/${area}/${encodeURIComponent(id)}`);
    } catch (err) {
      setError(errorText(err));
      setStarting(false);
    }
  };
  return { starting, error, start };
}

/** What the page read from a file's own metadata. */
export interface FileFacts {
  duration: number;
  width: number;
  height: number;
}

/**
 * Reads a file's length and size through a media element. A file outside the asset scope does
 * not load: the facts stay unknown and the preview empty.
 */
export function useFileFacts(path: string | null): FileFacts | null {
  const [facts, setFacts] = useState<{ path: string; facts: FileFacts } | null>(null);
  useEffect(() => {
    if (!path || typeof document === 'undefined') return;
    const probe = document.createElement('video');
    probe.preload = 'metadata';
    probe.muted = true;
    const onLoaded = () =>
      setFacts({
        path,
        facts: { duration: probe.duration, width: probe.videoWidth, height: probe.videoHeight },
      });
    probe.addEventListener('loadedmetadata', onLoaded);
    probe.src = mediaSrc(path);
    return () => {
      probe.removeEventListener('loadedmetadata', onLoaded);
      probe.removeAttribute('src');
      probe.load();
    };
  }, [path]);
  return facts && facts.path === path ? facts.facts : null;
}

/** A media item for the project screen's player, made from a file the page can load. */
export function sourceItem(
  path: string,
  facts: {
    duration?: number | null;
    width?: number | null;
    height?: number | null;
    fps?: number | null;
  },
): MediaItem {
  return {
    id: path,
    projectId: '',
    path,
    fileName: fileNameOf(path),
    status: 'ready',
    error: null,
    durationSec: facts.duration ?? null,
    width: facts.width ?? null,
    height: facts.height ?? null,
    fps: facts.fps ?? null,
    videoCodec: null,
    audioCodec: null,
    videoStreams: 1,
    audioStreams: null,
    bitRate: null,
    sizeBytes: null,
    thumbnailPath: null,
    createdAt: '',
  };
}

/**
 * The length and frame of a picked file, those that are known: a file the core has not read
 * yet has neither, and a line of dashes would read as a broken file.
 */
export function pickedFacts(facts: FileFacts | null): string {
  const parts: string[] = [];
  if (typeof facts?.duration === 'number' && facts.duration > 0)
    parts.push(durationText(facts.duration));
  if (facts?.width && facts.height) parts.push(formatResolution(facts.width, facts.height));
  return parts.length > 0 ? parts.join(' · ') : text('autoedit.file.factsLater');
}

/** The picked file's line and, once the page can load it, its preview. */
export function PickedFile({
  path,
  facts,
  onOther,
  previewLater = text('autoedit.file.previewLater'),
}: {
  path: string;
  facts: FileFacts | null;
  onOther: () => void;
  previewLater?: string;
}) {
  return (
    <div className="picked-file" data-testid="picked-file">
      <div className="picked-file__line">
        <FileVideo size={18} aria-hidden />
        <span className="picked-file__name" title={path}>
          {fileNameOf(path)}
        </span>
        <span className="picked-file__facts" data-testid="picked-facts">
          {pickedFacts(facts)}
        </span>
        <Button size="sm" variant="ghost" onClick={onOther}>
          {text('autoedit.file.other')}
        </Button>
      </div>
      {facts ? (
        <Player key={path} item={sourceItem(path, facts)} />
      ) : (
        <div className="picked-file__empty" data-testid="preview-empty">
          <FileVideo size={26} aria-hidden />
          <p>{previewLater}</p>
        </div>
      )}
    </div>
  );
}

/** "This part is still being finished": the core lacks the commands of this area. */
export function NotConnected({ area }: { area: 'autoedit' | 'clipper' }) {
  return (
    <div className="not-connected" data-testid="not-connected">
      <EmptyState
        icon={Hammer}
        title={text('autoedit.notConnected.title')}
        description={text(`${area}.notConnected.text`)}
      />
    </div>
  );
}

// ---- The options form

/** The options form: the format, then "More options" with the rest, folded into a summary line. */
export function OptionsForm({
  options,
  onChange,
  styles,
  hideAspect = false,
  startOpen = false,
}: {
  options: EditOptions;
  onChange: (options: EditOptions) => void;
  styles: readonly StyleEntry[];
  hideAspect?: boolean;
  startOpen?: boolean;
}) {
  const [open, setOpen] = useState(startOpen);
  const set = (patch: Partial<EditOptions>) => onChange({ ...options, ...patch });
  const style = styles.find((s) => s.id === options.style);
  return (
    <div className="options-form" data-testid="options-form">
      {!hideAspect && (
        <AspectChoice value={options.aspect} onChange={(aspect) => set({ aspect })} />
      )}
      <button
        type="button"
        className="disclosure options-form__more"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        {text('autoedit.options.more')}
      </button>
      {!open && (
        <p className="options-form__summary" data-testid="options-summary">
          {optionsSummary(options, styles)}
        </p>
      )}
      {open && (
        <div className="options-form__more-body">
          <div className="options-form__grid">
            <label className="options-form__field">
              <span className="options-form__label">{text('autoedit.options.length')}</span>
              <select
                className="select"
                value={options.targetSec === null ? '' : String(options.targetSec)}
                onChange={(e) =>
                  set({ targetSec: e.target.value === '' ? null : Number(e.target.value) })
                }
              >
                <option value="">{lengthLabel(null)}</option>
                {LENGTHS.map((sec) => (
                  <option key={sec} value={sec}>
                    {lengthLabel(sec)}
                  </option>
                ))}
              </select>
            </label>
            <LanguageSelect value={options.language} onChange={(language) => set({ language })} />
            <label className="options-form__field options-form__field--wide">
              <span className="options-form__label">{text('autoedit.options.style')}</span>
              <select
                className="select"
                value={options.style}
                onChange={(e) => set({ style: e.target.value })}
              >
                {!style && <option value={options.style}>{options.style}</option>}
                {styles.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
              {style?.description && (
                <span className="options-form__hint">{style.description}</span>
              )}
            </label>
          </div>
          <fieldset className="options-form__switches">
            <legend className="options-form__label">{text('autoedit.options.add')}</legend>
            {SWITCHES.map((key) => (
              <label key={key} className="option-switch">
                <span className="switch">
                  <input
                    type="checkbox"
                    role="switch"
                    aria-label={text(`autoedit.switch.${key}`)}
                    checked={options[key]}
                    onChange={(e) => set({ [key]: e.target.checked })}
                  />
                  <span className="switch__track" aria-hidden />
                </span>
                <span className="option-switch__text">
                  <span className="option-switch__name">{text(`autoedit.switch.${key}`)}</span>
                  <span className="option-switch__hint">{text(`autoedit.switch.${key}.hint`)}</span>
                </span>
              </label>
            ))}
          </fieldset>
          <label className="options-form__field options-form__field--wide">
            <span className="options-form__label">{text('autoedit.options.instructions')}</span>
            <textarea
              className="input textarea"
              rows={3}
              maxLength={INSTRUCTIONS_MAX}
              placeholder={text('autoedit.options.instructionsPlaceholder')}
              value={options.instructions ?? ''}
              onChange={(e) => set({ instructions: e.target.value })}
            />
          </label>
        </div>
      )}
    </div>
  );
}

/**
 * A dialog around the options form: "Cancel" and a confirm button that sends the options as the
 * core takes them (the background kept, no background prompt); a failure stays in the dialog.
 */
export function OptionsDialog({
  title,
  intro,
  confirmLabel,
  failedTitle,
  initial,
  startOpen = false,
  estimate,
  priceHint,
  onClose,
  onConfirm,
}: {
  title: string;
  intro: string;
  confirmLabel: string;
  failedTitle: string;
  initial: EditOptions;
  startOpen?: boolean;
  /** The price of confirming with these options; without it the dialog shows no price. */
  estimate?: (options: EditOptions) => Promise<PriceRange>;
  /** What the price covers, as its tooltip. */
  priceHint?: string;
  onClose: () => void;
  onConfirm: (options: EditOptions) => Promise<void>;
}) {
  const styles = useStyles();
  const [options, setOptions] = useState<EditOptions>(initial);
  const price = usePriceEstimate(
    estimate ? JSON.stringify(normalizedOptions(options)) : null,
    () =>
      estimate ? estimate(normalizedOptions(options)) : Promise.reject(new Error('no estimate')),
  );
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await onConfirm(normalizedOptions(options));
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <Modal
      title={title}
      width={620}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{text('common.cancel')}</Button>
          <Button variant="primary" icon={Scissors} loading={busy} onClick={() => void confirm()}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <p className="modal-text">{intro}</p>
      <OptionsForm options={options} onChange={setOptions} styles={styles} startOpen={startOpen} />
      <PriceLine price={price} hint={priceHint} />
      {error && <ErrorBox title={failedTitle} error={error} />}
    </Modal>
  );
}

/** "Format": the aspects as a segmented choice. */
export function AspectChoice({
  value,
  onChange,
}: {
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <div className="options-form__row">
      <span className="options-form__label">{text('autoedit.options.format')}</span>
      <Segmented<string>
        label={text('autoedit.options.format')}
        value={value}
        onChange={onChange}
        items={ASPECTS.map((a) => ({ value: a, label: aspectLabel(a) }))}
      />
    </div>
  );
}

/** The language choice of AI Cut and Clipper. */
export function LanguageSelect({
  value,
  onChange,
}: {
  value: string | null;
  onChange: (value: string | null) => void;
}) {
  return (
    <label className="options-form__field">
      <span className="options-form__label">{text('autoedit.options.language')}</span>
      <select
        className="select"
        value={value ?? ''}
        onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
      >
        <option value="">{languageLabel(null)}</option>
        {LANGUAGES.map((code) => (
          <option key={code} value={code}>
            {languageLabel(code)}
          </option>
        ))}
      </select>
    </label>
  );
}
