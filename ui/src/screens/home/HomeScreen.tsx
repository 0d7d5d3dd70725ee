import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Link, useNavigate } from 'react-router';
import {
  ArrowRight,
  Check,
  Clapperboard,
  FolderPlus,
  Folder,
  Pencil,
  RotateCw,
  Scissors,
  Sparkles,
  Trash2,
  Upload,
  WandSparkles,
} from 'lucide-react';
import {
  createProject,
  deleteProject,
  fileSrc,
  importMedia,
  listProjects,
  pickMedia,
  renameProject,
  type ProjectSummary,
} from '../../commands';
import { errorText } from '../../errors';
import { activeJobs, useAccountStore, useJobsStore, useNavigationStore } from '../../stores';
import { formatDuration, formatRelative, text } from '../../texts';
import {
  Button,
  EmptyState,
  ErrorBox,
  IconButton,
  LoadingBlock,
  Modal,
  RetryBox,
  SectionHeader,
  TextInput,
  useDataLoader,
} from '../../widgets';
import { useCostMap } from '../creator/hooks';
import { ProductionGrid, useProductionList } from '../creator/ProductionCards';
import { JobRow } from '../shell/JobsPanel';
import { RECENT_LIMIT, greeting, projectNameProblem, renameTarget, sortProjects, trimProjectName } from './homeLogic';
import { projectNameForImport } from '../project/mediaLogic';
import './home.css';

function ProjectThumb({ path }: { path: string | null }) {
  const [failed, setFailed] = useState(false);
  if (path && !failed) {
    return <img className="project-row__img" src={fileSrc(path)} alt="" onError={() => setFailed(true)} />;
  }
  return (
    <span className="project-row__placeholder">
      <Folder size={20} aria-hidden />
    </span>
  );
}

