// Drawn pictures of the wizard: a sketch per video type (no preview media ships with the
// application) and the small preview of an editing style built from its caption and grade.
import type { CSSProperties, ReactNode } from 'react';
import type { StylePreset } from '../../commands';
import { text } from '../../texts';

const PALETTE: Record<string, [string, string]> = {
  auto: ['#6d4aff', '#1f1147'],
  explainer: ['#0f8bd6', '#0a2540'],
  documentary: ['#a07a45', '#231a10'],
  top_list: ['#ff7a18', '#3a1305'],
  story: ['#2fb67c', '#0c2c22'],
  facts: ['#f2c811', '#3b2c00'],
  mystery: ['#39406b', '#07080f'],
  motivation: ['#e0364f', '#2a0710'],
  news: ['#3559e0', '#0b1433'],
};

function shapes(id: string): ReactNode {
  const w = 'rgba(255,255,255,0.9)';
  const soft = 'rgba(255,255,255,0.35)';
  switch (id) {
    case 'explainer':
      return (
        <>
          <circle cx="25" cy="60" r="11" fill="none" stroke={w} strokeWidth="3" />
          <circle cx="65" cy="88" r="11" fill="none" stroke={w} strokeWidth="3" />
          <circle cx="30" cy="118" r="8" fill={soft} />
          <path
            d="M34 66 L56 82 M58 97 L36 112"
            stroke={w}
            strokeWidth="2.5"
            strokeDasharray="4 3"
          />
        </>
      );
    case 'documentary':
      return (
        <>
          <path
            d="M8 70 C 25 55, 40 85, 60 62 S 85 70, 84 60"
            stroke={soft}
            strokeWidth="2"
            fill="none"
          />
          <path d="M6 100 C 30 90, 45 112, 84 92" stroke={soft} strokeWidth="2" fill="none" />
          <path d="M52 70 c0-9 14-9 14 0 c0 7-7 14-7 14 s-7-7-7-14z" fill={w} />
          <rect
            x="14"
            y="116"
            width="40"
            height="26"
            rx="2"
            fill="none"
            stroke={w}
            strokeWidth="2"
          />
        </>
      );
    case 'top_list':
      return (
        <>
          {[0, 1, 2].map((i) => (
            <g key={i}>
              <rect
                x="30"
                y={52 + i * 30}
                width={48 - i * 12}
                height="18"
                rx="3"
                fill={i === 0 ? w : soft}
              />
              <text
                x="12"
                y={66 + i * 30}
                fontSize="16"
                fontWeight="800"
                fill={w}
                fontFamily="sans-serif"
              >
                {i + 1}
              </text>
            </g>
          ))}
        </>
      );
    case 'story':
      return (
        <>
          <circle cx="66" cy="44" r="10" fill={w} opacity="0.85" />
          <path d="M0 120 Q 25 92 45 112 T 90 104 V160 H0z" fill={soft} />
          <circle cx="38" cy="100" r="5" fill={w} />
          <rect x="34.5" y="105" width="7" height="14" rx="3" fill={w} />
        </>
      );
    case 'facts':
      return (
        <>
          <circle cx="45" cy="70" r="20" fill="none" stroke={w} strokeWidth="3" />
          <rect x="38" y="92" width="14" height="10" rx="2" fill={w} />
          <text x="39" y="79" fontSize="24" fontWeight="800" fill={w} fontFamily="sans-serif">
            !
          </text>
          <rect x="18" y="118" width="54" height="6" rx="3" fill={soft} />
          <rect x="26" y="130" width="38" height="6" rx="3" fill={soft} />
        </>
      );
    case 'mystery':
      return (
        <>
          <circle cx="62" cy="40" r="12" fill={w} opacity="0.8" />
          <circle cx="67" cy="36" r="11" fill="#0d0f1c" />
          <path
            d="M10 160 L22 104 L34 160z M40 160 L54 96 L68 160z M64 160 L76 112 L88 160z"
            fill="rgba(0,0,0,0.55)"
          />
          <text x="30" y="84" fontSize="26" fontWeight="800" fill={soft} fontFamily="serif">
            ?
          </text>
        </>
      );
    case 'motivation':
      return (
        <>
          <text x="14" y="70" fontSize="44" fontWeight="900" fill={w} fontFamily="serif">
            “
          </text>
          <rect x="16" y="84" width="58" height="9" rx="2" fill={w} />
          <rect x="16" y="99" width="44" height="9" rx="2" fill={w} />
          <rect x="16" y="122" width="26" height="4" rx="2" fill={soft} />
        </>
      );
    case 'news':
      return (
        <>
          <rect x="10" y="44" width="70" height="10" rx="2" fill={w} />
          <rect x="10" y="60" width="50" height="6" rx="2" fill={soft} />
          <rect x="10" y="76" width="70" height="40" rx="3" fill={soft} />
          <rect x="0" y="130" width="90" height="12" fill="rgba(255,255,255,0.9)" />
          <rect x="4" y="133" width="18" height="6" rx="1" fill="#d62b2b" />
        </>
      );
    default:
      return (
        <>
          <path d="M45 48 l6 18 l18 6 l-18 6 l-6 18 l-6-18 l-18-6 l18-6z" fill={w} />
          <path d="M68 98 l3 8 l8 3 l-8 3 l-3 8 l-3-8 l-8-3 l8-3z" fill={soft} />
          <path d="M24 108 l2 6 l6 2 l-6 2 l-2 6 l-2-6 l-6-2 l6-2z" fill={soft} />
        </>
      );
  }
}

