// The component section of a graphic: the catalogue search, the chosen entry with its preview
// still, and the property form generated from the entry's schema.
import { useEffect, useRef, useState } from 'react';
import { fileSrc, getMotionCatalog, renderMotionPreview, type JsonObject } from '../../commands';
import { errorText, translateCoreText } from '../../errors';
import { text } from '../../texts';
import { Button, ErrorBox } from '../../widgets';
import { Latest, componentTitle } from '../workspace/storyboardLogic';
import { ColourField, NumberField, SelectField, SliderField, TextField } from './Controls';
import {
  checkJsonBox,
  controlKind,
  listLimits,
  listOf,
  newListItem,
  objOf,
  propertyLabel,
} from './editorLogic';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const t = (key: string, params?: Record<string, string | number>) =>
  text(`editor.in.comp.${key}`, params);

/** Waits this long after the last change before a component preview is asked for. */
export const COMPONENT_PREVIEW_DELAY_MS = 400;

let catalogue: Promise<JsonObject[]> | null = null;
function loadCatalogue(): Promise<JsonObject[]> {
  catalogue ??= getMotionCatalog().then(
    (entries) => listOf(entries).map((e) => objOf(e) ?? {}),
    (err: unknown) => {
      catalogue = null;
      throw err;
    },
  );
  return catalogue;
}

const CZECH = /[áčďéěíňóřšťúůýž]/i;
const entryDescription = (e: JsonObject) =>
  CZECH.test(str(e.description_cs))
    ? str(e.description)
    : str(e.description_cs) || str(e.description);
const entryTitle = (e: JsonObject) => componentTitle({ name: str(e.name), title_cs: e.title_cs });

