import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import {
  Check,
  CircleUser,
  Copy,
  Cpu,
  ExternalLink,
  FolderOpen,
  Info,
  Palette,
  RotateCw,
  SlidersHorizontal,
  TriangleAlert,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import {
  checkTool,
  insideWindowShell,
  openInBrowser,
  pickFolder,
  revealInExplorer,
  systemCheck,
  type AppSettings,
  type JsonObject,
  type SystemReport,
  type ToolStatus,
} from '../../commands';
import { errorText } from '../../errors';
import { developerMode, useAccountStore, useSettingsStore } from '../../stores';
import { readText, writeText } from '../../stores/storage';
import { formatSize, text } from '../../texts';
import {
  Badge,
  Button,
  ErrorBox,
  LoadingBlock,
  Modal,
  Notice,
  Panel,
  RetryBox,
  Segmented,
  StatusDot,
  TextInput,
} from '../../widgets';
import { CREDITS, LICENCE_NOTICE } from './notices';
import {
  ACCENT_SWATCHES,
  IMAGE_COUNTS,
  SECTION_KEY,
  TOOLS,
  chooseSection,
  isServerAddress,
  missingToolsTitle,
  processorText,
  pythonStatus,
  savedPath,
  shownImagesMax,
  shownTier,
  storedText,
  toolExamplePath,
  verifyText,
  visibleSections,
  type SectionId,
  type Tier,
} from './settingsLogic';
import './settings.css';

const SECTION_ICONS: Record<SectionId, LucideIcon> = {
  account: CircleUser,
  system: Cpu,
  tools: Wrench,
  appearance: Palette,
  advanced: SlidersHorizontal,
  about: Info,
  dev: SlidersHorizontal,
};

/** How long "Saved" stays after a successful save. */
export const SAVED_SHOWN_MS = 2_500;

type SaveState = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'failed'; error: string };

/** One-key patches through the settings store, with the row's "Saving…", "Saved" or error. */
function useSaver() {
  const save = useSettingsStore((s) => s.save);
  const [state, setState] = useState<SaveState>({ kind: 'idle' });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const run = useCallback(
    async (patch: JsonObject): Promise<boolean> => {
      if (timer.current) clearTimeout(timer.current);
      setState({ kind: 'saving' });
      try {
        await save(patch);
        setState({ kind: 'saved' });
        timer.current = setTimeout(() => setState({ kind: 'idle' }), SAVED_SHOWN_MS);
        return true;
      } catch (err) {
        setState({ kind: 'failed', error: errorText(err) });
        return false;
      }
    },
    [save],
  );
  return { state, run };
}

function SaveStatus({ state }: { state: SaveState }) {
  if (state.kind === 'saving') return <span className="save-status">{text('settings.saving')}</span>;
  if (state.kind === 'saved')
    return (
      <span className="save-status save-status--ok">
        <Check size={13} aria-hidden /> {text('settings.saved')}
      </span>
    );
  if (state.kind === 'failed')
    return (
      <span className="save-status save-status--error" role="alert">
        {text('settings.saveFailed', { error: state.error })}
      </span>
    );
  return null;
}

/** A labelled row of a settings panel. */
function Row({ label, hint, children, status }: { label: ReactNode; hint?: ReactNode; children: ReactNode; status?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__label">
        <span className="settings-row__title">{label}</span>
        {hint && <span className="settings-row__hint">{hint}</span>}
      </div>
      <div className="settings-row__control">
        {children}
        {status}
      </div>
    </div>
  );
}

/** Wraps the sections that read the settings with their loading and failure states. */
function NeedsSettings({ children }: { children: (settings: AppSettings) => ReactNode }) {
  const { settings, error, load, loading } = useSettingsStore();
  if (settings) return <>{children(settings)}</>;
  if (error) return <RetryBox title={text('settings.loadFailed')} error={error} onRetry={() => void load()} retrying={loading} />;
  return <LoadingBlock label={text('settings.loading')} />;
}

function AccountSection() {
  const navigate = useNavigate();
  return (
    <Panel>
      <Row label={text('settings.section.account')} hint={text('settings.account.text')}>
        <Button variant="primary" icon={CircleUser} onClick={() => navigate('/account')}>
          {text('settings.account.open')}
        </Button>
      </Row>
    </Panel>
  );
}

