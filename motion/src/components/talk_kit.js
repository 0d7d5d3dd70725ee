// The talking-head kit of an AI edit: small graphics that place themselves beside the speaker's
// face (the program fills "safeRect", the face's box in frame fractions) — a slammed keyword,
// an icon, a number, an underlined word, the closing call to action, a progress bar, a burst of
// drawn emoji and a name tag that sits by the face — and a warning, which the program lays in
// the free area under the face by its height.
import {
  define, text, en, skin, box, textBox, phase, staggerAt, str, num, list, pick, alpha, lerp, clamp01, easeOutCubic,
  easeOutBack, headStyle, bodyStyle, svg, shape, drawOn, formatNumber, decimalsOf, seedOf, legibleShadow,
} from './shared.js';
import { freeBand } from './talk.js';

const TALK = { layout_hint: 'overlay', render_scale: 1.0, needs_background: true, uses_words: false };
const rect = { type: 'object', properties: { x: { type: 'number' }, y: { type: 'number' }, w: { type: 'number' }, h: { type: 'number' } } };
const yProp = (lo, hi) => ({ type: 'number', minimum: lo, maximum: hi, 'x-title-en': 'Height in the frame' });
const colour = { type: 'string', maxLength: 9, 'x-title-en': 'Accent colour' };
const SAFE = { x: 0.3, y: 0.12, w: 0.4, h: 0.3 };
const SANS = '"Inter Display", "Inter", sans-serif';
// Light letters stand on the speaker's picture: the hard dark ring keeps them on a white shirt.
const shadow = (s) => legibleShadow(s);
const accentOf = (props, s) => (typeof props.accent === 'string' && /^#[0-9a-f]{6}$/i.test(props.accent.trim()) ? props.accent.trim() : s.accent);
const bold = (s, size, extra = {}) => ({ fontFamily: SANS, fontWeight: '900', lineHeight: '1.02', fontSize: `${size}px`, ...extra });

// Icons drawn on a 24-unit grid in strokes, by the names the plan writes; an unknown name
// draws a star.
const ICONS = {
  'file-text': ['M6 2h9l4 4v16H6z', 'M15 2v4h4', 'M9 11h7', 'M9 15h7', 'M9 19h4'],
  video: ['M3 6h12v12H3z', 'M15 10l6-3v10l-6-3'],
  camera: ['M3 8h4l2-3h6l2 3h4v11H3z', 'M12 10.5a3.5 3.5 0 1 0 0.01 0'],
  scissors: ['M6 6m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0', 'M6 18m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0', 'M8.5 7.5L20 19', 'M8.5 16.5L20 5'],
  megaphone: ['M3 10v4h4l9 5V5L7 10z', 'M19 9a4 4 0 0 1 0 6', 'M7 14l1 6h3l-1-5'],
  'share-2': ['M18 5m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0', 'M6 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0', 'M18 19m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0', 'M8.6 10.6l6.8-4', 'M8.6 13.4l6.8 4'],
  instagram: ['M7 2h10a5 5 0 0 1 5 5v10a5 5 0 0 1-5 5H7a5 5 0 0 1-5-5V7a5 5 0 0 1 5-5z', 'M12 8a4 4 0 1 0 0.01 0', 'M17.5 6.5h0.01'],
  users: ['M9 8m-4 0a4 4 0 1 0 8 0a4 4 0 1 0-8 0', 'M1 21v-1a6 6 0 0 1 12 0v1', 'M16 4a4 4 0 0 1 0 8', 'M18 15a5 5 0 0 1 5 5v1'],
  'building-2': ['M4 22V4h10v18', 'M14 10h6v12', 'M2 22h20', 'M7 8h4', 'M7 12h4', 'M7 16h4', 'M17 14h1', 'M17 18h1'],
  'message-circle': ['M21 12a9 9 0 0 1-13 8l-5 1 1-5a9 9 0 1 1 17-4z'],
  phone: ['M7 2h10v20H7z', 'M11 18h2'],
  mail: ['M2 5h20v14H2z', 'M2 6l10 7 10-7'],
  globe: ['M12 12m-10 0a10 10 0 1 0 20 0a10 10 0 1 0-20 0', 'M2 12h20', 'M12 2a15 15 0 0 1 0 20a15 15 0 0 1 0-20'],
  banknote: ['M2 6h20v12H2z', 'M12 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0', 'M6 12h0.01', 'M18 12h0.01'],
  clock: ['M12 12m-10 0a10 10 0 1 0 20 0a10 10 0 1 0-20 0', 'M12 6v6l4 2'],
  'trending-up': ['M2 18l7-7 4 4 9-9', 'M16 6h6v6'],
  'shopping-cart': ['M1 2h4l3 13h11l3-9H6', 'M9 20m-1.5 0a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0-3 0', 'M18 20m-1.5 0a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0-3 0'],
  'layout-grid': ['M3 3h7v7H3z', 'M14 3h7v7h-7z', 'M3 14h7v7H3z', 'M14 14h7v7h-7z'],
  target: ['M12 12m-10 0a10 10 0 1 0 20 0a10 10 0 1 0-20 0', 'M12 12m-6 0a6 6 0 1 0 12 0a6 6 0 1 0-12 0', 'M12 12m-2 0a2 2 0 1 0 4 0a2 2 0 1 0-4 0'],
  lightbulb: ['M9 18h6', 'M10 22h4', 'M12 2a7 7 0 0 0-4 12.7V16h8v-1.3A7 7 0 0 0 12 2z'],
  check: ['M4 12l5 5L20 6'],
  heart: ['M12 21l-8.5-8.5a5 5 0 0 1 8.5-6a5 5 0 0 1 8.5 6z'],
  star: ['M12 2l3 7 7 .6-5.4 4.7 1.7 7.2L12 17.8 5.7 21.5l1.7-7.2L2 9.6 9 9z'],
};
function drawIcon(parent, name, size, colour, width = 2.2) {
  const g = svg(parent, 24, 24, { width: `${size}px`, height: `${size}px`, position: 'absolute', left: '0', top: '0' });
  for (const d of ICONS[Object.hasOwn(ICONS, name) ? name : 'star']) shape(g, 'path', { d, fill: 'none', stroke: colour, 'stroke-width': width, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
  return g;
}

// The area beside the face a talking-head graphic takes: the free band, its full width.
function bandOf(s, props) {
  const band = freeBand(s, props.safeRect);
  return { left: s.margin, width: s.w - 2 * s.margin, top: band.top, height: band.height };
}

export const keywordSlam = define({
  name: 'keywordSlam',
  ...TALK,
  title_cs: 'Úder klíčového slova',
  description: 'One to three key words slammed in beside the face one after another, big and heavy, the accent word in colour on a block; a short shake at each impact.',
  description_cs: 'Jedno až tři klíčová slova vedle obličeje, těžce dopadnou jedno po druhém; zvýrazněné slovo barevně.',
  min_duration: 2.5,
  max_duration: 5,
  props: { type: 'object', properties: { text: text(24, 'Words'), accentWord: { type: 'integer', minimum: 0, maximum: 5 }, accent: colour, safeRect: rect }, required: ['text'] },
  example: { text: 'Zero excuses', accentWord: 1, safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const b = bandOf(s, props);
    const words = str(props.text).split(/\s+/).filter(Boolean).slice(0, 6);
    const hot = Number.isInteger(props.accentWord) ? props.accentWord : words.length - 1;
    const size = 170 * s.u;
    const block = textBox(holder, '', { left: `${b.left}px`, width: `${b.width}px`, top: `${b.top}px`, height: `${b.height}px`, display: 'flex', flexWrap: 'wrap', alignContent: 'center', justifyContent: 'center', gap: `0 ${0.25 * size}px`, color: '#ffffff', ...bold(s, size, { textTransform: 'uppercase', textShadow: shadow(s) }) }, { size, min: size * 0.2 });
    const spans = words.map((w, i) => {
      const sp = document.createElement('span');
      sp.textContent = w;
      Object.assign(sp.style, { display: 'inline-block', padding: i === hot ? '0 0.12em' : '0', background: i === hot ? accent : 'transparent', color: i === hot ? '#111111' : '#ffffff', textShadow: i === hot ? 'none' : shadow(s) });
      block.appendChild(sp);
      return sp;
    });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.2, 0.3);
        const step = Math.min(0.3, (d * 0.3) / Math.max(1, spans.length));
        let shake = 0;
        spans.forEach((sp, i) => {
          const at = 0.05 + i * step;
          const p = clamp01((t - at) / 0.14);
          sp.style.opacity = String(p);
          sp.style.transform = `scale(${lerp(2.4, 1, easeOutCubic(p))})`;
          sp.style.filter = p < 1 ? `blur(${(1 - p) * 8 * s.u}px)` : '';
          const since = t - at - 0.14;
          if (since >= 0 && since < 0.2) shake = Math.max(shake, 1 - since / 0.2);
        });
        block.style.transform = `translate(${Math.sin(t * 90) * shake * 10 * s.u}px, ${Math.cos(t * 70) * shake * 6 * s.u}px)`;
        block.style.opacity = String(1 - ph.x);
      },
    };
  },
});

