// The review panel: what the automatic review and the technical checks found in the render,
// the fix plan with its price, and "Fix & re-render" after a confirmation.
import { useEffect, useRef, useState } from 'react';
import { Check, CircleAlert, TriangleAlert } from 'lucide-react';
import {
  fixProduction,
  listExportProfiles,
  planProductionFix,
  type JsonObject,
} from '../../commands';
import { errorText, translateCoreText } from '../../errors';
import {
  formatDateTime,
  formatMinutesRange,
  formatMoney,
  formatMoneyRange,
  formatResolution,
  formatTimecode,
  hasText,
  text,
} from '../../texts';
import { Badge, Button, Modal } from '../../widgets';
import { readPresets, type ExportPreset } from '../export/exportLogic';
import {
  JobStrip,
  OutdatedNote,
  StagePlaceholder,
  useJobAction,
  usePreviewLink,
  useWorkspace,
} from './StageParts';
import { storyboardScenes } from './storyboardLogic';
import {
  checkFailed,
  checksPassed,
  confirmationSteps,
  emptyPlanLine,
  isBlank,
  lastFixOf,
  nameScenes,
  planFindings,
  planFixes,
  planIsEmpty,
  reviewHeadline,
  scoreTone,
  unfixableCount,
  type Finding,
} from './reviewLogic';

/** How long after opening the panel the plan is asked for. */
export const PLAN_DELAY_MS = 150;

/** The export presets, asked once while the application runs and again after a failure. */
let presetsOnce: Promise<ExportPreset[]> | null = null;
export function loadPresetsOnce(): Promise<ExportPreset[]> {
  presetsOnce ??= listExportProfiles().then(readPresets, (err: unknown) => {
    presetsOnce = null;
    throw err;
  });
  return presetsOnce;
}

function usePresets(): ExportPreset[] | null {
  const [presets, setPresets] = useState<ExportPreset[] | null>(null);
  useEffect(() => {
    let live = true;
    loadPresetsOnce().then(
      (list) => live && setPresets(list),
      () => live && setPresets([]),
    );
    return () => {
      live = false;
    };
  }, []);
  return presets;
}

/** The name of a technical check, or its code. */
export function checkName(code: string): string {
  const key = `creatorPanels.qc.check.${code}`;
  return hasText(key) ? text(key) : code;
}

const obj = (v: unknown): JsonObject | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as JsonObject) : null;
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

interface PlanAnswer {
  key: string;
  plan: JsonObject | null;
  error: string | null;
}

export function ReviewPanel() {
  const { production } = useWorkspace();
  const qc = obj(production.qc);
  if (!qc)
    return (
      <StagePlaceholder
        stage="review"
        title={text('creatorWorkspace.review.noQc.title')}
        hint={text('creatorWorkspace.review.noQc.hint')}
      />
    );
  return <Review qc={qc} />;
}

