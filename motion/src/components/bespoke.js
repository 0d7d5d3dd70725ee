// The one-off animations an AI wrote for one line of a film: `bespoke` carries the whole frame,
// `bespokeOverlay` stands transparent over the moving film shot. The script in "__code" is the
// body of function (K, tl, doc, Math, gsap, QB); it runs once to build the element, after which
// every seek sets the timeline to the visible time and calls the script's frame functions, so
// each picture is a function of time alone.
//
// The script runs only in the program's sandboxed browser session (a throwaway profile, every
// request outside the library's files refused, no bridge objects); the program's lexical gate
// before the render is a quality check, not the sandbox. Neither component is in the catalogue:
// the program places them itself, never a model choosing from the library.
import { picture, seeded } from './shared.js';
import { components } from './index.js';
import { createTimeline, parseEase, makeUtils, springEase, bezierEase } from './bespoke_timeline.js';

const SVG = 'http://www.w3.org/2000/svg';
const W = 1080;
const H = 1920;
const SAFE = Object.freeze({ top: 115, captionTop: 1094, left: 70, right: 1010, bottom: 1651 });

const SANS = '"Inter Display", "Inter", "Lato", "DejaVu Sans", sans-serif';
const SERIF = '"Playfair Display", "DejaVu Serif", serif';
const MONO = '"DejaVu Sans Mono", "Liberation Mono", monospace';
const TYPE = '"Liberation Mono", "Courier New", monospace';
const COND = '"DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow", sans-serif';
const HAND = '"Comic Neue", "Lato", cursive';

const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
const lerp = (a, b, p) => a + (b - a) * p;
const smooth = (e0, e1, x) => {
  const p = clamp((x - e0) / (e1 - e0 || 1));
  return p * p * (3 - 2 * p);
};
const isText = (v) => typeof v === 'string' && v.trim() !== '';

