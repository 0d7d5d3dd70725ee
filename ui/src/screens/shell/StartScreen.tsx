import { useEffect } from 'react';
import { CircleAlert, CircleCheck, CircleMinus } from 'lucide-react';
import { useUpdaterStore } from '../../stores/updater';
import { Spinner } from '../../widgets/Spinner';

/** The first screen: the product's name and what the core says about self-updates. */
export function StartScreen() {
  const { status, enabled, error, load } = useUpdaterStore();

  useEffect(() => {
    void load();
  }, [load]);

  return (
    <main className="start">
      <h1 className="start__name">ORVANTE</h1>
      <p className="start__status" data-testid="updater-status">
        {(status === 'idle' || status === 'loading') && (
          <>
            <Spinner label="Checking for the updater" />
            <span>Checking for the updater…</span>
          </>
        )}
        {status === 'ready' && enabled && (
          <>
            <CircleCheck size={16} className="ok" aria-hidden />
            <span>Updates: enabled</span>
          </>
        )}
        {status === 'ready' && !enabled && (
          <>
            <CircleMinus size={16} className="muted" aria-hidden />
            <span>Updates: not enabled in this build</span>
          </>
        )}
        {status === 'error' && (
          <>
            <CircleAlert size={16} className="danger" aria-hidden />
            <span className="danger">{error}</span>
          </>
        )}
      </p>
    </main>
  );
}
