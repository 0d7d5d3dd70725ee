// What the components share: clamped easing of a local time, element and SVG creation, text
// that shrinks to fit its box, a seeded random stream, the frame's safe area, and the skin of
// a component (the scene's palette and the video's visual language, which the motion plan
// writes into the props as "__look" and "__lang").

export const clamp01 = (v) => Math.min(1, Math.max(0, v));
export const lerp = (a, b, p) => a + (b - a) * p;
export const easeOutCubic = (p) => 1 - Math.pow(1 - clamp01(p), 3);
export const easeInCubic = (p) => Math.pow(clamp01(p), 3);
export const easeInOutSine = (p) => -(Math.cos(Math.PI * clamp01(p)) - 1) / 2;
export const easeOutBack = (p) => {
  const x = clamp01(p) - 1;
  return 1 + 2.2 * x * x * x + 1.2 * x * x;
};

// How far a graphic of duration d has entered at local time t (0 → 1 over `span` seconds).
export const enterAt = (t, span = 0.4) => easeOutCubic(t / span);
// How far it has left: 0 until the last `span` seconds, then rising to 1.
export const exitAt = (t, d, span = 0.3) => (d > 0 ? clamp01((t - (d - span)) / span) : 0);
// The entrance of item i of a staggered group.
export const staggerAt = (t, i, { delay = 0.2, step = 0.1, span = 0.5 } = {}) => easeOutCubic((t - delay - i * step) / span);

// The timing of one component: its entrance (0.4–0.8 s), its exit (the last 0.35 s), and the
// fraction p of its whole life, each a function of the local time alone.
export function phase(t, d, enter = 0.6, exit = 0.35) {
  const span = Math.max(0.05, Math.min(exit, d / 4));
  const e = enterAt(t, enter);
  const x = d > 0 ? easeInCubic((t - (d - span)) / span) : 0;
  return { e, x, v: e * (1 - x), p: d > 0 ? clamp01(t / d) : 0 };
}

export function box(parent, css = {}, text) {
  const node = document.createElement('div');
  Object.assign(node.style, css);
  if (text !== undefined) node.textContent = text;
  parent.appendChild(node);
  return node;
}

const SVG = 'http://www.w3.org/2000/svg';
export function svg(parent, width, height, css = {}) {
  const node = document.createElementNS(SVG, 'svg');
  node.setAttribute('viewBox', `0 0 ${width} ${height}`);
  node.setAttribute('width', String(width));
  node.setAttribute('height', String(height));
  Object.assign(node.style, { position: 'absolute', left: '0', top: '0', overflow: 'visible', ...css });
  parent.appendChild(node);
  return node;
}
export function shape(parent, tag, attrs = {}) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  parent.appendChild(node);
  return node;
}
// A stroked path that draws itself on: set(p) shows the first fraction p of it.
export function drawOn(parent, d, attrs = {}) {
  const node = shape(parent, 'path', { d, fill: 'none', pathLength: 1, 'stroke-linecap': 'round', ...attrs });
  node.setAttribute('stroke-dasharray', '1 1');
  return {
    node,
    set(p) {
      node.setAttribute('stroke-dashoffset', String(1 - clamp01(p)));
    },
  };
}

// A 2-D canvas over the whole holder, in CSS pixels.
export function canvas(parent, width, height, css = {}) {
  const node = document.createElement('canvas');
  node.width = Math.max(1, Math.round(width));
  node.height = Math.max(1, Math.round(height));
  Object.assign(node.style, { position: 'absolute', left: '0', top: '0', width: `${width}px`, height: `${height}px`, ...css });
  parent.appendChild(node);
  return node.getContext('2d');
}

