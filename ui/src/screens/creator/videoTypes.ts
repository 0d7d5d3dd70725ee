// The video type catalogue as the wizard uses it: the core's list, asked once per page, or the
// built-in copy of the nine types when the core has none. Texts go through the dictionary.
import { create } from 'zustand';
import { listVideoTypes } from '../../commands';
import { hasText, text } from '../../texts';

/** One choice of a select option field. */
export interface OptionChoice {
  value: string;
  label: string;
}

/** One option field of a video type. */
export interface OptionField {
  key: string;
  label: string;
  kind: 'number' | 'select' | 'text';
  default?: string | number | null;
  min?: number | null;
  max?: number | null;
  hint?: string | null;
  options?: OptionChoice[];
}

/** A video type record. */
export interface VideoTypeRecord {
  id: string;
  name: string;
  tagline: string;
  description: string;
  inputHint: string;
  extraFields: OptionField[];
  defaultStyleId: string;
  recommendedStyleIds: string[];
  durationRange: { min: number; max: number; recommended: number };
  previewKey: string;
}

const number = (
  key: string,
  label: string,
  def: number,
  min: number,
  max: number,
  hint: string,
): OptionField => ({
  key,
  label,
  kind: 'number',
  default: def,
  min,
  max,
  hint,
});
const select = (key: string, label: string, def: string, options: OptionChoice[]): OptionField => ({
  key,
  label,
  kind: 'select',
  default: def,
  options,
});
const textField = (key: string, label: string, hint: string): OptionField => ({
  key,
  label,
  kind: 'text',
  default: '',
  hint,
});

function type(
  id: string,
  name: string,
  description: string,
  extraFields: OptionField[],
  styles: [string, string, string],
  defaultStyleId: string,
  durationRange: [number, number, number],
): VideoTypeRecord {
  return {
    id,
    name,
    tagline: '',
    description,
    inputHint: '',
    extraFields,
    defaultStyleId,
    recommendedStyleIds: styles,
    durationRange: { min: durationRange[0], max: durationRange[1], recommended: durationRange[2] },
    previewKey: id,
  };
}

/**
 * The built-in copy: the same ids, fields, styles and lengths as the core's catalogue. Its own
 * texts are the Czech ones the production prompt is written from; the screen shows the
 * dictionary's English texts.
 */
export const BUILT_IN_TYPES: readonly VideoTypeRecord[] = [
  type(
    'auto',
    'Nech rozhodnout AI',
    'Popiš nápad a AI sama zvolí nejlepší formát.',
    [],
    ['motion-pro', 'documentary', 'educational'],
    'motion-pro',
    [15, 120, 45],
  ),
  type(
    'explainer',
    'Jak to funguje',
    'Srozumitelné vysvětlení jedné věci krok za krokem, se spoustou animovaných schémat a čísel.',
    [],
    ['motion-pro', 'educational', 'bold-viral'],
    'motion-pro',
    [20, 90, 45],
  ),
  type(
    'documentary',
    'Moderní dokument',
    'Skutečná událost nebo osobnost jako prémiový dokument: archivní fotky, mapy, čísla a 3D grafika.',
    [],
    ['documentary', 'minimal-cinematic', 'cinematic-story'],
    'documentary',
    [30, 120, 60],
  ),
  type(
    'top_list',
    'Žebříček',
    'Číslovaný odpočet od posledního místa k vítězi; každá položka má velké číslo a jeden silný fakt.',
    [
      number('itemCount', 'Počet položek', 5, 3, 10, 'Kolik míst bude žebříček mít (3–10).'),
      select('order', 'Pořadí', 'countdown', [
        { value: 'countdown', label: 'Odpočet – vítěz na konec' },
        { value: 'ranking', label: 'Nejlepší první' },
      ]),
      textField(
        'criterion',
        'Kritérium žebříčku (nepovinné)',
        'Např. „podle počtu obětí“ nebo „podle rychlosti“.',
      ),
    ],
    ['countdown-pop', 'bold-viral', 'motion-pro'],
    'countdown-pop',
    [30, 120, 55],
  ),
  type(
    'story',
    'Příběh (animovaný)',
    'Příběh v ručně dělaném 3D světě s výraznými postavičkami, převážně animované filmové záběry.',
    [
      select('perspective', 'Vypravěč', 'third', [
        { value: 'third', label: 'Vypravěč (třetí osoba)' },
        { value: 'first', label: 'První osoba („stalo se mi to“)' },
      ]),
    ],
    ['cinematic-story', 'minimal-cinematic', 'documentary'],
    'cinematic-story',
    [30, 120, 60],
  ),
  type(
    'facts',
    'Zajímavosti',
    'Série překvapivých ověřených faktů k jednomu tématu; nejlepší přijde na konec.',
    [number('factCount', 'Počet faktů', 5, 3, 8, 'Kolik faktů video bude mít (3–8).')],
    ['bold-viral', 'educational', 'motion-pro'],
    'bold-viral',
    [20, 90, 40],
  ),
  type(
    'mystery',
    'Záhada / true crime',
    'Záhada nebo skutečný případ: znepokojivý detail na začátku, důkazy postupně, teorie a otázka, která zůstává.',
    [
      select('ending', 'Konec', 'open', [
        { value: 'open', label: 'Otevřený – co zůstává nevysvětleno' },
        { value: 'solved', label: 'S vysvětlením / řešením' },
      ]),
    ],
    ['mystery', 'minimal-cinematic', 'documentary'],
    'mystery',
    [30, 120, 60],
  ),
  type(
    'motivation',
    'Motivace / citáty',
    'Krátké silné myšlenky velkým písmem přes filmové záběry, emotivní hudba, pomalejší tempo.',
    [
      textField(
        'quoteAuthor',
        'Autor citátu (nepovinné)',
        'Pokud chceš video postavit na citátu konkrétní osoby.',
      ),
      select('tone', 'Nálada', 'intense', [
        { value: 'intense', label: 'Intenzivní, epická' },
        { value: 'calm', label: 'Klidná, laskavá' },
      ]),
    ],
    ['motivation-bold', 'luxury', 'minimal-cinematic'],
    'motivation-bold',
    [15, 75, 35],
  ),
  type(
    'news',
    'Shrnutí zpráv',
    'Věcné shrnutí aktuální události: co, kdy, kde, kdo, klíčová čísla a co bude dál.',
    [
      select('period', 'Období', 'week', [
        { value: 'today', label: 'Posledních 24–48 h' },
        { value: 'week', label: 'Poslední týden' },
        { value: 'month', label: 'Poslední měsíc' },
      ]),
      number('storyCount', 'Počet zpráv', 1, 1, 5, '1 = jedna událost podrobně, víc = přehled.'),
    ],
    ['news-clean', 'educational', 'documentary'],
    'news-clean',
    [20, 90, 45],
  ),
];

