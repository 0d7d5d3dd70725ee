// Documents and evidence: newspaper fronts, encyclopedia pages, case files, clippings, a search
// screen, messages, identity cards, a cork board and objects on a desk. Each quotes its real
// text and marks the key words as a reader's pen would.
import {
  define, text, en, skin, box, textBox, ground, phase, staggerAt, str, list, pick, alpha, lerp, clamp01,
  easeOutCubic, easeOutBack, headStyle, bodyStyle, svg, drawOn, seedOf, portrait,
} from './shared.js';

const picture = { image: { type: 'string', 'x-title-en': 'Picture' }, cutout: { type: 'boolean' } };
const highlight = { type: 'object', properties: { text: text(80, 'Words to mark') } };

// A sheet of paper centred in the frame that slides up and settles with a slight tilt.
function sheet(holder, s, { w = 0.84, h = 0.62, color = '#fbf8f1', tilt = -1.5 } = {}) {
  const width = Math.min(s.w - 2 * s.margin, s.w * w, s.h * 0.62);
  const height = Math.min(s.h * h, s.h - 2 * s.margin);
  const node = box(holder, { position: 'absolute', left: `${(s.w - width) / 2}px`, top: `${(s.h * (s.portrait ? 0.76 : 1) - height) / 2 + (s.portrait ? 0 : 0)}px`, width: `${width}px`, height: `${height}px`, background: color, color: '#1b1b1b', boxShadow: `0 ${30 * s.u}px ${90 * s.u}px rgba(0,0,0,0.55)`, overflow: 'hidden' });
  return { node, width, height, seek: (ph) => {
    node.style.opacity = String(ph.v > 0 ? 1 : 0);
    node.style.transform = `translateY(${(1 - ph.e) * s.h * 0.5}px) rotate(${lerp(tilt * 4, tilt, ph.e)}deg) scale(${1 + ph.p * 0.03})`;
  } };
}

// A paragraph in which the marked words carry a highlighter background that sweeps in.
function markedText(parent, body, mark, color, css, size) {
  const node = textBox(parent, '', css, { size });
  const at = mark ? body.indexOf(mark) : -1;
  const spans = [];
  if (at < 0) node.textContent = body;
  else {
    node.append(body.slice(0, at));
    const m = document.createElement('span');
    m.textContent = mark;
    m.style.backgroundImage = `linear-gradient(${alpha(color, 0.6)}, ${alpha(color, 0.6)})`;
    m.style.backgroundRepeat = 'no-repeat';
    m.style.backgroundSize = '0% 100%';
    node.append(m);
    node.append(body.slice(at + mark.length));
    spans.push(m);
  }
  return (p) => spans.forEach((m) => (m.style.backgroundSize = `${clamp01(p) * 100}% 100%`));
}

