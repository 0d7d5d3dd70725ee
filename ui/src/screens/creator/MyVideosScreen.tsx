import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Plus, RotateCw } from 'lucide-react';
import { formatMoney, text } from '../../texts';
import { Button, IconButton, PageHeader, Tabs } from '../../widgets';
import { useCostMap } from './hooks';
import {
  FILTERS,
  applyFilter,
  filterCounts,
  otherSpending,
  spentSum,
  type Filter,
} from './myVideosLogic';
import { useAccountStore } from '../../stores';
import { ProductionGrid, useProductionList } from './ProductionCards';
import './creator.css';

/** My videos: every production as a card, with filters and the money spent. */
export function MyVideosScreen() {
  const navigate = useNavigate();
  const source = useProductionList();
  const { costs, creditUsd, refresh } = useCostMap();
  const wallet = useAccountStore((s) => s.wallet);
  const [filter, setFilter] = useState<Filter>('all');
  const list = source.list ?? [];
  const counts = filterCounts(list);
  const spent = spentSum(list, costs);
  const other = source.list ? otherSpending(list, costs, wallet, creditUsd) : null;
  const described =
    spent === null
      ? text('creatorStart.description')
      : text('creatorStart.descriptionSpent', { amount: formatMoney(spent, { precise: true }) });
  // A filter emptied by deletes or updates falls back to all.
  const active: Filter = filter !== 'all' && counts[filter] === 0 ? 'all' : filter;

  return (
    <div className="page my-videos" data-testid="my-videos">
      <PageHeader
        title={text('creatorStart.title')}
        description={
          other === null
            ? described
            : `${described} ${text('creatorStart.otherSpent', { amount: formatMoney(other, { precise: true }) })}`
        }
        actions={
          <>
            <IconButton
              icon={RotateCw}
              label={text('creatorStart.refresh')}
              onClick={() => {
                source.reload();
                void refresh();
                // The wallet is read again too, so that the rest spent elsewhere agrees with it.
                void useAccountStore.getState().refresh({ force: true });
              }}
            />
            <Button variant="primary" icon={Plus} onClick={() => navigate('/creator/new')}>
              {text('creatorStart.new')}
            </Button>
          </>
        }
      />
      {list.length > 0 && (
        <div className="my-videos__filters">
          <Tabs
            label={text('creatorStart.filters')}
            value={active}
            onChange={setFilter}
            items={FILTERS.map((f) => ({
              value: f,
              label: text('creatorStart.filter.count', {
                label: text(`creatorStart.filter.${f}`),
                count: counts[f],
              }),
              disabled: f !== 'all' && counts[f] === 0,
            }))}
          />
        </div>
      )}
      <ProductionGrid source={source} shown={applyFilter(list, active)} costs={costs} />
    </div>
  );
}
