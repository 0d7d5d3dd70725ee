import { Link } from 'react-router';
import { CircleCheck, Compass } from 'lucide-react';
import { text } from '../../texts';
import { Badge, EmptyState } from '../../widgets';
import { navEntry } from './nav';

/** The page of a navigation entry whose section is planned but not built. */
export function ComingSoonPage({ id }: { id: string }) {
  const entry = navEntry(id);
  const Icon = entry.icon;
  return (
    <div className="page coming-soon" data-testid="coming-soon">
      <div className="coming-soon__card">
        <span className="coming-soon__icon">
          <Icon size={28} aria-hidden />
        </span>
        <div className="coming-soon__title-line">
          <h1 className="coming-soon__title">{text(entry.labelKey)}</h1>
          <Badge tone="accent">{text('app.comingSoon.badge')}</Badge>
        </div>
        <p className="coming-soon__text">{text(entry.descriptionKey)}</p>
        <ul className="coming-soon__points">
          {(entry.planned ?? []).map((key) => (
            <li key={key}>
              <CircleCheck size={16} aria-hidden />
              <span>{text(key)}</span>
            </li>
          ))}
        </ul>
        <p className="coming-soon__note">{text('app.comingSoon.note')}</p>
      </div>
    </div>
  );
}

/** Every address that leads to no screen. */
export function NotFoundPage() {
  return (
    <div className="page page--center" data-testid="not-found">
      <EmptyState
        icon={Compass}
        title={text('app.notFound.title')}
        description={text('app.notFound.text')}
        action={
          <Link to="/" className="btn btn--primary btn--md">
            <span className="btn__label">{text('app.notFound.back')}</span>
          </Link>
        }
      />
    </div>
  );
}
