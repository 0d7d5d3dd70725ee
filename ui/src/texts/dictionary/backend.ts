import type { DictionaryFamily } from './types';

/** English forms of the sentences and summary pieces that the core writes. */
export const backend: DictionaryFamily = {
  'backend.interrupted': 'Interrupted – the app was closed during processing.',
  'backend.aiDone': 'AI {task} done in {sec}s (input {input} / output {output} tokens{rest})',
  'backend.applied': 'Applied: {what}',
  'backend.notApplied': 'Not applied: {what}',
  'backend.describeChange': 'Describe what should change.',
  'backend.voiceSample': 'Voice sample: {voice}',
  'backend.addedElements': {
    one: 'Added {count} element for a livelier edit ({what}).',
    other: 'Added {count} elements for a livelier edit ({what}).',
  },
  'backend.clipWords': {
    one: '{count} word, language {language}',
    other: '{count} words, language {language}',
  },
  'backend.part.checks': { one: '{count} check', other: '{count} checks' },
  'backend.part.fixes': { one: '{count} fix', other: '{count} fixes' },
  'backend.part.allGood': 'all good',
  'backend.part.issuesSerious': {
    one: '{count} issue to resolve ({serious} serious)',
    other: '{count} issues to resolve ({serious} serious)',
  },
  'backend.part.issues': { one: '{count} issue to resolve', other: '{count} issues to resolve' },
};