export const newspaperFront = define({
  name: 'newspaperFront',
  title_cs: 'Titulní strana novin',
  description: 'A newspaper front page with masthead, date, the real headline, a photo with its caption and a red marker on the key word.',
  description_cs: 'Titulní strana novin se skutečným titulkem, fotografií a červeným zvýrazněním.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { masthead: text(28, 'Masthead'), date: text(32, 'Date'), headline: text(70, 'Headline'), highlight, imageCaption: text(60, 'Photo caption'), subject: text(80, 'What the photo shows'), ...picture, variant: en(['broadsheet', 'tabloid'], 'Variant') },
    required: ['headline'],
  },
  example: { masthead: 'The Daily Herald', date: 'Tuesday, 16 April 1912', headline: 'Titanic sinks, 1500 lost', highlight: { text: '1500 lost' }, imageCaption: 'The liner leaving Southampton', variant: 'broadsheet' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const tabloid = props.variant === 'tabloid';
    const sh = sheet(holder, s, { color: s.lang === 'archive' || s.lang === 'cinema' ? '#efe4cc' : '#f7f4ec' });
    const W = sh.width;
    const pad = 36 * s.u;
    textBox(sh.node, str(props.masthead, 'The Evening Post') || 'The Evening Post', { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, height: `${W * 0.13}px`, textAlign: 'center', whiteSpace: 'nowrap', color: tabloid ? '#fff' : '#111', background: tabloid ? '#c8102e' : '', fontFamily: '"Playfair Display", serif', fontWeight: '700', fontSize: `${W * 0.1}px`, lineHeight: '1.2' }, { size: W * 0.1, lines: 1 });
    box(sh.node, { position: 'absolute', left: `${pad}px`, right: `${pad}px`, top: `${pad + W * 0.14}px`, height: `${4 * s.u}px`, borderTop: `${2 * s.u}px solid #111`, borderBottom: `${1 * s.u}px solid #111` });
    textBox(sh.node, str(props.date), { left: `${pad}px`, right: `${pad}px`, top: `${pad + W * 0.15}px`, height: `${40 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#333', ...bodyStyle(s, 26 * s.u, { fontFamily: '"Liberation Serif", serif', letterSpacing: '0.1em', textTransform: 'uppercase' }) }, { size: 26 * s.u, lines: 1 });
    const headTop = pad + W * 0.15 + 50 * s.u;
    const headH = sh.height * 0.3;
    const mark = markedText(sh.node, str(props.headline), str(props.highlight?.text), '#e63946', { left: `${pad}px`, right: `${pad}px`, top: `${headTop}px`, height: `${headH}px`, color: '#111', fontFamily: tabloid ? '"Inter Display", sans-serif' : '"Playfair Display", serif', fontWeight: '900', lineHeight: '1.02', textTransform: tabloid ? 'uppercase' : 'none' }, W * 0.12);
    const photoTop = headTop + headH + 20 * s.u;
    const photoH = sh.height - photoTop - 110 * s.u;
    const pic = portrait(sh.node, props, { ...s, accent: '#777777', accent2: '#dddddd', deep: '#333333' }, context, 'newspaperFront', { left: `${pad}px`, width: `${W * 0.58}px`, top: `${photoTop}px`, height: `${photoH}px`, filter: 'grayscale(1) contrast(1.1)' });
    textBox(sh.node, str(props.imageCaption), { left: `${pad}px`, width: `${W * 0.58}px`, top: `${photoTop + photoH + 8 * s.u}px`, height: `${70 * s.u}px`, color: '#333', ...bodyStyle(s, 24 * s.u, { fontFamily: '"Liberation Serif", serif', fontStyle: 'italic' }) }, { size: 24 * s.u, lines: 2 });
    const colX = pad + W * 0.58 + 24 * s.u;
    const rnd = seedOf(props);
    for (let k = 0; k < 14; k++) box(sh.node, { position: 'absolute', left: `${colX}px`, width: `${(W - colX - pad) * (0.7 + rnd() * 0.3)}px`, top: `${photoTop + k * ((photoH + 60 * s.u) / 14)}px`, height: `${8 * s.u}px`, background: '#bbb' });
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        sh.seek(ph);
        mark(staggerAt(t, 0, { delay: 0.9, span: 0.6 }));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const webArticle = define({
  name: 'webArticle',
  title_cs: 'Webový článek',
  description: 'An encyclopedia or news web page in a browser window: the title, a photo and the exact sentence marked with a highlighter.',
  description_cs: 'Webová stránka encyklopedie se zvýrazněnou větou.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(60, 'Title'), source: text(40, 'Site'), text: text(220, 'Paragraph'), highlight, subject: text(80, 'What the photo shows'), ...picture },
    required: ['title'],
  },
  example: { title: 'Tunguska event', source: 'en.wikipedia.org', text: 'The explosion flattened an estimated 80 million trees over an area of 2,150 km² of forest.', highlight: { text: '80 million trees' } },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const sh = sheet(holder, s, { color: '#ffffff', tilt: 0, h: 0.6 });
    const W = sh.width;
    const pad = 34 * s.u;
    const bar = box(sh.node, { position: 'absolute', left: '0', right: '0', top: '0', height: `${70 * s.u}px`, background: '#eceef1', borderBottom: '1px solid #d0d4da' });
    ['#ff5f57', '#febc2e', '#28c840'].forEach((c, i) => box(bar, { position: 'absolute', left: `${(20 + i * 34) * s.u}px`, top: `${24 * s.u}px`, width: `${22 * s.u}px`, height: `${22 * s.u}px`, borderRadius: '50%', background: c }));
    textBox(bar, str(props.source), { left: `${140 * s.u}px`, right: `${pad}px`, top: `${14 * s.u}px`, height: `${42 * s.u}px`, background: '#fff', borderRadius: `${21 * s.u}px`, paddingLeft: `${20 * s.u}px`, whiteSpace: 'nowrap', color: '#555', ...bodyStyle(s, 24 * s.u, { lineHeight: `${42 * s.u}px`, fontFamily: '"Lato", sans-serif' }) }, { size: 24 * s.u, lines: 1 });
    textBox(sh.node, str(props.title), { left: `${pad}px`, right: `${pad}px`, top: `${100 * s.u}px`, height: `${W * 0.2}px`, color: '#111', fontFamily: '"Liberation Serif", serif', lineHeight: '1.1', fontSize: `${W * 0.085}px`, borderBottom: '1px solid #aaa' }, { size: W * 0.085, lines: 2 });
    const picTop = 120 * s.u + W * 0.2;
    const pic = portrait(sh.node, props, { ...s, accent: '#88aaaa', accent2: '#dddde8', deep: '#555566' }, context, 'webArticle', { right: `${pad}px`, width: `${W * 0.38}px`, top: `${picTop}px`, height: `${W * 0.3}px`, border: '1px solid #ccc' });
    const mark = markedText(sh.node, str(props.text), str(props.highlight?.text), '#ffe14d', { left: `${pad}px`, right: `${pad + W * 0.42}px`, top: `${picTop}px`, bottom: `${pad}px`, color: '#222', fontFamily: '"Liberation Serif", serif', lineHeight: '1.35' }, W * 0.05);
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        sh.seek(ph);
        mark(staggerAt(t, 0, { delay: 0.8, span: 0.7 }));
      },
      opaque: () => true,
    };
  },
});

export const classifiedDoc = define({
  name: 'classifiedDoc',
  title_cs: 'Tajný spis',
  description: 'A typewritten secret file: a classification stamp slams on, the key line is highlighted and a handwritten note appears in the margin.',
  description_cs: 'Strojopisný tajný spis s razítkem, zvýrazněním a ručně psanou poznámkou.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(48, 'File title'), ref: text(24, 'Reference'), text: text(240, 'Typed text'), highlight, note: text(40, 'Handwritten note'), stamp: text(16, 'Stamp') },
    required: ['title', 'text'],
  },
  example: { title: 'Operation Mincemeat', ref: 'File 17/A', text: 'The body will be released off the coast of Huelva carrying false plans for an invasion of Greece.', highlight: { text: 'false plans' }, note: 'They believed it!', stamp: 'Top secret' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const sh = sheet(holder, s, { color: '#ece3cf', tilt: 1.2 });
    const W = sh.width;
    const pad = 44 * s.u;
    const type = '"Liberation Mono", "DejaVu Sans Mono", monospace';
    textBox(sh.node, str(props.ref).toUpperCase(), { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, height: `${40 * s.u}px`, whiteSpace: 'nowrap', color: '#444', fontFamily: type, fontSize: `${26 * s.u}px` }, { size: 26 * s.u, lines: 1 });
    textBox(sh.node, str(props.title).toUpperCase(), { left: `${pad}px`, right: `${pad}px`, top: `${pad + 50 * s.u}px`, height: `${W * 0.16}px`, color: '#111', fontFamily: type, fontWeight: '700', lineHeight: '1.15', fontSize: `${W * 0.06}px`, borderBottom: '2px solid #333' }, { size: W * 0.06, lines: 2 });
    const mark = markedText(sh.node, str(props.text), str(props.highlight?.text), '#ffd60a', { left: `${pad}px`, right: `${pad}px`, top: `${pad + 70 * s.u + W * 0.16}px`, height: `${sh.height * 0.42}px`, color: '#1b1b1b', fontFamily: type, lineHeight: '1.5' }, W * 0.045);
    const note = textBox(sh.node, str(props.note), { left: `${W * 0.35}px`, right: `${pad}px`, bottom: `${pad}px`, height: `${sh.height * 0.14}px`, color: '#1d4ed8', fontFamily: '"Playfair Display", serif', fontStyle: 'italic', fontSize: `${W * 0.07}px`, transform: 'rotate(-4deg)' }, { size: W * 0.07, lines: 2 });
    const stamp = textBox(holder, (str(props.stamp) || 'Classified').toUpperCase(), { left: `${s.w * 0.18}px`, width: `${s.w * 0.64}px`, top: `${s.h * (s.portrait ? 0.46 : 0.6)}px`, height: `${Math.min(s.w, s.h) * 0.16}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: alpha('#c1121f', 0.85), border: `${8 * s.u}px solid ${alpha('#c1121f', 0.85)}`, fontFamily: type, fontWeight: '700', fontSize: `${Math.min(s.w, s.h) * 0.08}px` }, { size: Math.min(s.w, s.h) * 0.08, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        sh.seek(ph);
        const sp = clamp01((t - 0.6) / 0.25);
        stamp.style.opacity = String(sp * (1 - ph.x));
        stamp.style.transform = `rotate(-12deg) scale(${lerp(2, 1, easeOutCubic(sp))})`;
        mark(staggerAt(t, 0, { delay: 1.0, span: 0.6 }));
        note.style.clipPath = `inset(0 ${(1 - staggerAt(t, 0, { delay: 1.5, span: 0.8 })) * 100}% 0 0)`;
      },
      opaque: () => true,
      grain: () => Math.max(6, s.grain),
    };
  },
});