function Review({ qc }: { qc: JsonObject }) {
  const { production, running } = useWorkspace();
  const id = String(production.id);
  const [instruction, setInstruction] = useState('');
  const hasInstruction = !isBlank(instruction);
  const updatedAt = typeof production.updatedAt === 'string' ? production.updatedAt : '';
  const key = JSON.stringify([id, updatedAt, hasInstruction]);
  const [answer, setAnswer] = useState<PlanAnswer | null>(null);
  const [confirming, setConfirming] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    const n = ++seq.current;
    const timer = setTimeout(() => {
      planProductionFix(id, hasInstruction).then(
        (plan) => n === seq.current && setAnswer({ key, plan: obj(plan), error: null }),
        (err: unknown) =>
          n === seq.current && setAnswer({ key, plan: null, error: errorText(err) }),
      );
    }, PLAN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [id, hasInstruction, key]);
  // The last answer stays shown while a newer one is on its way.
  const plan = answer?.plan ?? null;
  const planError = answer?.error ?? null;
  const fix = useJobAction(() =>
    fixProduction(id, isBlank(instruction) ? null : instruction.trim()),
  );
  const [fixJobSeen, setFixJobSeen] = useState<string | null>(null);
  if (fix.job && fix.job.id !== fixJobSeen) {
    setFixJobSeen(fix.job.id);
    setInstruction('');
  }

  const scenes = storyboardScenes(production) ?? [];
  const sceneIds = scenes.map((s) => (typeof s.id === 'string' ? s.id : ''));
  const headline = reviewHeadline(plan);
  const lastFix = lastFixOf(plan);
  const findings = planFindings(plan) ?? [];
  const serious = findings.filter((f) => !f.minor);
  const minor = findings.filter((f) => f.minor);
  const score = num(plan?.score);
  const empty = plan ? planIsEmpty(plan, instruction) : true;
  const canFix = plan !== null && !empty && !running && !fix.busy;

  return (
    <div className="review-panel" data-testid="review-panel">
      <OutdatedNote stage="review" />
      <section className="review-panel__head">
        <h3 data-testid="review-headline" data-kind={headline.kind}>
          {headline.kind === 'good' && <Check size={16} aria-hidden className="review-ok" />}
          {headline.kind === 'checking'
            ? text('creatorWorkspace.review.checking')
            : headline.kind === 'outdated'
              ? text('creatorWorkspace.review.outdated')
              : headline.kind === 'kept'
                ? text('creatorWorkspace.review.kept')
                : headline.kind === 'good'
                  ? text('creatorWorkspace.review.good')
                  : text('creatorWorkspace.review.toFix', { count: headline.count })}
        </h3>
        {score !== null && (
          <span data-testid="review-score" data-tone={scoreTone(score)}>
            <Badge tone={scoreTone(score)}>
              {text('creatorWorkspace.review.score', { score })}
            </Badge>
          </span>
        )}
        {lastFix && !lastFix.reverted && (
          <Badge tone={lastFix.fixed >= lastFix.planned ? 'ok' : 'warn'}>
            {lastFix.planned > 0
              ? text('creatorWorkspace.review.fixedOf', {
                  fixed: lastFix.fixed,
                  planned: lastFix.planned,
                })
              : text('creatorWorkspace.review.changesApplied')}
          </Badge>
        )}
      </section>
      {typeof plan?.verdict === 'string' && plan.verdict !== '' && (
        <p className="review-panel__verdict">{translateCoreText(plan.verdict)}</p>
      )}
      {lastFix?.reverted && (
        <p className="review-panel__reverted">
          {text('creatorWorkspace.review.revertedText', {
            now: lastFix.newScore ?? '?',
            before: lastFix.prevScore ?? '?',
          })}
        </p>
      )}
      {lastFix?.at && (
        <p className="review-panel__when">
          {text('creatorWorkspace.review.lastFixAt', { when: formatDateTime(lastFix.at) })}
        </p>
      )}
      {lastFix && !lastFix.reverted && (lastFix.fixed > 0 || lastFix.notFixed.length > 0) && (
        <LastFixReport lastFix={lastFix} qc={qc} />
      )}

      <section className="review-panel__findings" data-testid="review-findings">
        <h4>
          {text(
            lastFix?.reverted
              ? 'creatorWorkspace.review.foundNew'
              : 'creatorWorkspace.review.found',
          )}
        </h4>
        {serious.length === 0 && (plan !== null || planError !== null) ? (
          <p>{text('creatorWorkspace.review.nothing')}</p>
        ) : (
          <ul>
            {serious.map((f, i) => (
              <FindingRow key={i} finding={f} sceneIds={sceneIds} />
            ))}
          </ul>
        )}
        {minor.length > 0 && (
          <details>
            <summary>{text('creatorWorkspace.review.minor', { count: minor.length })}</summary>
            <ul>
              {minor.map((f, i) => (
                <FindingRow key={i} finding={f} sceneIds={sceneIds} plain />
              ))}
            </ul>
          </details>
        )}
      </section>

      <TechnicalChecks qc={qc} />

      <section className="review-panel__fix" data-testid="fix-section">
        <h4>{text('creatorWorkspace.review.fixTitle')}</h4>
        <p className="review-panel__hint">{text('creatorWorkspace.review.fixIntro')}</p>
        {planError !== null ? (
          <p role="alert" data-testid="plan-error">
            {planError}
          </p>
        ) : (
          plan && <PlanList plan={plan} />
        )}
        <label className="review-panel__label">
          {text('creatorWorkspace.review.instruction')}
          <textarea
            data-testid="fix-instruction"
            maxLength={2000}
            value={instruction}
            placeholder={text('creatorWorkspace.review.instructionPlaceholder')}
            onChange={(e) => setInstruction(e.target.value)}
          />
        </label>
        {plan && !empty && (
          <p className="review-panel__price" data-testid="fix-price">
            {text('creatorWorkspace.review.price', {
              usd: formatMoneyRange(num(plan.usdLow), num(plan.usdHigh), { precise: true }),
            })}{' '}
            ·{' '}
            {text('creatorWorkspace.review.minutes', {
              time: formatMinutesRange(num(plan.minutesLow), num(plan.minutesHigh)),
            })}
          </p>
        )}
        <Button
          variant="primary"
          disabled={!canFix}
          onClick={() => setConfirming(true)}
          data-testid="fix-button"
        >
          {text('creatorWorkspace.review.fixButton')}
        </Button>
        {running && (
          <p className="review-panel__hint">{text('creatorWorkspace.review.runningNote')}</p>
        )}
        <JobStrip action={fix} />
      </section>
      {confirming && plan && (
        <FixConfirm
          plan={plan}
          instruction={instruction}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            fix.start();
          }}
        />
      )}
    </div>
  );
}