function ToolLine({ name, hint, status, optional }: { name: string; hint: string; status: ToolStatus; optional?: boolean }) {
  const tone = status.found ? 'ok' : optional ? 'warn' : 'danger';
  return (
    <div className="tool-line" data-tool={name}>
      <StatusDot tone={tone} />
      <div className="tool-line__main">
        <span className="tool-line__name">
          {name} <span className={`tool-line__state tool-line__state--${tone}`}>{status.found ? text('settings.system.found') : text('settings.system.notFound')}</span>
        </span>
        <span className="tool-line__hint">{hint}</span>
      </div>
      <div className="tool-line__side">
        {status.version && <span className="tool-line__version">{status.version}</span>}
        {status.path && <span className="tool-line__path selectable">{status.path}</span>}
      </div>
    </div>
  );
}

/**
 * A page in a browser cannot open a folder of the computer: it copies the folder's path for the
 * user's file manager instead, and says so.
 */
function CopyPathButton({ path }: { path: string }) {
  const [shown, setShown] = useState<'copied' | 'noClipboard' | null>(null);
  const onCopy = () => {
    const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (!clipboard?.writeText) {
      setShown('noClipboard');
      return;
    }
    clipboard.writeText(path).then(
      () => setShown('copied'),
      () => setShown('noClipboard'),
    );
  };
  return (
    <div className="settings__copy-path">
      <Button icon={Copy} onClick={onCopy} data-testid="copy-data-folder">
        {text('settings.system.copyPath')}
      </Button>
      <p className="settings__copy-note" role="status">
        {shown === 'copied'
          ? text('settings.system.pathCopied')
          : shown === 'noClipboard'
            ? text('settings.system.pathNotCopied')
            : text('settings.system.browserFolder')}
      </p>
    </div>
  );
}

function SystemSection() {
  const [report, setReport] = useState<SystemReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const [openError, setOpenError] = useState<string | null>(null);
  const check = useCallback(
    () =>
      systemCheck().then(
        (answer) => {
          setReport(answer);
          setError(null);
          setBusy(false);
        },
        (err: unknown) => {
          setError(errorText(err));
          setBusy(false);
        },
      ),
    [],
  );
  const run = () => {
    setBusy(true);
    return check();
  };
  useEffect(() => {
    void check();
  }, [check]);

  if (!report) {
    if (error) return <RetryBox title={text('settings.system.failed')} error={error} onRetry={() => void run()} retrying={busy} />;
    return <LoadingBlock label={text('settings.system.checking')} />;
  }
  const missing = missingToolsTitle(report);
  const python = pythonStatus(report.python);
  return (
    <div className="settings-stack">
      <div className="settings-actions">
        <Button icon={RotateCw} loading={busy} onClick={() => void run()}>
          {text('settings.system.checkAgain')}
        </Button>
      </div>
      {error && <ErrorBox title={text('settings.system.recheckFailed')} error={error} />}
      {missing && (
        <div className="alert alert--danger" role="alert">
          <TriangleAlert size={18} aria-hidden />
          <div>
            <p className="alert__title">{missing}</p>
            <p className="alert__text">{text('settings.system.missingText')}</p>
          </div>
        </div>
      )}
      <Panel title={text('settings.system.tools')}>
        <ToolLine name={text('settings.system.ffmpeg')} hint={text('settings.system.ffmpegText')} status={report.ffmpeg} />
        <ToolLine name={text('settings.system.ffprobe')} hint={text('settings.system.ffprobeText')} status={report.ffprobe} />
        <ToolLine name={text('settings.system.python')} hint={text('settings.system.pythonText')} status={python} optional />
        {!python.found && <p className="settings-note">{text('settings.system.pythonNote')}</p>}
      </Panel>
      <Panel title={text('settings.system.hardware')}>
        <dl className="facts">
          <dt>{text('settings.system.os')}</dt>
          <dd>{report.os || text('settings.system.notDetected')}</dd>
          <dt>{text('settings.system.gpu')}</dt>
          <dd>
            {report.gpus.length === 0
              ? text('settings.system.notDetected')
              : report.gpus.map((g) => (
                  <span key={g.name} className="facts__line">
                    {g.name}
                    {typeof g.vramBytes === 'number' ? ` · ${formatSize(g.vramBytes)}${text('settings.system.vram')}` : ''}
                  </span>
                ))}
          </dd>
          <dt>{text('settings.system.hwEncoders')}</dt>
          <dd className="facts__badges">
            {report.hwEncoders.length === 0
              ? text('settings.system.none')
              : report.hwEncoders.map((e) => (
                  <Badge key={e} tone="accent">
                    {e}
                  </Badge>
                ))}
          </dd>
          <dt>{text('settings.system.cpu')}</dt>
          <dd>{processorText(report)}</dd>
          <dt>{text('settings.system.memory')}</dt>
          <dd>{formatSize(report.totalMemoryBytes)}</dd>
          <dt>{text('settings.system.disk')}</dt>
          <dd>{typeof report.diskFreeBytes === 'number' ? formatSize(report.diskFreeBytes) : text('settings.system.notDetected')}</dd>
        </dl>
      </Panel>
      <Panel title={text('settings.system.appData')}>
        <Row label={text('settings.system.dataFolder')} hint={<span className="selectable mono-text">{report.appDataDir}</span>}>
          {insideWindowShell() ? (
            <Button
              icon={FolderOpen}
              onClick={() => {
                setOpenError(null);
                revealInExplorer(report.appDataDir).catch((err: unknown) => setOpenError(errorText(err)));
              }}
            >
              {text('settings.system.open')}
            </Button>
          ) : (
            <CopyPathButton path={report.appDataDir} />
          )}
        </Row>
        {openError && <ErrorBox error={text('settings.system.openFailed', { error: openError })} />}
      </Panel>
    </div>
  );
}