export const archiveClipping = define({
  name: 'archiveClipping',
  title_cs: 'Archivní výstřižek',
  description: 'A yellowed newspaper clipping with torn edges pinned over a dark ground: headline, date and a few quoted lines.',
  description_cs: 'Zažloutlý novinový výstřižek s roztrhanými okraji.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { headline: text(60, 'Headline'), date: text(32, 'Date and paper'), text: text(180, 'Lines'), highlight }, required: ['headline'] },
  example: { headline: 'Mystery light over the bay', date: 'Evening Star · 3 March 1952', text: 'Dozens of residents reported a silent glowing object hovering for nearly ten minutes.', highlight: { text: 'ten minutes' } },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const rnd = seedOf(props);
    const sh = sheet(holder, s, { color: '#e8d9b5', tilt: -3, w: 0.78, h: 0.5 });
    const W = sh.width;
    const H = sh.height;
    const pts = [];
    for (let i = 0; i <= 24; i++) pts.push(`${(i / 24) * 100}% ${rnd() * 2.2}%`);
    for (let i = 0; i <= 16; i++) pts.push(`${100 - rnd() * 1.8}% ${(i / 16) * 100}%`);
    for (let i = 24; i >= 0; i--) pts.push(`${(i / 24) * 100}% ${100 - rnd() * 2.2}%`);
    for (let i = 16; i >= 0; i--) pts.push(`${rnd() * 1.8}% ${(i / 16) * 100}%`);
    sh.node.style.clipPath = `polygon(${pts.join(',')})`;
    sh.node.style.backgroundImage = 'radial-gradient(120% 90% at 40% 30%, rgba(255,255,255,0.25), rgba(120,80,30,0.25))';
    const pad = 40 * s.u;
    textBox(sh.node, str(props.date), { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, height: `${40 * s.u}px`, whiteSpace: 'nowrap', color: '#5a4630', fontFamily: '"Liberation Serif", serif', fontStyle: 'italic', fontSize: `${28 * s.u}px` }, { size: 28 * s.u, lines: 1 });
    textBox(sh.node, str(props.headline), { left: `${pad}px`, right: `${pad}px`, top: `${pad + 50 * s.u}px`, height: `${H * 0.36}px`, color: '#1e160d', fontFamily: '"Playfair Display", serif', fontWeight: '900', lineHeight: '1.05', fontSize: `${W * 0.1}px` }, { size: W * 0.1, lines: 3 });
    const mark = markedText(sh.node, str(props.text), str(props.highlight?.text), '#c1121f', { left: `${pad}px`, right: `${pad}px`, top: `${pad + 70 * s.u + H * 0.36}px`, bottom: `${pad}px`, color: '#2c2116', fontFamily: '"Liberation Serif", serif', lineHeight: '1.35', columnCount: '2', columnGap: `${30 * s.u}px` }, W * 0.045);
    const pin = box(holder, { position: 'absolute', left: `${s.w / 2 - 22 * s.u}px`, top: `${(s.h * (s.portrait ? 0.76 : 1) - H) / 2 - 14 * s.u}px`, width: `${44 * s.u}px`, height: `${44 * s.u}px`, borderRadius: '50%', background: 'radial-gradient(circle at 35% 35%, #ff8a80, #b71c1c)', boxShadow: '0 4px 8px rgba(0,0,0,0.5)' });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        sh.seek(ph);
        pin.style.opacity = String(clamp01((t - 0.6) / 0.1) * (1 - ph.x));
        mark(staggerAt(t, 0, { delay: 1.0, span: 0.6 }));
      },
      opaque: () => true,
      grain: () => Math.max(10, s.grain),
    };
  },
});

