import type { DictionaryFamily } from './types';

/** AI Cut: the texts the frame needs before its screens are built. */
export const autoedit: DictionaryFamily = {
  'autoedit.nav.label': 'AI Cut',
  'autoedit.nav.description': 'Upload your own recording and let AI cut it into a finished video',
};

/** Clipper: the texts the frame needs before its screens are built. */
export const clipper: DictionaryFamily = {
  'clipper.nav.label': 'AI Clipper',
  'clipper.nav.description': 'Find the best moments of a long video and turn them into shorts',
};
