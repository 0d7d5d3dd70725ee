import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { FileVideo, RefreshCw, Trash2 } from 'lucide-react';
import {
  autoeditCreate,
  autoeditDelete,
  autoeditEstimate,
  autoeditList,
  autoeditRun,
  fileSrc,
  type JsonObject,
} from '../../commands';
import { errorText } from '../../errors';
import { formatDateTime, formatMoney, formatMoneyRange, formatRelative, text } from '../../texts';
import { Button, ErrorBox, IconButton, PageHeader, Panel, SectionHeader, Skeleton, StatusDot } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';
import {
  aspectLabel,
  coveredLength,
  durationText,
  isMissingCommand,
  newestFirst,
  normalizedOptions,
  readEditRow,
  readStoredOptions,
  stageName,
  statusPresentation,
  writeStoredOptions,
  type EditOptions,
  type EditRow,
} from './autoeditLogic';
import {
  LIST_RELOAD_MS,
  NotConnected,
  OptionsForm,
  PickedFile,
  VideoDropZone,
  useFileFacts,
  usePolledList,
  type PolledList,
  useStyles,
  useVideoChoice,
} from './SharedParts';

/** How long the file and options must stay unchanged before the price is asked. */
export const ESTIMATE_DELAY_MS = 300;
/** The price of the picked file with the options, 300 ms after either last changed. */
function useEstimate(path: string | null, options: EditOptions): { usdMin: number; usdMax: number } | null {
  const [answer, setAnswer] = useState<{ key: string; price: { usdMin: number; usdMax: number } | null } | null>(null);
  const key = path ? JSON.stringify([path, normalizedOptions(options)]) : null;
  useEffect(() => {
    if (!key || !path) return;
    let live = true;
    const timer = setTimeout(() => {
      autoeditEstimate(path, normalizedOptions(options)).then(
        (price) => live && setAnswer({ key, price }),
        // A failed estimate shows no price.
        () => live && setAnswer({ key, price: null }),
      );
    }, ESTIMATE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The key holds the path and the options.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return answer && answer.key === key ? answer.price : null;
}

function EditListRow({ row, onDeleted }: { row: EditRow; onDeleted: () => void }) {
  const navigate = useNavigate();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [thumbFailed, setThumbFailed] = useState(false);
  const shown = statusPresentation(row.status);
  const running = row.status === 'running';
  const name = fileNameOf(row.sourcePath);
  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await autoeditDelete(row.id);
      onDeleted();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <li className="edit-row" data-testid="edit-row" data-status={row.status}>
      <button type="button" className="edit-row__main" onClick={() => navigate(`/autoedit/${encodeURIComponent(row.id)}`)}>
        <span className="edit-row__thumb">
          {row.thumbnailPath && !thumbFailed ? (
            <img src={fileSrc(row.thumbnailPath)} alt="" onError={() => setThumbFailed(true)} />
          ) : (
            <FileVideo size={20} aria-hidden />
          )}
          {running && <span className="edit-row__running" aria-hidden />}
        </span>
        <span className="edit-row__names">
          <span className="edit-row__title">{row.title || name}</span>
          <span className="edit-row__sub">{row.range ? text('autoedit.list.clipFrom', { name }) : name}</span>
        </span>
        <span className="edit-row__length">{durationText(coveredLength(row))}</span>
        <span className="edit-row__aspect">{aspectLabel(row.aspect)}</span>
        <span className="edit-row__status">
          <StatusDot tone={shown.tone} pulse={shown.pulse} />
          {running ? stageName(row.stage) || shown.label : shown.label}
        </span>
        <span className="edit-row__cost">{row.costUsd > 0 ? formatMoney(row.costUsd, { precise: true }) : ''}</span>
        <span className="edit-row__when" title={row.createdAt === null ? undefined : formatDateTime(row.createdAt)}>
          {formatRelative(row.createdAt)}
        </span>
      </button>
      {asking ? (
        <span className="edit-row__confirm">
          <span className="edit-row__confirm-text">{text('autoedit.list.deleteNote')}</span>
          <Button size="sm" variant="danger" loading={busy} onClick={() => void remove()}>
            {text('common.delete')}
          </Button>
          <Button size="sm" onClick={() => setAsking(false)}>
            {text('common.cancel')}
          </Button>
        </span>
      ) : (
        <IconButton icon={Trash2} size="sm" label={text('autoedit.list.delete')} disabled={running} onClick={() => setAsking(true)} />
      )}
      {error && <ErrorBox title={text('autoedit.list.deleteFailed')} error={error} />}
    </li>
  );
}

/** "Previous edits": newest first, loaded again every 3 s while one runs. */
function EditList({ list }: { list: PolledList<EditRow> }) {
  const notConnected = isMissingCommand(list.error);
  const rows = list.rows ? newestFirst(list.rows) : [];
  return (
    <section className="edit-list" data-testid="edit-list">
      <SectionHeader
        title={text('autoedit.list.title')}
        count={rows.length}
        actions={
          !notConnected && (
            <Button size="sm" variant="ghost" icon={RefreshCw} onClick={list.reload} loading={list.loading && list.rows !== null}>
              {text('common.refresh')}
            </Button>
          )
        }
      />
      {notConnected ? (
        <p className="edit-list__note">{text('autoedit.list.notConnected')}</p>
      ) : list.error ? (
        <ErrorBox
          title={text('autoedit.list.failed')}
          error={list.error}
          action={
            <Button size="sm" onClick={list.reload}>
              {text('autoedit.tryAgain')}
            </Button>
          }
        />
      ) : list.rows === null ? (
        <ul className="edit-list__rows" aria-busy>
          {[0, 1, 2].map((k) => (
            <li key={k} className="edit-row edit-row--placeholder">
              <Skeleton height={40} />
            </li>
          ))}
        </ul>
      ) : rows.length === 0 ? (
        <p className="edit-list__note">{text('autoedit.list.empty')}</p>
      ) : (
        <ul className="edit-list__rows">
          {rows.map((row) => (
            <EditListRow key={row.id} row={row} onDeleted={() => list.setRows((old) => old.filter((r) => r.id !== row.id))} />
          ))}
        </ul>
      )}
    </section>
  );
}

/** /autoedit: choose a recording, set the options, see the price and start; the list below. */
export function AutoEditStartScreen() {
  const navigate = useNavigate();
  const list = usePolledList(
    async () => ((await autoeditList()) ?? []).map((item) => readEditRow(item as JsonObject)),
    (rows) => rows.some((r) => r.status === 'running'),
    LIST_RELOAD_MS,
  );
  const styles = useStyles();
  const choice = useVideoChoice();
  const facts = useFileFacts(choice.path);
  const [options, setOptionsState] = useState<EditOptions>(readStoredOptions);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const price = useEstimate(choice.path, options);

  const setOptions = (next: EditOptions) => {
    setOptionsState(next);
    writeStoredOptions(next);
  };

  const start = async () => {
    if (!choice.path) return;
    setStarting(true);
    setStartError(null);
    try {
      const created = (await autoeditCreate(choice.path, normalizedOptions(options))) as JsonObject;
      const id = String(created.id);
      try {
        await autoeditRun(id);
      } catch {
        // The edit view offers "Start editing" when the run did not start.
      }
      navigate(`/autoedit/${encodeURIComponent(id)}`);
    } catch (err) {
      setStartError(errorText(err));
      setStarting(false);
    }
  };

  return (
    <div className="page autoedit-start" data-testid="autoedit-start">
      <PageHeader title={text('autoedit.title')} description={text('autoedit.intro')} />
      {isMissingCommand(list.error) && <NotConnected area="autoedit" />}
      <div className="autoedit-start__body">
        <div className="autoedit-start__file">
          {choice.path ? (
            <PickedFile path={choice.path} facts={facts} onOther={() => choice.setPath(null)} />
          ) : (
            <VideoDropZone
              title={text('autoedit.drop.title')}
              description={text('autoedit.drop.text')}
              hovering={choice.hovering}
              note={choice.note}
              error={choice.error}
              onChoose={choice.choose}
            />
          )}
        </div>
        <div className="autoedit-start__side">
          {choice.path ? (
            <Panel title={text('autoedit.settings.title')}>
              <OptionsForm options={options} onChange={setOptions} styles={styles} />
              <div className="autoedit-start__go">
                {price && (
                  <p className="autoedit-start__price" data-testid="estimate">
                    <span>{text('autoedit.price.label')}</span>
                    <strong>{formatMoneyRange(price.usdMin, price.usdMax, { precise: true })}</strong>
                  </p>
                )}
                <Button variant="primary" size="lg" loading={starting} onClick={() => void start()}>
                  {text('autoedit.start.button')}
                </Button>
                <p className="autoedit-start__note">{text('autoedit.start.note')}</p>
                {startError &&
                  (isMissingCommand(startError) ? (
                    <NotConnected area="autoedit" />
                  ) : (
                    <ErrorBox title={text('autoedit.start.failed')} error={startError} />
                  ))}
              </div>
            </Panel>
          ) : (
            <Panel title={text('autoedit.how.title')}>
              <ol className="how-steps">
                {(['upload', 'format', 'edit', 'check'] as const).map((step, at) => (
                  <li key={step} className="how-step">
                    <span className="how-step__number">{at + 1}</span>
                    <span>
                      <span className="how-step__title">{text(`autoedit.how.${step}`)}</span>
                      <span className="how-step__text">{text(`autoedit.how.${step}Text`)}</span>
                    </span>
                  </li>
                ))}
              </ol>
            </Panel>
          )}
        </div>
      </div>
      <EditList list={list} />
    </div>
  );
}
