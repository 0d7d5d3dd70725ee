export { errorText, isNotFound, stripCorePrefixes } from './errorText';
export { translateCoreText, sentenceTable, partTable, replacementList } from './translate';
export {
  classifyError,
  classifyErrorId,
  classificationTable,
  errorDetails,
  isOfflineError,
  type ErrorKind,
  type ErrorKindId,
} from './classify';
