import { useEffect } from 'react';
import { Download, X } from 'lucide-react';
import { useBlockingJob, useUpdateBanner } from '../../stores';
import { text } from '../../texts';
import { Button, IconButton, ProgressBar } from '../../widgets';

/** The card at the bottom right that offers, downloads and installs a new release. */
export function UpdateBanner() {
  const banner = useUpdateBanner();
  const blocking = useBlockingJob();
  const { start } = banner;

  useEffect(() => start(), [start]);

  // A download waiting for the jobs installs as soon as none of them works any more.
  useEffect(() => {
    if (!blocking) void useUpdateBanner.getState().installIfIdle();
  }, [blocking]);

  if (banner.state === 'hidden') return null;
  const showButtons = banner.state === 'available' || banner.state === 'error';
  const primary = blocking
    ? text('app.update.afterJob')
    : banner.state === 'error'
      ? text('app.update.tryAgain')
      : text('app.update.now');
  const pct = banner.fraction === null ? null : Math.round(banner.fraction * 100);

  return (
    <div className="update-banner" role="status" aria-live="polite" data-state={banner.state}>
      <div className="update-banner__head">
        <Download size={16} aria-hidden className="update-banner__icon" />
        <p className="update-banner__title">{text('app.update.title', { version: banner.version ?? '' })}</p>
        {showButtons && <IconButton icon={X} size="sm" label={text('app.update.dismiss')} onClick={banner.later} />}
      </div>
      {banner.state === 'downloading' && (
        <>
          <ProgressBar value={banner.fraction} label={text('app.update.downloading')} />
          <p className="update-banner__text">
            {pct === null ? text('app.update.downloading') : text('app.update.downloadingPct', { pct })}
          </p>
        </>
      )}
      {banner.state === 'waiting' && blocking && <p className="update-banner__text">{text('app.update.waiting')}</p>}
      {banner.state === 'installing' && <p className="update-banner__text">{text('app.update.installing')}</p>}
      {banner.state === 'error' && (
        <p className="update-banner__text danger">{text('app.update.failed', { error: banner.error ?? '' })}</p>
      )}
      {showButtons && (
        <div className="update-banner__actions">
          <Button size="sm" variant="ghost" onClick={banner.later}>
            {text('app.update.later')}
          </Button>
          <Button size="sm" variant="primary" onClick={() => void banner.updateNow()}>
            {primary}
          </Button>
        </div>
      )}
    </div>
  );
}