// Light letters over any picture: a hard dark ring a few pixels wide that holds them on a white
// shirt or a bright sky, and a soft shadow under it.
export function legibleShadow(s) {
  const r = Math.max(2, 4 * s.u);
  const ring = [[1, 0], [-1, 0], [0, 1], [0, -1], [0.7, 0.7], [-0.7, 0.7], [0.7, -0.7], [-0.7, -0.7]].map(([x, y]) => `${x * r}px ${y * r}px 0 rgba(0,0,0,0.9)`);
  return [...ring, `0 ${4 * s.u}px ${18 * s.u}px rgba(0,0,0,0.75)`].join(', ');
}

// A text block with a fixed box: the font shrinks from `size` until the text fits the box
// (never below `min`), so that the longest texts a schema allows stay inside it. The box is
// marked for the library's own overflow check.
export function textBox(parent, text, css, { size, min = size * 0.15, lines = 0 } = {}) {
  const node = box(parent, {
    position: 'absolute',
    overflow: 'hidden',
    overflowWrap: 'break-word',
    ...css,
  });
  node.dataset.qbBox = '1';
  node.textContent = text ?? '';
  const fitter = () => fitText(node, size, min, lines);
  fitQueue.push(fitter);
  return node;
}

// Shrinks a node's font size until its content fits (width, height and, when asked, a line
// count). Runs after the fonts have loaded, while the node is laid out.
export function fitText(node, size, min, lines = 0) {
  const fits = (s) => {
    node.style.fontSize = `${s}px`;
    if (node.scrollWidth > node.clientWidth + 1 || node.scrollHeight > node.clientHeight + 1) return false;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    const b = node.getBoundingClientRect();
    // Glyphs reach above and below their line by a fraction of the font size.
    const slack = s * 0.25 + 1;
    if (rects.some((r) => r.left < b.left - 2 || r.right > b.right + 2 || r.top < b.top - slack || r.bottom > b.bottom + slack))
      return false;
    if (lines > 0) {
      const lh = parseFloat(getComputedStyle(node).lineHeight) || s * 1.2;
      const tops = rects.map((r) => r.top).sort((a, c) => a - c);
      let count = tops.length > 0 ? 1 : 0;
      for (let i = 1; i < tops.length; i++) if (tops[i] - tops[i - 1] > lh * 0.5) count += 1;
      if (count > lines) return false;
    }
    return true;
  };
  if (fits(size)) return;
  let lo = min;
  let hi = size;
  // Below the least size the text still has to fit: it only shrinks further.
  while (!fits(lo) && lo > 4) {
    hi = lo;
    lo *= 0.8;
  }
  for (let i = 0; i < 10; i++) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  fits(lo);
}

let fitQueue = [];
// The runtime calls this once everything is built and laid out.
export function runFitters() {
  const queue = fitQueue;
  fitQueue = [];
  for (const fit of queue) fit();
}

// A seeded random stream (mulberry32) over a text: the same props always give the same numbers.
export function seeded(text) {
  let h = 2166136261 >>> 0;
  for (const ch of String(text)) h = Math.imul(h ^ ch.codePointAt(0), 16777619) >>> 0;
  let a = h || 1;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let x = a;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}
export const seedOf = (props) => seeded(JSON.stringify(props ?? {}));

// Texts of props, trimmed; a value of another type is the fallback.
export const str = (v, fallback = '') => (typeof v === 'string' ? v.trim() : fallback);
export const num = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
export const list = (v) => (Array.isArray(v) ? v : []);
export const pick = (v, allowed, fallback) => (allowed.includes(v) ? v : fallback);

// Numbers as a reader of the video sees them: space-grouped thousands, a fixed count of decimals.
export function formatNumber(value, decimals = 0, comma = false) {
  const fixed = Math.abs(value).toFixed(decimals);
  const [whole, frac] = fixed.split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u2009');
  const sign = value < 0 && Number(fixed) !== 0 ? '\u2212' : '';
  return sign + grouped + (frac ? (comma ? ',' : '.') + frac : '');
}
export const decimalsOf = (v) => {
  const text = String(v);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : Math.min(3, text.length - dot - 1);
};

// ---------------------------------------------------------------------------------------------
// Palettes and visual languages

