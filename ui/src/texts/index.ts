export { text, hasText, pluralForm, fillPlaceholders, LOCALE, type TextParams } from './text';
export * from './format';
