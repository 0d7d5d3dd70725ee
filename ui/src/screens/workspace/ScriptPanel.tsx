// The script panel: a working copy of the narration edited section by section, its length
// against the target, the save, and single sections rewritten by the AI as jobs.
import { useEffect, useRef, useState } from 'react';
import { regenerateScriptSection, updateScript, type Script } from '../../commands';
import { errorText, translateCoreText } from '../../errors';
import { useJobsStore } from '../../stores';
import { formatDuration, text } from '../../texts';
import {
  Badge,
  Button,
  ErrorBox,
  Notice,
  ProgressBar,
  SectionHeader,
  TextInput,
} from '../../widgets';
import { isActiveJob, type Job } from '../../commands';
import {
  deviationText,
  paceOf,
  sameJson,
  scriptLength,
  scriptToSave,
  sectionEdited,
  sectionsOf,
  wordCount,
} from './scriptLogic';
import { OutdatedNote, StageNotice, statusTone, useWorkspace } from './StageParts';

export function ScriptPanel() {
  const { production } = useWorkspace();
  const script = production.script as Script | null | undefined;
  if (!script || typeof script !== 'object')
    return (
      <div className="script-panel" data-testid="script-panel">
        <StageNotice stage="script" />
      </div>
    );
  return <ScriptEditor script={script} />;
}

