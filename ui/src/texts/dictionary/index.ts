// The interface's one dictionary: every visible text, looked up by key. Families are kept in
// files of their own so that each area of the interface owns its texts.
import { account } from './account';
import { accountPages } from './accountPages';
import { app } from './app';
import { autoedit, clipper } from './areas';
import { autoeditScreens, clipperScreens } from './aiCut';
import { backend } from './backend';
import { common } from './common';
import { api, creatorNew, creatorStart, creatorWorkspace } from './creator';
import { editor } from './editor';
import { creatorPanels, exporting, reviewPanel } from './finishing';
import { editorScreen } from './editorScreen';
import { workspacePanels } from './workspacePanels';
import { settings } from './settings';
import { shared } from './shared';
import { style } from './style';
import { references } from './references';
import { home, project } from './studio';
import type { DictionaryFamily, DictionaryValue } from './types';
import { ui } from './ui';

export type { DictionaryFamily, DictionaryValue, PluralText } from './types';

/** Every family of the dictionary, by the first segment of its keys. */
export const families: Readonly<Record<string, DictionaryFamily>> = {
  common,
  app,
  ui,
  shared,
  api,
  backend,
  account: { ...account, ...accountPages },
  home,
  creatorNew,
  creatorStart,
  creatorWorkspace: { ...creatorWorkspace, ...workspacePanels, ...reviewPanel },
  creatorPanels,
  exporting,
  editor: { ...editor, ...editorScreen },
  project,
  settings,
  autoedit: { ...autoedit, ...autoeditScreens },
  clipper: { ...clipper, ...clipperScreens },
  style,
  references,
};

/** The whole dictionary, flat. */
export const dictionary: ReadonlyMap<string, DictionaryValue> = new Map(
  Object.values(families).flatMap((family) => Object.entries(family)),
);