// The colours of the scene palettes: an accent, a second accent and a deep tone.
export const PALETTES = {
  toxic: ['#a6e22e', '#f4f56a', '#0d1a0b'],
  crimson: ['#e63946', '#ff9f80', '#1b0609'],
  sepia: ['#c89b5e', '#ecd6a8', '#1f160c'],
  ice: ['#7fd1ff', '#dff4ff', '#06121b'],
  violet: ['#9d6bff', '#ff6bd6', '#0f0a20'],
  steel: ['#9db4cc', '#e4ecf4', '#0b1118'],
  teal: ['#2ec4b6', '#a8f3ea', '#041614'],
  amber: ['#ffb547', '#ffe2a6', '#1a1206'],
  ember: ['#ff6b35', '#ffc15e', '#1a0a04'],
  rose: ['#ff7a9c', '#ffd3de', '#1d0a11'],
  dusk: ['#ff9e7a', '#8c7bff', '#140f20'],
};

const SANS = '"Inter Display", "Inter", "Lato", sans-serif';
const SERIF = '"Playfair Display", "DejaVu Serif", serif';
const MONO = '"DejaVu Sans Mono", "Liberation Mono", monospace';
const ROUND = '"Lato", "Inter", sans-serif';
const TYPE = '"Liberation Mono", "DejaVu Sans Mono", monospace';

// How each visual language draws: the full-frame ground, the card, the ink on each, the
// typefaces, corners, lines and film grain.
const LANGUAGES = {
  studio: { ground: ['#07080c', '#161a24'], card: 'rgba(20,23,32,0.78)', ink: '#f4f6fb', cardInk: '#f4f6fb', head: SANS, body: SANS, radius: 28, line: 'rgba(255,255,255,0.14)', weight: 800, glass: true, grain: 0 },
  cinema: { ground: ['#0b0907', '#1d1712'], card: 'rgba(14,11,8,0.82)', ink: '#f1e8d9', cardInk: '#f1e8d9', head: SERIF, body: SANS, radius: 6, line: 'rgba(241,232,217,0.25)', weight: 600, grain: 8 },
  neon: { ground: ['#0a0418', '#1e0b3a'], card: 'rgba(18,6,38,0.8)', ink: '#ffffff', cardInk: '#ffffff', head: SANS, body: SANS, radius: 18, line: 'rgba(255,255,255,0.2)', weight: 900, glow: true, upper: true, grain: 0 },
  blueprint: { ground: ['#0d3468', '#124584'], card: 'rgba(13,52,104,0.9)', ink: '#eaf3ff', cardInk: '#eaf3ff', head: MONO, body: MONO, radius: 0, line: 'rgba(234,243,255,0.7)', weight: 700, grid: true, grain: 0 },
  chalk: { ground: ['#1d3529', '#2a4a3a'], card: 'rgba(29,53,41,0.92)', ink: '#f3f1e4', cardInk: '#f3f1e4', head: ROUND, body: ROUND, radius: 10, line: 'rgba(243,241,228,0.6)', weight: 700, grain: 5 },
  archive: { ground: ['#241b12', '#3a2c1c'], card: '#eadcbf', ink: '#f0e2c4', cardInk: '#2a2016', head: TYPE, body: TYPE, radius: 2, line: 'rgba(42,32,22,0.45)', weight: 700, paper: true, grain: 14 },
  sketch: { ground: ['#f3ecdc', '#efe5cf'], card: '#fffaf0', ink: '#2a2622', cardInk: '#2a2622', head: SERIF, body: ROUND, radius: 8, line: 'rgba(42,38,34,0.6)', weight: 700, light: true, grain: 3 },
  paper: { ground: ['#e6d8bf', '#d9c7a6'], card: '#fffdf7', ink: '#1d1b18', cardInk: '#1d1b18', head: ROUND, body: ROUND, radius: 2, line: 'rgba(29,27,24,0.35)', weight: 900, light: true, tape: true, grain: 4 },
  editorial: { ground: ['#f6f3ec', '#eeeae0'], card: '#ffffff', ink: '#111111', cardInk: '#111111', head: SERIF, body: SANS, radius: 0, line: 'rgba(17,17,17,0.8)', weight: 700, light: true, red: '#d7263d', grain: 0 },
  swiss: { ground: ['#f2f0eb', '#ebe8e1'], card: '#ffffff', ink: '#101010', cardInk: '#101010', head: SANS, body: SANS, radius: 0, line: '#101010', weight: 900, light: true, red: '#e4002b', grain: 0 },
  comic: { ground: ['#ffe14d', '#ffcf33'], card: '#ffffff', ink: '#111111', cardInk: '#111111', head: ROUND, body: ROUND, radius: 4, line: '#111111', weight: 900, light: true, ink3: true, upper: true, grain: 0 },
  iso: { ground: ['#cde9ff', '#f1f8ff'], card: '#ffffff', ink: '#22304d', cardInk: '#22304d', head: ROUND, body: ROUND, radius: 22, line: 'rgba(34,48,77,0.25)', weight: 900, light: true, grain: 0 },
  clay: { ground: ['#f7dcc8', '#f2cdb3'], card: '#fff4ea', ink: '#4a2e25', cardInk: '#4a2e25', head: ROUND, body: ROUND, radius: 42, line: 'rgba(74,46,37,0.2)', weight: 900, light: true, soft: true, grain: 0 },
};
export const LANGUAGE_NAMES = Object.keys(LANGUAGES);
export const LOOK_NAMES = Object.keys(PALETTES);