export const iconPop = define({
  name: 'iconPop',
  ...TALK,
  title_cs: 'Ikona',
  description: 'An icon for a concrete thing or service the speaker names (a line icon by its name: video, camera, users, mail, clock, target …) popping up in a round badge beside the face, with a short label.',
  description_cs: 'Ikona věci nebo služby, kterou řečník zmíní, vyskočí v kulatém odznaku vedle obličeje s krátkým popiskem.',
  min_duration: 2.5,
  max_duration: 4,
  props: { type: 'object', properties: { icon: { type: 'string', maxLength: 32, 'x-title-en': 'Icon name' }, text: text(28, 'Label'), accent: colour, safeRect: rect }, required: ['icon'] },
  example: { icon: 'video', text: 'Video natáčení', safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const b = bandOf(s, props);
    const d0 = Math.min(b.height * 0.62, 260 * s.u);
    const badge = box(holder, { position: 'absolute', left: `${s.w / 2 - d0 / 2}px`, top: `${b.top}px`, width: `${d0}px`, height: `${d0}px`, borderRadius: '50%', background: accent, boxShadow: `0 ${12 * s.u}px ${36 * s.u}px rgba(0,0,0,0.45)` });
    const inner = box(badge, { position: 'absolute', left: `${d0 * 0.22}px`, top: `${d0 * 0.22}px`, width: `${d0 * 0.56}px`, height: `${d0 * 0.56}px` });
    drawIcon(inner, str(props.icon).toLowerCase(), d0 * 0.56, '#111111');
    const label = textBox(holder, str(props.text), { left: `${b.left}px`, width: `${b.width}px`, top: `${b.top + d0 + 20 * s.u}px`, height: `${Math.max(40 * s.u, b.height - d0 - 20 * s.u)}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#ffffff', ...bold(s, 70 * s.u, { fontWeight: '800', textShadow: shadow(s) }) }, { size: 70 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.35, 0.3);
        badge.style.transform = `scale(${easeOutBack(ph.e) * (1 - ph.x)}) rotate(${(1 - ph.e) * -25}deg)`;
        inner.style.transform = `scale(${1 + 0.05 * Math.sin(t * 5)})`;
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.2, span: 0.3 }) * (1 - ph.x));
        label.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.2, span: 0.3 })) * 30 * s.u}px)`;
      },
    };
  },
});

