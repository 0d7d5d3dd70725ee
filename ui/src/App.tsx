import { useState } from 'react';
import { Route, RouterProvider, Routes, createHashRouter } from 'react-router';
import { RegisterScreen, ResetScreen, VerifyScreen } from './screens/account/AuthCards';
import { HistoryScreen } from './screens/account/HistoryScreen';
import { LoginScreen } from './screens/account/LoginScreen';
import { ProfileScreen } from './screens/account/ProfileScreen';
import { MyVideosScreen } from './screens/creator/MyVideosScreen';
import { WizardScreen } from './screens/creator/WizardScreen';
import { HomeScreen } from './screens/home/HomeScreen';
import { ProjectScreen } from './screens/project/ProjectScreen';
import { SettingsScreen } from './screens/settings/SettingsScreen';
import { StyleLabScreen } from './screens/style/StyleLabScreen';
import { InspirationScreen } from './screens/references/InspirationScreen';
import { AppShell } from './screens/shell/AppShell';
import { SignInGate } from './screens/shell/Gate';
import { ComingSoonPage, NotFoundPage } from './screens/shell/Pages';
import { UpdateBanner } from './screens/shell/UpdateBanner';
import { WorkspaceScreen } from './screens/workspace/WorkspaceScreen';
import { ExportScreen } from './screens/export/ExportScreen';
import { EditorPicker, EditorScreen } from './screens/editor/EditorScreen';
import { AutoEditStartScreen } from './screens/autoedit/AutoEditStartScreen';
import { AutoEditViewScreen } from './screens/autoedit/AutoEditViewScreen';
import { ClipperStartScreen } from './screens/clipper/ClipperStartScreen';
import { ClipperViewScreen } from './screens/clipper/ClipperViewScreen';

/** Every route of the page, first match wins; anything else is "Page not found". */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<HomeScreen />} />
      <Route path="/project/:projectId" element={<ProjectScreen />} />
      <Route path="/creator" element={<MyVideosScreen />} />
      <Route path="/creator/new" element={<WizardScreen />} />
      <Route path="/creator/:productionId" element={<WorkspaceScreen />} />
      <Route path="/autoedit" element={<AutoEditStartScreen />} />
      <Route path="/autoedit/:autoeditId" element={<AutoEditViewScreen />} />
      <Route path="/clipper" element={<ClipperStartScreen />} />
      <Route path="/clipper/:clipperId" element={<ClipperViewScreen />} />
      <Route path="/editor" element={<EditorPicker />} />
      <Route path="/editor/:productionId" element={<EditorScreen />} />
      <Route path="/export" element={<ExportScreen />} />
      <Route path="/export/:productionId" element={<ExportScreen />} />
      <Route path="/style" element={<StyleLabScreen />} />
      <Route path="/style/:styleId" element={<StyleLabScreen />} />
      <Route path="/inspirace" element={<InspirationScreen />} />
      <Route path="/settings" element={<SettingsScreen />} />
      <Route path="/account" element={<ProfileScreen />} />
      <Route path="/account/login" element={<LoginScreen />} />
      <Route path="/account/register" element={<RegisterScreen />} />
      <Route path="/account/reset" element={<ResetScreen />} />
      <Route path="/account/verify" element={<VerifyScreen />} />
      <Route path="/account/history" element={<HistoryScreen />} />
      <Route path="/workflows" element={<ComingSoonPage id="workflows" />} />
      <Route path="/library" element={<ComingSoonPage id="library" />} />
      <Route path="/performance" element={<ComingSoonPage id="performance" />} />
      <Route path="*" element={<NotFoundPage />} />
    </Routes>
  );
}

/** The sign-in gate around the frame and its routes, with the update card beside. */
function Page() {
  return (
    <>
      <SignInGate>
        <AppShell>
          <AppRoutes />
        </AppShell>
      </SignInGate>
      <UpdateBanner />
    </>
  );
}

/**
 * The page on a hash router. It is a data router with one route that holds the whole tree, so
 * that screens may hold a navigation back (Style Lab's unsaved edits) with the router's blocker.
 */
export function App() {
  const [router] = useState(() => createHashRouter([{ path: '*', element: <Page /> }]));
  return <RouterProvider router={router} />;
}