function ProjectRow({
  project,
  onChanged,
  onDeleted,
}: {
  project: ProjectSummary;
  onChanged: (p: ProjectSummary) => void;
  onDeleted: (id: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(project.name);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  const submit = async () => {
    const target = renameTarget(name, project.name);
    if (target === null) {
      setEditing(false);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      onChanged(await renameProject(project.id, target));
      setEditing(false);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setConfirming(false);
    setBusy(true);
    setError(null);
    try {
      await deleteProject(project.id);
      onDeleted(project.id);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      setName(project.name);
      setEditing(false);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      void submit();
    }
  };

  return (
    <li className="project-row" data-project-id={project.id}>
      <Link to={`/project/${project.id}`} className="project-row__thumb" tabIndex={-1} aria-hidden>
        <ProjectThumb path={project.coverThumbnail} />
      </Link>
      <div className="project-row__main">
        {editing ? (
          <TextInput
            autoFocus
            aria-label={text('home.project.nameLabel')}
            value={name}
            disabled={busy}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={onKey}
            onBlur={() => void submit()}
            className="project-row__input"
          />
        ) : (
          <Link to={`/project/${project.id}`} className="project-row__name">
            {project.name}
          </Link>
        )}
        <p className="project-row__meta">
          <span>{text('home.project.media', { count: project.mediaCount })}</span>
          {project.totalDuration ? <span>{formatDuration(project.totalDuration)}</span> : null}
          <span>{text('home.project.edited', { when: formatRelative(project.updatedAt) })}</span>
        </p>
        {error && <p className="project-row__error">{error}</p>}
      </div>
      <div className="project-row__actions">
        {editing ? (
          <IconButton icon={Check} label={text('common.save')} onMouseDown={(e) => e.preventDefault()} onClick={() => void submit()} />
        ) : (
          <IconButton
            icon={Pencil}
            label={text('home.project.rename')}
            onClick={() => {
              setName(project.name);
              setEditing(true);
            }}
          />
        )}
        <IconButton icon={Trash2} label={text('home.project.delete')} disabled={busy} onClick={() => setConfirming(true)} />
      </div>
      {confirming && (
        <Modal
          title={text('home.project.deleteTitle')}
          width={440}
          onClose={() => setConfirming(false)}
          footer={
            <>
              <Button onClick={() => setConfirming(false)}>{text('common.cancel')}</Button>
              <Button variant="danger" icon={Trash2} data-autofocus onClick={() => void remove()}>
                {text('common.delete')}
              </Button>
            </>
          }
        >
          <p className="modal-text">{text('home.project.deleteConfirm')}</p>
        </Modal>
      )}
    </li>
  );
}

function RecentVideos() {
  const navigate = useNavigate();
  const source = useProductionList();
  const { costs } = useCostMap();
  const list = source.list ?? [];
  return (
    <section className="home-section" data-testid="recent-videos">
      <SectionHeader
        title={text('home.recent')}
        count={list.length}
        actions={
          list.length > RECENT_LIMIT ? (
            <Button size="sm" variant="ghost" icon={ArrowRight} onClick={() => navigate('/creator')}>
              {text('home.recent.all')}
            </Button>
          ) : undefined
        }
      />
      <ProductionGrid source={source} costs={costs} limit={RECENT_LIMIT} />
    </section>
  );
}

/** The start screen. */
export function HomeScreen() {
  const navigate = useNavigate();
  const user = useAccountStore((s) => s.user);
  const jobs = useJobsStore((s) => s.jobs);
  const setCurrentProject = useNavigationStore((s) => s.setCurrentProject);
  const projects = useDataLoader(() => listProjects());
  const [list, setList] = useState<ProjectSummary[] | null>(null);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState('');
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<{ title: string; text: string } | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const running = activeJobs(jobs);

  const [listSource, setListSource] = useState<ProjectSummary[] | null>(null);
  useEffect(() => setCurrentProject(null), [setCurrentProject]);
  // Each new answer of the loader replaces the list the rows edit in place.
  if (projects.data && projects.data !== listSource) {
    setListSource(projects.data);
    setList(sortProjects(projects.data));
  }

  // A name the core would refuse keeps "Create" disabled, with the core's reason at the field.
  const nameProblem = projectNameProblem(newName);
  const create = async () => {
    if (nameProblem !== null) {
      nameField.current?.focus();
      return;
    }
    setBusy(true);
    setActionError(null);
    try {
      const project = await createProject(trimProjectName(newName));
      navigate(`/project/${project.id}`);
    } catch (err) {
      setActionError({ title: text('home.project.createFailed'), text: errorText(err) });
      setBusy(false);
    }
  };
  const closeNewProject = () => {
    setCreating(false);
    setNewName('');
    setActionError(null);
  };

  const importVideos = async () => {
    setActionError(null);
    let paths: string[];
    try {
      paths = await pickMedia({ multiple: true });
    } catch (err) {
      setActionError({ title: text('home.projects.pickerFailed'), text: errorText(err) });
      return;
    }
    if (paths.length === 0) return;
    setBusy(true);
    try {
      const project = await createProject(projectNameForImport(paths));
      await importMedia(project.id, paths);
      navigate(`/project/${project.id}`);
    } catch (err) {
      setActionError({ title: text('home.projects.importFailed'), text: errorText(err) });
      setBusy(false);
      projects.reload();
    }
  };

  const shown = list ?? [];
  return (
    <div className="page home" data-testid="home">
      <header className="home-hero">
        <h1 className="home-hero__title">{greeting(new Date(), user)}</h1>
        <p className="home-hero__text">{text('home.subtitle')}</p>
      </header>

      <div className="start-tiles">
        <Link to="/creator/new" className="start-tile start-tile--wide">
          <span className="start-tile__icon">
            <Sparkles size={22} aria-hidden />
          </span>
          <span className="start-tile__body">
            <span className="start-tile__title">{text('home.start.create')}</span>
            <span className="start-tile__text">{text('home.start.createText')}</span>
          </span>
          <ArrowRight size={18} aria-hidden className="start-tile__arrow" />
        </Link>
        <Link to="/autoedit" className="start-tile">
          <span className="start-tile__icon">
            <WandSparkles size={20} aria-hidden />
          </span>
          <span className="start-tile__body">
            <span className="start-tile__title">{text('home.start.autoedit')}</span>
            <span className="start-tile__text">{text('home.start.autoeditText')}</span>
          </span>
        </Link>
        <Link to="/clipper" className="start-tile">
          <span className="start-tile__icon">
            <Scissors size={20} aria-hidden />
          </span>
          <span className="start-tile__body">
            <span className="start-tile__title">{text('home.start.clipper')}</span>
            <span className="start-tile__text">{text('home.start.clipperText')}</span>
          </span>
        </Link>
      </div>

      {running.length > 0 && (
        <section className="home-section">
          <SectionHeader title={text('home.running')} count={running.length} />
          <ul className="home-jobs">
            {running.map((job) => (
              <JobRow key={job.id} job={job} compact />
            ))}
          </ul>
        </section>
      )}

      <RecentVideos />

      <section className="home-section" data-testid="projects">
        <SectionHeader
          title={text('home.projects')}
          count={shown.length}
          actions={
            <>
              <Button size="sm" icon={Upload} onClick={() => void importVideos()} disabled={busy}>
                {text('home.projects.import')}
              </Button>
              <Button size="sm" icon={FolderPlus} onClick={() => setCreating(true)} disabled={busy}>
                {text('home.projects.new')}
              </Button>
              <IconButton icon={RotateCw} size="sm" label={text('home.projects.refresh')} onClick={projects.reload} />
            </>
          }
        />
        {creating && (
          <form
            className="new-project"
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <div className="new-project__row">
              <TextInput
                ref={nameField}
                autoFocus
                aria-label={text('home.project.nameLabel')}
                aria-describedby={nameProblem !== null ? 'new-project-note' : undefined}
                invalid={nameProblem !== null && newName !== ''}
                placeholder={text('home.projects.placeholder')}
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Escape') closeNewProject();
                }}
              />
              <span title={nameProblem ?? undefined}>
                <Button type="submit" variant="primary" icon={Check} loading={busy} disabled={nameProblem !== null}>
                  {text('home.projects.create')}
                </Button>
              </span>
              <Button onClick={closeNewProject}>{text('common.cancel')}</Button>
            </div>
            {nameProblem !== null && (
              <p
                id="new-project-note"
                data-testid="project-name-note"
                className={newName === '' ? 'field__hint' : 'field__error'}
              >
                {nameProblem}
              </p>
            )}
          </form>
        )}
        {actionError && <ErrorBox title={actionError.title} error={actionError.text} />}
        {projects.error && !list ? (
          <RetryBox title={text('home.projects.failed')} error={projects.error} onRetry={projects.reload} />
        ) : !list ? (
          <LoadingBlock />
        ) : shown.length === 0 ? (
          <EmptyState
            icon={Clapperboard}
            title={text('home.projects.emptyTitle')}
            description={text('home.projects.emptyText')}
            action={
              <Button variant="primary" icon={Upload} onClick={() => void importVideos()}>
                {text('home.projects.import')}
              </Button>
            }
          />
        ) : (
          <ul className="project-list">
            {shown.map((p) => (
              <ProjectRow
                key={p.id}
                project={p}
                onChanged={(changed) => setList((l) => (l ?? []).map((x) => (x.id === changed.id ? changed : x)))}
                onDeleted={(id) => setList((l) => (l ?? []).filter((x) => x.id !== id))}
              />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
