// Sentences and fragments that the core writes, some still in Czech from older versions or
// Czech-language runs, turned into the interface's English.
import { text, type TextParams } from '../texts';

interface TableRow {
  pattern: RegExp;
  key: string;
  params: (match: RegExpExecArray) => TextParams;
}

const none = () => ({});

/**
 * A voice id as a person reads it: "cloud:en-oliver" is "Oliver", "local:en_US-lessac-medium"
 * is "Lessac". The engine prefix, the language code and a model's quality word are dropped.
 */
export function voiceIdLabel(id: string): string {
  const bare = id.slice(id.lastIndexOf(':') + 1);
  const words = bare
    .split(/[-_]/)
    .filter((w, i, all) => w !== '' && !(i === 0 && /^[a-z]{2,3}$/i.test(w) && all.length > 1))
    .filter((w) => !/^(?:[A-Z]{2}|x|low|medium|high)$/.test(w));
  if (words.length === 0) return id;
  return words.map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
}

/** Whole sentences; the first match wins. */
export const sentenceTable: readonly TableRow[] = [
  {
    pattern:
      /^(?:Přerušeno – aplikace byla ukončena během zpracování|Interrupted – the app was closed during processing)\.?$/i,
    key: 'backend.interrupted',
    params: none,
  },
  {
    pattern:
      /^AI (\S+) (?:hotovo za|done in) ([\d.,]+) ?s \((?:vstup|input) (\d+) \/ (?:výstup|output) (\d+) (?:tokenů|tokens)(.*)\)$/,
    key: 'backend.aiDone',
    params: (m) => ({ task: m[1], sec: m[2], input: m[3], output: m[4], rest: m[5] }),
  },
  {
    pattern: /^(?:Applied|Použito|Provedeno): (.+)$/,
    key: 'backend.applied',
    params: (m) => ({ what: m[1] }),
  },
  {
    pattern: /^(?:Not applied|Nepoužito|Neprovedeno): (.+)$/,
    key: 'backend.notApplied',
    params: (m) => ({ what: m[1] }),
  },
  // The plan check's note on the enlivening pass keeps its one wording for every count, so the
  // counted word is made to follow the count here.
  {
    pattern: /^Added (\d+) elements? for a livelier edit \((.+)\)\.?$/,
    key: 'backend.addedElements',
    params: (m) => ({ count: Number(m[1]), what: m[2] }),
  },
  {
    // The voice-sample job is titled with the voice's id.
    pattern: /^(?:Voice sample|Ukázka hlasu) (\S+)$/,
    key: 'backend.voiceSample',
    params: (m) => ({ voice: voiceIdLabel(m[1]!) }),
  },
  {
    // The Clipper's transcription summary, which older versions stored in Czech.
    pattern: /^(\d+) (?:slov|words?), (?:jazyk|language) (\S+)$/,
    key: 'backend.clipWords',
    params: (m) => ({ count: Number(m[1]), language: m[2] }),
  },
  {
    pattern: /^(?:Describe what should change|Popiš, co se má změnit)\.?$/i,
    key: 'backend.describeChange',
    params: none,
  },
];

const count = (m: RegExpExecArray) => ({ count: Number(m[1]) });

/** The pieces of a summary line such as "3 checks · 1 fix · all good". */
export const partTable: readonly TableRow[] = [
  { pattern: /^(\d+) (?:kontrol[ay]?|checks?)$/, key: 'backend.part.checks', params: count },
  { pattern: /^(\d+) (?:oprav[ay]?|fix(?:es)?)$/, key: 'backend.part.fixes', params: count },
  { pattern: /^(?:vše v pořádku|all good)$/, key: 'backend.part.allGood', params: none },
  {
    pattern:
      /^(\d+) (?:problém[yů]?|issues?) (?:k vyřešení|to resolve) \((\d+) (?:závažn\S*|serious)\)$/,
    key: 'backend.part.issuesSerious',
    params: (m) => ({ count: Number(m[1]), serious: m[2] }),
  },
  {
    pattern: /^(\d+) (?:problém[yů]?|issues?) (?:k vyřešení|to resolve)$/,
    key: 'backend.part.issues',
    params: count,
  },
];

/** Replacements applied one after another to whatever no table row matched. */
export const replacementList: readonly (readonly [RegExp, string])[] = [
  [/^Výroba: /, 'Production: '],
  [/AI střih/g, 'AI Cut'],
  [/^Ukázka hlasu /, 'Voice sample '],
  [/^Přelinkování: /, 'Relink: '],
  [/^Voiceover: scéna (\d+)\/(\d+)/, 'Voiceover: scene $1/$2'],
  [/^Záběry: scéna (\d+)\/(\d+)/, 'Footage: scene $1/$2'],
  [/^Rozbor hotový$/, 'Analysis done'],
  [
    /^Motion design: AI navrhuje grafiku scén$/,
    'Motion design: AI is designing the scene graphics',
  ],
  [/^Finální sestavení a export$/, 'Final assembly and export'],
  [/^Rešerše/, 'Research'],
  [/^Syntéza ukázky hlasu$/, 'Synthesizing a voice sample'],
  [/^Připraveno$/, 'Ready'],
  [/^Hotovo\.?$/, 'Done'],
  [/^Čtení metadat/, 'Reading metadata'],
  [/^Stahování: /, 'Download: '],
  [/přístup odepřen/g, 'access denied'],
  [
    /^Není nastavený žádný AI poskytovatel\. Vložte API klíč v Nastavení → AI poskytovatelé\./,
    'No AI provider is set up. Add an API key in Settings → Developer mode.',
  ],
  [
    /^Soubor nelze přečíst – je poškozený nebo v nepodporovaném formátu\./,
    "The file can't be read – it is damaged or in an unsupported format.",
  ],
];

function matchTable(table: readonly TableRow[], value: string): string | null {
  for (const row of table) {
    const match = row.pattern.exec(value);
    if (match) return text(row.key, row.params(match));
  }
  return null;
}

/** A core sentence (job title, message, log line, error) in the interface's English. */
export function translateCoreText(input: string | null | undefined): string {
  const value = (input ?? '').trim();
  if (value === '') return '';
  const whole = matchTable(sentenceTable, value) ?? matchTable(partTable, value);
  if (whole !== null) return whole;
  if (value.includes(' · ')) {
    const pieces = value.split(' · ').map((piece) => matchTable(partTable, piece.trim()));
    if (pieces.every((piece): piece is string => piece !== null)) return pieces.join(' · ');
  }
  return replacementList.reduce(
    (out, [pattern, replacement]) => out.replace(pattern, replacement),
    value,
  );
}
