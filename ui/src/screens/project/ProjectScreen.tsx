import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import {
  ArrowLeft,
  FileVideo,
  FileWarning,
  FolderOpen,
  LayoutGrid,
  Link2,
  List,
  ListChecks,
  Loader,
  Music,
  Trash2,
  Upload,
  X,
} from 'lucide-react';
import {
  checkMedia,
  fileSrc,
  getProject,
  importMedia,
  listMedia,
  onMediaUpdate,
  pickMedia,
  relinkMedia,
  removeMedia,
  revealInExplorer,
  subscribeWhileOpen,
  type MediaItem,
  type ProjectSummary,
} from '../../commands';
import { errorText, isNotFound, translateCoreText } from '../../errors';
import { useJobsStore, useNavigationStore } from '../../stores';
import {
  formatBitRate,
  formatDateTime,
  formatDuration,
  formatFps,
  formatResolution,
  formatSize,
  text,
} from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  IconButton,
  Kbd,
  LoadingBlock,
  Modal,
  Notice,
  ProgressBar,
  PropertyRow,
  RetryBox,
  Segmented,
  StatusDot,
} from '../../widgets';
import {
  binStep,
  duplicateNotice,
  fileList,
  mergeMedia,
  readBinView,
  selectionAfterRemoval,
  skippedNotice,
  splitByExtension,
  statusPresentation,
  streamsText,
  totalDuration,
  writeBinView,
  type BinView,
} from './mediaLogic';
import { Player } from './Player';
import { useFileDrop } from './useFileDrop';
import './project.css';

/** A dismissible line above the bin: a notice or an error. */
interface Note {
  tone: 'info' | 'ok' | 'warn' | 'error';
  title?: string;
  text: string;
}

/** The smallest width of a grid card; the key steps use the columns it gives. */
const CARD_MIN_WIDTH = 150;

function MediaThumb({ item }: { item: MediaItem }) {
  const [failed, setFailed] = useState(false);
  const isAudio = !item.videoStreams && (item.audioStreams ?? 0) > 0;
  if (item.thumbnailPath && !failed) {
    return (
      <img
        className="media-thumb__img"
        src={fileSrc(item.thumbnailPath)}
        alt=""
        draggable={false}
        onError={() => setFailed(true)}
      />
    );
  }
  const Icon =
    item.status === 'pending'
      ? Loader
      : isAudio
        ? Music
        : item.status === 'ready'
          ? FileVideo
          : FileWarning;
  return (
    <span className="media-thumb__icon">
      <Icon size={26} aria-hidden className={item.status === 'pending' ? 'spinner' : undefined} />
    </span>
  );
}

function StatusLine({ item, progress }: { item: MediaItem; progress: number | null | undefined }) {
  const shown = statusPresentation(item.status);
  const label = item.status === 'error' && item.error ? translateCoreText(item.error) : shown.label;
  return (
    <div className="media-status">
      <StatusDot tone={shown.tone} pulse={shown.pulse} />
      <span className={`media-status__text media-status__text--${shown.tone}`} title={label}>
        {label}
      </span>
      {item.status === 'pending' && typeof progress === 'number' && (
        <span className="media-status__bar">
          <ProgressBar value={progress} />
        </span>
      )}
    </div>
  );
}

function Viewer({ item }: { item: MediaItem | null }) {
  let message: string | null = null;
  let detail: string | null = null;
  if (!item) message = text('project.viewer.none');
  else if (item.status === 'pending') message = text('project.viewer.processing');
  else if (item.status === 'missing') {
    message = text('project.viewer.missing');
    detail = item.path;
  } else if (item.status === 'error') message = text('project.viewer.error');
  return (
    <section className="viewer" aria-label={item ? item.fileName : text('project.viewer.none')}>
      <header className="viewer__head">
        <h2 className="viewer__title" title={item?.fileName}>
          {item?.fileName ?? text('project.viewer.none')}
        </h2>
      </header>
      {item && item.status === 'ready' ? (
        <Player key={item.id} item={item} />
      ) : (
        <div className="viewer__empty">
          {item?.status === 'pending' ? (
            <Loader size={28} className="spinner" aria-hidden />
          ) : item ? (
            <FileWarning size={28} aria-hidden />
          ) : (
            <FileVideo size={28} aria-hidden />
          )}
          <p>{message}</p>
          {item?.status === 'missing' && (
            <p className="viewer__missing-title">{text('project.player.missingTitle')}</p>
          )}
          {detail && <p className="viewer__path selectable">{detail}</p>}
        </div>
      )}
    </section>
  );
}

