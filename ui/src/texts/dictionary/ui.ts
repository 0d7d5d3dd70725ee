import type { DictionaryFamily } from './types';

/** The one general fallback title of error boxes. */
export const ui: DictionaryFamily = {
  'ui.somethingWentWrong': 'Something went wrong',
};
