import { useState } from 'react';
import { useNavigate } from 'react-router';
import { FileVideo } from 'lucide-react';
import {
  autoeditCreate,
  autoeditDelete,
  autoeditEstimate,
  autoeditList,
  autoeditRun,
  fileSrc,
  type JsonObject,
} from '../../commands';
import { formatDateTime, formatMoney, formatRelative, text } from '../../texts';
import { Button, ErrorBox, PageHeader, Panel, StatusDot } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';
import {
  aspectLabel,
  coveredLength,
  durationText,
  isMissingCommand,
  normalizedOptions,
  readEditRow,
  readStoredOptions,
  runStatusPresentation,
  stageName,
  writeStoredOptions,
  type EditOptions,
  type EditRow,
} from './autoeditLogic';
import {
  LIST_RELOAD_MS,
  NotConnected,
  OptionsForm,
  ChosenVideo,
  PriceLine,
  usePriceEstimate,
  type PriceRange,
  useFileFacts,
  usePolledList,
  useCreateThenRun,
  useStyles,
  useVideoChoice,
} from './SharedParts';
import { DeleteInPlace, RecordList } from './ListParts';

/** The price of the picked file with the options, shortly after either last changed. */
function useEstimate(path: string | null, options: EditOptions): PriceRange | null {
  const key = path ? JSON.stringify([path, normalizedOptions(options)]) : null;
  return usePriceEstimate(key, () => autoeditEstimate(path!, normalizedOptions(options)));
}

function EditListRow({ row, onDeleted }: { row: EditRow; onDeleted: () => void }) {
  const navigate = useNavigate();
  const [thumbFailed, setThumbFailed] = useState(false);
  const shown = runStatusPresentation(row.status, row.jobStatus);
  const running = row.status === 'running';
  const working = running && !shown.queued;
  const name = fileNameOf(row.sourcePath);
  return (
    <li className="edit-row" data-testid="edit-row" data-status={row.status}>
      <button type="button" className="edit-row__main" onClick={() => navigate(`/autoedit/${encodeURIComponent(row.id)}`)}>
        <span className="edit-row__thumb">
          {row.thumbnailPath && !thumbFailed ? (
            <img src={fileSrc(row.thumbnailPath)} alt="" onError={() => setThumbFailed(true)} />
          ) : (
            <FileVideo size={20} aria-hidden />
          )}
          {working && <span className="edit-row__running" aria-hidden />}
        </span>
        <span className="edit-row__names">
          <span className="edit-row__title">{row.title || name}</span>
          <span className="edit-row__sub">{row.range ? text('autoedit.list.clipFrom', { name }) : name}</span>
        </span>
        <span className="edit-row__length">{durationText(coveredLength(row))}</span>
        <span className="edit-row__aspect">{aspectLabel(row.aspect)}</span>
        <span className="edit-row__status">
          <StatusDot tone={shown.tone} pulse={shown.pulse} />
          {working ? stageName(row.stage) || shown.label : shown.label}
        </span>
        <span className="edit-row__cost">{row.costUsd > 0 ? formatMoney(row.costUsd, { precise: true }) : ''}</span>
        <span className="edit-row__when" title={row.createdAt === null ? undefined : formatDateTime(row.createdAt)}>
          {formatRelative(row.createdAt)}
        </span>
      </button>
      <DeleteInPlace
        label={text('autoedit.list.delete')}
        note={text('autoedit.list.deleteNote')}
        failedTitle={text('autoedit.list.deleteFailed')}
        disabled={running}
        onDelete={async () => {
          await autoeditDelete(row.id);
          onDeleted();
        }}
      />
    </li>
  );
}

/** /autoedit: choose a recording, set the options, see the price and start; the list below. */
export function AutoEditStartScreen() {
  const list = usePolledList(
    async () => ((await autoeditList()) ?? []).map((item) => readEditRow(item as JsonObject)),
    (rows) => rows.some((r) => r.status === 'running'),
    LIST_RELOAD_MS,
  );
  const styles = useStyles();
  const choice = useVideoChoice();
  const facts = useFileFacts(choice.path);
  const [options, setOptionsState] = useState<EditOptions>(readStoredOptions);
  const go = useCreateThenRun('autoedit');
  const price = useEstimate(choice.path, options);

  const setOptions = (next: EditOptions) => {
    setOptionsState(next);
    writeStoredOptions(next);
  };

  const start = () =>
    choice.path &&
    go.start(
      () => autoeditCreate(choice.path!, normalizedOptions(options)),
      (id) => autoeditRun(id),
    );

  return (
    <div className="page autoedit-start" data-testid="autoedit-start">
      <PageHeader title={text('autoedit.title')} description={text('autoedit.intro')} />
      {isMissingCommand(list.error) && <NotConnected area="autoedit" />}
      <div className="autoedit-start__body">
        <div className="autoedit-start__file">
          <ChosenVideo
            choice={choice}
            facts={facts}
            title={text('autoedit.drop.title')}
            description={text('autoedit.drop.text')}
          />
        </div>
        <div className="autoedit-start__side">
          {choice.path ? (
            <Panel title={text('autoedit.settings.title')}>
              <OptionsForm options={options} onChange={setOptions} styles={styles} />
              <div className="autoedit-start__go">
                <PriceLine price={price} />
                <Button variant="primary" size="lg" loading={go.starting} onClick={() => void start()}>
                  {text('autoedit.start.button')}
                </Button>
                <p className="autoedit-start__note">{text('autoedit.start.note')}</p>
                {go.error &&
                  (isMissingCommand(go.error) ? (
                    <NotConnected area="autoedit" />
                  ) : (
                    <ErrorBox title={text('autoedit.start.failed')} error={go.error} />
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
      <RecordList
        list={list}
        testId="edit-list"
        title={text('autoedit.list.title')}
        placeholders={3}
        empty={text('autoedit.list.empty')}
        notConnected={text('autoedit.list.notConnected')}
        failed={text('autoedit.list.failed')}
        row={(item, removed) => <EditListRow key={item.id} row={item} onDeleted={removed} />}
      />
    </div>
  );
}
