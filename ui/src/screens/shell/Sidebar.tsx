import { Link, useLocation } from 'react-router';
import { MessagesSquare, PanelLeftClose, PanelLeftOpen, Plus } from 'lucide-react';
import { COMMUNITY_URL, openInBrowser } from '../../commands';
import {
  developerMode,
  isAdministrator,
  useAccountStore,
  useNavigationStore,
  useSettingsStore,
} from '../../stores';
import { text } from '../../texts';
import { isNavActive, isWorkspacePath, NAV_HINTS, sidebarGroups, type NavEntry } from './nav';
import { Logo } from './Logo';

/** Whether the sidebar is collapsed on `pathname`, and which flag its button toggles. */
export function useSidebarCollapse(pathname: string) {
  const nav = useNavigationStore();
  const workspace = isWorkspacePath(pathname);
  const collapsed = workspace ? !nav.navExpandedInWorkspaces : nav.navCollapsed;
  const toggle = () =>
    workspace
      ? nav.setNavExpandedInWorkspaces(!nav.navExpandedInWorkspaces)
      : nav.setNavCollapsed(!nav.navCollapsed);
  return { collapsed, toggle };
}

function NavItem({ entry, collapsed, pathname }: { entry: NavEntry; collapsed: boolean; pathname: string }) {
  const Icon = entry.icon;
  const label = text(entry.labelKey);
  const hintKey = NAV_HINTS[entry.id];
  const active = isNavActive(entry, pathname);
  return (
    <Link
      to={entry.path}
      className={`nav-item${active ? ' is-active' : ''}`}
      aria-current={active ? 'page' : undefined}
      title={collapsed ? label : text(entry.descriptionKey)}
      aria-label={collapsed ? label : undefined}
      data-nav={entry.id}
    >
      <Icon size={18} aria-hidden className="nav-item__icon" />
      {!collapsed && (
        <span className="nav-item__text">
          <span className="nav-item__label">{label}</span>
          {hintKey && <span className="nav-item__hint">{text(hintKey)}</span>}
        </span>
      )}
    </Link>
  );
}

/** The navigation column on the left. */
export function Sidebar() {
  const { pathname } = useLocation();
  const { collapsed, toggle } = useSidebarCollapse(pathname);
  const user = useAccountStore((s) => s.user);
  const status = useAccountStore((s) => s.status);
  const settings = useSettingsStore((s) => s.settings);
  const admin = isAdministrator(user, developerMode(settings, status));
  const { groups, bottom } = sidebarGroups(admin);
  const newActive = pathname === '/creator/new';

  return (
    <aside
      className={`sidebar${collapsed ? ' is-collapsed' : ''}`}
      data-collapsed={collapsed ? 'true' : 'false'}
      aria-label={text('app.sidebar.navigation')}
    >
      <Link to="/" className="sidebar__brand" aria-label={text('app.productName')}>
        <Logo />
        {!collapsed && <span className="sidebar__name">{text('app.productName')}</span>}
      </Link>
      <Link
        to="/creator/new"
        className={`sidebar__new${newActive ? ' is-active' : ''}`}
        aria-current={newActive ? 'page' : undefined}
        title={text('app.sidebar.newVideo')}
        data-nav="new"
      >
        <Plus size={18} aria-hidden />
        {!collapsed && <span>{text('app.sidebar.newVideo')}</span>}
      </Link>
      <nav className="sidebar__nav">
        {groups.map((group, i) => (
          <div className="nav-group" key={group.titleKey ?? `group-${i}`}>
            {group.titleKey &&
              (collapsed ? (
                <hr className="nav-group__rule" />
              ) : (
                <p className="nav-group__title">{text(group.titleKey)}</p>
              ))}
            {group.entries.map((entry) => (
              <NavItem key={entry.id} entry={entry} collapsed={collapsed} pathname={pathname} />
            ))}
          </div>
        ))}
      </nav>
      <div className="sidebar__bottom">
        {bottom.map((entry) => (
          <NavItem key={entry.id} entry={entry} collapsed={collapsed} pathname={pathname} />
        ))}
        <button
          type="button"
          className="nav-item"
          title={text('app.sidebar.communityHint')}
          aria-label={collapsed ? text('app.sidebar.community') : undefined}
          onClick={() => void openInBrowser(COMMUNITY_URL).catch(() => {})}
        >
          <MessagesSquare size={18} aria-hidden className="nav-item__icon" />
          {!collapsed && (
            <span className="nav-item__text">
              <span className="nav-item__label">{text('app.sidebar.community')}</span>
            </span>
          )}
        </button>
        <button
          type="button"
          className="nav-item sidebar__toggle"
          onClick={toggle}
          title={collapsed ? text('app.sidebar.expand') : text('app.sidebar.collapse')}
          aria-label={collapsed ? text('app.sidebar.expand') : text('app.sidebar.collapse')}
          aria-expanded={!collapsed}
        >
          {collapsed ? (
            <PanelLeftOpen size={18} aria-hidden className="nav-item__icon" />
          ) : (
            <PanelLeftClose size={18} aria-hidden className="nav-item__icon" />
          )}
          {!collapsed && (
            <span className="nav-item__text">
              <span className="nav-item__label">{text('app.sidebar.collapse')}</span>
            </span>
          )}
        </button>
      </div>
    </aside>
  );
}
