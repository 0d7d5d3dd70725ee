import { HashRouter, Route, Routes } from 'react-router';
import { StartScreen } from './screens/shell/StartScreen';

/** The page: routes live in the URL fragment, so a reload keeps the current screen. */
export function App() {
  return (
    <HashRouter>
      <Routes>
        <Route path="*" element={<StartScreen />} />
      </Routes>
    </HashRouter>
  );
}