function LastFixReport({
  lastFix,
  qc,
}: {
  lastFix: NonNullable<ReturnType<typeof lastFixOf>>;
  qc: JsonObject;
}) {
  const applied = Array.isArray(qc.fixesApplied)
    ? qc.fixesApplied.filter((t): t is string => typeof t === 'string')
    : [];
  return (
    <section className="review-panel__lastfix">
      <p>
        {text('creatorWorkspace.review.lastFixCount', {
          fixed: lastFix.fixed,
          planned: lastFix.planned,
        })}
      </p>
      <ul>
        {applied.map((t, i) => (
          <li key={`a${i}`}>
            <Check size={12} aria-hidden /> {translateCoreText(t)}
          </li>
        ))}
        {lastFix.notFixed.map((t, i) => (
          <li key={`n${i}`}>
            <TriangleAlert size={12} aria-hidden />{' '}
            {text('creatorWorkspace.review.notFixed', { fix: translateCoreText(t) })}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** Makes a scene active and seeks the player: the jump of a finding, a fix or a check. */
function useJump() {
  const setActive = usePreviewLink((s) => s.setActiveScene);
  const seek = usePreviewLink((s) => s.requestSeek);
  return (sceneId: string | null, start: number | null) => {
    if (sceneId) setActive(sceneId);
    if (start !== null) seek(start);
  };
}

function FindingRow({
  finding,
  sceneIds,
  plain,
}: {
  finding: Finding;
  sceneIds: string[];
  plain?: boolean;
}) {
  const jump = useJump();
  const content = (
    <>
      <span className={`review-finding__time${finding.serious ? ' is-serious' : ''}`}>
        {finding.start !== null
          ? formatTimecode(finding.start)
          : text('creatorWorkspace.review.wholeVideo')}
      </span>
      {finding.sceneNo !== null && (
        <span className="review-finding__scene">
          {text('creatorWorkspace.review.sceneNo', { n: finding.sceneNo })}
        </span>
      )}
      <span className="review-finding__text">
        {nameScenes(translateCoreText(finding.text), sceneIds)}
      </span>
      {!plain && (
        <span className="review-finding__fix">
          {finding.fix !== null
            ? text('creatorWorkspace.review.fixLine', { fix: finding.fix })
            : text(
                finding.tried
                  ? 'creatorWorkspace.review.triedFix'
                  : 'creatorWorkspace.review.cantFix',
              )}
        </span>
      )}
    </>
  );
  const jumps = finding.start !== null || finding.sceneId !== null;
  return (
    <li className="review-finding" data-testid="review-finding">
      {jumps ? (
        <button type="button" onClick={() => jump(finding.sceneId, finding.start)}>
          {content}
        </button>
      ) : (
        <div>{content}</div>
      )}
    </li>
  );
}

function PlanList({ plan }: { plan: JsonObject }) {
  const jump = useJump();
  const fixes = planFixes(plan);
  const emptyLine = emptyPlanLine(plan);
  const unfixable = unfixableCount(plan);
  return (
    <div className="review-plan" data-testid="fix-plan">
      {plan.needsReview === true && <p>{text('creatorWorkspace.review.needsReview')}</p>}
      {fixes.length > 0 && (
        <ul>
          {fixes.map((f, i) => (
            <li key={i}>
              <button type="button" onClick={() => jump(f.sceneId, f.start)}>
                {f.start !== null && `${formatTimecode(f.start)} `}
                {f.text}
              </button>
            </li>
          ))}
        </ul>
      )}
      {emptyLine && <p data-testid="fix-plan-empty">{text(emptyLine)}</p>}
      {unfixable > 0 && (
        <p>{text('creatorWorkspace.review.plan.unfixable', { count: unfixable })}</p>
      )}
    </div>
  );
}

function TechnicalChecks({ qc }: { qc: JsonObject }) {
  const { production } = useWorkspace();
  const presets = usePresets();
  const jump = useJump();
  const { passed, total } = checksPassed(qc);
  const renders = Array.isArray(production.renders) ? (production.renders as JsonObject[]) : [];
  const newest = renders.reduce<JsonObject | null>(
    (best, r) =>
      obj(r) && (!best || String(r.createdAt ?? '') >= String(best.createdAt ?? '')) ? r : best,
    null,
  );
  const settings = obj(production.settings) ?? {};
  const profileId =
    newest?.kind === 'final' && typeof newest.profileId === 'string'
      ? newest.profileId
      : typeof settings.platform === 'string'
        ? settings.platform
        : null;
  const profile = presets?.find((p) => p.id === profileId) ?? null;
  const lufs = num(qc.integratedLufs);
  const peak = num(qc.truePeakDb);
  const width = num(qc.width);
  const height = num(qc.height);
  const run = Array.isArray(qc.checksRun)
    ? qc.checksRun.filter((c): c is string => typeof c === 'string')
    : [];
  const infos = (Array.isArray(qc.issues) ? qc.issues : [])
    .map(obj)
    .filter((i): i is JsonObject => i !== null && i.severity === 'info');
  const fixes = Array.isArray(qc.fixesApplied)
    ? qc.fixesApplied.filter((t): t is string => typeof t === 'string')
    : [];
  return (
    <details className="review-checks" data-testid="review-checks">
      <summary>{text('creatorWorkspace.review.checks', { passed, total })}</summary>
      <dl>
        <dt>{text('creatorWorkspace.review.loudness')}</dt>
        <dd data-testid="review-loudness">
          {lufs !== null ? `${lufs.toFixed(1)} LUFS` : text('creatorWorkspace.review.notMeasured')}
          {profile?.loudnessLufs != null &&
            ` · ${text('creatorWorkspace.review.target', { value: profile.loudnessLufs })}`}
        </dd>
        <dt>{text('creatorWorkspace.review.truePeak')}</dt>
        <dd>
          {peak !== null ? `${peak.toFixed(1)} dBTP` : text('creatorWorkspace.review.notMeasured')}
        </dd>
        <dt>{text('creatorWorkspace.review.resolution')}</dt>
        <dd>
          {formatResolution(width, height)}
          {profile &&
            (profile.width !== width || profile.height !== height) &&
            ` · ${text('creatorWorkspace.review.profileRes', {
              name: profile.name,
              res: formatResolution(profile.width, profile.height),
            })}`}
        </dd>
        <dt>{text('creatorWorkspace.review.duration')}</dt>
        <dd>{formatTimecode(num(qc.durationSec))}</dd>
      </dl>
      <ul className="review-checks__list">
        {run.map((code) => {
          const failed = checkFailed(qc, code);
          return (
            <li key={code} data-check={code} data-passed={!failed}>
              {failed ? (
                <CircleAlert size={12} aria-hidden className="review-bad" />
              ) : (
                <Check size={12} aria-hidden className="review-ok" />
              )}{' '}
              {checkName(code)}
            </li>
          );
        })}
      </ul>
      {infos.length > 0 && (
        <ul className="review-checks__infos">
          {infos.map((issue, i) => {
            const start = num(issue.start);
            const sceneId = typeof issue.sceneId === 'string' ? issue.sceneId : null;
            return (
              <li key={i}>
                <button type="button" onClick={() => jump(sceneId, start)}>
                  {start !== null
                    ? formatTimecode(start)
                    : text('creatorWorkspace.review.wholeVideo')}{' '}
                  {translateCoreText(String(issue.message ?? ''))}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {fixes.length > 0 && (
        <>
          <h5>{text('creatorWorkspace.review.fixesApplied')}</h5>
          <ul>
            {fixes.map((t, i) => (
              <li key={i}>{translateCoreText(t)}</li>
            ))}
          </ul>
        </>
      )}
    </details>
  );
}

function FixConfirm({
  plan,
  instruction,
  onCancel,
  onConfirm,
}: {
  plan: JsonObject;
  instruction: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const steps = confirmationSteps(plan, instruction);
  const breakdown = (Array.isArray(plan.breakdown) ? plan.breakdown : [])
    .map(obj)
    .filter((b): b is JsonObject => b !== null);
  const money = (usd: number | null) =>
    usd === null || usd === 0
      ? text('creatorWorkspace.review.free')
      : formatMoney(usd, { precise: true });
  return (
    <Modal
      title={text('creatorWorkspace.review.fixTitle')}
      onClose={onCancel}
      footer={
        <>
          <Button onClick={onCancel}>{text('creatorWorkspace.review.cancel')}</Button>
          <Button variant="primary" onClick={onConfirm} data-testid="fix-confirm">
            {text('creatorWorkspace.review.fixTitle')}
          </Button>
        </>
      }
    >
      <div data-testid="fix-confirmation">
        <p>{text('creatorWorkspace.review.confirm.will')}</p>
        <ol>
          {steps.map((s, i) => (
            <li key={i}>{text(s.key, s.params)}</li>
          ))}
        </ol>
        <p>
          {text('creatorWorkspace.review.price', {
            usd: formatMoneyRange(num(plan.usdLow), num(plan.usdHigh), { precise: true }),
          })}{' '}
          ·{' '}
          {text('creatorWorkspace.review.minutes', {
            time: formatMinutesRange(num(plan.minutesLow), num(plan.minutesHigh)),
          })}
        </p>
        <table className="review-breakdown">
          <tbody>
            {breakdown.map((b, i) => (
              <tr key={i}>
                <td>{translateCoreText(String(b.label ?? ''))}</td>
                <td>{money(num(b.usd))}</td>
              </tr>
            ))}
            <tr>
              <td>{text('creatorWorkspace.review.localLine')}</td>
              <td>{text('creatorWorkspace.review.free')}</td>
            </tr>
          </tbody>
        </table>
        {!isBlank(instruction) && <p>{text('creatorWorkspace.review.extraNote')}</p>}
      </div>
    </Modal>
  );
}