/** The production's narrative for each type, sent in place of the type with the built-in copy. */
export const NARRATIVE_BY_TYPE: Readonly<Record<string, string>> = {
  auto: 'auto',
  explainer: 'explainer',
  documentary: 'documentary',
  top_list: 'list',
  story: 'story',
  facts: 'list',
  mystery: 'mystery',
  motivation: 'story',
  news: 'documentary',
};

/** A type's text from the dictionary when it has one, else the record's own. */
export function typeText(
  t: VideoTypeRecord,
  part: 'name' | 'tagline' | 'description' | 'inputHint',
): string {
  const key = `api.vt.${t.id}.${part}`;
  return hasText(key) ? text(key) : t[part];
}

/** An option field's label or hint from the dictionary when it has one, else the field's own. */
export function fieldText(field: OptionField, part: 'label' | 'hint'): string {
  const key = `api.vtField.${field.key}.${part}`;
  return hasText(key) ? text(key) : (field[part] ?? '');
}

/** The label of one value of a select field. */
export function choiceLabel(field: OptionField, value: string): string {
  const key = `api.vtField.${field.key}.opt.${value}`;
  if (hasText(key)) return text(key);
  return field.options?.find((o) => o.value === value)?.label ?? value;
}

function asRecord(value: unknown): VideoTypeRecord | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<VideoTypeRecord>;
  if (
    typeof v.id !== 'string' ||
    !v.durationRange ||
    typeof v.durationRange.recommended !== 'number'
  )
    return null;
  return {
    id: v.id,
    name: v.name ?? v.id,
    tagline: v.tagline ?? '',
    description: v.description ?? '',
    inputHint: v.inputHint ?? '',
    extraFields: Array.isArray(v.extraFields) ? v.extraFields : [],
    defaultStyleId: v.defaultStyleId ?? '',
    recommendedStyleIds: Array.isArray(v.recommendedStyleIds) ? v.recommendedStyleIds : [],
    durationRange: v.durationRange,
    previewKey: v.previewKey ?? v.id,
  };
}

/** The catalogue the wizard works from. */
export interface CatalogState {
  types: readonly VideoTypeRecord[] | null;
  /** Whether the list came from the core (else it is the built-in copy). */
  fromCore: boolean;
  load: () => Promise<void>;
}

/** A catalogue store over the given command; the default instance is the page's. */
export function createCatalogStore(list: () => Promise<unknown[]> = listVideoTypes) {
  let started = false;
  return create<CatalogState>((set) => ({
    types: null,
    fromCore: false,
    load: async () => {
      if (started) return;
      started = true;
      try {
        const answer = await list();
        const types = (Array.isArray(answer) ? answer : [])
          .map(asRecord)
          .filter((t): t is VideoTypeRecord => !!t);
        if (types.length > 0) {
          set({ types, fromCore: true });
          return;
        }
      } catch {
        // The built-in copy stands in.
      }
      set({ types: BUILT_IN_TYPES, fromCore: false });
    },
  }));
}

/** The page's catalogue, asked once while the application runs. */
export const useVideoTypes = createCatalogStore();
