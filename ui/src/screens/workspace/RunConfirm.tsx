// The run confirmation every button that starts production stages passes: the cloud's price for
// exactly the stages to run at a chosen tier, the balance before and after, and the start itself
// (the tier written first when it changed).
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import {
  getCloudEstimate,
  runProduction,
  updateProductionSettings,
  type Job,
  type JsonObject,
  type Production,
} from '../../commands';
import { errorText } from '../../errors';
import { useAccountStore, useJobsStore } from '../../stores';
import { formatMoney, text } from '../../texts';
import { Button, ErrorBox, Modal, Notice, Segmented, Spinner } from '../../widgets';
import { useCloudMode, useCreditUsd } from '../creator/hooks';
import {
  cloudEstimateBody,
  ESTIMATE_STEP_STAGE,
  stepLabel,
  type CloudEstimate,
} from '../creator/price';
import { TIERS, type Tier } from '../creator/wizardLogic';
import {
  isNetworkError,
  neededCredits,
  productionTier,
  runStartsAtOnce,
  stagesBetween,
  type StageName,
} from './workspaceLogic';

/** Where a run was asked for: it names the failure title. */
export type RunOrigin = 'header' | 'notice' | 'strip';

/** One asked-for run. */
export interface RunRequest {
  from: string;
  until?: string | null;
  /** Whether `fromStage` (and `untilStage`) go to the core; "Continue" sends neither. */
  sendStages: boolean;
  origin: RunOrigin;
  title?: string;
  confirmLabel?: string;
}

export interface RunStarter {
  request: (run: RunRequest) => void;
  /** The last start failure, by the place that asked. */
  startError: { origin: RunOrigin; error: string } | null;
  dialog: React.ReactNode;
}

const START_FAILURE: Record<RunOrigin, string> = {
  header: 'creatorWorkspace.startFailed',
  notice: 'creatorWorkspace.stepStartFailed',
  strip: 'creatorWorkspace.actionStartFailed',
};

/** The title of a start failure from `origin`. */
export const startFailureTitle = (origin: RunOrigin) => text(START_FAILURE[origin]);

/** The run starter of one production: `request` opens the dialog or starts at once. */
export function useRunStarter(
  production: Production | null,
  onProduction: (p: Production) => void,
): RunStarter {
  const { devMode } = useCloudMode();
  const startedJob = useJobsStore((s) => s.started);
  const [open, setOpen] = useState<RunRequest | null>(null);
  const [startError, setStartError] = useState<RunStarter['startError']>(null);
  const busy = useRef(false);
  const productionRef = useRef(production);
  useEffect(() => {
    productionRef.current = production;
  });

  const start = useCallback(
    async (run: RunRequest, tier: Tier) => {
      const current = productionRef.current;
      if (!current) return;
      const id = String(current.id);
      setStartError(null);
      try {
        if (tier !== productionTier(current)) {
          const updated = await updateProductionSettings(id, { quality: tier });
          onProduction(updated);
        }
        const job: Job = await runProduction(
          id,
          run.sendStages ? run.from : null,
          run.sendStages ? (run.until ?? null) : null,
        );
        startedJob(id, job);
      } catch (err) {
        setStartError({ origin: run.origin, error: errorText(err) });
      }
    },
    [onProduction, startedJob],
  );

  const request = useCallback(
    (run: RunRequest) => {
      if (busy.current || open) return;
      const stages = stagesBetween(run.from, run.until);
      if (runStartsAtOnce(stages, devMode)) {
        busy.current = true;
        void start(run, productionTier(productionRef.current)).finally(() => {
          busy.current = false;
        });
        return;
      }
      setOpen(run);
    },
    [devMode, open, start],
  );

  const dialog = open && production && (
    <RunConfirmDialog
      production={production}
      run={open}
      onCancel={() => setOpen(null)}
      onConfirm={(tier) => {
        const run = open;
        setOpen(null);
        busy.current = true;
        void start(run, tier).finally(() => {
          busy.current = false;
        });
      }}
    />
  );
  return { request, startError, dialog };
}

interface EstimateAnswer {
  key: string;
  value: CloudEstimate | null;
  error: string | null;
}