export const statPop = define({
  name: 'statPop',
  ...TALK,
  title_cs: 'Číslo řečníka',
  description: 'A number the speaker says popping up beside the face: it counts up fast to its value and lands with a bounce, what it counts in a small line under it.',
  description_cs: 'Číslo, které řečník řekne, vyskočí vedle obličeje: rychle naběhne a dopadne s odrazem.',
  min_duration: 2.5,
  max_duration: 5,
  props: { type: 'object', properties: { value: { type: 'number' }, prefix: text(4, 'Before the number'), unit: text(8, 'Unit'), label: text(32, 'What it counts'), accent: colour, safeRect: rect }, required: ['value'] },
  example: { value: 150, unit: '%', label: 'more customers', safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const b = bandOf(s, props);
    const value = num(props.value, 0);
    const decimals = decimalsOf(value);
    const unit = str(props.unit);
    const shown = (v) => `${str(props.prefix)}${formatNumber(v, decimals)}${unit ? (unit.length <= 2 ? unit : `\u2009${unit}`) : ''}`;
    const big = textBox(holder, shown(value), { left: `${b.left}px`, width: `${b.width}px`, top: `${b.top}px`, height: `${b.height * 0.68}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: accent, ...bold(s, 230 * s.u, { textShadow: shadow(s) }) }, { size: 230 * s.u, lines: 1 });
    const label = textBox(holder, str(props.label), { left: `${b.left}px`, width: `${b.width}px`, top: `${b.top + b.height * 0.7}px`, height: `${b.height * 0.3}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#ffffff', ...bold(s, 64 * s.u, { fontWeight: '800', textTransform: 'uppercase', letterSpacing: '0.03em', textShadow: shadow(s) }) }, { size: 64 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.3, 0.3);
        const c = easeOutCubic(clamp01(t / 0.6));
        big.textContent = shown(Number((value * c).toFixed(decimals)));
        big.style.transform = `scale(${easeOutBack(ph.e) * (t > 0.6 && t < 0.75 ? 1.06 : 1)})`;
        big.style.opacity = String(ph.v);
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.35, span: 0.3 }) * (1 - ph.x));
      },
    };
  },
});

