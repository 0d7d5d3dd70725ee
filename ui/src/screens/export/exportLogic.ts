// The export screen's rules: the preset choice, the default file name, and the quality figures.
import type { JsonObject } from '../../commands';

/** An export preset as the core lists it. */
export interface ExportPreset {
  id: string;
  name: string;
  width: number;
  height: number;
  fps: number;
  loudnessLufs: number | null;
}

/** The presets of a `list_export_profiles` answer; rows without an id are left out. */
export function readPresets(answer: unknown): ExportPreset[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((row: unknown) => {
    if (!row || typeof row !== 'object') return [];
    const r = row as JsonObject;
    if (typeof r.id !== 'string' || r.id === '') return [];
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    return [
      {
        id: r.id,
        name: typeof r.name === 'string' ? r.name : r.id,
        width: num(r.width),
        height: num(r.height),
        fps: num(r.fps),
        loudnessLufs: typeof r.loudnessLufs === 'number' ? r.loudnessLufs : null,
      },
    ];
  });
}

/** The chosen preset: kept while listed, else the production's platform, else the first. */
export function choosePreset(
  presets: readonly ExportPreset[],
  current: string | null,
  platform: string | null,
): string | null {
  if (current !== null && presets.some((p) => p.id === current)) return current;
  if (platform !== null && presets.some((p) => p.id === platform)) return platform;
  return presets[0]?.id ?? null;
}

/** The frame of a timeline, when it has a usable one. */
export function timelineFrame(
  production: JsonObject | null,
): { width: number; height: number } | null {
  const timeline = production?.timeline;
  if (!timeline || typeof timeline !== 'object' || Array.isArray(timeline)) return null;
  const { width, height } = timeline as JsonObject;
  if (typeof width !== 'number' || typeof height !== 'number' || width <= 0 || height <= 0)
    return null;
  return { width, height };
}

/**
 * The frame a final render with `preset` has: the render keeps the timeline's shape and only
 * shrinks it until its long side fits the preset's long side (a square edit stays square under
 * a portrait preset). The preset's own frame without a timeline.
 */
export function renderFrame(
  preset: Pick<ExportPreset, 'width' | 'height'>,
  frame: { width: number; height: number } | null,
): { width: number; height: number } {
  if (frame === null) return { width: preset.width, height: preset.height };
  const presetSide = Math.max(preset.width, preset.height);
  const frameSide = Math.max(frame.width, frame.height);
  const scale = presetSide > 0 && presetSide < frameSide ? presetSide / frameSide : 1;
  // Encoders take even sizes only.
  const even = (v: number) => Math.max(2, Math.round((v * scale) / 2) * 2);
  return { width: even(frame.width), height: even(frame.height) };
}

/** The shape of a frame: "portrait" (9:16), "square", "landscape" (16:9) or "other". */
export function frameShape(frame: { width: number; height: number }): string {
  const ratio = frame.width / frame.height;
  if (Math.abs(ratio - 9 / 16) < 0.01) return 'portrait';
  if (Math.abs(ratio - 1) < 0.01) return 'square';
  if (Math.abs(ratio - 16 / 9) < 0.01) return 'landscape';
  return 'other';
}

const FORBIDDEN_CHARS = new Set('<>:"/\\|?*');
const isForbidden = (c: string) => {
  const code = c.codePointAt(0) ?? 0;
  return FORBIDDEN_CHARS.has(c) || code < 0x20 || code === 0x7f;
};

/** A text made fit for a file name: forbidden characters out, blanks folded, 120 characters. */
export function fileNamePart(value: string): string {
  const kept = Array.from(value)
    .filter((c) => !isForbidden(c))
    .join('');
  const cleaned = kept.replace(/\s+/g, ' ').trim();
  const cut = Array.from(cleaned).slice(0, 120).join('').trim();
  return cut === '' ? 'video' : cut;
}

/** The save dialog's proposed file name for a render of `title` with the preset `presetName`. */
export function defaultFileName(title: string | null, presetName: string): string {
  const base = title !== null && title.trim() !== '' ? title : 'production';
  return `${fileNamePart(base)} - ${fileNamePart(presetName)}.mp4`;
}