function RunConfirmDialog({
  production,
  run,
  onCancel,
  onConfirm,
}: {
  production: Production;
  run: RunRequest;
  onCancel: () => void;
  onConfirm: (tier: Tier) => void;
}) {
  const navigate = useNavigate();
  const location = useLocation();
  const { cloudMode, signedIn } = useCloudMode();
  const accountLoading = useAccountStore((s) => s.loading && s.status === null);
  const wallet = useAccountStore((s) => s.wallet);
  const refreshAccount = useAccountStore((s) => s.refresh);
  const creditUsd = useCreditUsd(cloudMode);
  const [tier, setTier] = useState<Tier>(productionTier(production));
  const [round, setRound] = useState(0);
  const [answer, setAnswer] = useState<EstimateAnswer | null>(null);
  const stages = stagesBetween(run.from, run.until);
  const settings = (production.settings ?? {}) as JsonObject;
  const body = cloudEstimateBody(settings, tier, stages);
  const key = `${round}\n${JSON.stringify(body)}`;

  useEffect(() => {
    if (signedIn) void refreshAccount({ force: true });
  }, [signedIn, refreshAccount]);

  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    getCloudEstimate(JSON.parse(key.slice(key.indexOf('\n') + 1)) as JsonObject).then(
      (value) => live && setAnswer({ key, value: value as CloudEstimate, error: null }),
      (err: unknown) => live && setAnswer({ key, value: null, error: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [key, signedIn]);

  const current = answer?.key === key ? answer : null;
  const estimate = current?.value ?? null;
  const credits = estimate?.credits ?? null;
  const usd = (value: number | undefined | null) =>
    creditUsd !== null && typeof value === 'number' ? value * creditUsd : null;
  const available = typeof wallet?.available === 'number' ? wallet.available : null;
  const needed = estimate ? neededCredits(estimate) : null;
  const short = available !== null && needed !== null && needed > available;
  const canConfirm =
    signedIn && estimate !== null && available !== null && creditUsd !== null && !short;
  const inRun = (step: string) => {
    const stage = ESTIMATE_STEP_STAGE[step];
    return stage === undefined || stages.includes(stage as StageName);
  };

  const footer = (
    <>
      <Button variant="ghost" onClick={onCancel}>
        {text('common.cancel')}
      </Button>
      {!signedIn && !accountLoading ? (
        <Button
          variant="primary"
          onClick={() => {
            onCancel();
            const next = encodeURIComponent(location.pathname + location.search);
            navigate(`/account/login?next=${next}`);
          }}
        >
          {text('creatorWorkspace.confirm.signIn')}
        </Button>
      ) : (
        <Button
          variant="primary"
          disabled={!canConfirm}
          onClick={() => onConfirm(tier)}
          data-testid="run-confirm"
        >
          {run.confirmLabel ?? text('creatorWorkspace.confirm.start')}
        </Button>
      )}
    </>
  );

  return (
    <Modal
      title={run.title ?? text('creatorWorkspace.confirm.title')}
      onClose={onCancel}
      footer={footer}
      width={520}
    >
      <div className="run-confirm" data-testid="run-confirm-dialog">
        <div className="run-confirm__tier">
          <span className="run-confirm__label">{text('creatorWorkspace.confirm.tier')}</span>
          <Segmented
            label={text('creatorWorkspace.confirm.tier')}
            items={TIERS.map((t) => ({ value: t, label: text(`shared.tier.${t}`) }))}
            value={tier}
            onChange={setTier}
          />
          <p className="run-confirm__promise">{text(`shared.tier.${tier}.promise`)}</p>
        </div>
        {accountLoading ? (
          <p className="run-confirm__wait">
            <Spinner label={text('creatorWorkspace.confirm.checkingAccount')} />{' '}
            {text('creatorWorkspace.confirm.checkingAccount')}
          </p>
        ) : !signedIn ? (
          <Notice tone="warn">{text('creatorWorkspace.confirm.signedOut')}</Notice>
        ) : current === null ? (
          <p className="run-confirm__wait">
            <Spinner label={text('creatorWorkspace.confirm.calculating')} />{' '}
            {text('creatorWorkspace.confirm.calculating')}
          </p>
        ) : current.error !== null ? (
          <ErrorBox
            title={text(
              isNetworkError(current.error)
                ? 'creatorWorkspace.confirm.networkError'
                : 'creatorWorkspace.confirm.estimateError',
            )}
            error={current.error}
            action={
              <Button size="sm" onClick={() => setRound((n) => n + 1)}>
                {text('creatorWorkspace.tryAgain')}
              </Button>
            }
          />
        ) : (
          <>
            <table className="run-confirm__table">
              <thead>
                <tr>
                  <th>{text('creatorWorkspace.confirm.step')}</th>
                  <th>{text('creatorWorkspace.confirm.price')}</th>
                </tr>
              </thead>
              <tbody>
                {(estimate?.breakdown ?? []).map((line, i) => {
                  const step = String(line.step ?? '');
                  const outside = !inRun(step);
                  return (
                    <tr key={`${step}-${i}`} className={outside ? 'is-outside' : undefined}>
                      <td>
                        {stepLabel(step)}
                        {outside && (
                          <span className="run-confirm__done">
                            {' '}
                            {text('creatorWorkspace.confirm.notCharged')}
                          </span>
                        )}
                      </td>
                      <td>{formatMoney(usd(line.credits) ?? 0, { precise: true })}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            <dl className="run-confirm__sums" data-testid="run-confirm-sums">
              {estimate?.fixed ? (
                <div className="is-main">
                  <dt>{text('creatorWorkspace.confirm.price')}</dt>
                  <dd>{formatMoney(usd(credits?.expected), { precise: true })}</dd>
                </div>
              ) : (
                <>
                  <div>
                    <dt>{text('creatorWorkspace.confirm.minimum')}</dt>
                    <dd>{formatMoney(usd(credits?.min), { precise: true })}</dd>
                  </div>
                  <div className="is-main">
                    <dt>{text('creatorWorkspace.confirm.expected')}</dt>
                    <dd>{formatMoney(usd(credits?.expected), { precise: true })}</dd>
                  </div>
                  <div>
                    <dt>{text('creatorWorkspace.confirm.maximum')}</dt>
                    <dd>{formatMoney(usd(credits?.max), { precise: true })}</dd>
                  </div>
                </>
              )}
            </dl>
            <p className="run-confirm__note">{text('creatorWorkspace.confirm.stagesNote')}</p>
            <Balance
              available={available}
              creditUsd={creditUsd}
              estimate={estimate}
              missing={short && needed !== null && available !== null ? needed - available : null}
            />
          </>
        )}
        <p className="run-confirm__closing">{text('creatorWorkspace.confirm.closing')}</p>
      </div>
    </Modal>
  );
}

function Balance({
  available,
  creditUsd,
  estimate,
  missing,
}: {
  available: number | null;
  creditUsd: number | null;
  estimate: CloudEstimate | null;
  missing: number | null;
}) {
  if (available === null || creditUsd === null)
    return <Notice tone="warn">{text('creatorWorkspace.confirm.balanceUnknown')}</Notice>;
  const credits = estimate?.credits ?? {};
  const after = (spent: number | undefined) =>
    typeof spent === 'number' ? (available - spent) * creditUsd : null;
  const line = (label: string, value: number | null) => (
    <div>
      <dt>{label}</dt>
      <dd className={value !== null && value < 0 ? 'is-negative' : undefined}>
        {formatMoney(value)}
      </dd>
    </div>
  );
  return (
    <>
      <dl className="run-confirm__balance" data-testid="run-confirm-balance">
        {line(text('creatorWorkspace.confirm.balance'), available * creditUsd)}
        {estimate?.fixed ? (
          line(text('creatorWorkspace.confirm.after'), after(credits.expected))
        ) : (
          <>
            {line(text('creatorWorkspace.confirm.afterExpected'), after(credits.expected))}
            {line(text('creatorWorkspace.confirm.afterWorst'), after(credits.max))}
          </>
        )}
      </dl>
      {missing !== null && (
        <div role="alert" className="run-confirm__missing">
          {text('creatorWorkspace.confirm.missing', { amount: formatMoney(missing * creditUsd) })}
        </div>
      )}
    </>
  );
}