export const documentReveal = define({
  name: 'documentReveal',
  title_cs: 'Odhalení dokumentu',
  description: 'A letter, telegram or report that unfolds towards the camera; its lines type in and the quoted sentence is underlined in red.',
  description_cs: 'Dopis, telegram nebo zpráva, která se rozloží a podtrhne citovanou větu.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { kind: en(['letter', 'telegram', 'report'], 'Kind'), heading: text(40, 'Heading'), text: text(220, 'Text'), highlight, signature: text(32, 'Signature') },
    required: ['text'],
  },
  example: { kind: 'telegram', heading: 'Western Union · 17 Dec 1903', text: 'Success four flights Thursday morning all against twenty one mile wind. Inform press. Home Christmas.', highlight: { text: 'Success four flights' }, signature: 'Orville Wright' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const kind = pick(props.kind, ['letter', 'telegram', 'report'], 'letter');
    const sh = sheet(holder, s, { color: kind === 'telegram' ? '#f2e6c2' : '#fdfbf6', tilt: 0.8, h: 0.56 });
    const W = sh.width;
    const pad = 44 * s.u;
    const face = kind === 'letter' ? '"Playfair Display", serif' : '"Liberation Mono", monospace';
    textBox(sh.node, str(props.heading).toUpperCase(), { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, height: `${50 * s.u}px`, whiteSpace: 'nowrap', color: kind === 'telegram' ? '#8a5a00' : '#555', fontFamily: '"Liberation Mono", monospace', fontWeight: '700', fontSize: `${28 * s.u}px`, borderBottom: `${2 * s.u}px solid ${alpha('#000000', 0.3)}` }, { size: 28 * s.u, lines: 1 });
    const body = str(props.text);
    const typed = textBox(sh.node, body, { left: `${pad}px`, right: `${pad}px`, top: `${pad + 80 * s.u}px`, height: `${sh.height * 0.62}px`, color: '#1c1c1c', fontFamily: face, fontStyle: kind === 'letter' ? 'italic' : 'normal', lineHeight: '1.45', textTransform: kind === 'telegram' ? 'uppercase' : 'none' }, { size: W * 0.055 });
    const hl = str(props.highlight?.text);
    const sig = textBox(sh.node, str(props.signature), { right: `${pad}px`, width: `${W * 0.6}px`, bottom: `${pad}px`, height: `${70 * s.u}px`, textAlign: 'right', whiteSpace: 'nowrap', color: '#223', fontFamily: '"Playfair Display", serif', fontStyle: 'italic', fontSize: `${48 * s.u}px` }, { size: 48 * s.u, lines: 1 });
    const chars = [...body];
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        sh.seek(ph);
        sh.node.style.transformOrigin = 'top';
        if (ph.e < 0.999) sh.node.style.transform += ` perspective(${1400 * s.u}px) rotateX(${(1 - ph.e) * 50}deg)`;
        const shown = Math.floor(chars.length * clamp01((t - 0.5) / Math.max(0.8, Math.min(2.2, d * 0.45))));
        const visible = chars.slice(0, shown).join('');
        const at = hl ? visible.indexOf(hl) : -1;
        if (at >= 0 && shown === chars.length) {
          typed.replaceChildren(visible.slice(0, at));
          const u = document.createElement('span');
          u.textContent = hl;
          u.style.textDecoration = `underline ${Math.max(2, 5 * s.u)}px #c1121f`;
          typed.append(u, visible.slice(at + hl.length));
        } else typed.textContent = visible + (shown < chars.length ? '▌' : '');
        sig.style.opacity = String(clamp01((t - 0.5 - Math.min(2.2, d * 0.45)) / 0.4));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const editorialSpread = define({
  name: 'editorialSpread',
  title_cs: 'Magazínová dvoustrana',
  description: 'A magazine spread: a huge serif number or headline, a red rule, a deck line and a column of text; for a strong fact told as a story.',
  description_cs: 'Magazínová dvoustrana s obřím číslem nebo titulkem.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { big: text(12, 'Huge number or word'), headline: text(60, 'Headline'), deck: text(140, 'Deck'), kicker: text(24, 'Section') }, required: ['headline'] },
  example: { kicker: 'Science', big: '93 %', headline: 'of the ocean is still unexplored', deck: 'We have better maps of Mars than of the sea floor beneath our own ships.' },
  create(props, context, holder) {
    const s = skin(props, context);
    box(holder, { position: 'absolute', inset: '0', background: s.light ? s.ground[0] : '#f5f1e8' });
    const ink = '#121212';
    const red = s.red ?? '#d7263d';
    const a = { x: s.margin, y: s.h * (s.portrait ? 0.09 : 0.08), w: s.w - 2 * s.margin, h: s.h * (s.portrait ? 0.66 : 0.84) };
    const kicker = textBox(holder, str(props.kicker).toUpperCase(), { left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${50 * s.u}px`, whiteSpace: 'nowrap', color: red, ...bodyStyle(s, 34 * s.u, { fontWeight: '900', letterSpacing: '0.25em' }) }, { size: 34 * s.u, lines: 1 });
    const big = textBox(holder, str(props.big), { left: `${a.x}px`, top: `${a.y + 60 * s.u}px`, width: `${a.w}px`, height: `${a.h * 0.36}px`, whiteSpace: 'nowrap', color: ink, fontFamily: '"Playfair Display", serif', fontWeight: '900', lineHeight: '1', display: 'flex', alignItems: 'flex-end' }, { size: a.h * 0.32, lines: 1 });
    const rule = box(holder, { position: 'absolute', left: `${a.x}px`, top: `${a.y + 80 * s.u + a.h * 0.36}px`, width: `${a.w * 0.3}px`, height: `${10 * s.u}px`, background: red, transformOrigin: 'left' });
    const head = textBox(holder, str(props.headline), { left: `${a.x}px`, top: `${a.y + 120 * s.u + a.h * 0.36}px`, width: `${a.w}px`, height: `${a.h * 0.26}px`, color: ink, fontFamily: '"Playfair Display", serif', fontWeight: '700', lineHeight: '1.08' }, { size: 90 * s.u, lines: 3 });
    const deck = textBox(holder, str(props.deck), { left: `${a.x}px`, top: `${a.y + 140 * s.u + a.h * 0.62}px`, width: `${a.w * 0.86}px`, height: `${a.h * 0.3 - 140 * s.u}px`, color: '#333', ...bodyStyle(s, 42 * s.u, { fontFamily: '"Liberation Serif", serif', lineHeight: '1.35' }) }, { size: 42 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        kicker.style.opacity = String(ph.v);
        big.style.opacity = String(staggerAt(t, 0, { delay: 0.1, span: 0.6 }) * (1 - ph.x));
        big.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.1, span: 0.6 })) * 60 * s.u}px)`;
        rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.4 })})`;
        head.style.opacity = String(staggerAt(t, 0, { delay: 0.5 }) * (1 - ph.x));
        deck.style.opacity = String(staggerAt(t, 0, { delay: 0.8 }) * (1 - ph.x));
      },
      opaque: () => true,
    };
  },
});

export const searchScreen = define({
  name: 'searchScreen',
  title_cs: 'Obrazovka hledání',
  description: 'A full-frame search screen: the concrete query types itself and suggestions drop down under it; for people searching for an answer.',
  description_cs: 'Obrazovka vyhledávače, do které se napíše dotaz s návrhy.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { query: text(48, 'Query'), suggestions: { type: 'array', maxItems: 4, items: text(48, 'Suggestion') } }, required: ['query'] },
  example: { query: 'what happened to flight 19', suggestions: ['what happened to flight 19 crew', 'flight 19 bermuda triangle', 'flight 19 found'] },
  create(props, context, holder) {
    const s = skin(props, context);
    box(holder, { position: 'absolute', inset: '0', background: s.light ? '#ffffff' : '#101114' });
    const ink = s.light ? '#202124' : '#e8eaed';
    const a = { x: s.margin, y: s.h * 0.2, w: s.w - 2 * s.margin };
    const logo = textBox(holder, 'Search', { left: `${a.x}px`, top: `${a.y - 190 * s.u}px`, width: `${a.w}px`, height: `${140 * s.u}px`, textAlign: 'center', color: s.accent, ...headStyle(s, 110 * s.u, { textShadow: '', textTransform: 'none', fontFamily: '"Lato", sans-serif' }) }, { size: 110 * s.u, lines: 1 });
    const bar = box(holder, { position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${120 * s.u}px`, borderRadius: `${60 * s.u}px`, border: `${2 * s.u}px solid ${s.light ? '#dfe1e5' : '#5f6368'}`, background: s.light ? '#fff' : '#202124', boxShadow: `0 ${6 * s.u}px ${20 * s.u}px rgba(0,0,0,0.2)` });
    const q = str(props.query);
    const field = textBox(bar, `${q}|`, { left: `${50 * s.u}px`, right: `${50 * s.u}px`, top: '0', bottom: '0', display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: ink, ...bodyStyle(s, 46 * s.u, { fontFamily: '"Lato", sans-serif' }) }, { size: 46 * s.u, lines: 1 });
    const rows = list(props.suggestions).slice(0, 4).map((sg, i) => textBox(holder, `⌕  ${str(sg)}`, { left: `${a.x + 40 * s.u}px`, width: `${a.w - 80 * s.u}px`, top: `${a.y + 150 * s.u + i * 100 * s.u}px`, height: `${90 * s.u}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: ink, borderBottom: `1px solid ${s.light ? '#eee' : '#333'}`, ...bodyStyle(s, 42 * s.u, { fontFamily: '"Lato", sans-serif' }) }, { size: 42 * s.u, lines: 1 }));
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4);
        logo.style.opacity = bar.style.opacity = String(ph.v);
        const span = Math.max(0.6, Math.min([...q].length * 0.06, d * 0.4));
        const shown = Math.floor(clamp01((t - 0.3) / span) * [...q].length);
        field.textContent = [...q].slice(0, shown).join('') + (Math.floor(t * 2.5) % 2 === 0 ? '|' : '');
        rows.forEach((r, i) => (r.style.opacity = String(staggerAt(t, i, { delay: 0.3 + span, step: 0.1, span: 0.3 }) * (1 - ph.x))));
      },
      opaque: () => true,
    };
  },
});

export const messageBubbles = define({
  name: 'messageBubbles',
  title_cs: 'Zprávy v chatu',
  description: 'A phone chat in which up to five messages pop up in turn from two sides, with the contact’s name at the top.',
  description_cs: 'Chat v telefonu, ve kterém postupně naskakují zprávy.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { contact: text(28, 'Contact'), messages: { type: 'array', maxItems: 5, items: { type: 'object', properties: { text: text(80, 'Message'), side: en(['left', 'right'], 'Side') }, required: ['text'] } } },
    required: ['messages'],
  },
  example: { contact: 'Mum', messages: [{ text: 'Are you on the train?', side: 'left' }, { text: 'Yes, it just stopped in the tunnel', side: 'right' }, { text: 'Call me when you can', side: 'left' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const pw = Math.min(s.w * 0.82, s.h * 0.42);
    const ph0 = Math.min(s.h * 0.72, pw * 1.9);
    const phone = box(holder, { position: 'absolute', left: `${(s.w - pw) / 2}px`, top: `${(s.h * (s.portrait ? 0.78 : 1) - ph0) / 2}px`, width: `${pw}px`, height: `${ph0}px`, borderRadius: `${60 * s.u}px`, background: '#0d0e11', border: `${14 * s.u}px solid #1d1f24`, overflow: 'hidden', boxShadow: `0 ${40 * s.u}px ${100 * s.u}px rgba(0,0,0,0.6)` });
    const head = box(phone, { position: 'absolute', left: '0', right: '0', top: '0', height: `${130 * s.u}px`, background: '#1a1c21', borderBottom: '1px solid #2a2d33' });
    textBox(head, str(props.contact), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${40 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...bodyStyle(s, 44 * s.u, { fontWeight: '700', fontFamily: '"Lato", sans-serif' }) }, { size: 44 * s.u, lines: 1 });
    const msgs = list(props.messages).filter((m) => m && typeof m === 'object').slice(0, 5);
    const slot = (ph0 - 180 * s.u) / 5;
    const bubbles = msgs.map((m, i) => {
      const right = m.side === 'right';
      const b = textBox(phone, str(m.text), { [right ? 'right' : 'left']: `${24 * s.u}px`, width: `${pw * 0.72}px`, top: `${150 * s.u + i * slot}px`, height: `${slot - 20 * s.u}px`, padding: `${14 * s.u}px ${24 * s.u}px`, boxSizing: 'border-box', borderRadius: `${36 * s.u}px`, background: right ? s.accent : '#2b2e35', color: right ? '#111' : '#fff', display: 'flex', alignItems: 'center', ...bodyStyle(s, 40 * s.u, { fontFamily: '"Lato", sans-serif', lineHeight: '1.2' }) }, { size: 40 * s.u, lines: 3 });
      return b;
    });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        phone.style.opacity = String(ph.v);
        phone.style.transform = `translateY(${(1 - ph.e) * 120 * s.u}px)`;
        const step = Math.min(0.7, (d * 0.6) / Math.max(1, bubbles.length));
        bubbles.forEach((b, i) => {
          const p = easeOutBack(clamp01((t - 0.4 - i * step) / 0.3));
          b.style.transform = `scale(${p})`;
          b.style.opacity = String(clamp01(p));
        });
      },
      opaque: () => true,
    };
  },
});

