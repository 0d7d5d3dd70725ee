import { useState } from 'react';
import { useNavigate } from 'react-router';
import { RefreshCw, Search, Trash2 } from 'lucide-react';
import { clipperCreate, clipperDelete, clipperList, clipperRun, type JsonObject } from '../../commands';
import { errorText } from '../../errors';
import { formatDateTime, formatRelative, text } from '../../texts';
import { Button, ErrorBox, IconButton, Notice, PageHeader, Panel, SectionHeader, Segmented, Skeleton, StatusDot } from '../../widgets';
import { fileNameOf } from '../project/mediaLogic';
import { ASPECTS, aspectLabel, durationText, isMissingCommand, newestFirst, statusPresentation } from '../autoedit/autoeditLogic';
import {
  LIST_RELOAD_MS,
  LanguageSelect,
  NotConnected,
  PickedFile,
  VideoDropZone,
  useFileFacts,
  usePolledList,
  type PolledList,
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
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = statusPresentation(row.status, 'clipper');
  const name = fileNameOf(row.sourcePath);
  const counts = clipCountText(row);
  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await clipperDelete(row.id);
      onDeleted();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <li className="edit-row" data-testid="search-row" data-status={row.status}>
      <button type="button" className="edit-row__main" onClick={() => navigate(`/clipper/${encodeURIComponent(row.id)}`)}>
        <span className="edit-row__names">
          <span className="edit-row__title">{row.title || name}</span>
          <span className="edit-row__sub">
            {durationText(row.sourceDuration)} · {name}
          </span>
        </span>
        <span className="edit-row__length">{counts}</span>
        <span className="edit-row__status">
          <StatusDot tone={shown.tone} pulse={shown.pulse} />
          {shown.label}
        </span>
        <span className="edit-row__when" title={row.createdAt === null ? undefined : formatDateTime(row.createdAt)}>
          {formatRelative(row.createdAt)}
        </span>
      </button>
      {asking ? (
        <span className="edit-row__confirm">
          <span className="edit-row__confirm-text">{text('clipper.list.deleteNote')}</span>
          <Button size="sm" variant="danger" loading={busy} onClick={() => void remove()}>
            {text('common.delete')}
          </Button>
          <Button size="sm" onClick={() => setAsking(false)}>
            {text('common.cancel')}
          </Button>
        </span>
      ) : (
        <IconButton
          icon={Trash2}
          size="sm"
          label={text('clipper.list.delete')}
          disabled={row.status === 'running'}
          onClick={() => setAsking(true)}
        />
      )}
      {error && <ErrorBox title={text('clipper.list.deleteFailed')} error={error} />}
    </li>
  );
}

function SearchList({ list }: { list: PolledList<SearchRow> }) {
  const notConnected = isMissingCommand(list.error);
  const rows = list.rows ? newestFirst(list.rows) : [];
  return (
    <section className="edit-list" data-testid="search-list">
      <SectionHeader
        title={text('clipper.list.title')}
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
        <p className="edit-list__note">{text('clipper.list.notConnected')}</p>
      ) : list.error ? (
        <ErrorBox
          title={text('clipper.list.failed')}
          error={list.error}
          action={
            <Button size="sm" onClick={list.reload}>
              {text('autoedit.tryAgain')}
            </Button>
          }
        />
      ) : list.rows === null ? (
        <ul className="edit-list__rows" aria-busy>
          {[0, 1].map((k) => (
            <li key={k} className="edit-row edit-row--placeholder">
              <Skeleton height={40} />
            </li>
          ))}
        </ul>
      ) : rows.length === 0 ? (
        <p className="edit-list__note">{text('clipper.list.empty')}</p>
      ) : (
        <ul className="edit-list__rows">
          {rows.map((row) => (
            <SearchListRow key={row.id} row={row} onDeleted={() => list.setRows((old) => old.filter((r) => r.id !== row.id))} />
          ))}
        </ul>
      )}
    </section>
  );
}

/** /clipper: choose a long recording and what to look for, start the search; earlier searches below. */
export function ClipperStartScreen() {
  const navigate = useNavigate();
  const list = usePolledList(
    async () => ((await clipperList()) ?? []).map((item) => readSearchRow(item as JsonObject)),
    (rows) => rows.some((r) => r.status === 'running'),
    LIST_RELOAD_MS,
  );
  const choice = useVideoChoice();
  const facts = useFileFacts(choice.path);
  const [options, setOptions] = useState<SearchOptions>({ ...DEFAULT_SEARCH });
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const set = (patch: Partial<SearchOptions>) => setOptions((o) => ({ ...o, ...patch }));

  const find = async () => {
    if (!choice.path) return;
    setStarting(true);
    setStartError(null);
    try {
      const created = (await clipperCreate(choice.path, { ...options })) as JsonObject;
      const id = String(created.id);
      try {
        await clipperRun(id);
      } catch {
        // The search view offers "Start search" when the run did not start.
      }
      navigate(`/clipper/${encodeURIComponent(id)}`);
    } catch (err) {
      setStartError(errorText(err));
      setStarting(false);
    }
  };

  return (
    <div className="page clipper-start" data-testid="clipper-start">
      <PageHeader title={text('clipper.title')} description={text('clipper.intro')} />
      {isMissingCommand(list.error) && <NotConnected area="clipper" />}
      <div className="autoedit-start__body">
        <div className="autoedit-start__file">
          {choice.path ? (
            <PickedFile path={choice.path} facts={facts} onOther={() => choice.setPath(null)} />
          ) : (
            <VideoDropZone
              title={text('clipper.drop.title')}
              description={text('clipper.drop.text')}
              hovering={choice.hovering}
              note={choice.note}
              error={choice.error}
              onChoose={choice.choose}
            />
          )}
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
              <div className="options-form__row">
                <span className="options-form__label">{text('autoedit.options.format')}</span>
                <Segmented<string>
                  label={text('autoedit.options.format')}
                  value={options.aspect}
                  onChange={(aspect) => set({ aspect })}
                  items={ASPECTS.map((a) => ({ value: a, label: aspectLabel(a) }))}
                />
              </div>
              <div className="options-form__grid">
                <LanguageSelect value={options.language} onChange={(language) => set({ language })} />
              </div>
              {isShortForClips(facts?.duration ?? null, options.minSec) && (
                <Notice tone="warn">{text('clipper.look.short')}</Notice>
              )}
              <div className="autoedit-start__go">
                <Button variant="primary" size="lg" icon={Search} disabled={!choice.path} loading={starting} onClick={() => void find()}>
                  {text('clipper.find')}
                </Button>
                <p className="autoedit-start__note">{choice.path ? text('clipper.find.note') : text('clipper.find.noFile')}</p>
                {startError &&
                  (isMissingCommand(startError) ? (
                    <NotConnected area="clipper" />
                  ) : (
                    <ErrorBox title={text('clipper.find.failed')} error={startError} />
                  ))}
              </div>
            </div>
          </Panel>
        </div>
      </div>
      <SearchList list={list} />
    </div>
  );
}
