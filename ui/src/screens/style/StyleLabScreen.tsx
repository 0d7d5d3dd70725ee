// Style Lab: the editing styles in two groups and an editor for the chosen one. Built-in styles
// are read-only and can be copied; the user's styles are edited on a working copy that is saved,
// reverted, copied or deleted. Leaving a style with unsaved edits is held by a route blocker.
import { useRef, useState, type ReactNode } from 'react';
import { AlertTriangle, Copy, Lock, RefreshCw, RotateCcw, Save, Trash2 } from 'lucide-react';
import { Navigate, useBlocker, useNavigate, useParams } from 'react-router';
import {
  deleteStyle,
  duplicateStyle,
  listStyles,
  saveStyle,
  type StylePreset,
} from '../../commands';
import { errorText } from '../../errors';
import { text } from '../../texts';
import {
  Badge,
  Button,
  EmptyState,
  ErrorBox,
  LoadingBlock,
  TextInput,
  useDataLoader,
} from '../../widgets';
import { StyleEditor } from './StyleEditor';
import { isDirty, str, styleGroups, validationKey, workingCopy } from './styleLabLogic';
import './style.css';

type Busy = 'save' | 'duplicate' | 'delete' | null;

const stylePath = (id: string) => `/style/${encodeURIComponent(id)}`;

