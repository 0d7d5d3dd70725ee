import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { startPage } from './startup';
import './theme.css';
import './widgets/widgets.css';
import './screens/shell/shell.css';

const root = document.getElementById('root');
if (!root) throw new Error('the page has no #root element');
startPage();
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
