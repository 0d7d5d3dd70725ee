// The script panel's rules without the screen: the working copy against its base, section
// estimates from the speaking pace, the deviation from the target, the save, and the research
// angle split into its plain and hook lines.
import type { JsonObject, Script } from '../../commands';

/** One script section as the panel edits it. */
export interface Section extends JsonObject {
  id: string;
  label?: string | null;
  purpose?: string;
  text: string;
  estSec: number;
}

function num(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/** The sections of a script; a section without an id or text is read with empty ones. */
export function sectionsOf(script: Script | null | undefined): Section[] {
  const list = Array.isArray(script?.sections) ? (script.sections as unknown[]) : [];
  return list.map((item) => {
    const raw = (item && typeof item === 'object' ? item : {}) as JsonObject;
    return {
      ...raw,
      id: typeof raw.id === 'string' ? raw.id : '',
      text: typeof raw.text === 'string' ? raw.text : '',
      estSec: num(raw.estSec) ?? 0,
    } as Section;
  });
}

/** The words of a text, split at blanks. */
export function wordCount(value: string): number {
  return value.split(/\s+/).filter((w) => w !== '').length;
}

/** The speaking pace in words per second, or null when the script has none. */
export function paceOf(script: Script | null | undefined): number | null {
  const pace = num(script?.wordsPerSec);
  return pace !== null && pace > 0 ? pace : null;
}

/**
 * A section's estimate: its stored seconds while it matches the base section at its position
 * (same id and text); otherwise its words over the pace, or the stored seconds without a pace.
 */
export function sectionEstimate(
  section: Section,
  base: Section | undefined,
  pace: number | null,
): number {
  if (base && base.id === section.id && base.text === section.text) return section.estSec;
  if (pace !== null) return wordCount(section.text) / pace;
  return section.estSec;
}

/** Whether two values are equal as JSON (object keys in any order). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => sameJson(v, bb[i]));
  }
  const ao = a as JsonObject;
  const bo = b as JsonObject;
  const keys = new Set([...Object.keys(ao), ...Object.keys(bo)]);
  for (const key of keys) if (!sameJson(ao[key], bo[key])) return false;
  return true;
}

/** The length figures of a working copy against its base. */
export interface ScriptLength {
  estimates: number[];
  totalSec: number;
  targetSec: number;
  deviation: number;
  offTarget: boolean;
}

/** Estimates, their total (the stored total while clean), and the deviation from the target. */
export function scriptLength(work: Script, base: Script, dirty: boolean): ScriptLength {
  const pace = paceOf(work);
  const baseSections = sectionsOf(base);
  const estimates = sectionsOf(work).map((s, i) => sectionEstimate(s, baseSections[i], pace));
  const totalSec = dirty
    ? estimates.reduce((sum, v) => sum + v, 0)
    : (num(work.estimatedSec) ?? estimates.reduce((sum, v) => sum + v, 0));
  const targetSec = num(work.targetSec) ?? 0;
  const deviation = targetSec > 0 ? (totalSec - targetSec) / targetSec : 0;
  return { estimates, totalSec, targetSec, deviation, offTarget: Math.abs(deviation) > 0.1 };
}

/** Whether a section's text differs from the base section at its position. */
export function sectionEdited(work: Script, base: Script, index: number): boolean {
  return sectionsOf(work)[index]?.text !== sectionsOf(base)[index]?.text;
}

/** The script to save: every section's estimate written to `estSec`, their sum to `estimatedSec`. */
export function scriptToSave(work: Script, base: Script): Script {
  const pace = paceOf(work);
  const baseSections = sectionsOf(base);
  const rawSections = Array.isArray(work.sections) ? (work.sections as JsonObject[]) : [];
  const sections = sectionsOf(work).map((s, i) => ({
    ...rawSections[i],
    estSec: sectionEstimate(s, baseSections[i], pace),
  }));
  const estimatedSec = sections.reduce((sum, s) => sum + s.estSec, 0);
  return { ...work, sections, estimatedSec };
}

/** "+12 %", "-3 %" or "0 %": a signed whole percentage. */
export function deviationText(deviation: number): string {
  const pct = Math.round(deviation * 100);
  return `${pct > 0 ? '+' : ''}${pct} %`;
}

/** The research angle: its plain lines, and the hook lines without their leading stars. */
export function splitAngle(angle: unknown): { plain: string[]; hooks: string[] } {
  const plain: string[] = [];
  const hooks: string[] = [];
  if (typeof angle !== 'string') return { plain, hooks };
  for (const line of angle.split('\n')) {
    const trimmed = line.trim();
    if (trimmed === '') continue;
    if (trimmed.startsWith('★')) {
      const hook = trimmed.replace(/^★+\s*/, '');
      if (hook !== '') hooks.push(hook);
    } else plain.push(trimmed);
  }
  return { plain, hooks };
}

/** Whether a link may be opened: only web addresses. */
export function isWebLink(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}