export function StyleLabScreen() {
  const { styleId } = useParams();
  const navigate = useNavigate();
  const loader = useDataLoader(listStyles);

  // The list as loaded, then as this screen's own saves, copies and deletions changed it.
  const [list, setList] = useState<{ from: StylePreset[] | null; styles: StylePreset[] }>({
    from: null,
    styles: [],
  });
  if (loader.data && loader.data !== list.from) setList({ from: loader.data, styles: loader.data });
  const styles = list.styles;

  const chosen = styleId === undefined ? null : (styles.find((s) => s.id === styleId) ?? null);
  const chosenKey = chosen ? str(chosen.id) : null;

  const [duplicateName, setDuplicateName] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);

  // The working copy, made again whenever another style is chosen (the forms close with it).
  const [draft, setDraft] = useState<{ id: string | null; style: StylePreset | null }>({
    id: null,
    style: null,
  });
  if (draft.id !== chosenKey) {
    setDraft({ id: chosenKey, style: chosen ? workingCopy(chosen) : null });
    setDuplicateName(null);
    setConfirmDelete(false);
    setError(null);
  }
  const copy = draft.id === chosenKey ? draft.style : chosen;

  const dirty = isDirty(chosen, copy);
  const invalidKey = copy ? validationKey(copy) : null;

  const [savedRound, setSavedRound] = useState(0);
  const [savedShown, setSavedShown] = useState(0);

  // A navigation this screen starts itself after a save, a copy or a deletion is let through.
  const letThrough = useRef(false);
  const blocker = useBlocker(({ currentLocation, nextLocation }) => {
    if (letThrough.current) {
      letThrough.current = false;
      return false;
    }
    return dirty && currentLocation.pathname !== nextLocation.pathname;
  });

  const goTo = (path: string) => {
    letThrough.current = true;
    navigate(path);
  };

  const save = async (): Promise<boolean> => {
    if (!copy || validationKey(copy)) return false;
    setBusy('save');
    setError(null);
    try {
      const stored = await saveStyle(copy);
      setList((old) => ({
        ...old,
        styles: old.styles.map((s) => (s.id === copy.id ? stored : s)),
      }));
      setDraft({ id: str(stored.id), style: workingCopy(stored) });
      const round = savedRound + 1;
      setSavedRound(round);
      setSavedShown(round);
      window.setTimeout(() => setSavedShown((shown) => (shown === round ? 0 : shown)), 2000);
      if (str(stored.id) !== str(copy.id)) goTo(stylePath(str(stored.id)));
      return true;
    } catch (err) {
      setError(text('style.failed.save', { error: errorText(err) }));
      return false;
    } finally {
      setBusy(null);
    }
  };

  const duplicate = async () => {
    if (!chosen || duplicateName === null || duplicateName.trim() === '') return;
    setBusy('duplicate');
    setError(null);
    try {
      const created = await duplicateStyle(str(chosen.id), duplicateName.trim());
      setList((old) => ({ ...old, styles: [...old.styles, created] }));
      setDuplicateName(null);
      navigate(stylePath(str(created.id)));
    } catch (err) {
      setError(text('style.failed.duplicate', { error: errorText(err) }));
    } finally {
      setBusy(null);
    }
  };

  const remove = async () => {
    if (!chosen) return;
    setBusy('delete');
    setError(null);
    try {
      await deleteStyle(str(chosen.id));
      setList((old) => ({ ...old, styles: old.styles.filter((s) => s.id !== chosen.id) }));
      setConfirmDelete(false);
      goTo('/style');
    } catch (err) {
      setError(text('style.failed.delete', { error: errorText(err) }));
    } finally {
      setBusy(null);
    }
  };

  if (styleId === undefined && styles.length > 0)
    return <Navigate replace to={stylePath(str(styles[0]!.id))} />;

  let list_: ReactNode;
  if (loader.loading && !loader.data) list_ = <LoadingBlock label={text('style.loading')} />;
  else if (loader.error && !loader.data)
    list_ = (
      <ErrorBox
        title={text('style.loadFailed')}
        error={loader.error}
        action={
          <Button size="sm" icon={RotateCcw} onClick={loader.reload}>
            {text('style.tryAgain')}
          </Button>
        }
      />
    );
  else if (styles.length === 0) list_ = <EmptyState title={text('style.empty')} />;
  else
    list_ = styleGroups(styles).map((group) => (
      <div key={group.key} className="style-group">
        <h3 className="style-group__title">{text(`style.group.${group.key}`)}</h3>
        <ul className="style-list">
          {group.styles.map((s) => {
            const id = str(s.id);
            const current = id === chosenKey;
            return (
              <li key={id}>
                <button
                  type="button"
                  className={`style-entry${current ? ' style-entry--current' : ''}`}
                  aria-current={current ? 'page' : undefined}
                  data-style-id={id}
                  onClick={() => {
                    if (current) return;
                    navigate(stylePath(id));
                  }}
                >
                  <span className="style-entry__name">
                    {str(s.name)}
                    {current && dirty && (
                      <span
                        className="style-entry__dirty"
                        role="img"
                        aria-label={text('style.unsavedDot')}
                      />
                    )}
                    {s.builtin === true && (
                      <Lock size={12} aria-label={text('style.builtinMark')} role="img" />
                    )}
                  </span>
                  {str(s.description) && (
                    <span className="style-entry__text">{str(s.description)}</span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      </div>
    ));

  let editor: ReactNode;
  if (styleId === undefined) editor = <EmptyState title={text('style.select')} />;
  else if (!chosen || !copy) {
    editor = loader.data ? (
      <EmptyState
        title={text('style.notFound.title')}
        description={text('style.notFound.text', { id: styleId })}
      />
    ) : null;
  } else {
    const builtin = chosen.builtin === true;
    editor = (
      <div className="style-editor" data-testid="style-editor">
        <header className="style-editor__head">
          {builtin ? (
            <div>
              <h2 className="style-editor__name">{str(chosen.name)}</h2>
              <Badge>{text('style.badge.builtin')}</Badge>
              {str(chosen.description) && (
                <p className="style-editor__text">{str(chosen.description)}</p>
              )}
            </div>
          ) : (
            <div className="style-editor__fields">
              <TextInput
                aria-label={text('style.name')}
                placeholder={text('style.name')}
                value={str(copy.name)}
                onChange={(e) =>
                  setDraft({ id: chosenKey, style: { ...copy, name: e.target.value } })
                }
              />
              <div className="style-editor__badges">
                <Badge tone="accent">{text('style.badge.custom')}</Badge>
                {dirty && <Badge tone="warn">{text('style.unsaved')}</Badge>}
                {savedShown > 0 && !dirty && <Badge tone="ok">{text('style.saved')}</Badge>}
              </div>
              <TextInput
                aria-label={text('style.description')}
                placeholder={text('style.description')}
                value={str(copy.description)}
                onChange={(e) =>
                  setDraft({ id: chosenKey, style: { ...copy, description: e.target.value } })
                }
              />
            </div>
          )}
          <div className="style-editor__actions">
            {!builtin && (
              <Button
                icon={RotateCcw}
                disabled={!dirty || busy !== null}
                onClick={() => setDraft({ id: chosenKey, style: workingCopy(chosen) })}
              >
                {text('style.revert')}
              </Button>
            )}
            {!builtin && (
              <Button
                variant="primary"
                icon={Save}
                disabled={!dirty || invalidKey !== null || (busy !== null && busy !== 'save')}
                loading={busy === 'save'}
                onClick={() => void save()}
              >
                {text('style.save')}
              </Button>
            )}
            <Button
              icon={Copy}
              disabled={busy !== null}
              onClick={() =>
                setDuplicateName(text('style.copyDefault', { name: str(chosen.name) }))
              }
            >
              {text('style.duplicate')}
            </Button>
            {!builtin && (
              <Button
                variant="danger"
                icon={Trash2}
                disabled={busy !== null}
                onClick={() => setConfirmDelete(true)}
              >
                {text('style.delete')}
              </Button>
            )}
          </div>
        </header>

        {duplicateName !== null && (
          <form
            className="style-inline-form"
            onSubmit={(e) => {
              e.preventDefault();
              void duplicate();
            }}
          >
            <label className="field__label" htmlFor="style-copy-name">
              {text('style.copyName')}
            </label>
            <TextInput
              id="style-copy-name"
              autoFocus
              value={duplicateName}
              onChange={(e) => setDuplicateName(e.target.value)}
            />
            <Button
              type="submit"
              variant="primary"
              disabled={duplicateName.trim() === ''}
              loading={busy === 'duplicate'}
            >
              {text('style.createCopy')}
            </Button>
            <Button variant="ghost" onClick={() => setDuplicateName(null)}>
              {text('style.cancel')}
            </Button>
            {dirty && <p className="style-inline-form__note">{text('style.copyFromSaved')}</p>}
          </form>
        )}

        {confirmDelete && (
          <div
            className="style-inline-form"
            role="alertdialog"
            aria-label={text('style.delete.ask', { name: str(chosen.name) })}
          >
            <p>{text('style.delete.ask', { name: str(chosen.name) })}</p>
            <Button variant="danger" loading={busy === 'delete'} onClick={() => void remove()}>
              {text('style.delete.confirm')}
            </Button>
            <Button variant="ghost" onClick={() => setConfirmDelete(false)}>
              {text('style.cancel')}
            </Button>
          </div>
        )}

        {error && (
          <p className="style-error" role="alert">
            {error}
          </p>
        )}
        {!builtin && dirty && invalidKey && (
          <p className="style-error" role="alert" data-testid="style-invalid">
            {text(invalidKey)}
          </p>
        )}

        <StyleEditor
          style={copy}
          disabled={builtin}
          onChange={(next) => setDraft({ id: chosenKey, style: next })}
        />
      </div>
    );
  }

  return (
    <div className="page style-lab" data-testid="style-lab">
      <div className="style-lab__columns">
        <aside className="style-lab__list">
          <div className="style-lab__list-head">
            <h1 className="style-lab__title">
              {text('style.title')} <span className="style-lab__count">{styles.length}</span>
            </h1>
            <Button
              size="sm"
              variant="ghost"
              icon={RefreshCw}
              onClick={loader.reload}
              loading={loader.loading && !!loader.data}
            >
              {text('style.refresh')}
            </Button>
          </div>
          {list_}
        </aside>
        <main className="style-lab__editor">
          {blocker.state === 'blocked' && (
            <div
              className="style-blocker"
              role="alertdialog"
              aria-label={text('style.blocker.text')}
              data-testid="style-blocker"
            >
              <AlertTriangle size={16} aria-hidden />
              <span>{text('style.blocker.text')}</span>
              <Button
                size="sm"
                variant="primary"
                disabled={invalidKey !== null || busy !== null}
                onClick={() => {
                  void save().then((ok) => {
                    if (ok) blocker.proceed();
                  });
                }}
              >
                {text('style.blocker.save')}
              </Button>
              <Button size="sm" variant="danger" onClick={() => blocker.proceed()}>
                {text('style.blocker.discard')}
              </Button>
              <Button size="sm" variant="ghost" onClick={() => blocker.reset()}>
                {text('style.blocker.stay')}
              </Button>
            </div>
          )}
          {editor}
        </main>
      </div>
    </div>
  );
}