// The skin of one component: the language from "__lang" (studio when absent or unknown), the
// palette from "__look", else the theme's accent. Sizes scale with the frame's short side.
export function skin(props, context) {
  const langName = Object.hasOwn(LANGUAGES, props.__lang) ? props.__lang : 'studio';
  const lang = LANGUAGES[langName];
  const look = Object.hasOwn(PALETTES, props.__look) ? PALETTES[props.__look] : null;
  const themeAccent = context.theme && typeof context.theme.accent === 'string' ? context.theme.accent : '#ffb547';
  const accent = lang.red ?? (look ? look[0] : themeAccent);
  const accent2 = look ? look[1] : '#ffffff';
  const deep = look ? look[2] : lang.ground[0];
  const w = context.width;
  const h = context.height;
  const u = Math.min(w, h) / 1080;
  return {
    lang: langName,
    ...lang,
    accent,
    accent2: lang.light && look ? look[0] : accent2,
    deep,
    w,
    h,
    u,
    portrait: h > w * 1.2,
    landscape: w > h * 1.2,
    margin: 84 * u,
  };
}

// The full-frame ground of a language: its gradient tinted by the palette, its texture.
export function ground(parent, s, css = {}) {
  const [a, b] = s.ground;
  const g = box(parent, {
    position: 'absolute',
    inset: '0',
    background: s.light
      ? `linear-gradient(160deg, ${a}, ${b})`
      : `radial-gradient(120% 80% at 50% 30%, ${mix(b, s.deep, 0.4)}, ${a} 70%)`,
    ...css,
  });
  if (s.grid)
    box(g, {
      position: 'absolute',
      inset: '0',
      backgroundImage: `linear-gradient(${s.line} 1px, transparent 1px), linear-gradient(90deg, ${s.line} 1px, transparent 1px)`,
      backgroundSize: `${60 * s.u}px ${60 * s.u}px`,
      opacity: '0.35',
    });
  if (s.lang === 'comic')
    box(g, {
      position: 'absolute',
      inset: '0',
      backgroundImage: 'radial-gradient(rgba(0,0,0,0.16) 22%, transparent 24%)',
      backgroundSize: `${18 * s.u}px ${18 * s.u}px`,
    });
  if (!s.light)
    box(g, {
      position: 'absolute',
      inset: '0',
      background: 'radial-gradient(100% 70% at 50% 45%, transparent 55%, rgba(0,0,0,0.55))',
    });
  return g;
}