export const idCard = define({
  name: 'idCard',
  title_cs: 'Průkaz',
  description: 'An identity document (passport, badge or file card) with the person’s photo and up to four fields: who they were, or a false identity.',
  description_cs: 'Průkaz totožnosti s fotografií a až čtyřmi údaji.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(32, 'Document'), variant: en(['passport', 'badge', 'file'], 'Variant'), subject: text(80, 'Who is shown'), ...picture, fields: { type: 'array', maxItems: 4, items: { type: 'object', properties: { label: text(16, 'Field'), value: text(32, 'Value') }, required: ['value'] } }, stamp: text(14, 'Stamp') },
    required: ['fields'],
  },
  example: { title: 'Identity card', variant: 'passport', fields: [{ label: 'Name', value: 'Anna Anderson' }, { label: 'Claimed', value: 'Grand Duchess Anastasia' }, { label: 'Born', value: '16 December 1896' }], stamp: 'Void' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const variant = pick(props.variant, ['passport', 'badge', 'file'], 'passport');
    const w = Math.min(s.w - 2 * s.margin, s.h * 0.55);
    const h = w * (variant === 'badge' ? 1.3 : 0.72);
    const cardNode = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${(s.h * (s.portrait ? 0.78 : 1) - h) / 2}px`, width: `${w}px`, height: `${h}px`, borderRadius: `${24 * s.u}px`, background: variant === 'file' ? '#e9dcc0' : `linear-gradient(135deg, #f4f1e8, ${alpha(s.accent, 0.35)})`, boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.5)`, overflow: 'hidden', color: '#1c1c1c' });
    const band = box(cardNode, { position: 'absolute', left: '0', right: '0', top: '0', height: `${h * 0.16}px`, background: variant === 'file' ? '#8b6b3d' : s.accent });
    textBox(band, (str(props.title) || 'Identity').toUpperCase(), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: '0', bottom: '0', display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: '#111', ...bodyStyle(s, h * 0.07, { fontWeight: '900', letterSpacing: '0.15em', fontFamily: '"Liberation Mono", monospace' }) }, { size: h * 0.07, lines: 1 });
    const badge = variant === 'badge';
    const photoBox = badge ? { left: `${w * 0.25}px`, width: `${w * 0.5}px`, top: `${h * 0.2}px`, height: `${w * 0.55}px` } : { left: `${30 * s.u}px`, width: `${w * 0.3}px`, top: `${h * 0.22}px`, height: `${h * 0.66}px` };
    const pic = portrait(cardNode, props, s, context, 'idCard', { ...photoBox, borderRadius: `${8 * s.u}px`, filter: variant === 'file' ? 'sepia(0.6)' : '' });
    const fields = list(props.fields).filter((f) => f && typeof f === 'object').slice(0, 4);
    const fx = badge ? 30 * s.u : w * 0.3 + 60 * s.u;
    const fy = badge ? h * 0.22 + w * 0.58 : h * 0.22;
    const fh = ((badge ? h - fy - 20 * s.u : h * 0.7) / 4);
    const rows = fields.map((f, i) => {
      const row = box(cardNode, { position: 'absolute', left: `${fx}px`, right: `${30 * s.u}px`, top: `${fy + i * fh}px`, height: `${fh}px` });
      textBox(row, str(f.label).toUpperCase(), { left: '0', right: '0', top: '0', height: `${fh * 0.34}px`, whiteSpace: 'nowrap', color: '#666', ...bodyStyle(s, fh * 0.26, { fontWeight: '800', letterSpacing: '0.1em' }) }, { size: fh * 0.26, lines: 1 });
      textBox(row, str(f.value), { left: '0', right: '0', top: `${fh * 0.34}px`, height: `${fh * 0.6}px`, whiteSpace: 'nowrap', color: '#111', ...bodyStyle(s, fh * 0.42, { fontWeight: '700', fontFamily: '"Liberation Mono", monospace' }) }, { size: fh * 0.42, lines: 1 });
      return row;
    });
    const stamp = textBox(holder, str(props.stamp).toUpperCase(), { left: `${s.w * 0.3}px`, width: `${s.w * 0.4}px`, top: `${(s.h * (s.portrait ? 0.78 : 1) + h) / 2 - h * 0.35}px`, height: `${h * 0.2}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: alpha('#c1121f', 0.85), border: str(props.stamp) ? `${6 * s.u}px solid ${alpha('#c1121f', 0.85)}` : '', fontFamily: '"Liberation Mono", monospace', fontWeight: '700' }, { size: h * 0.12, lines: 1 });
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        cardNode.style.opacity = String(ph.v);
        cardNode.style.transform = ph.e < 0.999 ? `perspective(${1400 * s.u}px) rotateY(${(1 - ph.e) * -40}deg) rotateZ(${(1 - ph.e) * 6 - 1}deg)` : 'rotate(-1deg)';
        rows.forEach((r, i) => (r.style.opacity = String(staggerAt(t, i, { delay: 0.5, step: 0.15 }))));
        const sp = clamp01((t - 0.6 - fields.length * 0.15 - 0.3) / 0.2);
        stamp.style.opacity = String(sp * (1 - ph.x));
        stamp.style.transform = `rotate(-14deg) scale(${lerp(1.8, 1, sp)})`;
        void band;
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const corkBoard = define({
  name: 'corkBoard',
  title_cs: 'Nástěnka vyšetřovatele',
  description: 'An investigator’s cork board: photos, dated notes and clippings pinned in turn and joined by red strings; for cases and timelines of a case.',
  description_cs: 'Nástěnka vyšetřovatele s fotkami, poznámkami a červenými provázky.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 9,
  uses_words: false,
  props: {
    type: 'object',
    properties: {
      title: text(40, 'Title'),
      items: { type: 'array', maxItems: 5, items: { type: 'object', properties: { kind: en(['photo', 'note', 'clipping'], 'Kind'), label: text(32, 'Label'), date: text(20, 'Date'), subject: text(80, 'What the photo shows'), ...picture } } },
    },
    required: ['items'],
  },
  example: { title: 'The Somerton case', items: [{ kind: 'photo', label: 'The man on the beach', subject: 'man lying on a beach' }, { kind: 'note', label: 'Found at 6:30', date: '1 Dec 1948' }, { kind: 'clipping', label: 'Tamám Shud' }, { kind: 'photo', label: 'The suitcase', subject: 'old brown suitcase' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    box(holder, { position: 'absolute', inset: '0', background: '#a47449', backgroundImage: 'radial-gradient(rgba(60,30,10,0.35) 1px, transparent 1.5px), radial-gradient(rgba(255,230,190,0.25) 1px, transparent 1.5px)', backgroundSize: `${9 * s.u}px ${9 * s.u}px, ${13 * s.u}px ${13 * s.u}px` });
    box(holder, { position: 'absolute', inset: '0', background: 'radial-gradient(90% 70% at 50% 45%, transparent 50%, rgba(0,0,0,0.55))' });
    const rnd = seedOf(props);
    const items = list(props.items).filter((i) => i && typeof i === 'object').slice(0, 5);
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.05}px`, height: `${110 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff8e8', ...headStyle(s, 72 * s.u, { fontFamily: '"Liberation Mono", monospace', textShadow: '0 3px 10px rgba(0,0,0,0.6)' }) }, { size: 72 * s.u, lines: 1 });
    const spots = s.portrait ? [[0.28, 0.25], [0.72, 0.3], [0.3, 0.5], [0.7, 0.56], [0.5, 0.4]] : [[0.2, 0.38], [0.5, 0.3], [0.8, 0.4], [0.32, 0.7], [0.68, 0.72]];
    const cw = Math.min(s.w * (s.portrait ? 0.4 : 0.24), s.h * 0.3);
    const g = svg(holder, s.w, s.h);
    const nodes = items.map((it, i) => {
      const [fx, fy] = spots[i];
      const x = fx * s.w - cw / 2;
      const y = fy * s.h - cw * 0.55;
      const kind = pick(it.kind, ['photo', 'note', 'clipping'], 'photo');
      const n = box(holder, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${cw}px`, height: `${cw * 1.1}px`, background: kind === 'note' ? '#fff59d' : kind === 'clipping' ? '#efe3c8' : '#fafafa', boxShadow: `0 ${10 * s.u}px ${24 * s.u}px rgba(0,0,0,0.45)`, transform: `rotate(${(rnd() - 0.5) * 10}deg)` });
      let ready = Promise.resolve();
      if (kind === 'photo') ready = portrait(n, it, { ...s, accent: '#777777', accent2: '#cccccc', deep: '#222222' }, context, 'corkBoard', { left: `${cw * 0.07}px`, right: `${cw * 0.07}px`, top: `${cw * 0.07}px`, height: `${cw * 0.76}px`, filter: 'sepia(0.3)' }).ready;
      const labelTop = kind === 'photo' ? cw * 0.86 : cw * 0.18;
      textBox(n, str(it.date), { left: `${cw * 0.08}px`, right: `${cw * 0.08}px`, top: `${cw * 0.05}px`, height: `${cw * 0.12}px`, whiteSpace: 'nowrap', color: '#c1121f', ...bodyStyle(s, cw * 0.09, { fontWeight: '800', fontFamily: '"Liberation Mono", monospace' }) }, { size: cw * 0.09, lines: 1 });
      textBox(n, str(it.label), { left: `${cw * 0.08}px`, right: `${cw * 0.08}px`, top: `${labelTop}px`, bottom: `${cw * 0.04}px`, textAlign: 'center', color: '#222', fontFamily: kind === 'note' ? '"Playfair Display", serif' : '"Liberation Mono", monospace', fontStyle: kind === 'note' ? 'italic' : 'normal' }, { size: kind === 'photo' ? cw * 0.085 : cw * 0.13 });
      box(n, { position: 'absolute', left: `${cw / 2 - 14 * s.u}px`, top: `${-10 * s.u}px`, width: `${28 * s.u}px`, height: `${28 * s.u}px`, borderRadius: '50%', background: 'radial-gradient(circle at 35% 35%, #ff8a80, #b71c1c)' });
      return { n, ready, x: fx * s.w, y: y };
    });
    const strings = nodes.slice(1).map((b, i) => drawOn(g, `M${nodes[i].x} ${nodes[i].y} Q${(nodes[i].x + b.x) / 2} ${(nodes[i].y + b.y) / 2 + 60 * s.u} ${b.x} ${b.y}`, { stroke: '#c1121f', 'stroke-width': 4 * s.u }));
    return {
      ready: Promise.all(nodes.map((n) => n.ready)),
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        title.style.opacity = String(ph.v);
        const step = Math.min(0.5, (d * 0.5) / Math.max(1, nodes.length));
        nodes.forEach((b, i) => {
          const p = clamp01((t - 0.2 - i * step) / 0.3);
          b.n.style.opacity = String(p * (1 - ph.x));
          b.n.style.scale = String(lerp(1.25, 1, easeOutCubic(p)));
        });
        strings.forEach((st, i) => st.set(clamp01((t - 0.2 - (i + 1) * step - 0.2) / 0.4)));
        g.style.opacity = String(1 - ph.x);
        g.style.zIndex = '1';
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const evidenceTable = define({
  name: 'evidenceTable',
  title_cs: 'Stůl s důkazy',
  description: 'Objects (belongings, clues, what was found) land one by one on a lit desk, each with an evidence tag.',
  description_cs: 'Předměty a stopy dopadají jeden po druhém na osvětlený stůl.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(40, 'Title'), items: { type: 'array', maxItems: 4, items: { type: 'object', properties: { label: text(28, 'Tag'), subject: text(80, 'What it is'), ...picture }, required: ['label'] } } },
    required: ['items'],
  },
  example: { title: 'Found in his pockets', items: [{ label: 'Bus ticket', subject: 'old bus ticket' }, { label: 'Unlit cigarette', subject: 'cigarette' }, { label: 'Chewing gum', subject: 'pack of gum' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    box(holder, { position: 'absolute', inset: '0', background: 'linear-gradient(180deg, #2b1d12, #4a3320 45%, #3a2716)' });
    box(holder, { position: 'absolute', inset: '0', background: 'radial-gradient(60% 45% at 50% 45%, rgba(255,220,160,0.35), transparent 70%)' });
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.07}px`, height: `${110 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#f6ead2', ...headStyle(s, 70 * s.u, { fontFamily: '"Liberation Mono", monospace' }) }, { size: 70 * s.u, lines: 1 });
    const items = list(props.items).filter((i) => i && typeof i === 'object').slice(0, 4);
    const rnd = seedOf(props);
    const cols = s.portrait ? 2 : 4;
    const cw = Math.min((s.w - 2 * s.margin) / cols - 30 * s.u, s.h * 0.3);
    const nodes = items.map((it, i) => {
      const col = i % cols;
      const row = Math.floor(i / cols);
      const x = s.margin + col * ((s.w - 2 * s.margin) / cols) + ((s.w - 2 * s.margin) / cols - cw) / 2;
      const y = s.h * (s.portrait ? 0.2 : 0.3) + row * (cw + 160 * s.u);
      const n = box(holder, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${cw}px`, height: `${cw + 110 * s.u}px`, transform: `rotate(${(rnd() - 0.5) * 14}deg)` });
      const pic = portrait(n, { ...it, cutout: it.cutout === true || !it.image }, { ...s, accent: '#9a8060', accent2: '#e0d0b0', deep: '#3a2a18', object: true }, context, 'evidenceTable', { left: '0', right: '0', top: '0', height: `${cw}px`, filter: `drop-shadow(0 ${14 * s.u}px ${14 * s.u}px rgba(0,0,0,0.6))`, borderRadius: `${12 * s.u}px` });
      const tag = textBox(n, str(it.label), { left: `${cw * 0.1}px`, right: `${cw * 0.1}px`, top: `${cw + 20 * s.u}px`, height: `${80 * s.u}px`, background: '#f4f0e6', color: '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', borderLeft: `${10 * s.u}px solid ${s.accent}`, ...bodyStyle(s, 34 * s.u, { fontWeight: '800', fontFamily: '"Liberation Mono", monospace' }) }, { size: 34 * s.u, lines: 2 });
      return { n, tag, ready: pic.ready };
    });
    return {
      ready: Promise.all(nodes.map((n) => n.ready)),
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        title.style.opacity = String(ph.v);
        const step = Math.min(0.5, (d * 0.5) / Math.max(1, nodes.length));
        nodes.forEach((b, i) => {
          const p = clamp01((t - 0.2 - i * step) / 0.35);
          b.n.style.opacity = String(clamp01(p * 2) * (1 - ph.x));
          b.n.style.translate = `0 ${(1 - easeOutBack(p)) * -200 * s.u}px`;
          b.tag.style.opacity = String(clamp01((p - 0.7) / 0.3));
        });
      },
      opaque: () => true,
      grain: () => Math.max(5, s.grain),
    };
  },
});

export { sheet };
