/** A text with the forms that English needs by count; `zero` is honoured when present. */
export interface PluralText {
  one: string;
  other: string;
  zero?: string;
}

/** One entry of the dictionary: a plain text or a plural set. */
export type DictionaryValue = string | PluralText;

/** A family of keys, all sharing the first segment of their names. */
export type DictionaryFamily = Readonly<Record<string, DictionaryValue>>;