function Inspector({
  item,
  onRelink,
  onReveal,
  onRemove,
  busy,
  error,
}: {
  item: MediaItem | null;
  onRelink: () => void;
  onReveal: () => void;
  onRemove: () => void;
  busy: boolean;
  error: string | null;
}) {
  if (!item) {
    return (
      <aside className="inspector" aria-label={text('project.inspector.title')}>
        <EmptyState icon={ListChecks} title={text('project.inspector.none')} />
      </aside>
    );
  }
  const shown = statusPresentation(item.status);
  return (
    <aside
      className="inspector"
      aria-label={text('project.inspector.title')}
      data-testid="inspector"
    >
      <div className="inspector__head">
        <h2 className="inspector__name selectable" title={item.fileName}>
          {item.fileName}
        </h2>
        <Badge tone={shown.tone}>{shown.label}</Badge>
      </div>
      {item.status === 'error' && (
        <Notice tone="warn" title={text('project.inspector.failed')}>
          {item.error ? translateCoreText(item.error) : text('common.unknownError')}
        </Notice>
      )}
      {item.status === 'missing' && (
        <Notice tone="warn">{text('project.inspector.missingText')}</Notice>
      )}
      <div className="inspector__actions">
        {item.status === 'missing' ? (
          <Button size="sm" icon={Link2} onClick={onRelink} loading={busy}>
            {text('project.inspector.relink')}
          </Button>
        ) : (
          <Button size="sm" icon={FolderOpen} onClick={onReveal}>
            {text('project.inspector.reveal')}
          </Button>
        )}
        <Button size="sm" variant="ghost" icon={Trash2} onClick={onRemove}>
          {text('project.inspector.remove')}
        </Button>
      </div>
      {error && <ErrorBox title={text('project.inspector.actionFailed')} error={error} />}
      <div className="inspector__props">
        <PropertyRow
          label={text('project.inspector.path')}
          value={<span className="selectable mono">{item.path}</span>}
        />
        <PropertyRow
          label={text('project.inspector.duration')}
          value={formatDuration(item.durationSec)}
        />
        <PropertyRow
          label={text('project.inspector.resolution')}
          value={formatResolution(item.width, item.height)}
        />
        <PropertyRow label={text('project.inspector.fps')} value={formatFps(item.fps)} />
        <PropertyRow
          label={text('project.inspector.videoCodec')}
          value={item.videoCodec ?? text('common.dash')}
        />
        <PropertyRow
          label={text('project.inspector.audioCodec')}
          value={item.audioCodec ?? text('common.dash')}
        />
        <PropertyRow label={text('project.inspector.streams')} value={streamsText(item)} />
        <PropertyRow
          label={text('project.inspector.bitrate')}
          value={formatBitRate(item.bitRate)}
        />
        <PropertyRow label={text('project.inspector.size')} value={formatSize(item.sizeBytes)} />
        <PropertyRow label={text('project.inspector.status')} value={shown.label} />
        <PropertyRow
          label={text('project.inspector.imported')}
          value={formatDateTime(item.createdAt)}
        />
      </div>
    </aside>
  );
}