/** The drawn picture of a video type, 9:16. */
export function TypeSketch({ typeId, className }: { typeId: string; className?: string }) {
  const [top, bottom] = PALETTE[typeId] ?? PALETTE.auto!;
  const gradient = `sketch-${typeId}`;
  return (
    <svg
      className={['type-sketch', className].filter(Boolean).join(' ')}
      viewBox="0 0 90 160"
      preserveAspectRatio="xMidYMid slice"
      aria-hidden
      data-sketch={typeId}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0.4" y2="1">
          <stop offset="0" stopColor={top} />
          <stop offset="1" stopColor={bottom} />
        </linearGradient>
      </defs>
      <rect width="90" height="160" fill={`url(#${gradient})`} />
      {shapes(typeId)}
    </svg>
  );
}

function num(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function color(value: unknown, fallback: string): string {
  return typeof value === 'string' && /^#[0-9a-f]{3,8}$/i.test(value) ? value : fallback;
}

/** How many shot marks a style's pace draws: 12 over the average shot, 3 to 9. */
export function shotMarks(avgShotSec: unknown): number {
  const avg = Math.max(0.8, num(avgShotSec, 2));
  return Math.max(3, Math.min(9, Math.round(12 / avg)));
}

/** The small preview of a style: its caption look over the type's picture in its grade. */
export function StylePreview({ style, typeId }: { style: StylePreset; typeId: string }) {
  const captions = (style.captions ?? {}) as Record<string, unknown>;
  const grade = (style.grade ?? {}) as Record<string, unknown>;
  const pace = (style.pace ?? {}) as Record<string, unknown>;
  const temperature = num(grade.temperature, 0);
  const filter = [
    `brightness(${Math.max(0.3, 1 + num(grade.brightness, 0))})`,
    `contrast(${Math.max(0.3, num(grade.contrast, 1))})`,
    `saturate(${Math.max(0, num(grade.saturation, 1))})`,
    'blur(1.5px)',
  ].join(' ');
  const highlight = color(captions.highlightColor, '#ffd400');
  const animation = String(captions.animation ?? '');
  const lit = animation !== 'none' && animation !== 'fade';
  const outline = num(captions.outline, 0);
  const outlineColor = color(captions.outlineColor, '#000000');
  const positionY = num(captions.positionY, 0.7);
  const captionStyle: CSSProperties = {
    fontFamily: typeof captions.font === 'string' ? `"${captions.font}", sans-serif` : undefined,
    fontWeight: captions.weightBold ? 800 : 500,
    fontSize: `${Math.max(9, Math.min(16, num(captions.size, 64) / 6))}px`,
    textTransform: captions.uppercase ? 'uppercase' : 'none',
    color: color(captions.color, '#ffffff'),
    top: `${Math.max(8, Math.min(88, (positionY > 1 ? positionY / 1920 : positionY) * 100))}%`,
    textShadow:
      outline > 0
        ? `0 0 ${Math.min(3, outline)}px ${outlineColor}, 0 0 ${Math.min(3, outline)}px ${outlineColor}`
        : captions.shadow
          ? '0 1px 3px rgba(0,0,0,0.7)'
          : 'none',
    background: captions.backgroundBox ? 'rgba(0,0,0,0.65)' : 'transparent',
  };
  const words = text('creatorNew.look.styleSample').split(' ');
  const marks = shotMarks(pace.avgShotSec);
  return (
    <span className="style-preview" aria-hidden>
      <span className="style-preview__picture" style={{ filter }}>
        <TypeSketch typeId={typeId} />
      </span>
      {temperature !== 0 && (
        <span
          className="style-preview__tint"
          style={{
            background: temperature > 0 ? '#ff9a3c' : '#3c8cff',
            opacity: Math.min(
              0.35,
              Math.abs(temperature) * (Math.abs(temperature) > 1 ? 0.01 : 0.4),
            ),
          }}
        />
      )}
      {num(grade.vignette, 0) > 0 && (
        <span
          className="style-preview__vignette"
          style={{ opacity: Math.min(1, num(grade.vignette, 0) * 1.5) }}
        />
      )}
      <span className="style-preview__caption" style={captionStyle}>
        {words.map((word, i) => (
          <span key={i} style={i === 2 && lit ? { color: highlight } : undefined}>
            {word}
            {i < words.length - 1 ? ' ' : ''}
          </span>
        ))}
      </span>
      <span className="style-preview__marks">
        {Array.from({ length: marks }, (_, i) => (
          <span key={i} />
        ))}
      </span>
    </span>
  );
}