const UNDERLINES = ['marker', 'scribble', 'line'];
export const underlineWord = define({
  name: 'underlineWord',
  ...TALK,
  title_cs: 'Podtržené slovo',
  description: 'The key word the speaker stresses, large beside the face, with an underline that draws itself under it by hand (a marker stroke, a scribble or a clean line).',
  description_cs: 'Klíčové slovo, které řečník zdůrazní, velké vedle obličeje, s podtržením, které se samo nakreslí.',
  min_duration: 2.5,
  max_duration: 4,
  props: { type: 'object', properties: { text: text(24, 'Word'), style: en(UNDERLINES, 'Underline'), accent: colour, safeRect: rect }, required: ['text'] },
  example: { text: 'Zdarma', style: 'marker', safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const b = bandOf(s, props);
    const style = pick(props.style, UNDERLINES, 'marker');
    const word = textBox(holder, str(props.text), { left: `${b.left}px`, width: `${b.width}px`, top: `${b.top}px`, height: `${b.height * 0.72}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#ffffff', ...bold(s, 180 * s.u, { textShadow: shadow(s) }) }, { size: 180 * s.u, lines: 1 });
    const g = svg(holder, s.w, s.h);
    const y = b.top + b.height * 0.8;
    let line = null;
    let w = b.width * 0.6;
    const build = () => {
      if (line) line.node.remove();
      const x0 = s.w / 2 - w / 2;
      const x1 = s.w / 2 + w / 2;
      const d = style === 'scribble'
        ? `M${x0} ${y} C${x0 + w * 0.3} ${y - 18 * s.u} ${x0 + w * 0.6} ${y + 14 * s.u} ${x1} ${y - 6 * s.u} C${x0 + w * 0.7} ${y + 8 * s.u} ${x0 + w * 0.3} ${y + 20 * s.u} ${x0 + w * 0.1} ${y + 14 * s.u}`
        : style === 'marker' ? `M${x0} ${y + 4 * s.u} Q${s.w / 2} ${y - 10 * s.u} ${x1} ${y}` : `M${x0} ${y} L${x1} ${y}`;
      line = drawOn(g, d, { stroke: accent, 'stroke-width': (style === 'marker' ? 26 : style === 'scribble' ? 10 : 8) * s.u, opacity: style === 'marker' ? 0.9 : 1 });
    };
    build();
    return {
      layout() {
        // The underline is as wide as the word is drawn.
        const range = document.createRange();
        range.selectNodeContents(word);
        const r = range.getBoundingClientRect();
        if (r.width > 0) w = Math.min(b.width, r.width * 1.08);
        build();
      },
      seek(t, d) {
        const ph = phase(t, d, 0.3, 0.3);
        word.style.opacity = String(ph.v);
        word.style.transform = `translateY(${(1 - ph.e) * 30 * s.u}px)`;
        line.set(clamp01((t - 0.3) / 0.45));
        line.node.setAttribute('opacity', String((style === 'marker' ? 0.9 : 1) * (1 - ph.x)));
      },
    };
  },
});

const CTA_ICONS = ['arrow', 'link', 'bell', 'chat'];
export const talkCta = define({
  name: 'talkCta',
  ...TALK,
  title_cs: 'Výzva na konci',
  description: 'The closing call to action beside the face: a bold pill with the words of the speaker’s request, a small line above it and an arrow that keeps pointing down to the link.',
  description_cs: 'Závěrečná výzva k akci vedle obličeje: výrazný štítek se slovy řečníka a šipka, která ukazuje dolů na odkaz.',
  min_duration: 2.5,
  max_duration: 6,
  props: { type: 'object', properties: { text: text(30, 'Request'), sub: text(28, 'Line above'), icon: en(CTA_ICONS, 'Icon'), accent: colour, safeRect: rect }, required: ['text'] },
  example: { text: 'Book a free consultation', sub: 'Link below', icon: 'arrow', safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const b = bandOf(s, props);
    const icon = pick(props.icon, CTA_ICONS, 'arrow');
    const subH = b.height * 0.26;
    const sub = textBox(holder, str(props.sub), { left: `${b.left}px`, width: `${b.width}px`, top: `${b.top}px`, height: `${subH}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#ffffff', ...bold(s, 46 * s.u, { fontWeight: '800', textTransform: 'uppercase', letterSpacing: '0.08em', textShadow: shadow(s) }) }, { size: 46 * s.u, lines: 1 });
    const pillH = Math.min(b.height * 0.5, 170 * s.u);
    const pill = box(holder, { position: 'absolute', left: `${b.left}px`, width: `${b.width}px`, top: `${b.top + subH + 10 * s.u}px`, height: `${pillH}px`, borderRadius: `${pillH / 2}px`, background: accent, boxShadow: `0 ${14 * s.u}px ${40 * s.u}px rgba(0,0,0,0.45)` });
    const iconBox = box(pill, { position: 'absolute', left: `${pillH * 0.25}px`, top: `${pillH * 0.2}px`, width: `${pillH * 0.6}px`, height: `${pillH * 0.6}px` });
    const paths = { arrow: ['M12 4v16', 'M5 13l7 7 7-7'], link: ['M10 14a5 5 0 0 0 7 0l3-3a5 5 0 0 0-7-7l-1 1', 'M14 10a5 5 0 0 0-7 0l-3 3a5 5 0 0 0 7 7l1-1'], bell: ['M6 16V11a6 6 0 0 1 12 0v5l2 2H4z', 'M10 21h4'], chat: ['M21 12a9 9 0 0 1-13 8l-5 1 1-5a9 9 0 1 1 17-4z'] };
    const ig = svg(iconBox, 24, 24, { width: `${pillH * 0.6}px`, height: `${pillH * 0.6}px` });
    for (const d of paths[icon]) shape(ig, 'path', { d, fill: 'none', stroke: '#111111', 'stroke-width': 2.6, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
    textBox(pill, str(props.text), { left: `${pillH}px`, right: `${pillH * 0.4}px`, top: '0', bottom: '0', display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: '#111111', ...bold(s, 64 * s.u, { fontWeight: '900', lineHeight: '1.05' }) }, { size: 64 * s.u, lines: 2 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4, 0.3);
        pill.style.transform = `scale(${easeOutBack(ph.e)})`;
        pill.style.opacity = String(ph.v);
        sub.style.opacity = String(staggerAt(t, 0, { delay: 0.25, span: 0.3 }) * (1 - ph.x));
        iconBox.style.transform = icon === 'arrow' ? `translateY(${Math.abs(Math.sin(t * 4)) * 8 * s.u}px)` : `rotate(${Math.sin(t * 6) * 8}deg)`;
      },
    };
  },
});

export const progressBar = define({
  name: 'progressBar',
  ...TALK,
  title_cs: 'Ukazatel průběhu',
  description: 'A bar beside the face that fills from one share to another while it is on screen (how far a process, a goal or a countdown has come), the percentage counting with it and a short label above.',
  description_cs: 'Pruh vedle obličeje, který se během zobrazení naplní z jednoho podílu na druhý, s procenty a krátkým popiskem.',
  min_duration: 2.5,
  max_duration: 8,
  props: { type: 'object', properties: { label: text(24, 'Label'), from: { type: 'number', minimum: 0, maximum: 1 }, to: { type: 'number', minimum: 0, maximum: 1 }, accent: colour, safeRect: rect }, required: ['to'] },
  example: { label: 'Loading success', from: 0.1, to: 0.9, safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const b = bandOf(s, props);
    const from = clamp01(num(props.from, 0));
    const to = clamp01(num(props.to, 1));
    const w = Math.min(b.width, 860 * s.u);
    const left = s.w / 2 - w / 2;
    const labelH = 80 * s.u;
    const top = b.top + (b.height - labelH - 90 * s.u) / 2;
    const label = textBox(holder, str(props.label), { left: `${left}px`, width: `${w * 0.7}px`, top: `${top}px`, height: `${labelH}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: '#ffffff', ...bold(s, 56 * s.u, { fontWeight: '800', textShadow: shadow(s) }) }, { size: 56 * s.u, lines: 1 });
    const pct = textBox(holder, '100 %', { left: `${left + w * 0.7}px`, width: `${w * 0.3}px`, top: `${top}px`, height: `${labelH}px`, display: 'flex', alignItems: 'center', justifyContent: 'flex-end', whiteSpace: 'nowrap', color: accent, ...bold(s, 64 * s.u, { textShadow: shadow(s) }) }, { size: 64 * s.u, lines: 1 });
    const track = box(holder, { position: 'absolute', left: `${left}px`, width: `${w}px`, top: `${top + labelH + 16 * s.u}px`, height: `${56 * s.u}px`, borderRadius: `${28 * s.u}px`, background: alpha('#000000', 0.55), border: `${3 * s.u}px solid ${alpha('#ffffff', 0.8)}`, boxSizing: 'border-box', overflow: 'hidden' });
    const fill = box(track, { position: 'absolute', left: '0', top: '0', bottom: '0', width: '100%', background: `linear-gradient(90deg, ${accent}, ${alpha('#ffffff', 0.9)})`, transformOrigin: 'left' });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.35, 0.3);
        const p = lerp(from, to, easeOutCubic(clamp01((t - 0.3) / Math.max(0.5, d - 0.8))));
        fill.style.transform = `scaleX(${p})`;
        pct.textContent = `${Math.round(p * 100)}\u2009%`;
        for (const n of [label, pct, track]) n.style.opacity = String(ph.v);
        track.style.transform = `scaleX(${lerp(0.6, 1, ph.e)})`;
      },
    };
  },
});

const EMOJI = ['heart', 'fire', 'star', 'laugh', 'wow', 'thumbs', 'party', 'money'];
// Each emoji drawn as a small SVG picture on a 40-unit grid.
function drawEmoji(g, kind) {
  const face = (mouth, eyes = 'M13 16h0.01M27 16h0.01') => {
    shape(g, 'circle', { cx: 20, cy: 20, r: 18, fill: '#ffcc33', stroke: '#e0a100', 'stroke-width': 1.5 });
    shape(g, 'path', { d: eyes, stroke: '#3a2a00', 'stroke-width': 4.5, 'stroke-linecap': 'round', fill: 'none' });
    shape(g, 'path', { d: mouth, fill: '#3a2a00' });
  };
  if (kind === 'heart') shape(g, 'path', { d: 'M20 35L5 20a8.5 8.5 0 0 1 15-9a8.5 8.5 0 0 1 15 9z', fill: '#ff3b5c' });
  else if (kind === 'fire') {
    shape(g, 'path', { d: 'M20 38c-9 0-14-6-14-13c0-8 7-11 6-20c6 3 9 8 8 13c3-2 4-5 4-8c6 5 10 10 10 16c0 7-5 12-14 12z', fill: '#ff6a1a' });
    shape(g, 'path', { d: 'M20 38c-4 0-7-3-7-7c0-4 4-6 4-10c4 3 10 6 10 11c0 3-3 6-7 6z', fill: '#ffd23f' });
  } else if (kind === 'star') shape(g, 'path', { d: 'M20 3l5 11 12 1.2-9 8 2.8 12L20 29l-10.8 6.2 2.8-12-9-8 12-1.2z', fill: '#ffd23f', stroke: '#e0a100', 'stroke-width': 1.5 });
  else if (kind === 'laugh') face('M10 22h20a10 10 0 0 1-20 0z', 'M11 15l4 2-4 2M29 15l-4 2 4 2');
  else if (kind === 'wow') face('M20 23a4.5 5.5 0 1 0 0.01 0z');
  else if (kind === 'thumbs') {
    shape(g, 'path', { d: 'M6 18h7v18H6z', fill: '#ffb84d' });
    shape(g, 'path', { d: 'M13 18l6-13c4 0 5 3 4 7l-1 4h10c3 0 4 3 3 5l-4 13c-1 2-2 2-4 2H13z', fill: '#ffcc66', stroke: '#d99a2b', 'stroke-width': 1.5 });
  } else if (kind === 'party') {
    shape(g, 'path', { d: 'M4 37l9-26 17 17z', fill: '#9d6bff' });
    for (const [x, y, c] of [[26, 8, '#ff3b5c'], [33, 15, '#2ec4b6'], [20, 4, '#ffd23f'], [35, 5, '#ff9f1c']]) shape(g, 'circle', { cx: x, cy: y, r: 2.4, fill: c });
  } else {
    shape(g, 'rect', { x: 3, y: 10, width: 34, height: 20, rx: 3, fill: '#3fbf6f', stroke: '#1f8a49', 'stroke-width': 1.5 });
    shape(g, 'circle', { cx: 20, cy: 20, r: 6, fill: '#bff0cf' });
  }
}
export const emojiBurst = define({
  name: 'emojiBurst',
  ...TALK,
  title_cs: 'Výbuch emoji',
  description: 'A burst of drawn emoji (hearts, fire, stars, laughs, wow, thumbs up, party, money) that pops out beside the face on a funny or striking line and floats up as it fades.',
  description_cs: 'Výbuch kreslených emoji vedle obličeje, které vyletí a během mizení stoupají.',
  min_duration: 2.5,
  max_duration: 4,
  props: { type: 'object', properties: { kind: en(EMOJI, 'Emoji'), count: { type: 'integer', minimum: 3, maximum: 14 }, safeRect: rect }, required: ['kind'] },
  example: { kind: 'fire', count: 9, safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const b = bandOf(s, props);
    const kind = pick(props.kind, EMOJI, 'heart');
    const count = Math.max(3, Math.min(14, Math.round(num(props.count, 8))));
    const rnd = seedOf(props);
    const cx = s.w / 2;
    const cy = b.top + b.height * 0.6;
    const items = Array.from({ length: count }, (_, i) => {
      const size = lerp(90, 170, rnd()) * s.u;
      const node = box(holder, { position: 'absolute', left: `${cx - size / 2}px`, top: `${cy - size / 2}px`, width: `${size}px`, height: `${size}px` });
      const g = svg(node, 40, 40, { width: `${size}px`, height: `${size}px` });
      drawEmoji(g, kind);
      const a = -Math.PI / 2 + ((i / count) - 0.5) * Math.PI * 1.6 + (rnd() - 0.5) * 0.3;
      return { node, a, reach: lerp(0.5, 1, rnd()), delay: rnd() * 0.25, spin: (rnd() - 0.5) * 50, size };
    });
    const rx = b.width * 0.46;
    const ry = b.height * 0.55;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4, 0.4);
        for (const it of items) {
          const p = easeOutCubic(clamp01((t - it.delay) / 0.55));
          const rise = Math.max(0, t - it.delay - 0.55) * 60 * s.u;
          const x = Math.cos(it.a) * rx * it.reach * p;
          const y = Math.sin(it.a) * ry * it.reach * p - rise;
          it.node.style.transform = `translate(${x}px, ${y}px) scale(${easeOutBack(p)}) rotate(${it.spin * p}deg)`;
          it.node.style.opacity = String(clamp01((t - it.delay) / 0.1) * (1 - ph.x));
        }
      },
    };
  },
});

const TAGS = ['label', 'arrow', 'box'];
export const trackTag = define({
  name: 'trackTag',
  ...TALK,
  title_cs: 'Jmenovka u tváře',
  description: 'A name tag that sits by the speaker’s face when the words are about them or a named person: a label on a leader line, an arrow to the face, or brackets around it with the name below.',
  description_cs: 'Jmenovka u tváře řečníka: štítek na vodicí čáře, šipka k obličeji nebo závorky kolem něj se jménem.',
  min_duration: 2.5,
  max_duration: 5,
  props: { type: 'object', properties: { text: text(24, 'Name'), sub: text(28, 'Line under the name'), variant: en(TAGS, 'Variant'), accent: colour, safeRect: rect }, required: ['text'] },
  example: { text: 'Jan Novák', sub: 'Founder', variant: 'label', safeRect: SAFE },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = accentOf(props, s);
    const variant = pick(props.variant, TAGS, 'label');
    const r = props.safeRect && typeof props.safeRect === 'object' ? props.safeRect : SAFE;
    const fx = clamp01(num(r.x, SAFE.x)) * s.w;
    const fy = clamp01(num(r.y, SAFE.y)) * s.h;
    const fw = clamp01(num(r.w, SAFE.w)) * s.w;
    const fh = clamp01(num(r.h, SAFE.h)) * s.h;
    const tagW = Math.min(s.w - 2 * s.margin, 640 * s.u);
    const tagH = (str(props.sub) ? 170 : 110) * s.u;
    // Under the face when there is room, else over it; centred on it within the frame.
    const below = fy + fh + 60 * s.u + tagH < s.h - s.margin;
    const top = below ? fy + fh + 60 * s.u : Math.max(s.margin, fy - 60 * s.u - tagH);
    const left = Math.max(s.margin, Math.min(s.w - s.margin - tagW, fx + fw / 2 - tagW / 2));
    const tag = box(holder, { position: 'absolute', left: `${left}px`, top: `${top}px`, width: `${tagW}px`, height: `${tagH}px`, background: alpha('#0b0c10', 0.82), borderLeft: `${10 * s.u}px solid ${accent}`, borderRadius: `${8 * s.u}px`, boxSizing: 'border-box' });
    textBox(tag, str(props.text), { left: `${28 * s.u}px`, right: `${24 * s.u}px`, top: `${14 * s.u}px`, height: `${82 * s.u}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: '#ffffff', ...bold(s, 62 * s.u, { fontWeight: '800' }) }, { size: 62 * s.u, lines: 1 });
    if (str(props.sub)) textBox(tag, str(props.sub), { left: `${28 * s.u}px`, right: `${24 * s.u}px`, top: `${100 * s.u}px`, height: `${54 * s.u}px`, whiteSpace: 'nowrap', color: accent, ...bodyStyle(s, 38 * s.u, { fontWeight: '700', fontFamily: SANS, letterSpacing: '0.04em', textTransform: 'uppercase' }) }, { size: 38 * s.u, lines: 1 });
    const g = svg(holder, s.w, s.h);
    const anchor = { x: fx + fw / 2, y: below ? fy + fh : fy };
    const tagEdge = { x: left + tagW / 2, y: below ? top : top + tagH };
    const lines = [];
    if (variant === 'label') lines.push(drawOn(g, `M${tagEdge.x} ${tagEdge.y} L${anchor.x} ${anchor.y + (below ? 10 : -10) * s.u}`, { stroke: accent, 'stroke-width': 5 * s.u }));
    if (variant === 'arrow') {
      const dir = below ? -1 : 1;
      const tip = { x: anchor.x, y: anchor.y - dir * 16 * s.u };
      lines.push(drawOn(g, `M${tagEdge.x} ${tagEdge.y} Q${tagEdge.x + 80 * s.u} ${(tagEdge.y + tip.y) / 2} ${tip.x} ${tip.y}`, { stroke: accent, 'stroke-width': 7 * s.u }));
      lines.push(drawOn(g, `M${tip.x - 22 * s.u} ${tip.y - dir * 26 * s.u} L${tip.x} ${tip.y} L${tip.x + 22 * s.u} ${tip.y - dir * 26 * s.u}`, { stroke: accent, 'stroke-width': 7 * s.u, 'stroke-linejoin': 'round' }));
    }
    if (variant === 'box') {
      const k = Math.min(fw, fh) * 0.22;
      for (const [x, y, sx, sy] of [[fx, fy, 1, 1], [fx + fw, fy, -1, 1], [fx, fy + fh, 1, -1], [fx + fw, fy + fh, -1, -1]])
        lines.push(drawOn(g, `M${x} ${y + sy * k} L${x} ${y} L${x + sx * k} ${y}`, { stroke: accent, 'stroke-width': 7 * s.u }));
    }
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4, 0.3);
        tag.style.opacity = String(ph.v);
        tag.style.transform = `translateY(${(1 - ph.e) * (below ? 30 : -30) * s.u}px)`;
        for (const l of lines) {
          l.set(clamp01((t - 0.15) / 0.4));
          l.node.setAttribute('opacity', String(1 - ph.x));
        }
      },
    };
  },
});