function ToolPathRow({ settingKey, file, stored }: { settingKey: string; file: string; stored: string }) {
  const { state, run } = useSaver();
  const [value, setValue] = useState(stored);
  const [verify, setVerify] = useState<{ ok: boolean; text: string } | null>(null);
  const [verifying, setVerifying] = useState(false);
  // A value saved elsewhere replaces what is shown here.
  const [shownStored, setShownStored] = useState(stored);
  if (stored !== shownStored) {
    setShownStored(stored);
    setValue(stored);
  }
  const dirty = value.trim() !== stored;

  const doVerify = async () => {
    setVerifying(true);
    try {
      const status = await checkTool(value.trim());
      setVerify({ ok: status.found, text: verifyText({ status }) });
    } catch (err) {
      setVerify({ ok: false, text: verifyText({ error: errorText(err) }) });
    } finally {
      setVerifying(false);
    }
  };

  return (
    <div className="tool-path" data-setting={settingKey}>
      <div className="settings-row__label">
        <span className="settings-row__title">
          {text('settings.tools.pathTo', { file })}
          {stored === '' && <Badge tone="ok">{text('settings.tools.detected')}</Badge>}
          {dirty && <Badge tone="warn">{text('settings.unsaved')}</Badge>}
        </span>
        <span className="settings-row__hint">{text('settings.tools.pathHint', { file })}</span>
      </div>
      <div className="tool-path__controls">
        <TextInput
          aria-label={text('settings.tools.pathTo', { file })}
          placeholder={text('settings.tools.placeholder', { path: toolExamplePath(file) })}
          value={value}
          spellCheck={false}
          onChange={(e) => {
            setValue(e.target.value);
            setVerify(null);
          }}
        />
        <Button onClick={() => void doVerify()} disabled={value.trim() === ''} loading={verifying}>
          {text('settings.tools.verify')}
        </Button>
        <Button variant="primary" onClick={() => void run({ [settingKey]: savedPath(value) })}>
          {text('common.save')}
        </Button>
        <Button
          variant="ghost"
          disabled={value === '' && stored === ''}
          onClick={() => {
            setValue('');
            setVerify(null);
            void run({ [settingKey]: null });
          }}
        >
          {text('settings.tools.auto')}
        </Button>
      </div>
      <div className="tool-path__result">
        {verify && <span className={verify.ok ? 'verify verify--ok' : 'verify verify--bad'}>{verify.text}</span>}
        <SaveStatus state={state} />
      </div>
    </div>
  );
}