/** /project/:projectId: the bin of a project's clips, the viewer and the inspector. */
export function ProjectScreen() {
  const { projectId = '' } = useParams();
  const navigate = useNavigate();
  const setCurrentProject = useNavigationStore((s) => s.setCurrentProject);
  const jobs = useJobsStore((s) => s.jobs);
  const [project, setProject] = useState<ProjectSummary | null>(null);
  const [items, setItems] = useState<MediaItem[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [round, setRound] = useState(0);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [view, setView] = useState<BinView>(readBinView);
  const [notes, setNotes] = useState<Note[]>([]);
  const [busy, setBusy] = useState<'import' | 'check' | 'relink' | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [confirmRemove, setConfirmRemove] = useState<MediaItem | null>(null);
  const [subscribeError, setSubscribeError] = useState<string | null>(null);
  const [columns, setColumns] = useState(1);
  const bin = useRef<HTMLDivElement>(null);
  const selectedRef = useRef<string | null>(null);
  useEffect(() => {
    selectedRef.current = selectedId;
  });

  // Load the project and its media together; keep the selection when the item is still there.
  useEffect(() => {
    let live = true;
    Promise.all([getProject(projectId), listMedia(projectId)]).then(
      ([p, answer]) => {
        if (!live) return;
        const media = answer ?? [];
        setProject(p);
        setCurrentProject(p);
        setItems(media);
        setLoadError(null);
        setLoading(false);
        const keep = selectedRef.current;
        setSelectedId(media.some((m) => m.id === keep) ? keep : (media[0]?.id ?? null));
      },
      (err: unknown) => {
        if (!live) return;
        setLoadError(typeof err === 'string' ? err : String(err));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [projectId, round, setCurrentProject]);

  useEffect(() => () => setCurrentProject(null), [setCurrentProject]);

  // Live updates of this project's media while the screen is open.
  useEffect(
    () =>
      subscribeWhileOpen(
        onMediaUpdate((item) => {
          if (item?.projectId !== projectId) return;
          setItems((list) => mergeMedia(list, [item]));
        }),
        (err) => setSubscribeError(err),
      ),
    [projectId],
  );

  // The grid's column count follows the bin's width, for the Up and Down keys.
  useEffect(() => {
    const el = bin.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const style = getComputedStyle(el);
      const count = style.gridTemplateColumns
        ? style.gridTemplateColumns.split(' ').filter(Boolean).length
        : 1;
      setColumns(
        view === 'grid' ? Math.max(1, count || Math.floor(el.clientWidth / CARD_MIN_WIDTH)) : 1,
      );
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [view, loading]);

  useEffect(() => {
    if (!selectedId || !bin.current) return;
    const el = bin.current.querySelector<HTMLElement>(
      `[data-media-id="${CSS.escape(selectedId)}"]`,
    );
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [selectedId]);

  const selected = useMemo(
    () => items.find((m) => m.id === selectedId) ?? null,
    [items, selectedId],
  );
  const progressOf = useCallback(
    (mediaId: string) =>
      Object.values(jobs).find((j) => j.mediaId === mediaId && j.status !== 'completed')?.progress,
    [jobs],
  );

  const runImport = async (paths: string[], skipped: string[]) => {
    const next: Note[] = [];
    const skippedText = skippedNotice(skipped);
    if (skippedText) next.push({ tone: 'info', text: skippedText });
    if (paths.length === 0) {
      setNotes(next);
      return;
    }
    setBusy('import');
    try {
      const added = (await importMedia(projectId, paths)) ?? [];
      setItems((list) => mergeMedia(list, added));
      if (added[0]) setSelectedId(added[0].id);
      const dup = duplicateNotice(paths.length, added.length);
      if (dup) next.push({ tone: 'info', text: dup });
    } catch (err) {
      next.push({ tone: 'error', title: text('project.import.failed'), text: errorText(err) });
    } finally {
      setBusy(null);
      setNotes(next);
    }
  };

  const importPicked = async () => {
    setNotes([]);
    let picked: string[];
    try {
      picked = await pickMedia({ multiple: true });
    } catch (err) {
      setNotes([
        { tone: 'error', title: text('project.import.pickerFailed'), text: errorText(err) },
      ]);
      return;
    }
    if (picked.length === 0) return;
    const { accepted, skipped } = splitByExtension(picked);
    await runImport(accepted, skipped);
  };

  const drop = useFileDrop((paths, unplaced) => {
    if (unplaced > 0) {
      setNotes([{ tone: 'warn', text: text('project.drop.noPaths', { count: unplaced }) }]);
      return;
    }
    if (paths.length === 0) return;
    const { accepted, skipped } = splitByExtension(paths);
    if (accepted.length === 0) {
      setNotes([
        { tone: 'warn', text: text('project.drop.nothing', { files: fileList(skipped) }) },
      ]);
      return;
    }
    void runImport(accepted, skipped);
  });

  const check = async () => {
    setNotes([]);
    setBusy('check');
    try {
      const list = (await checkMedia(projectId)) ?? [];
      setItems(list);
      const missing = list.filter((m) => m.status === 'missing').length;
      setNotes([
        missing > 0
          ? { tone: 'warn', text: text('project.check.missing', { count: missing }) }
          : { tone: 'ok', text: text('project.check.ok') },
      ]);
    } catch (err) {
      setNotes([{ tone: 'error', title: text('project.check.failed'), text: errorText(err) }]);
    } finally {
      setBusy(null);
    }
  };

  const relink = async () => {
    if (!selected) return;
    setActionError(null);
    let picked: string[];
    try {
      picked = await pickMedia({ multiple: false });
    } catch (err) {
      setActionError(errorText(err));
      return;
    }
    if (!picked[0]) return;
    setBusy('relink');
    try {
      const item = await relinkMedia(selected.id, picked[0]);
      setItems((list) => mergeMedia(list, [item]));
    } catch (err) {
      setActionError(errorText(err));
    } finally {
      setBusy(null);
    }
  };

  const reveal = async () => {
    if (!selected) return;
    setActionError(null);
    try {
      await revealInExplorer(selected.path);
    } catch (err) {
      setActionError(errorText(err));
    }
  };

  const remove = async (item: MediaItem) => {
    setConfirmRemove(null);
    setActionError(null);
    try {
      await removeMedia(item.id);
      setItems((list) => {
        setSelectedId(selectionAfterRemoval(list, item.id));
        return list.filter((m) => m.id !== item.id);
      });
    } catch (err) {
      setActionError(errorText(err));
    }
  };

  const onBinKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Delete') {
      if (selected) {
        event.preventDefault();
        setConfirmRemove(selected);
      }
      return;
    }
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    event.preventDefault();
    event.stopPropagation();
    const at = items.findIndex((m) => m.id === selectedId);
    const next = binStep(at, event.key, view === 'grid' ? columns : 1, items.length);
    if (items[next]) setSelectedId(items[next].id);
  };

  if (loading && !project && !loadError) return <LoadingBlock label={text('project.loading')} />;
  if (loadError && !project) {
    if (isNotFound(loadError)) {
      return (
        <div className="page page--center">
          <EmptyState
            icon={FileWarning}
            title={text('project.notFound.title')}
            description={text('project.notFound.text')}
            action={
              <Button variant="primary" icon={ArrowLeft} onClick={() => navigate('/')}>
                {text('project.notFound.back')}
              </Button>
            }
          />
        </div>
      );
    }
    return (
      <div className="page">
        <Link to="/" className="link back-link">
          <ArrowLeft size={14} aria-hidden /> {text('project.back')}
        </Link>
        <RetryBox
          title={text('project.failed')}
          error={loadError}
          onRetry={() => {
            setLoading(true);
            setRound((n) => n + 1);
          }}
        />
      </div>
    );
  }

  const pending = items.filter((m) => m.status === 'pending').length;
  const missing = items.filter((m) => m.status === 'missing').length;
  const failed = items.filter((m) => m.status === 'error').length;

  return (
    <div className="project-screen" data-testid="project-screen">
      <header className="project-head">
        <div className="project-head__title">
          <h1 className="project-head__name">{project?.name}</h1>
          <span className="project-head__meta">
            {text('project.clips', { count: items.length })} ·{' '}
            {formatDuration(totalDuration(items))}
          </span>
          {pending > 0 && (
            <Badge tone="info">{text('project.counter.pending', { count: pending })}</Badge>
          )}
          {missing > 0 && (
            <Badge tone="warn">{text('project.counter.missing', { count: missing })}</Badge>
          )}
          {failed > 0 && (
            <Badge tone="danger">{text('project.counter.failed', { count: failed })}</Badge>
          )}
        </div>
        <div className="project-head__actions">
          <Segmented<BinView>
            label={text('project.view.label')}
            value={view}
            onChange={(v) => {
              setView(v);
              writeBinView(v);
            }}
            items={[
              {
                value: 'grid',
                label: (
                  <>
                    <LayoutGrid size={14} aria-hidden /> {text('project.view.grid')}
                  </>
                ),
              },
              {
                value: 'list',
                label: (
                  <>
                    <List size={14} aria-hidden /> {text('project.view.list')}
                  </>
                ),
              },
            ]}
          />
          <Button
            icon={ListChecks}
            onClick={() => void check()}
            disabled={items.length === 0}
            loading={busy === 'check'}
          >
            {text('project.checkFiles')}
          </Button>
          <Button
            variant="primary"
            icon={Upload}
            onClick={() => void importPicked()}
            loading={busy === 'import'}
          >
            {text('project.import')}
          </Button>
        </div>
      </header>

      {(notes.length > 0 || subscribeError || drop.error) && (
        <div className="project-notes">
          {subscribeError && (
            <DismissibleError
              title={text('project.subscribeFailed')}
              error={subscribeError}
              onDismiss={() => setSubscribeError(null)}
            />
          )}
          {drop.error && <ErrorBox title={text('project.drop.failed')} error={drop.error} />}
          {notes.map((note, i) =>
            note.tone === 'error' ? (
              <DismissibleError
                key={i}
                title={note.title}
                error={note.text}
                onDismiss={() => setNotes((n) => n.filter((_, j) => j !== i))}
              />
            ) : (
              <Notice
                key={i}
                tone={note.tone}
                action={
                  <IconButton
                    icon={X}
                    size="sm"
                    label={text('project.dismiss')}
                    onClick={() => setNotes((n) => n.filter((_, j) => j !== i))}
                  />
                }
              >
                {note.text}
              </Notice>
            ),
          )}
        </div>
      )}

      <div className="project-body">
        <section className="bin-column" aria-label={text('project.bin.label')}>
          <div
            ref={bin}
            className={`bin bin--${view}`}
            tabIndex={0}
            role="listbox"
            aria-label={text('project.bin.label')}
            aria-activedescendant={selectedId ? `media-${selectedId}` : undefined}
            onKeyDown={onBinKey}
            data-testid="bin"
          >
            {items.length === 0 ? (
              <EmptyState
                icon={Upload}
                title={text('project.bin.emptyTitle')}
                description={text('project.bin.emptyText')}
                action={
                  <Button variant="primary" icon={Upload} onClick={() => void importPicked()}>
                    {text('project.import')}
                  </Button>
                }
              />
            ) : view === 'grid' ? (
              items.map((item) => (
                <div
                  key={item.id}
                  id={`media-${item.id}`}
                  data-media-id={item.id}
                  data-status={item.status}
                  role="option"
                  aria-selected={item.id === selectedId}
                  className={`media-card${item.id === selectedId ? ' is-selected' : ''}`}
                  onClick={() => setSelectedId(item.id)}
                >
                  <div className="media-thumb">
                    <MediaThumb item={item} />
                    {item.durationSec !== null && (
                      <span className="media-thumb__duration">
                        {formatDuration(item.durationSec)}
                      </span>
                    )}
                    {item.width && item.height ? (
                      <span className="media-thumb__res">
                        {formatResolution(item.width, item.height)}
                      </span>
                    ) : null}
                  </div>
                  <p className="media-card__name" title={item.fileName}>
                    {item.fileName}
                  </p>
                  <StatusLine item={item} progress={progressOf(item.id)} />
                </div>
              ))
            ) : (
              <table className="media-table">
                <thead>
                  <tr>
                    <th>{text('project.bin.name')}</th>
                    <th>{text('project.bin.duration')}</th>
                    <th>{text('project.bin.resolution')}</th>
                    <th>{text('project.bin.size')}</th>
                    <th>{text('project.bin.status')}</th>
                  </tr>
                </thead>
                <tbody>
                  {items.map((item) => (
                    <tr
                      key={item.id}
                      id={`media-${item.id}`}
                      data-media-id={item.id}
                      data-status={item.status}
                      role="option"
                      aria-selected={item.id === selectedId}
                      className={item.id === selectedId ? 'is-selected' : undefined}
                      onClick={() => setSelectedId(item.id)}
                    >
                      <td className="media-table__name" title={item.path}>
                        {item.fileName}
                      </td>
                      <td>{formatDuration(item.durationSec)}</td>
                      <td>{formatResolution(item.width, item.height)}</td>
                      <td>{formatSize(item.sizeBytes)}</td>
                      <td>
                        <StatusLine item={item} progress={progressOf(item.id)} />
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
          <footer className="bin-hints">
            <span>
              <Kbd>↑</Kbd> <Kbd>↓</Kbd> {text('project.hint.select')}
            </span>
            <span>
              <Kbd>Del</Kbd> {text('project.hint.remove')}
            </span>
            <span>{text('project.hint.drag')}</span>
          </footer>
        </section>
        <Viewer item={selected} />
        <Inspector
          item={selected}
          busy={busy === 'relink'}
          error={actionError}
          onRelink={() => void relink()}
          onReveal={() => void reveal()}
          onRemove={() => selected && setConfirmRemove(selected)}
        />
      </div>

      {drop.hovering && (
        <div className="drop-overlay" data-testid="drop-overlay">
          <div className="drop-overlay__card">
            <Upload size={32} aria-hidden />
            <p className="drop-overlay__title">{text('project.drop.title')}</p>
            <p className="drop-overlay__text">
              {text('project.drop.text', { name: project?.name ?? '' })}
            </p>
          </div>
        </div>
      )}

      {confirmRemove && (
        <Modal
          title={text('project.inspector.removeTitle')}
          width={440}
          onClose={() => setConfirmRemove(null)}
          footer={
            <>
              <Button onClick={() => setConfirmRemove(null)}>{text('common.cancel')}</Button>
              <Button
                variant="danger"
                icon={Trash2}
                data-autofocus
                onClick={() => void remove(confirmRemove)}
              >
                {text('project.inspector.remove')}
              </Button>
            </>
          }
        >
          <p className="modal-text">{text('project.inspector.removeText')}</p>
        </Modal>
      )}
    </div>
  );
}

function DismissibleError({
  title,
  error,
  onDismiss,
}: {
  title?: string;
  error: string;
  onDismiss: () => void;
}) {
  return (
    <ErrorBox
      title={title}
      error={error}
      action={<IconButton icon={X} size="sm" label={text('project.dismiss')} onClick={onDismiss} />}
    />
  );
}