function hexRgb(text) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(text ?? '').trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}
function mixColor(a, b, p) {
  const ca = hexRgb(a);
  const cb = hexRgb(b);
  if (!ca || !cb) return p < 0.5 ? a : b;
  const c = ca.map((v, i) => Math.round(lerp(v, cb[i], clamp(p))));
  return `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}
const luma = (hex) => {
  const c = hexRgb(hex);
  return c ? (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255 : 0.5;
};

// The video's palette roles from the theme the program derived from the style bible.
function paletteOf(props) {
  const theme = props.__theme && typeof props.__theme === 'object' ? props.__theme : {};
  const listed = Array.isArray(props.__palette) ? props.__palette.filter(isText) : [];
  const pick = (key, fallback) => (isText(theme[key]) ? theme[key].trim() : fallback);
  const pal = {
    bg: pick('bg', '#10161F'),
    ink: pick('ink', '#F2EFE8'),
    accent: pick('accent', '#D9A441'),
    accent2: pick('accent2', '#5C7C99'),
    paper: pick('paper', '#F2EFE8'),
    muted: pick('muted', '#8A93A0'),
    dark: pick('dark', '#0B0F15'),
    list: Array.isArray(theme.list) && theme.list.length ? theme.list.filter(isText) : listed,
  };
  // Ink must read on the ground and dark on the paper, whatever the palette's order gave.
  if (Math.abs(luma(pal.ink) - luma(pal.bg)) < 0.35) pal.ink = luma(pal.bg) < 0.5 ? '#F2EFE8' : '#11151B';
  if (Math.abs(luma(pal.dark) - luma(pal.paper)) < 0.35) pal.dark = luma(pal.paper) < 0.5 ? '#F2EFE8' : '#0B0F15';
  return Object.freeze(pal);
}

function fontsOf(props) {
  const title = props.__font === 'serif' ? SERIF : props.__font === 'typewriter' ? TYPE : SANS;
  return Object.freeze({
    display: SANS, headline: SANS, title, serif: SERIF, serifItalic: SERIF, sans: SANS, body: SANS, label: SANS,
    number: SANS, caption: SANS, mono: MONO, condensed: COND, typewriter: TYPE, hand: HAND,
  });
}

const EASE = Object.freeze({
  enter: 'expo.out',
  enterSoft: 'power4.out',
  emphasized: bezierEase(0.05, 0.7, 0.1, 1),
  standard: bezierEase(0.2, 0, 0, 1),
  move: 'power2.inOut',
  exit: 'power3.in',
  linear: 'none',
  settle: springEase(0.8),
  settleFirm: springEase(0.85),
  fade: 'sine.inOut',
});
const DUR = Object.freeze({ enter: 0.8, enterSmall: 0.55, exit: 0.45, move: 0.9 });
const STAGGER = Object.freeze({ letters: 1 / 30, words: 0.08, items: 0.06 });

function styleInto(node, style) {
  if (typeof style === 'string') node.style.cssText = style;
  else if (style && typeof style === 'object') Object.assign(node.style, style);
}

// ---------------------------------------------------------------------------------------------
// The small vector library: side profiles with named anchors in their own drawing units.

const DRAWINGS = [
  {
    words: ['airliner', 'plane', 'aircraft', 'jet', 'airplane', 'aeroplane', 'letadlo'],
    box: [1000, 360],
    draw: (sv, pal, g) => ({
      fuselage: sv('path', { d: 'M40 190 C60 150 120 140 200 140 L820 140 C890 140 950 160 975 190 C950 215 890 230 820 230 L200 230 C120 230 60 225 40 190 Z', fill: pal.paper, stroke: pal.dark, 'stroke-width': 4 }, g),
      tail: sv('path', { d: 'M80 150 L40 40 L110 40 L220 140 Z', fill: pal.paper, stroke: pal.dark, 'stroke-width': 4 }, g),
      wing: sv('path', { d: 'M420 200 L600 200 L520 330 L470 330 Z', fill: pal.muted, stroke: pal.dark, 'stroke-width': 4 }, g),
      engine: sv('rect', { x: 440, y: 250, width: 120, height: 44, rx: 22, fill: pal.muted, stroke: pal.dark, 'stroke-width': 4 }, g),
      windows: sv('path', { d: 'M260 170 L800 170', stroke: pal.dark, 'stroke-width': 8, 'stroke-dasharray': '10 18', 'stroke-linecap': 'round' }, g),
      cockpit: sv('path', { d: 'M880 160 L930 168 L945 182 L885 180 Z', fill: pal.dark }, g),
    }),
    anchors: { nose: [975, 190], tail: [60, 60], cockpit: [910, 172], wingRoot: [510, 200], wingTip: [495, 330], engineLeft: [500, 272], engine: [500, 272], belly: [500, 230], top: [500, 140] },
  },
  {
    words: ['ship', 'liner', 'steamer', 'ocean liner', 'boat', 'loď', 'lod', 'titanic'],
    box: [1000, 360],
    draw: (sv, pal, g) => ({
      hull: sv('path', { d: 'M30 200 L970 200 L920 320 L90 320 Z', fill: pal.dark, stroke: pal.ink, 'stroke-width': 4 }, g),
      deck: sv('rect', { x: 200, y: 150, width: 600, height: 50, fill: pal.paper, stroke: pal.dark, 'stroke-width': 3 }, g),
      funnels: sv('path', { d: 'M300 150 L320 60 L370 60 L360 150 Z M440 150 L460 60 L510 60 L500 150 Z M580 150 L600 60 L650 60 L640 150 Z', fill: pal.accent, stroke: pal.dark, 'stroke-width': 3 }, g),
      waterline: sv('path', { d: 'M10 280 L990 280', stroke: pal.accent2, 'stroke-width': 3, 'stroke-dasharray': '14 10' }, g),
    }),
    anchors: { bow: [960, 210], stern: [40, 210], funnel: [345, 60], deck: [500, 150], hull: [500, 260], waterline: [500, 280], keel: [500, 320], bowBelow: [900, 300] },
  },
  {
    words: ['submarine', 'ponorka', 'u-boat', 'sub'],
    box: [1000, 300],
    draw: (sv, pal, g) => ({
      hull: sv('path', { d: 'M60 170 C60 120 140 110 220 110 L800 110 C900 110 960 140 960 170 C960 200 900 230 800 230 L220 230 C140 230 60 220 60 170 Z', fill: pal.muted, stroke: pal.dark, 'stroke-width': 4 }, g),
      tower: sv('path', { d: 'M430 110 L450 40 L560 40 L580 110 Z', fill: pal.muted, stroke: pal.dark, 'stroke-width': 4 }, g),
      periscope: sv('path', { d: 'M520 40 L520 10 L545 10', stroke: pal.dark, 'stroke-width': 5, fill: 'none' }, g),
      rudder: sv('path', { d: 'M60 170 L20 120 L20 220 Z', fill: pal.dark }, g),
    }),
    anchors: { bow: [960, 170], stern: [30, 170], tower: [505, 40], hull: [500, 200], keel: [500, 230], top: [500, 110] },
  },
];

function findDrawing(query) {
  const q = String(query ?? '').toLowerCase();
  return DRAWINGS.find((d) => d.words.some((w) => q.split(/[^\p{L}\p{N}-]+/u).includes(w) || q.includes(w)));
}

// ---------------------------------------------------------------------------------------------
// A few places K.city knows by name (longitude, latitude).
const CITIES = {
  london: [-0.13, 51.51], paris: [2.35, 48.86], berlin: [13.4, 52.52], prague: [14.42, 50.08], praha: [14.42, 50.08],
  vienna: [16.37, 48.21], rome: [12.5, 41.9], madrid: [-3.7, 40.42], moscow: [37.62, 55.76], warsaw: [21.01, 52.23],
  'new york': [-74.0, 40.71], washington: [-77.04, 38.9], chicago: [-87.63, 41.88], 'los angeles': [-118.24, 34.05],
  'san francisco': [-122.42, 37.77], tokyo: [139.69, 35.69], beijing: [116.4, 39.9], shanghai: [121.47, 31.23],
  'hong kong': [114.17, 22.32], delhi: [77.21, 28.61], mumbai: [72.88, 19.08], sydney: [151.21, -33.87],
  cairo: [31.24, 30.04], istanbul: [28.98, 41.01], dubai: [55.27, 25.2], 'rio de janeiro': [-43.17, -22.91],
  'buenos aires': [-58.38, -34.6], 'mexico city': [-99.13, 19.43], toronto: [-79.38, 43.65], southampton: [-1.4, 50.9],
  halifax: [-63.57, 44.65], 'cape town': [18.42, -33.92], nairobi: [36.82, -1.29], singapore: [103.82, 1.35],
};

// ---------------------------------------------------------------------------------------------
// The kit

function makeKit(props, context, holder, full, duration) {
  const tl = createTimeline();
  const frames = [];
  const fitters = [];
  const random = seeded(`${props.__code ?? ''}|bespoke`);
  const pal = paletteOf(props);
  const font = fontsOf(props);
  const locale = isText(props.__locale) ? props.__locale.trim() : 'en';
  // The page has the scene's words in scene time; the script counts from the element's first
  // visible frame.
  const start = Number.isFinite(context.start) ? context.start : 0;
  const visible = (v) => (Number.isFinite(v) ? v - start : null);
  const words = (Array.isArray(context.words) ? context.words : [])
    .filter((w) => w && typeof w === 'object')
    .map((w) => Object.freeze({ t: visible(w.t), end: visible(w.end), text: String(w.text ?? '') }));
  const D = Number.isFinite(duration) && duration > 0 ? duration : 4;

  let bed = null;
  if (full) {
    bed = document.createElement('div');
    bed.style.cssText = `position:absolute;left:0;top:0;width:${W}px;height:${H}px;overflow:hidden;background:${pal.bg}`;
    holder.appendChild(bed);
  }
  const stage = document.createElement('div');
  // Text the script leaves unstyled is set in the house sans and ink.
  stage.style.cssText = `position:absolute;left:0;top:0;width:${W}px;height:${H}px;overflow:hidden;font-family:${font.sans};color:${pal.ink}`;
  holder.appendChild(stage);

  let layer = null;
  const kitLayer = () => {
    if (!layer) {
      layer = document.createElementNS(SVG, 'svg');
      layer.setAttribute('viewBox', `0 0 ${W} ${H}`);
      layer.setAttribute('width', String(W));
      layer.setAttribute('height', String(H));
      layer.style.cssText = 'position:absolute;left:0;top:0;overflow:visible;pointer-events:none';
    }
    // The kit's lines stay above whatever the script added since.
    stage.appendChild(layer);
    return layer;
  };

  const el = (tag, style, parent) => {
    const node = document.createElement(String(tag || 'div'));
    styleInto(node, style);
    (parent ?? stage).appendChild(node);
    return node;
  };
  const sv = (tag, attributes, parent) => {
    const node = document.createElementNS(SVG, String(tag));
    for (const [k, v] of Object.entries(attributes ?? {})) node.setAttribute(k, String(v));
    (parent ?? kitLayer()).appendChild(node);
    return node;
  };
  const svgRoot = (width, height, parent) => {
    const node = document.createElementNS(SVG, 'svg');
    node.setAttribute('viewBox', `0 0 ${width} ${height}`);
    node.setAttribute('width', String(width));
    node.setAttribute('height', String(height));
    node.style.cssText = 'position:absolute;left:0;top:0;overflow:visible';
    (parent ?? stage).appendChild(node);
    return node;
  };
  const canvasOf = (width, height, parent) => {
    const node = document.createElement('canvas');
    node.width = Math.max(1, Math.min(2160, Math.round(width)));
    node.height = Math.max(1, Math.min(3840, Math.round(height)));
    node.style.cssText = `position:absolute;left:0;top:0;width:${width}px;height:${height}px`;
    (parent ?? stage).appendChild(node);
    return node;
  };
  const cue = (index) => {
    const i = Math.floor(Number(index));
    const word = Number.isFinite(i) && i >= 0 ? words[i] : undefined;
    if (word && word.t !== null) return clamp(word.t, 0, Math.max(0, D - 0.3));
    // A word the scene does not have lands in the even spread of the first 80 % of the element.
    return clamp(0.3 + (Number.isFinite(i) ? Math.max(0, i) : 0) * 0.35, 0, D * 0.8);
  };
  const numberFormat = new Intl.NumberFormat(locale.length === 2 ? locale : 'en');
  const num = (value, decimals) => {
    const v = Number(value);
    if (!Number.isFinite(v)) return '';
    if (Number.isFinite(decimals)) return new Intl.NumberFormat(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(v);
    return numberFormat.format(v);
  };
  const split = (element, mode) => {
    const text = element.textContent ?? '';
    element.textContent = '';
    const pieces = mode === 'words' ? text.split(/(\s+)/) : Array.from(text);
    const out = [];
    for (const piece of pieces) {
      if (piece === '') continue;
      if (/^\s+$/.test(piece) && mode === 'words') {
        element.appendChild(document.createTextNode(piece));
        continue;
      }
      const span = document.createElement('span');
      span.textContent = piece;
      span.style.display = 'inline-block';
      if (/^\s$/.test(piece)) span.style.whiteSpace = 'pre';
      element.appendChild(span);
      out.push(span);
    }
    return out;
  };
  const fit = (element, width) => {
    fitters.push(() => {
      let size = parseFloat(getComputedStyle(element).fontSize) || 48;
      element.style.whiteSpace = element.style.whiteSpace || 'nowrap';
      for (let i = 0; i < 40 && element.scrollWidth > width && size > 12; i++) {
        size *= 0.94;
        element.style.fontSize = `${size.toFixed(1)}px`;
      }
    });
    return element;
  };
  const point = (p) => ({ x: Number(p?.x) || 0, y: Number(p?.y) || 0 });

  const drawOn = (path, at, dur = 0.8) => {
    if (path instanceof SVGElement) {
      path.setAttribute('pathLength', '1');
      path.setAttribute('stroke-dasharray', '1 1');
      tl.fromTo(path, { attr: { 'stroke-dashoffset': 1 } }, { attr: { 'stroke-dashoffset': 0 }, duration: dur, ease: 'power2.inOut' }, at);
    } else if (path && path.style) {
      path.style.transformOrigin = path.style.transformOrigin || '0% 50%';
      tl.fromTo(path, { scaleX: 0 }, { scaleX: 1, duration: dur, ease: 'power2.inOut' }, at);
    }
    return path;
  };
  const line = (from, to, at = 0, options = {}) => {
    const a = point(from);
    const b = point(to);
    const path = sv('path', { d: `M${a.x} ${a.y} L${b.x} ${b.y}`, stroke: options.color ?? pal.ink, 'stroke-width': options.width ?? 4, fill: 'none', 'stroke-linecap': 'round' });
    return drawOn(path, at, options.duration ?? 0.6);
  };
  const arrow = (from, to, at = 0, options = {}) => {
    const a = point(from);
    const b = point(to);
    const color = options.color ?? pal.accent;
    const shaft = line(a, b, at, { ...options, color });
    const angle = Math.atan2(b.y - a.y, b.x - a.x);
    const size = options.head ?? 22;
    const p1 = { x: b.x - size * Math.cos(angle - 0.45), y: b.y - size * Math.sin(angle - 0.45) };
    const p2 = { x: b.x - size * Math.cos(angle + 0.45), y: b.y - size * Math.sin(angle + 0.45) };
    const head = sv('path', { d: `M${p1.x} ${p1.y} L${b.x} ${b.y} L${p2.x} ${p2.y} Z`, fill: color });
    tl.fromTo(head, { opacity: 0 }, { opacity: 1, duration: 0.2, ease: 'none' }, at + (options.duration ?? 0.6) * 0.85);
    return { shaft, head };
  };
  // The point of an SVG path at a share of its length, in stage pixels.
  const along = (path, share) => {
    if (!path || typeof path.getTotalLength !== 'function') return { x: 0, y: 0 };
    const length = path.getTotalLength();
    const p = path.getPointAtLength(clamp(share) * length);
    const m = path.getCTM();
    return m ? { x: m.a * p.x + m.c * p.y + m.e + offsetOf(path).x, y: m.b * p.x + m.d * p.y + m.f + offsetOf(path).y } : { x: p.x, y: p.y };
  };
  const offsetOf = (node) => {
    const root = node.ownerSVGElement;
    if (!root) return { x: 0, y: 0 };
    const r = root.getBoundingClientRect();
    const s = stage.getBoundingClientRect();
    return { x: r.left - s.left, y: r.top - s.top };
  };
  const follow = (path, element, at = 0, dur = 1) => {
    const progress = { v: 0 };
    tl.fromTo(progress, { v: 0 }, { v: 1, duration: dur, ease: 'power2.inOut' }, at);
    frames.push(() => {
      const p = along(path, progress.v);
      element.style.left = `${p.x - element.offsetWidth / 2}px`;
      element.style.top = `${p.y - element.offsetHeight / 2}px`;
    });
    return progress;
  };
  const reveal = (element, at = 0) => {
    tl.fromTo(element, { opacity: 0, y: 24 }, { opacity: 1, y: 0, duration: DUR.enter, ease: EASE.enter }, at);
    return element;
  };
  const count = (element, from, to, at = 0, dur = 1, options = {}) => {
    const a = Number(from) || 0;
    const b = Number(to) || 0;
    const decimals = Number.isFinite(options.decimals) ? options.decimals : Number.isInteger(a) && Number.isInteger(b) ? 0 : 1;
    const value = { v: a };
    tl.fromTo(value, { v: a }, { v: b, duration: dur, ease: 'power2.out' }, at);
    tl.fromTo(element, { opacity: 0 }, { opacity: 1, duration: 0.3, ease: 'none' }, at);
    const prefix = String(options.prefix ?? '');
    const suffix = String(options.suffix ?? '');
    frames.push(() => {
      element.textContent = `${prefix}${num(value.v, decimals)}${suffix}`;
    });
    return value;
  };
  const highlight = (element, at = 0) => {
    if (!element.style.position) element.style.position = 'relative';
    const mark = document.createElement('span');
    mark.style.cssText = `position:absolute;left:-0.08em;right:-0.08em;bottom:0.04em;height:0.36em;background:${pal.accent};opacity:0.35;transform-origin:0% 50%;z-index:-1`;
    element.appendChild(mark);
    tl.fromTo(mark, { scaleX: 0 }, { scaleX: 1, duration: 0.5, ease: EASE.enter }, at);
    return mark;
  };
  const label = (textValue, target, at = 0, options = {}) => {
    const p = point(target);
    const size = Math.max(36, Number(options.size) || 44);
    const side = ['above', 'below', 'left', 'right'].includes(options.side) ? options.side : 'above';
    const gap = Number.isFinite(options.gap) ? options.gap : 90;
    const width = 560;
    const node = el('div', `position:absolute;width:${width}px;font-family:${font.label};font-size:${size}px;font-weight:700;line-height:1.1;letter-spacing:0.02em;color:${options.color ?? pal.ink}`);
    node.textContent = String(textValue ?? '');
    let end;
    if (side === 'above' || side === 'below') {
      const left = clamp(p.x - width / 2, SAFE.left, SAFE.right - width);
      const top = side === 'above' ? p.y - gap - size * 1.2 : p.y + gap;
      node.style.left = `${left}px`;
      node.style.top = `${top}px`;
      node.style.textAlign = 'center';
      end = { x: clamp(p.x, left + 20, left + width - 20), y: side === 'above' ? p.y - gap + 8 : p.y + gap - 8 };
    } else {
      const left = side === 'left' ? clamp(p.x - gap - width, SAFE.left, SAFE.right - width) : clamp(p.x + gap, SAFE.left, SAFE.right - width);
      node.style.left = `${left}px`;
      node.style.top = `${p.y - size * 0.6}px`;
      node.style.textAlign = side === 'left' ? 'right' : 'left';
      end = { x: side === 'left' ? left + width + 8 : left - 8, y: p.y };
    }
    const leader = line(end, p, at, { width: 3, duration: 0.4, color: options.color ?? pal.ink });
    const dot = sv('circle', { cx: p.x, cy: p.y, r: 7, fill: pal.accent });
    tl.fromTo(dot, { opacity: 0 }, { opacity: 1, duration: 0.2, ease: 'none' }, at);
    tl.fromTo(node, { opacity: 0, y: side === 'below' ? -12 : 12 }, { opacity: 1, y: 0, duration: DUR.enterSmall, ease: EASE.enter }, at + 0.15);
    return { node, leader, dot };
  };
  const title = (kicker, heading, at = 0.1) => {
    const kick = el('div', `position:absolute;left:${SAFE.left}px;top:145px;width:${SAFE.right - SAFE.left}px;text-align:center;font-family:${font.label};font-size:36px;font-weight:700;letter-spacing:0.2em;text-transform:uppercase;color:${pal.accent}`);
    kick.textContent = String(kicker ?? '');
    const head = el('div', `position:absolute;left:${SAFE.left}px;top:200px;width:${SAFE.right - SAFE.left}px;text-align:center;font-family:${font.title};font-size:76px;font-weight:800;line-height:1.05;letter-spacing:0.01em;word-spacing:0.12em;color:${pal.ink}`);
    head.textContent = String(heading ?? '');
    const headWords = split(head, 'words');
    tl.fromTo(kick, { opacity: 0, y: 16 }, { opacity: 1, y: 0, duration: DUR.enterSmall, ease: EASE.enter }, at);
    tl.fromTo(headWords, { opacity: 0, y: 28 }, { opacity: 1, y: 0, duration: DUR.enter, ease: EASE.enter, stagger: STAGGER.words }, at + 0.12);
    return { kicker: kick, title: head, words: headWords };
  };
  const cleanBed = (kind) => {
    if (!full) return null;
    const paper = kind === 'tarnpaper';
    const ground = paper ? '#ECE4D2' : '#0F1B2D';
    const grid = paper ? 'rgba(40,34,24,0.07)' : 'rgba(200,220,255,0.06)';
    const node = document.createElement('div');
    node.style.cssText = `position:absolute;left:0;top:0;width:${W}px;height:${H}px;background-color:${ground};background-image:linear-gradient(${grid} 2px, transparent 2px),linear-gradient(90deg, ${grid} 2px, transparent 2px);background-size:60px 60px`;
    stage.insertBefore(node, stage.firstChild);
    return node;
  };
  const shape = (kind, box = {}) => {
    const b = { x: Number(box.x) || 0, y: Number(box.y) || 0, w: Number(box.w) || 100, h: Number(box.h) || 100 };
    const root = svgRoot(b.w, b.h);
    root.style.left = `${b.x}px`;
    root.style.top = `${b.y}px`;
    const paint = { fill: box.fill ?? pal.paper, stroke: box.stroke ?? pal.dark, 'stroke-width': box.strokeWidth ?? 4 };
    const inset = (paint['stroke-width'] || 0) / 2;
    if (kind === 'circle' || kind === 'ellipse')
      return sv('ellipse', { cx: b.w / 2, cy: b.h / 2, rx: b.w / 2 - inset, ry: b.h / 2 - inset, ...paint }, root);
    if (kind === 'triangle') return sv('path', { d: `M${b.w / 2} ${inset} L${b.w - inset} ${b.h - inset} L${inset} ${b.h - inset} Z`, ...paint }, root);
    if (kind === 'line') return sv('path', { d: `M0 ${b.h / 2} L${b.w} ${b.h / 2}`, stroke: paint.stroke, 'stroke-width': paint['stroke-width'] }, root);
    return sv('rect', { x: inset, y: inset, width: b.w - 2 * inset, height: b.h - 2 * inset, rx: kind === 'roundRect' ? Math.min(b.w, b.h) * 0.12 : 0, ...paint }, root);
  };
  const board = (box = {}) =>
    el('div', `position:absolute;left:${Number(box.x) || SAFE.left}px;top:${Number(box.y) || 340}px;width:${Number(box.w) || 940}px;height:${Number(box.h) || 560}px;background:${pal.paper};border:3px solid ${mixColor(pal.paper, pal.dark, 0.3)};border-radius:6px`);
  const asset = (query, box = {}) => {
    const drawing = findDrawing(query);
    if (!drawing) return null;
    const b = { x: Number(box.x) || SAFE.left, y: Number(box.y) || 420, w: Number(box.w) || 940, h: Number(box.h) || 360 };
    const [vw, vh] = drawing.box;
    const root = svgRoot(vw, vh);
    root.setAttribute('width', String(b.w));
    root.setAttribute('height', String(b.h));
    root.style.left = `${b.x}px`;
    root.style.top = `${b.y}px`;
    const k = Math.min(b.w / vw, b.h / vh);
    const ox = b.x + (b.w - vw * k) / 2;
    const oy = b.y + (b.h - vh * k) / 2;
    const parts = drawing.draw(sv, pal, root);
    return Object.freeze({
      root,
      parts,
      anchors: Object.keys(drawing.anchors),
      anchor: (name) => {
        const a = drawing.anchors[name] ?? [vw / 2, vh / 2];
        return { x: ox + a[0] * k, y: oy + a[1] * k };
      },
    });
  };
  const city = (name) => {
    const key = String(name ?? '').trim().toLowerCase();
    const found = CITIES[key];
    return found ? { name: String(name).trim(), lon: found[0], lat: found[1] } : null;
  };
  // A quiet map board: a graticule in an equirectangular projection of the box the options ask
  // for, with the places as pins.
  const map = (options = {}) => {
    const box = options.box ?? { x: SAFE.left, y: 340, w: 940, h: 620 };
    const placesIn = (Array.isArray(options.places) ? options.places : []).map((p) => (typeof p === 'string' ? city(p) : p)).filter((p) => p && Number.isFinite(p.lon) && Number.isFinite(p.lat));
    let [west, south, east, north] = Array.isArray(options.bbox) && options.bbox.length === 4 ? options.bbox.map(Number) : [NaN, NaN, NaN, NaN];
    if (![west, south, east, north].every(Number.isFinite) || east <= west || north <= south) {
      const lons = placesIn.map((p) => p.lon);
      const lats = placesIn.map((p) => p.lat);
      const pad = 8;
      west = placesIn.length ? Math.min(...lons) - pad : -180;
      east = placesIn.length ? Math.max(...lons) + pad : 180;
      south = placesIn.length ? Math.min(...lats) - pad : -70;
      north = placesIn.length ? Math.max(...lats) + pad : 80;
    }
    const root = svgRoot(box.w, box.h);
    root.style.left = `${box.x}px`;
    root.style.top = `${box.y}px`;
    sv('rect', { x: 0, y: 0, width: box.w, height: box.h, fill: mixColor(pal.bg, pal.accent2, 0.18), stroke: pal.muted, 'stroke-width': 2 }, root);
    const project = (lon, lat) => ({ x: box.x + ((lon - west) / (east - west)) * box.w, y: box.y + ((north - lat) / (north - south)) * box.h });
    const step = Math.max(5, Math.round((east - west) / 8 / 5) * 5);
    for (let lo = Math.ceil(west / step) * step; lo <= east; lo += step) {
      const x = ((lo - west) / (east - west)) * box.w;
      sv('path', { d: `M${x} 0 L${x} ${box.h}`, stroke: pal.muted, 'stroke-width': 1, opacity: 0.35 }, root);
    }
    for (let la = Math.ceil(south / step) * step; la <= north; la += step) {
      const y = ((north - la) / (north - south)) * box.h;
      sv('path', { d: `M0 ${y} L${box.w} ${y}`, stroke: pal.muted, 'stroke-width': 1, opacity: 0.35 }, root);
    }
    const pins = placesIn.map((p) => {
      const at = project(p.lon, p.lat);
      const pin = sv('circle', { cx: at.x - box.x, cy: at.y - box.y, r: 10, fill: pal.accent }, root);
      return { ...p, ...at, pin };
    });
    return Object.freeze({ root, project, pins, place: (name) => pins.find((p) => p.name === name) ?? null });
  };

  const look = Object.freeze({
    name: isText(props.__look) ? props.__look : '',
    lang: isText(props.__lang) ? props.__lang : '',
    medium: isText(props.__medium) ? props.__medium : '',
    grade: isText(props.__grade) ? props.__grade : '',
    font: font.title,
  });

  const K = Object.freeze({
    W, H, D, overlay: !full, pal, font, ease: EASE, dur: DUR, stagger: STAGGER,
    rand: (seed) => seeded(`${seed ?? ''}`), locale, num, words: Object.freeze(words), cue, safe: SAFE,
    stage, bed, el, svg: svgRoot, sv, canvas: canvasOf, frame: (fn) => (typeof fn === 'function' ? frames.push(fn) : 0),
    split, fit, clamp: (v, lo = 0, hi = 1) => clamp(Number(v), lo, hi), lerp, smooth, mix: mixColor,
    look, cleanBed, title, asset, map, city, line, arrow, follow, along, shape, label, reveal, count, highlight, drawOn, board,
  });
  return { K, tl, frames, fitters, random, stage, bed };
}

// The element's exit: an overlay leaves over its last 0.3 s (the script must not fade itself);
// a full frame holds to the cut.
const overlayExit = (t, d) => (d > 0 ? clamp((d - t) / Math.min(0.3, d / 4)) : 1);

function createBespoke(full) {
  return (props, context, holder) => {
    const duration = Number.isFinite(context.duration) ? context.duration : NaN;
    const kit = makeKit(props, context, holder, full, duration);
    const errors = new Set();
    const report = (e) => {
      const text = `bespoke: ${e && e.message ? e.message : String(e)}`;
      if (!errors.has(text)) {
        errors.add(text);
        context.error(text);
      }
    };
    let ready = Promise.resolve(true);
    if (full && kit.bed && isText(props.__backdrop)) {
      const still = picture(kit.bed, props.__backdrop.trim(), { position: 'absolute', inset: '-40px', width: 'calc(100% + 80px)', height: 'calc(100% + 80px)', objectFit: 'cover', filter: 'blur(18px) brightness(0.42)', opacity: '0.75' }, context, 'bespoke');
      ready = still.ready;
    }
    // The script sees only its own parameters and its seeded Math; the page's other globals stay
    // reachable, which is why the sandbox is the browser session and not this call.
    const seededMath = Object.create(Math, { random: { value: kit.random } });
    const doc = Object.freeze({
      createElement: (tag) => document.createElement(String(tag)),
      createElementNS: (ns, tag) => document.createElementNS(String(ns), String(tag)),
      createTextNode: (text) => document.createTextNode(String(text)),
    });
    const gsapApi = Object.freeze({ utils: makeUtils(kit.random), parseEase });
    const QB = Object.freeze({ ease: EASE, dur: DUR, stagger: STAGGER, num: kit.K.num, format: kit.K.num });
    let fallback = null;
    try {
      const body = typeof props.__code === 'string' ? props.__code : '';
      const run = new Function('K', 'tl', 'doc', 'Math', 'gsap', 'QB', `${body}\n`);
      run(kit.K, kit.tl, doc, seededMath, gsapApi, QB);
    } catch (e) {
      report(e);
      fallback = buildFallback(props, context, holder, kit, report);
    }
    return {
      ready: fallback ? Promise.all([ready, fallback.ready]).then(() => true) : ready,
      layout() {
        for (const fit of kit.fitters) {
          try {
            fit();
          } catch (e) {
            report(e);
          }
        }
        if (fallback) fallback.layout();
      },
      seek(t, d) {
        if (fallback) return fallback.seek(t, d);
        try {
          kit.tl.seek(t);
          for (const frame of kit.frames) frame(t);
        } catch (e) {
          report(e);
        }
        if (!full) kit.stage.style.opacity = String(overlayExit(t, d));
      },
      opaque: () => full,
    };
  };
}

// A script that did not build leaves the catalogue graphic it replaced, when the plan kept one.
function buildFallback(props, context, holder, kit, report) {
  const list = Array.isArray(props.__fallback) ? props.__fallback : [];
  const built = [];
  kit.stage.replaceChildren();
  for (const spec of list) {
    const component = spec && components[spec.name];
    if (!component || spec.name === 'bespoke' || spec.name === 'bespokeOverlay') continue;
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute;inset:0';
    holder.appendChild(box);
    try {
      const start = Number.isFinite(spec.start) ? spec.start : 0;
      built.push({ spec, box, instance: component.create(spec.props ?? {}, { ...context, start, duration: spec.duration }, box) });
    } catch (e) {
      report(e);
    }
  }
  if (built.length === 0) return null;
  return {
    ready: Promise.all(built.map(({ instance }) => instance.ready ?? Promise.resolve())),
    layout: () => built.forEach(({ instance }) => instance.layout && instance.layout()),
    seek: (t, d) =>
      built.forEach(({ spec, instance }) => {
        const start = Number.isFinite(spec.start) ? spec.start : 0;
        const length = Number.isFinite(spec.duration) ? spec.duration : d;
        instance.seek(Math.max(0, t - start), length);
      }),
  };
}

export const bespoke = { name: 'bespoke', create: createBespoke(true) };
export const bespokeOverlay = { name: 'bespokeOverlay', create: createBespoke(false) };