// A card in the language's manner: glass in the studio, paper in the archive, ink outlines in
// the comic.
export function card(parent, s, css = {}) {
  const c = box(parent, {
    position: 'absolute',
    background: s.card,
    color: s.cardInk,
    borderRadius: `${s.radius * s.u}px`,
    boxShadow: s.soft
      ? `0 ${24 * s.u}px ${60 * s.u}px rgba(120,60,30,0.25), inset 0 ${-8 * s.u}px ${20 * s.u}px rgba(0,0,0,0.06)`
      : `0 ${24 * s.u}px ${70 * s.u}px rgba(0,0,0,0.35)`,
    border: s.ink3 ? `${6 * s.u}px solid #111` : s.light ? `${2 * s.u}px solid ${s.line}` : `${2 * s.u}px solid ${s.line}`,
    backdropFilter: s.glass ? 'blur(14px)' : '',
    ...css,
  });
  if (s.tape)
    box(c, {
      position: 'absolute',
      left: '50%',
      top: `${-22 * s.u}px`,
      width: `${180 * s.u}px`,
      height: `${46 * s.u}px`,
      marginLeft: `${-90 * s.u}px`,
      background: 'rgba(240,228,190,0.8)',
      transform: 'rotate(-3deg)',
    });
  return c;
}

// The heading style of a language at a size.
export function headStyle(s, size, extra = {}) {
  return {
    fontFamily: s.head,
    fontWeight: String(s.weight),
    lineHeight: '1.06',
    letterSpacing: s.upper ? '0.02em' : '-0.01em',
    textTransform: s.upper ? 'uppercase' : 'none',
    textShadow: s.glow ? `0 0 ${18 * s.u}px ${s.accent}` : '',
    fontSize: `${size}px`,
    ...extra,
  };
}
export function bodyStyle(s, size, extra = {}) {
  return { fontFamily: s.body, fontWeight: '500', lineHeight: '1.25', fontSize: `${size}px`, ...extra };
}