function ScriptEditor({ script }: { script: Script }) {
  const { production, running, setProduction } = useWorkspace();
  const [work, setWork] = useState<Script>(script);
  const [base, setBase] = useState<Script>(script);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const dirty = !sameJson(work, base);

  // A newer script replaces a clean working copy; a dirty one is only warned about.
  const [seen, setSeen] = useState<Script>(script);
  if (seen !== script) {
    setSeen(script);
    if (!dirty) {
      setWork(script);
      setBase(script);
    }
  }
  const changedMeanwhile = dirty && !sameJson(script, base);

  const length = scriptLength(work, base, dirty);
  const pace = paceOf(work);
  const sections = sectionsOf(work);
  const revisions = Array.isArray(work.revisions) ? work.revisions.length : 0;
  const id = String(production.id);

  const setSectionText = (index: number, value: string) => {
    const raw = Array.isArray(work.sections) ? [...(work.sections as object[])] : [];
    raw[index] = { ...(raw[index] as object), text: value };
    setWork({ ...work, sections: raw });
  };
  const discard = () => {
    setWork(script);
    setBase(script);
    setSaveError(null);
  };
  const save = () => {
    setSaving(true);
    setSaveError(null);
    updateScript(id, scriptToSave(work, base)).then(
      (updated) => {
        setProduction(updated);
        const next = (updated.script ?? scriptToSave(work, base)) as Script;
        setWork(next);
        setBase(next);
        setSaving(false);
      },
      (err: unknown) => {
        setSaveError(errorText(err));
        setSaving(false);
      },
    );
  };

  const targetShare =
    length.targetSec > 0
      ? Math.min(1, length.targetSec / Math.max(length.totalSec, length.targetSec))
      : null;
  const fill =
    length.targetSec > 0
      ? Math.min(1, length.totalSec / Math.max(length.totalSec, length.targetSec))
      : 1;

  return (
    <div className="script-panel" data-testid="script-panel">
      <OutdatedNote stage="script" />
      {changedMeanwhile && (
        <Notice
          tone="warn"
          action={
            <Button size="sm" onClick={discard}>
              {text('creatorWorkspace.script.loadNew')}
            </Button>
          }
        >
          {text('creatorWorkspace.script.changed')}
        </Notice>
      )}
      <div className="script-panel__head">
        <label className="script-panel__title">
          <span>{text('creatorWorkspace.script.title')}</span>
          <TextInput
            value={typeof work.title === 'string' ? work.title : ''}
            onChange={(e) => setWork({ ...work, title: e.target.value })}
            data-testid="script-title"
          />
        </label>
        <dl className="script-panel__figures" data-testid="script-figures">
          <div>
            <dt>{text('creatorWorkspace.script.length')}</dt>
            <dd>
              <span
                className={length.offTarget ? 'is-warn' : undefined}
                data-testid="script-estimate"
              >
                {formatDuration(length.totalSec)}
              </span>{' '}
              / {formatDuration(length.targetSec)}
            </dd>
          </div>
          <div>
            <dt>{text('creatorWorkspace.script.deviation')}</dt>
            <dd data-testid="script-deviation">{deviationText(length.deviation)}</dd>
          </div>
          <div>
            <dt>{text('creatorWorkspace.script.pace')}</dt>
            <dd>
              {pace === null ? '–' : pace.toFixed(2)} {text('creatorWorkspace.script.wordsPerSec')}
            </dd>
          </div>
          <div>
            <dt>{text('creatorWorkspace.script.revisions')}</dt>
            <dd>{revisions}</dd>
          </div>
        </dl>
        <div className="length-bar" aria-hidden>
          <div
            className={`length-bar__fill${length.offTarget ? ' is-warn' : ''}`}
            style={{ width: `${fill * 100}%` }}
          />
          {targetShare !== null && (
            <div
              className="length-bar__target"
              style={{ left: `${targetShare * 100}%` }}
              title={text('creatorWorkspace.script.target')}
            />
          )}
        </div>
        {length.offTarget && (
          <p className="script-panel__note is-warn" data-testid="script-off-target">
            {text('creatorWorkspace.script.offTarget', {
              pct: Math.round(Math.abs(length.deviation) * 100),
            })}
          </p>
        )}
        {dirty && (
          <p className="script-panel__note">{text('creatorWorkspace.script.reestimated')}</p>
        )}
      </div>

      <SectionHeader title={text('creatorWorkspace.script.sections')} count={sections.length} />
      <ol className="script-sections">
        {sections.map((section, index) => (
          <SectionCard
            key={`${index}-${section.id}`}
            index={index}
            label={typeof section.label === 'string' ? section.label : ''}
            purpose={typeof section.purpose === 'string' ? section.purpose : ''}
            value={section.text}
            estimate={length.estimates[index] ?? 0}
            edited={sectionEdited(work, base, index)}
            rewriteBlocked={dirty ? 'dirty' : running ? 'running' : null}
            onChange={(value) => setSectionText(index, value)}
            onRewrite={(instruction) => regenerateScriptSection(id, section.id, instruction)}
          />
        ))}
      </ol>

      {(dirty || saveError !== null) && (
        <div className="script-panel__savebar" data-testid="script-savebar">
          {saveError !== null && (
            <ErrorBox title={text('creatorWorkspace.script.saveFailed')} error={saveError} />
          )}
          <p>{text('creatorWorkspace.script.unsaved')}</p>
          <div className="script-panel__savebar-actions">
            <Button variant="ghost" onClick={discard} disabled={saving}>
              {text('creatorWorkspace.script.discard')}
            </Button>
            <Button variant="primary" onClick={save} loading={saving} data-testid="script-save">
              {text('creatorWorkspace.script.save')}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

function SectionCard({
  index,
  label,
  purpose,
  value,
  estimate,
  edited,
  rewriteBlocked,
  onChange,
  onRewrite,
}: {
  index: number;
  label: string;
  purpose: string;
  value: string;
  estimate: number;
  edited: boolean;
  rewriteBlocked: 'dirty' | 'running' | null;
  onChange: (value: string) => void;
  onRewrite: (instruction: string | null) => Promise<Job>;
}) {
  const [asking, setAsking] = useState(false);
  const [instruction, setInstruction] = useState('');
  const [jobId, setJobId] = useState<string | null>(null);
  const [callError, setCallError] = useState<string | null>(null);
  const [calling, setCalling] = useState(false);
  const upsert = useJobsStore((s) => s.upsert);
  const job = useJobsStore((s) => (jobId ? (s.jobs[jobId] ?? null) : null));
  const active = job !== null && isActiveJob(job);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [value]);

  const send = () => {
    const trimmed = instruction.trim();
    setCalling(true);
    setCallError(null);
    onRewrite(trimmed === '' ? null : trimmed).then(
      (startedJob) => {
        if (!useJobsStore.getState().jobs[startedJob.id]) upsert(startedJob);
        setJobId(startedJob.id);
        setAsking(false);
        setInstruction('');
        setCalling(false);
      },
      (err: unknown) => {
        setCallError(errorText(err));
        setCalling(false);
      },
    );
  };
  const purposeKey = `creatorWorkspace.script.purpose.${purpose}`;
  const purposeName = text(purposeKey) === purposeKey ? purpose : text(purposeKey);
  const disabled = rewriteBlocked !== null || active || calling;

  return (
    <li className="script-section" data-testid="script-section" data-index={index}>
      <div className="script-section__head">
        <span className="script-section__number">{String(index + 1).padStart(2, '0')}</span>
        {label && <span className="script-section__label">{label}</span>}
        <span className="script-section__purpose">{purposeName}</span>
        <span className="script-section__estimate" data-testid="section-estimate">
          {estimate.toFixed(1)} s
        </span>
        <span className="script-section__words">
          {text('creatorWorkspace.script.words', { count: wordCount(value) })}
        </span>
        {edited && <Badge tone="accent">{text('creatorWorkspace.script.edited')}</Badge>}
        <Button
          size="sm"
          variant="ghost"
          disabled={disabled}
          title={
            rewriteBlocked === 'dirty' ? text('creatorWorkspace.script.rewriteDirty') : undefined
          }
          onClick={() => setAsking(true)}
          data-testid="section-rewrite"
        >
          {text('creatorWorkspace.script.rewrite')}
        </Button>
      </div>
      <textarea
        ref={area}
        className="script-section__text"
        spellCheck={false}
        value={value}
        rows={2}
        onChange={(e) => onChange(e.target.value)}
        aria-label={`${String(index + 1).padStart(2, '0')} ${purposeName}`}
      />
      {asking && (
        <div className="script-section__rewrite">
          <TextInput
            autoFocus
            value={instruction}
            placeholder={text('creatorWorkspace.script.rewritePlaceholder')}
            onChange={(e) => setInstruction(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') send();
              if (e.key === 'Escape') setAsking(false);
            }}
            data-testid="section-instruction"
          />
          <Button
            size="sm"
            variant="primary"
            onClick={send}
            loading={calling}
            disabled={disabled && !calling}
          >
            {text('creatorWorkspace.script.rewriteSend')}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setAsking(false)}>
            {text('common.cancel')}
          </Button>
        </div>
      )}
      {callError !== null && (
        <ErrorBox title={text('creatorWorkspace.script.rewriteFailed')} error={callError} />
      )}
      {job && (
        <div className="script-section__job" data-testid="section-job" data-state={job.status}>
          <Badge
            tone={statusTone(
              job.status === 'completed' ? 'done' : job.status === 'failed' ? 'failed' : 'running',
            )}
          >
            {text(`app.jobStatus.${job.status}`)}
          </Badge>
          <span>{translateCoreText(job.status === 'failed' ? job.error : job.message)}</span>
          {active && <ProgressBar value={job.status === 'queued' ? null : job.progress} />}
        </div>
      )}
    </li>
  );
}
