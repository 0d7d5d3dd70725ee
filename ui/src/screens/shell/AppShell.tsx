import type { ReactNode } from 'react';
import { useLocation } from 'react-router';
import { TriangleAlert } from 'lucide-react';
import { hasCoreBridge } from '../../commands';
import { useNavigationStore } from '../../stores';
import { text } from '../../texts';
import { JobsPanel } from './JobsPanel';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

/** The key of the main area: it changes (and the area fades in anew) with the first two segments. */
export function sectionKey(pathname: string): string {
  return pathname.split('/').filter(Boolean).slice(0, 2).join('/');
}

/** The frame of every route: sidebar, top bar, the screen, the jobs panel. */
export function AppShell({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const jobsOpen = useNavigationStore((s) => s.jobsOpen);
  return (
    <div className="shell">
      <Sidebar />
      <div className="shell__column">
        <TopBar />
        {!hasCoreBridge() && (
          <div className="browser-strip" role="status">
            <TriangleAlert size={15} aria-hidden />
            <span>
              {text('app.browserOnly')} <code>{text('app.browserOnlyCommand')}</code>
            </span>
          </div>
        )}
        <main className="shell__main" key={sectionKey(pathname)}>
          {children}
        </main>
        {jobsOpen && <JobsPanel />}
      </div>
    </div>
  );
}