// Two CSS hex colours mixed (p = 0 gives a).
export function mix(a, b, p) {
  const parse = (c) => {
    const m = /^#?([0-9a-f]{6})$/i.exec(String(c).trim());
    if (!m) return [0, 0, 0];
    const v = parseInt(m[1], 16);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  };
  const x = parse(a);
  const y = parse(b);
  const c = x.map((v, i) => Math.round(lerp(v, y[i], p)));
  return `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}
// Legibility of text on a box or card: the relative luminance of a "#rrggbb" colour, the
// contrast ratio of two colours, and the colour to draw text in so that it reads on its box
// (the same rule as the program's own drawing).
export const LEGIBLE_CONTRAST = 4.5;

function rgbOf(hex) {
  const m = /^#([0-9a-f]{6})$/i.exec(String(hex).trim());
  return m ? parseInt(m[1], 16) : null;
}

export function relativeLuminance(hex) {
  const v = rgbOf(hex);
  if (v === null) return null;
  const lin = (c) => {
    const x = c / 255;
    return x <= 0.04045 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin((v >> 16) & 255) + 0.7152 * lin((v >> 8) & 255) + 0.0722 * lin(v & 255);
}

export function contrastRatio(a, b) {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  if (la === null || lb === null) return null;
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// `wanted` when it reads on `box`, else `fallback` (the plain text colour) when that does, else
// black or white, whichever contrasts more. A wanted colour or a box that is not "#rrggbb" is
// left as it is.
export function legibleOn(wanted, box, fallback) {
  const ratio = contrastRatio(wanted, box);
  if (ratio === null || ratio >= LEGIBLE_CONTRAST) return wanted;
  const plain = contrastRatio(fallback, box);
  if (plain !== null && plain >= LEGIBLE_CONTRAST) return fallback;
  return contrastRatio('#000000', box) >= contrastRatio('#ffffff', box) ? '#000000' : '#ffffff';
}

export function alpha(hex, a) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex).trim());
  if (!m) return `rgba(255,255,255,${a})`;
  const v = parseInt(m[1], 16);
  return `rgba(${(v >> 16) & 255},${(v >> 8) & 255},${v & 255},${a})`;
}

// A picture that resolves `ready` once it has loaded (or failed, which is reported and then
// shows nothing), so that the first seek never captures a half-loaded frame.
// A picture reaches a component only as a local file: an address on the network (http, https,
// ftp, ws or a scheme-relative "//host") is refused, so that nothing a component draws fetches
// from outside the machine.
export function isLocalPicture(url) {
  const text = typeof url === 'string' ? url.trim() : '';
  return text !== '' && !/^(https?|ftp|wss?):/i.test(text) && !text.startsWith('//');
}

export function picture(parent, url, css, context, owner) {
  if (url && !isLocalPicture(url)) {
    context.error(`${owner}: a picture from the network is refused (${String(url).slice(0, 120)})`);
    url = '';
  }
  const img = document.createElement('img');
  Object.assign(img.style, css);
  const ready = new Promise((resolve) => {
    img.onload = () => resolve(true);
    img.onerror = () => {
      context.error(`${owner}: the picture did not load (${String(url).slice(0, 120)})`);
      img.style.display = 'none';
      resolve(false);
    };
  });
  if (url) img.src = url;
  else {
    img.style.display = 'none';
  }
  parent.appendChild(img);
  return { img, ready: url ? ready : Promise.resolve(false) };
}

// A picture slot of the props ("image" a file the program resolved, "cutout" whether it has a
// transparent background); without a picture, a drawn placeholder silhouette in the skin.
export function portrait(parent, props, s, context, owner, css = {}) {
  const frame = box(parent, { position: 'absolute', overflow: 'hidden', ...css });
  const url = typeof props.image === 'string' ? props.image : '';
  if (!url) {
    frame.style.background = `linear-gradient(180deg, ${alpha(s.accent, 0.35)}, ${alpha(s.deep, 0.9)})`;
    const g = svg(frame, 100, 100, { width: '100%', height: '100%' });
    g.setAttribute('preserveAspectRatio', 'xMidYMax meet');
    if (s.scenery) {
      frame.style.background = `radial-gradient(60% 40% at 50% 62%, ${alpha(s.accent2, 0.55)}, ${alpha(s.deep, 1)} 75%)`;
      return { frame, ready: Promise.resolve(false) };
    }
    if (s.object) {
      shape(g, 'rect', { x: 24, y: 38, width: 52, height: 40, rx: 6, fill: alpha(s.accent2, 0.6) });
      shape(g, 'path', { d: 'M24 38 L36 26 L88 26 L76 38 Z M76 38 L88 26 L88 66 L76 78 Z', fill: alpha(s.accent2, 0.35) });
    } else {
      shape(g, 'circle', { cx: 50, cy: 40, r: 17, fill: alpha(s.accent2, 0.55) });
      shape(g, 'path', { d: 'M14 100 C18 70 34 62 50 62 C66 62 82 70 86 100 Z', fill: alpha(s.accent2, 0.55) });
    }
    return { frame, ready: Promise.resolve(false) };
  }
  const fit = props.cutout === true ? 'contain' : 'cover';
  const pic = picture(frame, url, { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: fit, objectPosition: '50% 30%' }, context, owner);
  return { frame, ready: pic.ready };
}

// The component definition: its catalogue entry and its drawing code in one place. The build
// writes catalog.json from these entries, so the two never disagree.
export function define(entry) {
  return entry;
}

// A string prop of the schemas with its longest allowed text.
export const text = (max, title) => ({ type: 'string', maxLength: max, 'x-title-en': title });
export const en = (values, title) => ({ type: 'string', enum: values, 'x-title-en': title });
export const CAMERAS = ['pullback', 'orbit', 'tilt'];
