// The pure rules of Style Lab: the working copy and when it is dirty, the check before a save,
// the caption preview's lines and geometry, the slider displays, and the installed face that a
// style's font name stands for.
import type { StylePreset } from '../../commands';

/** Values of a style record, read loosely: a missing section reads as empty. */
export type Section = Record<string, unknown>;

export function section(style: StylePreset | null | undefined, key: string): Section {
  const value = style?.[key];
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Section) : {};
}

export const num = (value: unknown, fallback = 0): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;
export const str = (value: unknown): string => (typeof value === 'string' ? value : '');
export const bool = (value: unknown): boolean => value === true;

/** A deep copy of a stored style, the screen's working copy. */
export function workingCopy(style: StylePreset): StylePreset {
  return JSON.parse(JSON.stringify(style)) as StylePreset;
}

/** Whether the working copy differs from the stored style; a built-in style is never dirty. */
export function isDirty(
  stored: StylePreset | null | undefined,
  copy: StylePreset | null | undefined,
): boolean {
  if (!stored || !copy || stored.builtin === true) return false;
  return JSON.stringify(stored) !== JSON.stringify(copy);
}

/** A copy of `style` with one value replaced at `path` (a section and key, or a top-level key). */
export function withValue(
  style: StylePreset,
  path: readonly string[],
  value: unknown,
): StylePreset {
  const next = workingCopy(style);
  let at: Record<string, unknown> = next;
  for (const key of path.slice(0, -1)) {
    const inner = at[key];
    if (!inner || typeof inner !== 'object' || Array.isArray(inner)) at[key] = {};
    at = at[key] as Record<string, unknown>;
  }
  at[path[path.length - 1]!] = value;
  return next;
}

/** "#" with 3, 6 or 8 hex digits. */
export function isCaptionColor(value: unknown): boolean {
  return (
    typeof value === 'string' && /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(value)
  );
}

export const CAPTION_COLOR_KEYS = ['color', 'highlightColor', 'outlineColor'] as const;

/** The text key of the first failure of the working copy, or null when it may be saved. */
export function validationKey(style: StylePreset): string | null {
  if (str(style.name).trim() === '') return 'style.error.name';
  const captions = section(style, 'captions');
  if (CAPTION_COLOR_KEYS.some((key) => !isCaptionColor(captions[key]))) return 'style.error.color';
  const primary = section(style, 'transitions').primary;
  if (!Array.isArray(primary) || primary.length === 0) return 'style.error.transitions';
  return null;
}

/** The transitions in use after a toggle: added at the end, or removed. */
export function toggleTransition(primary: readonly string[], kind: string): string[] {
  return primary.includes(kind) ? primary.filter((k) => k !== kind) : [...primary, kind];
}

/** A typed number held to its range (a non-number gives the low end). */
export function clampNumber(value: number, low: number, high: number): number {
  if (!Number.isFinite(value)) return low;
  return Math.min(high, Math.max(low, value));
}

/** A share shown as a percentage: value × 100 rounded, with " %". */
export const percent = (value: number) => `${Math.round(value * 100)} %`;
/** A signed value with two decimals ("+0.25", "−0.10" with a plain minus, "0.00"). */
export function signed(value: number): string {
  const fixed = value.toFixed(2);
  return value > 0 ? `+${fixed}` : fixed === '-0.00' ? '0.00' : fixed;
}

/** The preview frame: 176 px wide for a 1080 px wide video, 9:16. */
export const PREVIEW_WIDTH = 176;
export const PREVIEW_SCALE = PREVIEW_WIDTH / 1080;
export const SAMPLE_CAPTION = 'Sample caption in this style';

/**
 * The caption's words on lines, greedily: a line ends before a word that would make it longer than
 * the larger of 4 and `maxChars` characters; at most `maxLines` lines (at least one) are kept.
 */
export function captionLines(textValue: string, maxChars: number, maxLines: number): string[][] {
  const limit = Math.max(4, Math.floor(num(maxChars, 4)));
  const keep = Math.max(1, Math.floor(num(maxLines, 1)));
  const lines: string[][] = [];
  let line: string[] = [];
  let length = 0;
  for (const word of textValue.split(/\s+/).filter(Boolean)) {
    const grown = line.length === 0 ? word.length : length + 1 + word.length;
    if (line.length > 0 && grown > limit) {
      lines.push(line);
      line = [word];
      length = word.length;
    } else {
      line.push(word);
      length = grown;
    }
  }
  if (line.length > 0) lines.push(line);
  return lines.slice(0, keep);
}

