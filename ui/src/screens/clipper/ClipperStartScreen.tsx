import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Search } from 'lucide-react';
import {
  autoeditEstimate,
  clipperCreate,
  clipperDelete,
  clipperList,
  clipperRun,
  type JsonObject,
} from '../../commands';
import { formatDateTime, formatRelative, text } from '../../texts';
import { Button, ErrorBox, Notice, PageHeader, Panel, Segmented, StatusDot } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';
import { durationText, isMissingCommand, statusPresentation } from '../autoedit/autoeditLogic';
import { DeleteInPlace, RecordList } from '../autoedit/ListParts';
import {
  AspectChoice,
  LIST_RELOAD_MS,
  LanguageSelect,
  NotConnected,
  ChosenVideo,
  PriceLine,
  useFileFacts,
  usePriceEstimate,
  useCreateThenRun,
  usePolledList,
  useVideoChoice,
} from '../autoedit/SharedParts';
import {
  CLIP_COUNTS,
  DEFAULT_SEARCH,
  clampLongest,
  clampShortest,
  clipCountText,
  countChoice,
  isShortForClips,
  readSearchRow,
  searchPriceOptions,
  type SearchOptions,
  type SearchRow,
} from './clipperLogic';
import './clipper.css';

/** A whole-number field that takes its typed value when it loses the focus or on Enter. */
function SecondsField({
  label,
  value,
  commit,
}: {
  label: string;
  value: number;
  commit: (typed: number) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const take = () => {
    if (draft === null) return;
    const typed = Number(draft.replace(',', '.'));
    setDraft(null);
    commit(Number.isFinite(typed) && draft.trim() !== '' ? typed : value);
  };
  return (
    <input
      className="input clip-length__field"
      type="number"
      inputMode="numeric"
      step={1}
      aria-label={label}
      value={draft ?? String(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={take}
      onKeyDown={(e) => {
        if (e.key === 'Enter') take();
      }}
    />
  );
}

function SearchListRow({ row, onDeleted }: { row: SearchRow; onDeleted: () => void }) {
  const navigate = useNavigate();
  const shown = statusPresentation(row.status, 'clipper');
  const name = fileNameOf(row.sourcePath);
  return (
    <li className="edit-row" data-testid="search-row" data-status={row.status}>
      <button type="button" className="edit-row__main" onClick={() => navigate(`/clipper/${encodeURIComponent(row.id)}`)}>
        <span className="edit-row__names">
          <span className="edit-row__title">{row.title || name}</span>
          <span className="edit-row__sub">
            {durationText(row.sourceDuration)} · {name}
          </span>
        </span>
        <span className="edit-row__length">{clipCountText(row)}</span>
        <span className="edit-row__status">
          <StatusDot tone={shown.tone} pulse={shown.pulse} />
          {shown.label}
        </span>
        <span className="edit-row__when" title={row.createdAt === null ? undefined : formatDateTime(row.createdAt)}>
          {formatRelative(row.createdAt)}
        </span>
      </button>
      <DeleteInPlace
        label={text('clipper.list.delete')}
        note={text('clipper.list.deleteNote')}
        failedTitle={text('clipper.list.deleteFailed')}
        disabled={row.status === 'running'}
        onDelete={async () => {
          await clipperDelete(row.id);
          onDeleted();
        }}
      />
    </li>
  );
}

/** /clipper: choose a long recording and what to look for, start the search; earlier searches below. */
export function ClipperStartScreen() {
  const list = usePolledList(
    async () => ((await clipperList()) ?? []).map((item) => readSearchRow(item as JsonObject)),
    (rows) => rows.some((r) => r.status === 'running'),
    LIST_RELOAD_MS,
  );
  const choice = useVideoChoice();
  const facts = useFileFacts(choice.path);
  const [options, setOptions] = useState<SearchOptions>({ ...DEFAULT_SEARCH });
  const go = useCreateThenRun('clipper');
  const set = (patch: Partial<SearchOptions>) => setOptions((o) => ({ ...o, ...patch }));
  const priced = searchPriceOptions(options);
  const price = usePriceEstimate(choice.path ? JSON.stringify([choice.path, priced]) : null, () =>
    autoeditEstimate(choice.path!, priced),
  );

  const find = () =>
    choice.path &&
    go.start(
      () => clipperCreate(choice.path!, { ...options }),
      (id) => clipperRun(id),
    );

  return (
    <div className="page clipper-start" data-testid="clipper-start">
      <PageHeader title={text('clipper.title')} description={text('clipper.intro')} />
      {isMissingCommand(list.error) && <NotConnected area="clipper" />}
      <div className="autoedit-start__body">
        <div className="autoedit-start__file">
          <ChosenVideo
            choice={choice}
            facts={facts}
            title={text('clipper.drop.title')}
            description={text('clipper.drop.text')}
            previewLater={text('clipper.file.previewLater')}
          />
        </div>
        <div className="autoedit-start__side">
          <Panel title={text('clipper.look.title')}>
            <div className="options-form">
              <div className="options-form__row">
                <span className="options-form__label">{text('clipper.look.count')}</span>
                <Segmented<string>
                  label={text('clipper.look.count')}
                  value={String(countChoice(options.count))}
                  onChange={(v) => set({ count: Number(v) })}
                  items={CLIP_COUNTS.map((n) => ({ value: String(n), label: String(n) }))}
                />
              </div>
              <div className="options-form__row">
                <span className="options-form__label">{text('clipper.look.length')}</span>
                <span className="clip-length">
                  {text('clipper.look.from')}
                  <SecondsField
                    label={text('clipper.look.shortest')}
                    value={options.minSec}
                    commit={(typed) => set({ minSec: clampShortest(typed, options.maxSec) })}
                  />
                  {text('clipper.look.to')}
                  <SecondsField
                    label={text('clipper.look.longest')}
                    value={options.maxSec}
                    commit={(typed) => set({ maxSec: clampLongest(typed, options.minSec) })}
                  />
                  {text('clipper.look.seconds')}
                </span>
              </div>
              <AspectChoice value={options.aspect} onChange={(aspect) => set({ aspect })} />
              <div className="options-form__grid">
                <LanguageSelect value={options.language} onChange={(language) => set({ language })} />
              </div>
              {isShortForClips(facts?.duration ?? null, options.minSec) && (
                <Notice tone="warn">{text('clipper.look.short')}</Notice>
              )}
              <div className="autoedit-start__go">
                <PriceLine price={choice.path ? price : null} hint={text('clipper.price.hint')} />
                <Button variant="primary" size="lg" icon={Search} disabled={!choice.path} loading={go.starting} onClick={() => void find()}>
                  {text('clipper.find')}
                </Button>
                <p className="autoedit-start__note">{choice.path ? text('clipper.find.note') : text('clipper.find.noFile')}</p>
                {go.error &&
                  (isMissingCommand(go.error) ? (
                    <NotConnected area="clipper" />
                  ) : (
                    <ErrorBox title={text('clipper.find.failed')} error={go.error} />
                  ))}
              </div>
            </div>
          </Panel>
        </div>
      </div>
      <RecordList
        list={list}
        testId="search-list"
        title={text('clipper.list.title')}
        placeholders={2}
        empty={text('clipper.list.empty')}
        notConnected={text('clipper.list.notConnected')}
        failed={text('clipper.list.failed')}
        row={(item, removed) => <SearchListRow key={item.id} row={item} onDeleted={removed} />}
      />
    </div>
  );
}