/** The credits file written beside an exported video: its name without extension + ".credits.txt". */
export function creditsFileName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.credits.txt`;
}

/**
 * The description file the window writes beside a saved video, for a browser's download: the
 * heading, the production's credit lines as stored, and the AI disclosure, every line ended by
 * CR LF; null without credits, when the window writes none either.
 */
export function creditsFileText(production: JsonObject | null): string | null {
  const credits = Array.isArray(production?.credits)
    ? (production.credits as unknown[]).filter((l): l is string => typeof l === 'string')
    : [];
  if (credits.length === 0) return null;
  const lines = [
    'Credits – paste into the video description',
    '',
    ...credits,
    '',
    'This video contains AI-generated content (made with ORVANTE).',
  ];
  return lines.map((line) => `${line}\r\n`).join('');
}

/** The measured loudness against a target, and whether it is off by more than 1 LU. */
export function loudnessDelta(
  measured: number | null,
  target: number | null,
): { delta: number; off: boolean } | null {
  if (measured === null || target === null) return null;
  // Compare on the shown one-decimal values, so "1.0 LU off" is never highlighted.
  const delta = Math.round((measured - target) * 10) / 10;
  return { delta, off: Math.abs(delta) > 1 };
}

/** A signed number with one decimal ("+1.1", "-0.4", "0.0"). */
export function signedOne(value: number): string {
  const fixed = Math.abs(value).toFixed(1);
  if (fixed === '0.0') return '0.0';
  return `${value > 0 ? '+' : '-'}${fixed}`;
}

/** Issue counts of a quality report by severity. */
export function severityCounts(qc: JsonObject | null): {
  error: number;
  warning: number;
  info: number;
} {
  const counts = { error: 0, warning: 0, info: 0 };
  const issues = Array.isArray(qc?.issues) ? (qc.issues as unknown[]) : [];
  for (const issue of issues) {
    const severity = (issue as JsonObject | null)?.severity;
    if (severity === 'error' || severity === 'warning' || severity === 'info')
      counts[severity] += 1;
  }
  return counts;
}

/**
 * The findings of one severity, one row per kind: its message (the first one found) and how
 * often it occurs. A count alone ("Warnings 67") says nothing about what was found.
 */
export function issueGroups(
  qc: JsonObject | null,
  severity: 'error' | 'warning',
): { code: string; message: string; count: number }[] {
  const issues = Array.isArray(qc?.issues) ? (qc.issues as unknown[]) : [];
  const groups = new Map<string, { code: string; message: string; count: number }>();
  for (const raw of issues) {
    const issue = raw as JsonObject | null;
    if (issue?.severity !== severity) continue;
    const code = typeof issue.code === 'string' ? issue.code : '';
    const message = typeof issue.message === 'string' ? issue.message : code;
    const group = groups.get(code);
    if (group) group.count += 1;
    else groups.set(code, { code, message, count: 1 });
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
}

/** One finished render as the screen lists it. */
export interface RenderRow {
  id: string;
  kind: string;
  profileId: string;
  path: string;
  durationSec: number | null;
  createdAt: string;
}

/** The production's renders, newest first. */
export function renderRows(production: JsonObject | null): RenderRow[] {
  const renders = Array.isArray(production?.renders) ? (production.renders as unknown[]) : [];
  const rows = renders.flatMap((r: unknown) => {
    if (!r || typeof r !== 'object') return [];
    const o = r as JsonObject;
    if (typeof o.id !== 'string') return [];
    return [
      {
        id: o.id,
        kind: typeof o.kind === 'string' ? o.kind : 'preview',
        profileId: typeof o.profileId === 'string' ? o.profileId : '',
        path: typeof o.path === 'string' ? o.path : '',
        durationSec: typeof o.durationSec === 'number' ? o.durationSec : null,
        createdAt: typeof o.createdAt === 'string' ? o.createdAt : '',
      },
    ];
  });
  return rows.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** The credit lines, and the music credit when it is not already one of them. */
export function creditLines(production: JsonObject | null): {
  music: string | null;
  lines: string[];
} {
  const lines = Array.isArray(production?.credits)
    ? (production.credits as unknown[]).filter(
        (l): l is string => typeof l === 'string' && l !== '',
      )
    : [];
  const credit = production?.musicCredit;
  const music =
    typeof credit === 'string' && credit !== '' && !lines.includes(credit) ? credit : null;
  return { music, lines };
}
