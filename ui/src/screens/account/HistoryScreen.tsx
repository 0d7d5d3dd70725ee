import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { ChevronDown } from 'lucide-react';
import { getLedger, getUsage, getUsageByProduction, type JsonObject, type Page } from '../../commands';
import { errorText } from '../../errors';
import { useCreditValue } from '../../stores';
import { writeText } from '../../stores/storage';
import { formatDateTime, formatMoney, text } from '../../texts';
import { Badge, Button, EmptyState, ErrorBox, LoadingBlock, PageHeader, RetryBox, Tabs } from '../../widgets';
import { AccountFrame } from './AccountFrame';
import {
  HISTORY_TAB_KEY,
  amountTone,
  ledgerTypeLabel,
  readHistoryTab,
  stepLabel,
  usageStatusBadge,
  type HistoryTab,
} from './accountLogic';
import { useLocalTitles } from './ProfileScreen';

/** A list fetched page by page: the first page on opening, more while a cursor is left. */
export function usePagedList(fetchPage: (cursor: string | null) => Promise<Page<JsonObject>>) {
  const [items, setItems] = useState<JsonObject[] | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [moreError, setMoreError] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [round, setRound] = useState(0);
  const fetchRef = useRef(fetchPage);
  useEffect(() => {
    fetchRef.current = fetchPage;
  });

  useEffect(() => {
    let live = true;
    fetchRef.current(null).then(
      (page) => {
        if (!live) return;
        setItems(page?.items ?? []);
        setCursor(page?.nextCursor ?? null);
      },
      (err: unknown) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [round]);

  const loadMore = useCallback(async () => {
    if (!cursor) return;
    setLoadingMore(true);
    setMoreError(null);
    try {
      const page = await fetchRef.current(cursor);
      setItems((old) => [...(old ?? []), ...(page?.items ?? [])]);
      setCursor(page?.nextCursor ?? null);
    } catch (err) {
      // The cursor stays, so "Load more" tries the same page again.
      setMoreError(errorText(err));
    } finally {
      setLoadingMore(false);
    }
  }, [cursor]);

  return { items, cursor, error, moreError, loadingMore, loadMore, reload: () => {
      setItems(null);
      setError(null);
      setRound((n) => n + 1);
    },
  };
}

function Table({ head, children }: { head: string[]; children: ReactNode }) {
  return (
    <table className="history-table">
      <thead>
        <tr>
          {head.map((h) => (
            <th key={h}>{h}</th>
          ))}
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  );
}

function MoreButton({ list }: { list: ReturnType<typeof usePagedList> }) {
  return (
    <>
      {list.moreError && <ErrorBox title={text('account.history.moreFailed')} error={list.moreError} />}
      {list.cursor && (
        <div className="history-more">
          <Button icon={ChevronDown} loading={list.loadingMore} onClick={() => void list.loadMore()}>
            {text('common.loadMore')}
          </Button>
        </div>
      )}
    </>
  );
}

function Money({ credits, signed = false }: { credits: number; signed?: boolean }) {
  const { creditUsd } = useCreditValue();
  const tone = signed ? amountTone(credits) : 'plain';
  return (
    <span className={`amount amount--${tone}`}>
      {signed && credits > 0 ? '+' : ''}
      {formatMoney(credits * creditUsd, { precise: true })}
    </span>
  );
}

function LedgerTab() {
  const list = usePagedList((cursor) => getLedger(cursor));
  if (list.error) return <RetryBox title={text('account.history.ledgerFailed')} error={list.error} onRetry={list.reload} />;
  if (!list.items) return <LoadingBlock />;
  if (list.items.length === 0) return <EmptyState title={text('account.history.ledgerEmpty')} />;
  return (
    <>
      <Table
        head={[
          text('account.history.date'),
          text('account.history.type'),
          text('account.history.description'),
          text('account.history.amount'),
          text('account.history.reserved'),
        ]}
      >
        {list.items.map((e) => (
          <tr key={String(e.id)} data-testid="ledger-row">
            <td className="nowrap">{formatDateTime(e.createdAt as string)}</td>
            <td>{ledgerTypeLabel(String(e.type ?? ''))}</td>
            <td>{String(e.description ?? '')}</td>
            <td className="num">
              <Money credits={Number(e.credits ?? 0)} signed />
            </td>
            <td className="num">{Number(e.reserved ?? 0) !== 0 ? <Money credits={Number(e.reserved)} /> : text('common.dash')}</td>
          </tr>
        ))}
      </Table>
      <MoreButton list={list} />
    </>
  );
}

function ProductionCell({ id, titles }: { id: unknown; titles: Map<string, string> }) {
  if (typeof id !== 'string' || id === '') return <>{text('common.dash')}</>;
  const title = titles.get(id);
  if (title)
    return (
      <Link className="link" to={`/creator/${id}`}>
        {title}
      </Link>
    );
  return (
    <span className="raw-id" title={text('account.history.notLocal')}>
      {id}
    </span>
  );
}

function UsageTab() {
  const titles = useLocalTitles();
  const list = usePagedList((cursor) => getUsage(cursor));
  if (list.error) return <RetryBox title={text('account.history.usageFailed')} error={list.error} onRetry={list.reload} />;
  if (!list.items) return <LoadingBlock />;
  if (list.items.length === 0) return <EmptyState title={text('account.history.usageEmpty')} />;
  return (
    <>
      <Table
        head={[
          text('account.history.date'),
          text('account.history.operation'),
          text('account.history.tier'),
          text('account.history.production'),
          text('account.history.status'),
          text('account.history.cost'),
        ]}
      >
        {list.items.map((u) => {
          const badge = usageStatusBadge(String(u.status ?? ''));
          const quality = String(u.quality ?? '');
          return (
            <tr key={String(u.jobId)}>
              <td className="nowrap">{formatDateTime(u.createdAt as string)}</td>
              <td>{stepLabel(String(u.task ?? ''))}</td>
              <td>{quality ? text(`shared.tier.${quality}`) : text('common.dash')}</td>
              <td>
                <ProductionCell id={u.productionId} titles={titles} />
              </td>
              <td>
                <Badge tone={badge.tone}>{badge.label}</Badge>
              </td>
              <td className="num">
                <Money credits={Number(u.credits ?? 0)} />
              </td>
            </tr>
          );
        })}
      </Table>
      <MoreButton list={list} />
    </>
  );
}

function VideosTab() {
  const titles = useLocalTitles();
  const list = usePagedList(async () => ({ items: (await getUsageByProduction())?.items ?? [], nextCursor: null }));
  if (list.error) return <RetryBox title={text('account.history.videosFailed')} error={list.error} onRetry={list.reload} />;
  if (!list.items) return <LoadingBlock />;
  if (list.items.length === 0) return <EmptyState title={text('account.history.videosEmpty')} />;
  return (
    <Table
      head={[
        text('account.history.video'),
        text('account.history.steps'),
        text('account.history.first'),
        text('account.history.last'),
        text('account.history.cost'),
      ]}
    >
      {list.items.map((p) => (
        <tr key={String(p.productionId)}>
          <td>
            <ProductionCell id={p.productionId} titles={titles} />
          </td>
          <td className="num">{String(p.jobs ?? 0)}</td>
          <td className="nowrap">{formatDateTime(p.firstAt as string)}</td>
          <td className="nowrap">{formatDateTime(p.lastAt as string)}</td>
          <td className="num">
            <Money credits={Number(p.credits ?? 0)} />
          </td>
        </tr>
      ))}
    </Table>
  );
}

/** /account/history: transactions, AI usage and cost per video. */
export function HistoryScreen() {
  const [tab, setTab] = useState<HistoryTab>(readHistoryTab);
  const load = useCreditValue((s) => s.load);
  useEffect(() => {
    void load();
  }, [load]);
  return (
    <AccountFrame>
      <div className="history" data-testid="history">
        <PageHeader title={text('account.history.title')} description={text('account.history.text')} />
        <Tabs<HistoryTab>
          label={text('account.history.tabs')}
          value={tab}
          onChange={(next) => {
            writeText(HISTORY_TAB_KEY, next);
            setTab(next);
          }}
          items={[
            { value: 'ledger', label: text('account.history.ledger') },
            { value: 'usage', label: text('account.history.usage') },
            { value: 'videos', label: text('account.history.videos') },
          ]}
        />
        <div className="history__body" role="tabpanel">
          {tab === 'ledger' && <LedgerTab />}
          {tab === 'usage' && <UsageTab />}
          {tab === 'videos' && <VideosTab />}
        </div>
      </div>
    </AccountFrame>
  );
}