const LEVELS = { warning: '#ffc21a', danger: '#ff3b3b', info: '#3ba7ff' };
export const warningAlert = define({
  name: 'warningAlert',
  ...TALK,
  title_cs: 'Varování',
  description: 'A warning the speaker gives, in the free area under the face: a card with a flashing warning sign, the warning in bold and an optional line under it; it lands with a jolt.',
  description_cs: 'Varování řečníka ve volném místě pod obličejem: karta s blikající výstražnou značkou a tučným textem.',
  min_duration: 2.5,
  max_duration: 6,
  props: { type: 'object', properties: { text: text(36, 'Warning'), sub: text(56, 'Line under it'), level: en(Object.keys(LEVELS), 'Level'), y: yProp(0.1, 0.8) }, required: ['text'] },
  example: { text: 'Never skip the contract', sub: 'It costs you more later', level: 'warning', y: 0.62 },
  create(props, context, holder) {
    const s = skin(props, context);
    const tone = LEVELS[pick(props.level, Object.keys(LEVELS), 'warning')];
    const w = Math.min(s.w - 2 * s.margin, 900 * s.u);
    const h = (str(props.sub) ? 250 : 180) * s.u;
    const top = Math.max(s.margin, Math.min(num(props.y, 0.62) * s.h, s.h - h - s.margin));
    const c = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, background: alpha('#0b0c10', 0.88), border: `${5 * s.u}px solid ${tone}`, borderRadius: `${18 * s.u}px`, boxSizing: 'border-box', boxShadow: `0 ${16 * s.u}px ${40 * s.u}px rgba(0,0,0,0.45)` });
    const sign = 120 * s.u;
    const g = svg(c, sign, sign, { left: `${30 * s.u}px`, top: `${30 * s.u}px`, width: `${sign}px`, height: `${sign}px` });
    g.setAttribute('viewBox', '0 0 24 24');
    const tri = shape(g, 'path', { d: 'M12 2L23 21H1z', fill: tone, 'stroke-linejoin': 'round' });
    shape(g, 'path', { d: 'M12 9v5', stroke: '#111', 'stroke-width': 2.6, 'stroke-linecap': 'round' });
    shape(g, 'circle', { cx: 12, cy: 17.5, r: 1.5, fill: '#111' });
    const textLeft = 30 * s.u + sign + 30 * s.u;
    textBox(c, str(props.text), { left: `${textLeft}px`, right: `${30 * s.u}px`, top: `${24 * s.u}px`, height: `${130 * s.u}px`, display: 'flex', alignItems: 'center', color: '#ffffff', ...bold(s, 60 * s.u, { fontWeight: '900', lineHeight: '1.05' }) }, { size: 60 * s.u, lines: 2 });
    if (str(props.sub)) textBox(c, str(props.sub), { left: `${textLeft}px`, right: `${30 * s.u}px`, top: `${160 * s.u}px`, height: `${70 * s.u}px`, display: 'flex', alignItems: 'center', color: tone, ...bodyStyle(s, 38 * s.u, { fontFamily: SANS, fontWeight: '700' }) }, { size: 38 * s.u, lines: 2 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.35, 0.3);
        const jolt = t > 0.3 && t < 0.6 ? Math.sin((t - 0.3) * 60) * (1 - (t - 0.3) / 0.3) * 14 * s.u : 0;
        c.style.opacity = String(ph.v);
        c.style.transform = `translateX(${jolt}px) scale(${lerp(1.15, 1, easeOutCubic(ph.e))})`;
        tri.setAttribute('opacity', String(0.55 + 0.45 * (Math.sin(t * 8) > 0 ? 1 : 0.3)));
      },
    };
  },
});