function FolderRow({
  settingKey,
  label,
  hint,
  emptyText,
  resetLabel,
  stored,
}: {
  settingKey: string;
  label: string;
  hint?: string;
  emptyText: string;
  resetLabel: string;
  stored: string;
}) {
  const { state, run } = useSaver();
  const [error, setError] = useState<string | null>(null);
  return (
    <Row label={label} hint={hint} status={<SaveStatus state={state} />}>
      <span className={`folder-value${stored ? ' selectable' : ' folder-value--empty'}`}>{stored || emptyText}</span>
      <Button
        icon={FolderOpen}
        onClick={async () => {
          setError(null);
          try {
            const folder = await pickFolder(label, stored || undefined);
            if (folder) await run({ [settingKey]: folder });
          } catch (err) {
            setError(errorText(err));
          }
        }}
      >
        {text('settings.tools.choose')}
      </Button>
      <Button
        variant="ghost"
        disabled={!stored}
        onClick={() => revealInExplorer(stored).catch((err: unknown) => setError(errorText(err)))}
      >
        {text('settings.tools.open')}
      </Button>
      <Button variant="ghost" disabled={!stored} onClick={() => void run({ [settingKey]: null })}>
        {resetLabel}
      </Button>
      {error && <span className="save-status save-status--error">{error}</span>}
    </Row>
  );
}