export function ComponentSection({
  kind,
  words,
  onChange,
}: {
  kind: JsonObject;
  words: number;
  onChange: (kind: JsonObject) => void;
}) {
  const [round, setRound] = useState(0);
  const [state, setState] = useState<{ entries: JsonObject[] | null; error: string | null }>({
    entries: null,
    error: null,
  });
  const [choosing, setChoosing] = useState(false);
  const [query, setQuery] = useState('');
  useEffect(() => {
    let live = true;
    loadCatalogue().then(
      (entries) => live && setState({ entries, error: null }),
      (err: unknown) => live && setState({ entries: null, error: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [round]);
  const name = str(kind.name);
  const props = objOf(kind.props) ?? {};
  if (state.error !== null)
    return (
      <ErrorBox
        title={t('loadFailed')}
        error={state.error}
        action={
          <Button
            size="sm"
            onClick={() => {
              setState({ entries: null, error: null });
              setRound((n) => n + 1);
            }}
          >
            {text('editor.tryAgain')}
          </Button>
        }
      />
    );
  if (!state.entries) return <p className="ed-muted">{t('loading')}</p>;
  const entry = state.entries.find((e) => e.name === name) ?? null;
  if (name === '' || choosing) {
    const q = query.toLowerCase();
    const matches = state.entries.filter((e) =>
      `${entryTitle(e)} ${str(e.name)} ${entryDescription(e)}`.toLowerCase().includes(q),
    );
    return (
      <section className="ed-section" data-testid="component-search">
        <h4>{text('editor.in.component')}</h4>
        <input
          className="input"
          autoFocus
          placeholder={t('search')}
          aria-label={t('search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {state.entries.length === 0 ? (
          <p className="ed-muted">{t('empty')}</p>
        ) : matches.length === 0 ? (
          <p className="ed-muted">{t('noMatches')}</p>
        ) : (
          <ul className="ed-catalogue">
            {matches.map((e) => (
              <li key={str(e.name)}>
                <button
                  type="button"
                  onClick={() => {
                    setChoosing(false);
                    onChange({
                      ...kind,
                      name: str(e.name),
                      props: structuredClone(objOf(e.example) ?? {}),
                    });
                  }}
                >
                  <strong>{entryTitle(e)}</strong> <code>{str(e.name)}</code>
                  <br />
                  <span className="ed-muted">{entryDescription(e)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {name !== '' && (
          <Button size="sm" variant="secondary" onClick={() => setChoosing(false)}>
            {t('cancel')}
          </Button>
        )}
      </section>
    );
  }
  const setProps = (next: JsonObject) => onChange({ ...kind, props: next });
  if (!entry)
    return (
      <section className="ed-section" data-testid="component-unknown">
        <p>
          <strong>{t('unknown')}</strong> <code>{name}</code> {t('unknownText')}
        </p>
        <Button size="sm" onClick={() => setChoosing(true)}>
          {t('choose')}
        </Button>
        <JsonBox
          label={t('properties')}
          schema={{ type: 'object' }}
          value={props}
          onChange={(v) => setProps(objOf(v) ?? {})}
        />
      </section>
    );
  const min = typeof entry.min_duration === 'number' ? `${entry.min_duration}` : '–';
  const max = typeof entry.max_duration === 'number' ? `${entry.max_duration}` : '–';
  return (
    <section className="ed-section" data-testid="component-section">
      <h4>{entryTitle(entry)}</h4>
      <p className="ed-muted">{entryDescription(entry)}</p>
      <p className="ed-badges">
        <code>{name}</code> {str(entry.layout_hint) && <span>{str(entry.layout_hint)}</span>}{' '}
        {entry.needs_background !== undefined && entry.needs_background !== false && (
          <span>{t('background', { bg: String(entry.needs_background) })}</span>
        )}{' '}
        <span>{`${min}–${max} s`}</span>
      </p>
      {entry.uses_words === true && (
        <p>
          {t('words')} {words === 0 ? t('noWords') : t('wordCount', { count: words })}
        </p>
      )}
      <ComponentPreview name={name} props={props} />
      <Button size="sm" variant="secondary" onClick={() => setChoosing(true)}>
        {t('change')}
      </Button>{' '}
      <Button
        size="sm"
        variant="secondary"
        disabled={!objOf(entry.example)}
        onClick={() => setProps(structuredClone(objOf(entry.example) ?? {}))}
      >
        {t('reset')}
      </Button>
      <h4>{t('properties')}</h4>
      <SchemaForm schema={objOf(entry.props) ?? {}} value={props} onChange={setProps} />
    </section>
  );
}

function ComponentPreview({ name, props }: { name: string; props: JsonObject }) {
  const key = JSON.stringify([name, props]);
  const [round, setRound] = useState(0);
  const [result, setResult] = useState<{
    key: string;
    path: string | null;
    error: string | null;
  } | null>(null);
  const latest = useRef(new Latest());
  useEffect(() => {
    const n = latest.current.next();
    const [askName, askProps] = JSON.parse(key) as [string, JsonObject];
    const timer = setTimeout(() => {
      renderMotionPreview(askName, askProps).then(
        (path) => latest.current.isLatest(n) && setResult({ key, path: String(path), error: null }),
        (err: unknown) =>
          latest.current.isLatest(n) &&
          setResult({ key, path: null, error: translateCoreText(errorText(err)) }),
      );
    }, COMPONENT_PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [key, round]);
  const current = result && result.key === key ? result : null;
  return (
    <figure className="ed-component-preview" data-testid="component-preview">
      {current === null ? (
        <p className="ed-muted">
          {t('rendering')} {t('firstPreview')}
        </p>
      ) : current.error !== null ? (
        <ErrorBox title={t('previewFailed')} error={current.error} />
      ) : current.path ? (
        <img src={fileSrc(current.path)} alt={t('still')} data-testid="component-still" />
      ) : (
        <p className="ed-muted">{t('noPreview')}</p>
      )}
      <figcaption>
        {t('caption')}{' '}
        <Button size="sm" variant="ghost" onClick={() => setRound((n) => n + 1)}>
          {t('refresh')}
        </Button>
      </figcaption>
    </figure>
  );
}

function SchemaForm({
  schema,
  value,
  onChange,
}: {
  schema: JsonObject;
  value: JsonObject;
  onChange: (v: JsonObject) => void;
}) {
  const properties = objOf(schema.properties) ?? {};
  const required = new Set(
    listOf(schema.required).filter((r): r is string => typeof r === 'string'),
  );
  const keys = Object.keys(properties);
  const extra = Object.keys(value).filter((k) => !(k in properties));
  if (keys.length === 0 && extra.length === 0) return <p className="ed-muted">{t('noSettings')}</p>;
  const set = (key: string, v: unknown) => {
    const next = { ...value };
    if (v === undefined || v === null || v === '') delete next[key];
    else next[key] = v as JsonObject[string];
    onChange(next);
  };
  return (
    <div className="ed-schema" data-testid="schema-form">
      {keys.map((key) => {
        const prop = objOf(properties[key]) ?? {};
        const empty = value[key] === undefined || value[key] === '';
        return (
          <div key={key} className="ed-schema__prop" data-prop={key}>
            <PropertyControl
              schema={prop}
              name={key}
              value={value[key]}
              onChange={(v) => set(key, v)}
            />
            {(str(prop.description) || (required.has(key) && empty)) && (
              <p className="ed-muted">
                {required.has(key) && empty ? `${t('required')} ` : ''}
                {str(prop.description)}
              </p>
            )}
          </div>
        );
      })}
      {extra.length > 0 && (
        <div data-testid="schema-extra">
          <p>{t('extra')}</p>
          {extra.map((key) => (
            <div key={key}>
              <code>
                {key}: {JSON.stringify(value[key])}
              </code>{' '}
              <Button size="sm" variant="ghost" onClick={() => set(key, undefined)}>
                {t('remove', { key })}
              </Button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function PropertyControl({
  schema,
  name,
  value,
  onChange,
}: {
  schema: JsonObject;
  name: string;
  value: unknown;
  onChange: (v: unknown) => void;
}) {
  const label = propertyLabel(schema, name);
  const kind = controlKind(schema, name);
  const min = typeof schema.minimum === 'number' ? schema.minimum : undefined;
  const max = typeof schema.maximum === 'number' ? schema.maximum : undefined;
  const step =
    typeof schema.multipleOf === 'number' ? schema.multipleOf : schema.type === 'integer' ? 1 : 0.1;
  const current =
    typeof value === 'number'
      ? value
      : typeof schema.default === 'number'
        ? schema.default
        : (min ?? 0);
  const round = (v: number) => (schema.type === 'integer' ? Math.round(v) : v);
  switch (kind) {
    case 'select': {
      const options = listOf(schema.enum) as (string | number)[];
      const labels = listOf(schema['x-labels-en']);
      return (
        <SelectField
          label={label}
          value={value === undefined ? '' : String(value)}
          options={options.map(
            (o, i) => [String(o), str(labels[i]) || propertyLabel({}, String(o))] as const,
          )}
          unknown={(v) => (v === '' ? '–' : t('invalid', { value: v }))}
          onChange={(v) => onChange(options.find((o) => String(o) === v))}
        />
      );
    }
    case 'colour':
      return <ColourField label={label} value={str(value)} onChange={onChange} />;
    case 'text':
    case 'textarea':
      return (
        <TextField
          label={label}
          value={str(value)}
          multiline={kind === 'textarea'}
          onChange={onChange}
        />
      );
    case 'slider':
      return (
        <SliderField
          label={label}
          value={current}
          min={min!}
          max={max!}
          step={step}
          decimals={schema.type === 'integer' ? 0 : 3}
          onChange={(v) => onChange(round(v))}
        />
      );
    case 'number':
      return (
        <NumberField
          label={label}
          value={current}
          min={min}
          max={max}
          step={step}
          decimals={schema.type === 'integer' ? 0 : 3}
          onChange={(v) => onChange(round(v))}
        />
      );
    case 'checkbox':
      return (
        <label className="ed-field">
          <span className="ed-field__label">{label}</span>
          <input
            type="checkbox"
            checked={value === true}
            onChange={(e) => onChange(e.target.checked)}
          />
        </label>
      );
    case 'list':
    case 'objectList': {
      const items = listOf(value);
      const itemSchema = objOf(schema.items) ?? {};
      const { canAdd, canRemove } = listLimits(schema, items.length);
      const put = (next: unknown[]) => onChange(next);
      const move = (i: number, by: number) => {
        const next = [...items];
        [next[i], next[i + by]] = [next[i + by], next[i]];
        put(next);
      };
      return (
        <fieldset className="ed-list" data-testid={`list-${name}`}>
          <legend>{label}</legend>
          {items.map((item, i) => (
            <div key={i} className="ed-list__item">
              {kind === 'objectList' ? (
                <>
                  <span>#{i + 1}</span>
                  <SchemaForm
                    schema={itemSchema}
                    value={objOf(item) ?? {}}
                    onChange={(v) => put(items.map((x, k) => (k === i ? v : x)))}
                  />
                </>
              ) : itemSchema.type === 'number' || itemSchema.type === 'integer' ? (
                <NumberField
                  value={typeof item === 'number' ? item : 0}
                  onChange={(v) => put(items.map((x, k) => (k === i ? v : x)))}
                />
              ) : (
                <input
                  className="input"
                  value={str(item)}
                  onChange={(e) => put(items.map((x, k) => (k === i ? e.target.value : x)))}
                />
              )}
              <Button size="sm" variant="ghost" disabled={i === 0} onClick={() => move(i, -1)}>
                {t('up')}
              </Button>
              <Button
                size="sm"
                variant="ghost"
                disabled={i === items.length - 1}
                onClick={() => move(i, 1)}
              >
                {t('down')}
              </Button>
              <Button
                size="sm"
                variant="ghost"
                disabled={!canRemove}
                onClick={() => put(items.filter((_, k) => k !== i))}
              >
                {t('removeItem')}
              </Button>
            </div>
          ))}
          <Button
            size="sm"
            variant="secondary"
            disabled={!canAdd}
            onClick={() => put([...items, newListItem(itemSchema)])}
          >
            {t('add')}
          </Button>
        </fieldset>
      );
    }
    case 'group':
      return (
        <fieldset className="ed-group">
          <legend>{label}</legend>
          <SchemaForm schema={schema} value={objOf(value) ?? {}} onChange={onChange} />
        </fieldset>
      );
    default:
      return <JsonBox label={label} schema={schema} value={value} onChange={onChange} />;
  }
}

const PROBLEMS: Record<string, (p: Record<string, string | number>) => string> = {
  invalid: (p) => t('json.invalid', p),
  type: (p) => t('json.type', p),
  atLeast: (p) => t('json.atLeast', p),
  atMost: (p) => t('json.atMost', p),
};

function JsonBox({
  label,
  schema,
  value,
  onChange,
}: {
  label: string;
  schema: JsonObject;
  value: unknown;
  onChange: (v: unknown) => void;
}) {
  const shown = value === undefined ? '' : JSON.stringify(value, null, 2);
  const [typed, setTyped] = useState<string | null>(null);
  const textValue = typed ?? shown;
  const check = checkJsonBox(textValue, schema);
  const rows = Math.min(10, Math.max(3, textValue.split('\n').length));
  return (
    <label className="ed-field ed-json-box">
      <span className="ed-field__label">{`${label} ${t('json.label')}`}</span>
      <textarea
        className="input"
        rows={rows}
        data-testid="json-box"
        value={textValue}
        onBlur={() => check.ok && setTyped(null)}
        onChange={(e) => {
          setTyped(e.target.value);
          const next = checkJsonBox(e.target.value, schema);
          if (next.ok) onChange(next.remove ? undefined : next.value);
        }}
      />
      {!check.ok && (
        <span className="ed-danger" data-testid="json-problem">
          {PROBLEMS[check.problem.key]!(check.problem.params)} {t('json.unsaved')}
        </span>
      )}
    </label>
  );
}