/** Animations that show the second word in the highlight colour. */
export const HIGHLIGHTING_ANIMATIONS = ['karaoke', 'wordByWord', 'pop'];
export const CAPTION_ANIMATIONS = ['none', 'fade', 'karaoke', 'wordByWord', 'pop'] as const;

/** The vertical place of the caption block as a share of the height. */
export const previewPositionY = (positionY: number) => clampNumber(num(positionY, 0.8), 0.05, 0.95);
/** The preview's font size in px. */
export const previewFontSize = (size: number) => Math.max(6, num(size) * PREVIEW_SCALE);

/** The eight directions of the outline as a CSS text-shadow list. */
export function outlineShadow(widthPx: number, color: string): string {
  if (!(widthPx > 0)) return '';
  const w = Number(widthPx.toFixed(2));
  const steps: [number, number][] = [
    [-1, -1],
    [0, -1],
    [1, -1],
    [-1, 0],
    [1, 0],
    [-1, 1],
    [0, 1],
    [1, 1],
  ];
  return steps.map(([x, y]) => `${x * w}px ${y * w}px 0 ${color}`).join(', ');
}

/** A font name a style may carry and the installed face the render uses for it. */
export interface FontFace {
  family: string;
  weight: number;
}

// The same table the render's font lookup follows: the Segoe UI weights become Lato, the office
// families their Liberation faces, and so on; a name outside it is used as written.
const FONT_FACES: Record<string, FontFace> = {
  'segoe ui': { family: 'Lato', weight: 400 },
  'segoe ui light': { family: 'Lato', weight: 300 },
  'segoe ui semilight': { family: 'Lato', weight: 300 },
  'segoe ui semibold': { family: 'Lato', weight: 600 },
  'segoe ui bold': { family: 'Lato', weight: 700 },
  'segoe ui black': { family: 'Lato', weight: 900 },
  arial: { family: 'Liberation Sans', weight: 400 },
  helvetica: { family: 'Liberation Sans', weight: 400 },
  'times new roman': { family: 'Liberation Serif', weight: 400 },
  'courier new': { family: 'Liberation Mono', weight: 400 },
  'inter display semibold': { family: 'Inter Display', weight: 600 },
  'inter display extrabold': { family: 'Inter Display', weight: 800 },
  'inter display black': { family: 'Inter Display', weight: 900 },
  bahnschrift: { family: 'Inter', weight: 400 },
  georgia: { family: 'DejaVu Serif', weight: 400 },
  impact: { family: 'Liberation Sans Narrow', weight: 700 },
  'arial black': { family: 'Lato', weight: 900 },
  'inter display': { family: 'Inter Display', weight: 400 },
  consolas: { family: 'DejaVu Sans Mono', weight: 400 },
  verdana: { family: 'DejaVu Sans', weight: 400 },
  'trebuchet ms': { family: 'Lato', weight: 400 },
};

/** The face a font name stands for; `bold` raises a regular face to 700, as the render does. */
export function resolveFont(requested: string, bold: boolean): FontFace {
  const known = FONT_FACES[requested.trim().toLowerCase()];
  const face = known ? { ...known } : { family: requested.trim(), weight: 400 };
  if (bold && face.weight === 400) face.weight = 700;
  return face;
}

/** The CSS family list of a font name: the installed family first, then the name, then the fallback. */
export function cssFontFamily(requested: string): string {
  const quote = (name: string) => `'${name.replace(/['\\]/g, '\\$&')}'`;
  const face = resolveFont(requested, false);
  const names = [face.family, requested.trim()].filter(
    (n, i, all) => n !== '' && all.indexOf(n) === i,
  );
  return [...names.map(quote), quote('DejaVu Sans'), 'sans-serif'].join(', ');
}

/** The list's groups: the user's styles (when any), then the built-in ones. */
export function styleGroups(
  styles: readonly StylePreset[],
): { key: 'custom' | 'builtin'; styles: StylePreset[] }[] {
  const custom = styles.filter((s) => s.builtin !== true);
  const builtin = styles.filter((s) => s.builtin === true);
  return [
    ...(custom.length > 0 ? [{ key: 'custom' as const, styles: custom }] : []),
    { key: 'builtin' as const, styles: builtin },
  ];
}