function ToolsSection({ settings }: { settings: AppSettings }) {
  const images = useSaver();
  const tier = useSaver();
  const aiImages = settings.aiImages !== false;
  return (
    <div className="settings-stack">
      <Panel title={text('settings.tools.ffmpeg')}>
        {TOOLS.map((tool) => (
          <ToolPathRow key={tool.key} settingKey={tool.key} file={tool.file} stored={storedText(settings[tool.key])} />
        ))}
        <Notice tone="info">{text('settings.tools.note')}</Notice>
      </Panel>
      <Panel title={text('settings.tools.export')}>
        <FolderRow
          settingKey="exportDir"
          label={text('settings.tools.exportDir')}
          emptyText={text('settings.tools.exportDefault')}
          resetLabel={text('settings.tools.default')}
          stored={storedText(settings.exportDir)}
        />
      </Panel>
      <Panel title={text('settings.tools.music')}>
        <FolderRow
          settingKey="musicDir"
          label={text('settings.tools.musicDir')}
          hint={text('settings.tools.musicHint')}
          emptyText={text('settings.tools.notSet')}
          resetLabel={text('settings.tools.clear')}
          stored={storedText(settings.musicDir)}
        />
      </Panel>
      <Panel title={text('settings.tools.images')}>
        <Row
          label={text('settings.tools.aiImages')}
          hint={aiImages ? text('settings.tools.aiImagesOn') : text('settings.tools.aiImagesOff')}
          status={<SaveStatus state={images.state} />}
        >
          <label className="switch">
            <input
              type="checkbox"
              role="switch"
              aria-label={text('settings.tools.aiImages')}
              checked={aiImages}
              onChange={(e) => void images.run({ aiImages: e.target.checked })}
            />
            <span className="switch__track" aria-hidden />
          </label>
          {aiImages && (
            <span className="inline-choice">
              {text('settings.tools.upTo')}
              <select
                className="select"
                aria-label={text('settings.tools.perVideo')}
                value={shownImagesMax(settings.aiImagesMax)}
                onChange={(e) => void images.run({ aiImagesMax: Number(e.target.value) })}
              >
                {IMAGE_COUNTS.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
              {text('settings.tools.perVideo')}
            </span>
          )}
        </Row>
        <Row label={text('settings.tools.defaultTier')} status={<SaveStatus state={tier.state} />}>
          <Segmented<Tier>
            label={text('settings.tools.defaultTier')}
            value={shownTier(settings.defaultTier)}
            onChange={(v) => void tier.run({ defaultTier: v })}
            items={[
              { value: 'economy', label: text('shared.tier.economy') },
              { value: 'balanced', label: text('shared.tier.balanced') },
              { value: 'premium', label: text('shared.tier.premium') },
            ]}
          />
        </Row>
      </Panel>
    </div>
  );
}

function AppearanceSection({ settings }: { settings: AppSettings }) {
  const { state, run } = useSaver();
  const current = ACCENT_SWATCHES.find((s) => s.id === settings.accent)?.id ?? 'violet';
  return (
    <Panel>
      <Row label={text('settings.appearance.accent')} hint={text('settings.appearance.accentHint')} status={<SaveStatus state={state} />}>
        <div className="swatches" role="radiogroup" aria-label={text('settings.appearance.accent')}>
          {ACCENT_SWATCHES.map((s) => (
            <button
              key={s.id}
              type="button"
              role="radio"
              aria-checked={s.id === current}
              aria-label={text(`settings.accent.${s.id}`)}
              title={text(`settings.accent.${s.id}`)}
              className={`swatch${s.id === current ? ' is-selected' : ''}`}
              style={{ background: s.color }}
              onClick={() => s.id !== current && void run({ accent: s.id })}
            >
              {s.id === current && <Check size={14} aria-hidden />}
            </button>
          ))}
          <span className="swatches__name">{text(`settings.accent.${current}`)}</span>
        </div>
      </Row>
    </Panel>
  );
}

function AdvancedSection({ settings }: { settings: AppSettings }) {
  const status = useAccountStore((s) => s.status);
  const init = useAccountStore((s) => s.init);
  const devAllowed = settings.developerByok === true || status?.developerByokAllowed === true;
  const devOn = developerMode(settings, status) === true;
  const toggle = useSaver();
  const server = useSaver();
  const [confirm, setConfirm] = useState(false);
  const storedUrl = storedText(settings.cloudUrl);
  const [url, setUrl] = useState(storedUrl);
  const [shownUrl, setShownUrl] = useState(storedUrl);
  if (storedUrl !== shownUrl) {
    setShownUrl(storedUrl);
    setUrl(storedUrl);
  }
  if (!devAllowed) {
    return (
      <Panel>
        <p className="settings-note settings-note--plain">{text('settings.advanced.none')}</p>
      </Panel>
    );
  }
  const saveDev = async (on: boolean) => {
    setConfirm(false);
    if (await toggle.run({ developerByok: on })) await init({ force: true });
  };
  const urlValid = isServerAddress(url.trim());
  return (
    <Panel>
      <Row label={text('settings.advanced.devMode')} hint={text('settings.advanced.devModeText')} status={<SaveStatus state={toggle.state} />}>
        <label className="switch">
          <input
            type="checkbox"
            role="switch"
            aria-label={text('settings.advanced.devMode')}
            checked={devOn}
            onChange={(e) => (e.target.checked ? setConfirm(true) : void saveDev(false))}
          />
          <span className="switch__track" aria-hidden />
        </label>
      </Row>
      {devOn && (
        <Row label={text('settings.advanced.server')} status={<SaveStatus state={server.state} />}>
          <TextInput value={url} invalid={!urlValid} onChange={(e) => setUrl(e.target.value)} aria-label={text('settings.advanced.server')} />
          <Button
            variant="primary"
            disabled={!urlValid || url.trim() === storedUrl}
            onClick={async () => {
              if (await server.run({ cloudUrl: url.trim() })) await init({ force: true });
            }}
          >
            {text('common.save')}
          </Button>
          {!urlValid && <span className="save-status save-status--error">{text('settings.advanced.serverInvalid')}</span>}
        </Row>
      )}
      {confirm && (
        <Modal
          title={text('settings.advanced.devConfirm')}
          width={440}
          onClose={() => setConfirm(false)}
          footer={
            <>
              <Button onClick={() => setConfirm(false)}>{text('common.cancel')}</Button>
              <Button variant="primary" data-autofocus onClick={() => void saveDev(true)}>
                {text('settings.advanced.turnOn')}
              </Button>
            </>
          }
        >
          <p className="modal-text">{text('settings.advanced.devConfirmText')}</p>
        </Modal>
      )}
    </Panel>
  );
}

function AboutSection() {
  const [open, setOpen] = useState(false);
  return (
    <div className="settings-stack">
      <Panel title={text('settings.about.ai')}>
        <p className="settings-para">{text('settings.about.ai1')}</p>
        <p className="settings-para">{text('settings.about.ai2')}</p>
      </Panel>
      <Panel title={text('settings.about.credits')}>
        <ul className="credits">
          {CREDITS.map((c) => (
            <li key={c.kind} className="credits__item">
              <span className="credits__kind">{c.kind}</span>
              <span className="credits__source">{c.source}</span>
              <Badge>{c.licence}</Badge>
              <button type="button" className="link credits__link" onClick={() => void openInBrowser(c.url).catch(() => {})}>
                <ExternalLink size={12} aria-hidden /> {c.url.replace(/^https:\/\//, '')}
              </button>
            </li>
          ))}
        </ul>
      </Panel>
      <Panel title={text('settings.about.thirdParty')}>
        <p className="settings-para">{text('settings.about.thirdPartyNote')}</p>
        <button type="button" className="disclosure" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? text('settings.about.hide') : text('settings.about.show')}
        </button>
        {open && <pre className="licence-text selectable">{LICENCE_NOTICE}</pre>}
      </Panel>
    </div>
  );
}

/** /settings: the sections on the left, the chosen one on the right. */
export function SettingsScreen() {
  const [params, setParams] = useSearchParams();
  const settings = useSettingsStore((s) => s.settings);
  const status = useAccountStore((s) => s.status);
  const devMode = developerMode(settings, status) === true;
  const query = params.get('s');
  const [section, setSection] = useState<SectionId>(() => chooseSection(query, readText(SECTION_KEY), devMode));
  const [seenQuery, setSeenQuery] = useState<string | null>(query);
  // A section named in the address wins once; the address then loses the query.
  if (query !== null && query !== seenQuery) {
    setSeenQuery(query);
    setSection(chooseSection(query, readText(SECTION_KEY), devMode));
  }
  useEffect(() => {
    if (query !== null) setParams({}, { replace: true });
  }, [query, setParams]);

  const shown = visibleSections(devMode);
  const active = shown.includes(section) ? section : section === 'dev' ? 'advanced' : 'system';
  const choose = (id: SectionId) => {
    writeText(SECTION_KEY, id);
    setSection(id);
  };

  return (
    <div className="page settings-page" data-testid="settings">
      <nav className="settings-nav" aria-label={text('settings.sections')}>
        <h1 className="settings-nav__title">{text('settings.title')}</h1>
        {shown.map((id) => {
          const Icon = SECTION_ICONS[id];
          return (
            <button
              key={id}
              type="button"
              className={`settings-nav__item${id === active ? ' is-active' : ''}`}
              aria-current={id === active ? 'page' : undefined}
              data-section={id}
              onClick={() => choose(id)}
            >
              <Icon size={16} aria-hidden />
              {text(`settings.section.${id}`)}
            </button>
          );
        })}
      </nav>
      <section className="settings-content" data-section={active}>
        <header className="settings-content__head">
          <h2 className="settings-content__title">{text(`settings.section.${active}`)}</h2>
          <p className="settings-content__text">{text(`settings.section.${active}.description`)}</p>
        </header>
        {active === 'account' && <AccountSection />}
        {active === 'system' && <SystemSection />}
        {active === 'tools' && <NeedsSettings>{(s) => <ToolsSection settings={s} />}</NeedsSettings>}
        {active === 'appearance' && <NeedsSettings>{(s) => <AppearanceSection settings={s} />}</NeedsSettings>}
        {active === 'advanced' && <NeedsSettings>{(s) => <AdvancedSection settings={s} />}</NeedsSettings>}
        {active === 'about' && <AboutSection />}
        {/* FIXME: the developer-mode section (provider keys, model routing, local servers) is not
            built: the core refuses developer mode in this version, so it can never be shown. */}
        {active === 'dev' && (
          <Panel>
            <p className="settings-note settings-note--plain">{text('settings.section.dev.description')}</p>
          </Panel>
        )}
      </section>
    </div>
  );
}
