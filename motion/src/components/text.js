// Typography: words that arrive as they are spoken, headlines, quotes, chapter cards and the
// opening titles of a film.
import {
  define, text, en, skin, box, textBox, ground, phase, staggerAt, str, list, num, pick, headStyle, bodyStyle,
  alpha, lerp, clamp01, easeOutCubic, easeOutBack, seedOf, svg, shape, legibleShadow,
} from './shared.js';

const area = (s, top = 0.14, height = 0.5) => ({
  x: s.margin,
  y: s.h * (s.portrait ? top : 0.12),
  w: s.w - 2 * s.margin,
  h: s.h * (s.portrait ? height : 0.66),
});

// Words of a text laid out as spans, each with its own entrance.
function wordSpans(parent, words) {
  return words.map((word, i) => {
    const span = document.createElement('span');
    span.textContent = word + (i < words.length - 1 ? ' ' : '');
    span.style.display = 'inline-block';
    span.style.whiteSpace = 'pre';
    parent.appendChild(span);
    return span;
  });
}

// Words stacked in balanced lines: one a line for up to two words, two lines for up to five,
// three beyond; each line a block that never wraps.
function stackedSpans(parent, words) {
  const count = words.length <= 2 ? words.length : words.length <= 5 ? 2 : 3;
  const total = words.reduce((n, w) => n + w.length + 1, 0);
  const spans = [];
  let line = null;
  let lines = 0;
  let used = 0;
  words.forEach((word, i) => {
    // A new line once this one holds its share of the letters, or when every line left needs
    // one of the words left.
    const linesLeft = count - lines;
    const full = used >= (total * lines) / count;
    if (!line || (linesLeft > 0 && (full || words.length - i <= linesLeft))) {
      line = document.createElement('span');
      Object.assign(line.style, { display: 'block', whiteSpace: 'nowrap' });
      parent.appendChild(line);
      lines += 1;
    }
    const span = document.createElement('span');
    span.textContent = word + (i < words.length - 1 ? ' ' : '');
    span.style.display = 'inline-block';
    span.style.whiteSpace = 'pre';
    line.appendChild(span);
    spans.push(span);
    used += word.length + 1;
  });
  return spans;
}

// The times the narration speaks each word, relative to the component's start, when the page
// spec carries the scene's words (those spoken from just before the start on); else an even
// stagger.
function wordTimes(context, count, step = 0.12) {
  const cues = (Array.isArray(context.words) ? context.words : []).filter((w) => num(w?.t, -1) >= context.start - 0.25);
  return Array.from({ length: count }, (_, i) =>
    i < cues.length ? Math.max(0, num(cues[i].t, 0) - context.start) : 0.15 + i * step,
  );
}

export const wordReveal = define({
  name: 'wordReveal',
  title_cs: 'Slova podle hlasu',
  description: 'The narrator’s words appearing one by one as they are spoken; for blackouts and the most dramatic lines.',
  description_cs: 'Slova vypravěče, která se objevují jedno po druhém, jak zaznívají.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 8,
  uses_words: true,
  props: {
    type: 'object',
    properties: { text: text(90, 'Text'), style: en(['rise', 'type', 'blur'], 'Style') },
    required: ['text'],
  },
  example: { text: 'Nobody came back that night', style: 'rise' },
  create(props, context, holder) {
    const s = skin(props, context);
    const a = area(s, 0.3, 0.34);
    const style = pick(props.style, ['rise', 'type', 'blur'], 'rise');
    const block = textBox(holder, '', {
      left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h}px`, display: 'flex', flexWrap: 'wrap',
      alignContent: 'center', justifyContent: 'center', textAlign: 'center', color: s.light ? s.ink : '#ffffff',
      ...headStyle(s, 120 * s.u), textShadow: `0 ${4 * s.u}px ${24 * s.u}px rgba(0,0,0,0.55)`,
    }, { size: 120 * s.u });
    const words = str(props.text).split(/\s+/).filter(Boolean);
    const spans = wordSpans(block, words);
    return {
      seek(t, d) {
        const ph = phase(t, d);
        const times = wordTimes(context, words.length, Math.min(0.22, (d * 0.6) / Math.max(1, words.length)));
        spans.forEach((span, i) => {
          const p = easeOutCubic((t - times[i]) / 0.35);
          span.style.opacity = String(p * (1 - ph.x));
          if (style === 'rise') span.style.transform = `translateY(${(1 - p) * 40 * s.u}px)`;
          if (style === 'blur') span.style.filter = `blur(${(1 - p) * 16 * s.u}px)`;
          if (style === 'type') span.style.opacity = String((t >= times[i] ? 1 : 0) * (1 - ph.x));
          span.style.color = i === spans.length - 1 && s.lang !== 'swiss' ? s.accent : '';
        });
      },
    };
  },
});

export const kineticHeadline = define({
  name: 'kineticHeadline',
  title_cs: 'Kinetický titulek',
  description: 'A short, heavy headline that slams in word by word with an accent bar; for the key sentence of a section.',
  description_cs: 'Krátký výrazný titulek, který naskočí slovo po slově.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: {
    type: 'object',
    properties: { text: text(48, 'Headline'), kicker: text(28, 'Kicker'), variant: en(['slam', 'stack', 'underline'], 'Variant') },
    required: ['text'],
  },
  example: { text: 'The signal went silent', kicker: '14 April 1912', variant: 'slam' },
  create(props, context, holder) {
    const s = skin(props, context);
    const a = area(s, 0.2, 0.36);
    const variant = pick(props.variant, ['slam', 'stack', 'underline'], 'slam');
    const root = box(holder, { position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h}px` });
    const kicker = str(props.kicker);
    // Over a picture the letters carry a hard dark ring, so that they hold on a white shirt or sky.
    const edge = s.light ? '' : legibleShadow(s);
    const k = textBox(root, kicker, {
      left: '0', top: '0', width: '100%', height: `${70 * s.u}px`, color: s.accent, whiteSpace: 'nowrap',
      ...bodyStyle(s, 44 * s.u, { fontWeight: '800', letterSpacing: '0.12em', textTransform: 'uppercase' }), textShadow: edge,
    }, { size: 44 * s.u });
    const head = textBox(root, '', {
      left: '0', top: `${90 * s.u}px`, width: '100%', height: `${a.h - 130 * s.u}px`, color: s.light ? s.ink : '#fff',
      ...headStyle(s, 150 * s.u, { lineHeight: variant === 'stack' ? '0.95' : '1.04' }), textShadow: edge,
    }, { size: 150 * s.u });
    const words = str(props.text).split(/\s+/).filter(Boolean);
    // A stack is a few balanced lines, each kept whole (the type shrinks instead), never a column
    // of one word a line.
    const spans = variant === 'stack' ? stackedSpans(head, words) : wordSpans(head, words);
    const bar = box(root, { position: 'absolute', left: '0', bottom: '0', height: `${14 * s.u}px`, width: '100%', background: s.accent, transformOrigin: 'left' });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        root.style.opacity = String(1 - ph.x);
        k.style.opacity = String(ph.e);
        spans.forEach((sp, i) => {
          const p = staggerAt(t, i, { delay: 0.05, step: 0.09, span: 0.3 });
          sp.style.opacity = String(clamp01(p * 1.5));
          sp.style.transform = variant === 'slam' ? `scale(${lerp(1.6, 1, easeOutBack(p))})` : `translateY(${(1 - p) * 60 * s.u}px)`;
        });
        bar.style.transform = `scaleX(${variant === 'underline' || variant === 'slam' ? staggerAt(t, spans.length, { delay: 0.1, step: 0.09 }) : 0})`;
      },
    };
  },
});

export const glitchText = define({
  name: 'glitchText',
  title_cs: 'Glitch text',
  description: 'A word or short phrase with a digital glitch: colour-split slices that settle; for a twist or a warning.',
  description_cs: 'Slovo nebo krátká fráze s digitálním glitchem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: { type: 'object', properties: { text: text(32, 'Text'), kicker: text(28, 'Kicker') }, required: ['text'] },
  example: { text: 'ACCESS DENIED', kicker: 'file 7-B' },
  create(props, context, holder) {
    const s = skin(props, context);
    const a = area(s, 0.32, 0.22);
    const rnd = seedOf(props);
    const root = box(holder, { position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h}px` });
    const layers = ['#ff2a6d', '#05d9e8', s.light ? s.ink : '#ffffff'].map((color) =>
      textBox(root, str(props.text), {
        inset: '0', display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color,
        mixBlendMode: color === '#ffffff' || color === s.ink ? 'normal' : s.light ? 'multiply' : 'screen',
        ...headStyle(s, 140 * s.u, { textTransform: 'uppercase', textShadow: '' }),
      }, { size: 140 * s.u }),
    );
    const k = textBox(root, str(props.kicker), {
      left: '0', right: '0', top: `${-70 * s.u}px`, height: `${60 * s.u}px`, textAlign: 'center', color: s.accent,
      ...bodyStyle(s, 38 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace', letterSpacing: '0.2em', textTransform: 'uppercase' }),
    }, { size: 38 * s.u });
    const jitter = Array.from({ length: 64 }, () => rnd() * 2 - 1);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4);
        const frame = Math.floor(t * 12) % jitter.length;
        const burst = t < 0.7 || (t > 1.6 && t < 1.8) || ph.x > 0 ? 1 : 0.12;
        root.style.opacity = String(ph.v > 0 ? 1 - ph.x : 0);
        layers.forEach((layer, i) => {
          const j = jitter[(frame + i * 7) % jitter.length] * burst;
          layer.style.transform = i < 2 ? `translate(${j * 18 * s.u + (i ? -4 : 4) * s.u}px, ${j * 6 * s.u}px)` : '';
          layer.style.clipPath = burst > 0.5 && i < 2 ? `inset(${clamp01(0.5 + j * 0.5) * 70}% 0 ${clamp01(0.5 - j * 0.5) * 20}% 0)` : '';
        });
        layers[2].style.opacity = String(ph.e);
        k.style.opacity = String(ph.e);
      },
    };
  },
});

export const quoteCard = define({
  name: 'quoteCard',
  title_cs: 'Citát na kartě',
  description: 'A quotation on a card over the picture, with its author; for someone’s own words.',
  description_cs: 'Citát na kartě přes obraz i s autorem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { quote: text(160, 'Quote'), author: text(48, 'Author'), y: { type: 'number', minimum: 0.15, maximum: 0.6 } },
    required: ['quote'],
  },
  example: { quote: 'We shall never surrender.', author: 'Winston Churchill, 1940' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = Math.min(s.w - 2 * s.margin, 940 * s.u);
    const h = 520 * s.u;
    const y = num(props.y, 0.34) * s.h;
    const c = card(holder, s, w, h, y);
    const mark = box(c, { position: 'absolute', left: `${40 * s.u}px`, top: `${-20 * s.u}px`, color: s.accent, ...headStyle(s, 200 * s.u, { fontFamily: '"Playfair Display", serif', textShadow: '' }) }, '“');
    const q = textBox(c, str(props.quote), {
      left: `${60 * s.u}px`, right: `${60 * s.u}px`, top: `${110 * s.u}px`, height: `${280 * s.u}px`,
      fontFamily: '"Playfair Display", serif', fontStyle: 'italic', lineHeight: '1.2', fontSize: `${64 * s.u}px`,
    }, { size: 64 * s.u });
    const au = textBox(c, str(props.author) ? `— ${str(props.author)}` : '', {
      left: `${60 * s.u}px`, right: `${60 * s.u}px`, bottom: `${40 * s.u}px`, height: `${60 * s.u}px`, color: s.accent,
      whiteSpace: 'nowrap', ...bodyStyle(s, 38 * s.u, { fontWeight: '700' }),
    }, { size: 38 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        c.style.opacity = String(ph.v);
        c.style.transform = `translateY(${(1 - ph.e) * 50 * s.u}px)`;
        mark.style.transform = `scale(${lerp(0.4, 1, easeOutBack(staggerAt(t, 0, { delay: 0.15 })))})`;
        q.style.opacity = String(staggerAt(t, 0, { delay: 0.25 }));
        au.style.opacity = String(staggerAt(t, 1, { delay: 0.4 }));
      },
    };
  },
});

function card(holder, s, w, h, y) {
  const c = box(holder, {
    position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${y}px`, width: `${w}px`, height: `${h}px`,
    background: s.card, color: s.cardInk, borderRadius: `${s.radius * s.u}px`, border: `${(s.ink3 ? 6 : 2) * s.u}px solid ${s.ink3 ? '#111' : s.line}`,
    boxShadow: `0 ${24 * s.u}px ${70 * s.u}px rgba(0,0,0,0.35)`, backdropFilter: s.glass ? 'blur(14px)' : '',
  });
  return c;
}

export const quoteScene = define({
  name: 'quoteScene',
  title_cs: 'Citát přes celý obraz',
  description: 'A full-frame quotation in large type with the speaker’s name; variant serif (film, editorial) or mono (archive, documents).',
  description_cs: 'Citát přes celý obraz velkým písmem se jménem mluvčího.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { quote: text(180, 'Quote'), author: text(48, 'Author'), variant: en(['serif', 'mono', 'bold'], 'Variant') },
    required: ['quote'],
  },
  example: { quote: 'I have not failed. I have just found ten thousand ways that will not work.', author: 'Thomas Edison', variant: 'serif' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = area(s, 0.16, 0.56);
    const variant = pick(props.variant, ['serif', 'mono', 'bold'], 'serif');
    const family = variant === 'mono' ? '"DejaVu Sans Mono", monospace' : variant === 'bold' ? s.head : '"Playfair Display", serif';
    const rule = box(holder, { position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${160 * s.u}px`, height: `${10 * s.u}px`, background: s.accent, transformOrigin: 'left' });
    const q = textBox(holder, str(props.quote), {
      left: `${a.x}px`, top: `${a.y + 60 * s.u}px`, width: `${a.w}px`, height: `${a.h - 160 * s.u}px`, color: s.ink,
      fontFamily: family, fontStyle: variant === 'serif' ? 'italic' : 'normal', fontWeight: variant === 'bold' ? '900' : '400',
      lineHeight: '1.18', fontSize: `${96 * s.u}px`,
    }, { size: 96 * s.u });
    const au = textBox(holder, str(props.author).toUpperCase(), {
      left: `${a.x}px`, top: `${a.y + a.h - 80 * s.u}px`, width: `${a.w}px`, height: `${70 * s.u}px`, color: s.accent,
      whiteSpace: 'nowrap', ...bodyStyle(s, 40 * s.u, { fontWeight: '800', letterSpacing: '0.16em' }),
    }, { size: 40 * s.u });
    const words = q.textContent;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        rule.style.transform = `scaleX(${ph.e})`;
        q.style.opacity = String(staggerAt(t, 0, { delay: 0.1, span: 0.8 }) * (1 - ph.x));
        q.style.transform = `translateY(${(1 - ph.e) * 30 * s.u}px) scale(${1 + ph.p * 0.02})`;
        au.style.opacity = String(staggerAt(t, 0, { delay: 0.6 }) * (1 - ph.x));
        if (words.length === 0) q.style.opacity = '0';
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const chapterTitle = define({
  name: 'chapterTitle',
  title_cs: 'Název kapitoly',
  description: 'A chapter card over the picture: a number and a short title on a rule; opens a new section.',
  description_cs: 'Titulek kapitoly s číslem přes obraz.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(40, 'Title'), number: { type: 'integer', minimum: 1, maximum: 99 }, variant: en(['line', 'box'], 'Variant') },
    required: ['title'],
  },
  example: { title: 'The night of the storm', number: 2, variant: 'line' },
  create(props, context, holder) {
    const s = skin(props, context);
    const a = area(s, 0.36, 0.2);
    const boxed = props.variant === 'box';
    const root = box(holder, {
      position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h}px`,
      background: boxed ? s.card : 'transparent', borderRadius: `${s.radius * s.u}px`,
    });
    const n = Number.isInteger(props.number) ? `${String(props.number).padStart(2, '0')}` : '';
    const no = textBox(root, n ? `CHAPTER ${n}` : 'CHAPTER', {
      left: `${32 * s.u}px`, top: `${24 * s.u}px`, width: `${a.w - 64 * s.u}px`, height: `${56 * s.u}px`, color: s.accent,
      ...bodyStyle(s, 40 * s.u, { fontWeight: '800', letterSpacing: '0.3em' }),
    }, { size: 40 * s.u });
    const line = box(root, { position: 'absolute', left: `${32 * s.u}px`, top: `${96 * s.u}px`, width: `${a.w - 64 * s.u}px`, height: `${4 * s.u}px`, background: boxed ? s.line : s.accent, transformOrigin: 'left' });
    const title = textBox(root, str(props.title), {
      left: `${32 * s.u}px`, top: `${120 * s.u}px`, width: `${a.w - 64 * s.u}px`, height: `${a.h - 140 * s.u}px`,
      color: boxed ? s.cardInk : '#fff', ...headStyle(s, 96 * s.u), textShadow: boxed ? '' : `0 ${4 * s.u}px ${20 * s.u}px rgba(0,0,0,0.6)`,
    }, { size: 96 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        root.style.opacity = String(ph.v);
        line.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.1, span: 0.6 })})`;
        no.style.opacity = String(staggerAt(t, 0, { delay: 0 }));
        title.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.2 })) * 40 * s.u}px)`;
      },
    };
  },
});

export const mysteryQuestion = define({
  name: 'mysteryQuestion',
  title_cs: 'Tajemná otázka',
  description: 'An open question in large type with a slowly pulsing question mark; for “who was…? why…?” lines.',
  description_cs: 'Otevřená otázka velkým písmem s pulzujícím otazníkem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: { type: 'object', properties: { question: text(80, 'Question'), kicker: text(28, 'Kicker') }, required: ['question'] },
  example: { question: 'Who sent the last message?', kicker: 'Unsolved' },
  create(props, context, holder) {
    const s = skin(props, context);
    const a = area(s, 0.16, 0.5);
    const mark = box(holder, {
      position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h * 0.5}px`, display: 'flex',
      alignItems: 'center', justifyContent: 'center', color: alpha(s.accent, 0.9), ...headStyle(s, 300 * s.u, { fontFamily: '"Playfair Display", serif' }),
    }, '?');
    const k = textBox(holder, str(props.kicker).toUpperCase(), {
      left: `${a.x}px`, top: `${a.y + a.h * 0.5}px`, width: `${a.w}px`, height: `${60 * s.u}px`, textAlign: 'center', color: s.accent,
      ...bodyStyle(s, 38 * s.u, { fontWeight: '800', letterSpacing: '0.3em' }),
    }, { size: 38 * s.u });
    const q = textBox(holder, str(props.question), {
      left: `${a.x}px`, top: `${a.y + a.h * 0.5 + 70 * s.u}px`, width: `${a.w}px`, height: `${a.h * 0.5 - 70 * s.u}px`, textAlign: 'center',
      color: s.light ? s.ink : '#fff', ...headStyle(s, 100 * s.u), textShadow: s.light ? '' : `0 ${4 * s.u}px ${24 * s.u}px rgba(0,0,0,0.7)`,
    }, { size: 100 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        const pulse = 1 + 0.04 * Math.sin(t * 3);
        mark.style.opacity = String(ph.v * 0.9);
        mark.style.transform = `scale(${lerp(0.6, 1, easeOutBack(ph.e)) * pulse})`;
        k.style.opacity = String(ph.v);
        q.style.opacity = String(staggerAt(t, 0, { delay: 0.3, span: 0.6 }) * (1 - ph.x));
      },
    };
  },
});

export const highlightMarker = define({
  name: 'highlightMarker',
  title_cs: 'Zvýrazňovač',
  description: 'One key phrase struck through with a highlighter pen over the picture; an accent, never a graphic of its own.',
  description_cs: 'Klíčová fráze přetažená zvýrazňovačem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: { type: 'object', properties: { text: text(40, 'Phrase'), y: { type: 'number', minimum: 0.15, maximum: 0.7 } }, required: ['text'] },
  example: { text: 'three times the safe dose' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = s.w - 2 * s.margin;
    const h = 180 * s.u;
    const top = num(props.y, 0.5) * s.h;
    const mark = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${top + h * 0.22}px`, width: `${w}px`, height: `${h * 0.62}px`, background: alpha(s.accent, 0.85), transformOrigin: 'left', transform: 'skewX(-8deg)' });
    const label = textBox(holder, str(props.text), {
      left: `${s.margin + 24 * s.u}px`, top: `${top}px`, width: `${w - 48 * s.u}px`, height: `${h}px`, display: 'flex', alignItems: 'center',
      justifyContent: 'center', textAlign: 'center', whiteSpace: 'nowrap', color: '#111', ...headStyle(s, 92 * s.u, { textShadow: '' }),
    }, { size: 92 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        mark.style.transform = `skewX(-8deg) scaleX(${staggerAt(t, 0, { delay: 0.2, span: 0.5 })})`;
        mark.style.opacity = String(1 - ph.x);
        label.style.opacity = String(ph.v);
      },
    };
  },
});

export const keywordSpace = define({
  name: 'keywordSpace',
  title_cs: 'Slova v prostoru',
  description: 'A full-frame 3-D fly-through of floating keywords, the main one coming to the front; for genuinely abstract ideas.',
  description_cs: 'Průlet prostorem plným klíčových slov.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: {
    type: 'object',
    // The AI edit names its one big word "word"; either key gives the main word.
    properties: { keyword: text(24, 'Main word'), word: text(24, 'Main word'), words: { type: 'array', maxItems: 12, items: text(18, 'Word') }, camera: en(['pullback', 'orbit', 'tilt'], 'Camera') },
  },
  example: { keyword: 'TRUST', words: ['money', 'banks', 'fear', 'panic', 'savings', 'rumour'], camera: 'orbit' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const rnd = seedOf(props);
    const space = box(holder, { position: 'absolute', inset: '0', perspective: `${1400 * s.u}px`, overflow: 'hidden' });
    const world = box(space, { position: 'absolute', left: '50%', top: '45%', transformStyle: 'preserve-3d' });
    const words = list(props.words).map((w) => str(w)).filter(Boolean);
    const items = words.map((w) => {
      const node = box(world, { position: 'absolute', whiteSpace: 'nowrap', color: alpha(s.ink, 0.7), ...headStyle(s, 64 * s.u, { fontWeight: '700' }) }, w);
      return { node, x: (rnd() - 0.5) * s.w * 1.1, y: (rnd() - 0.5) * s.h * 0.7, z: -rnd() * 2400 * s.u };
    });
    const main = textBox(holder, str(props.keyword) || str(props.word), {
      left: `${s.margin}px`, width: `${s.w - 2 * s.margin}px`, top: `${s.h * 0.38}px`, height: `${s.h * 0.16}px`, display: 'flex',
      alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 200 * s.u),
    }, { size: 200 * s.u, lines: 1 });
    const camera = pick(props.camera, ['pullback', 'orbit', 'tilt'], 'orbit');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        const travel = ph.p * 1800 * s.u;
        const turn = camera === 'orbit' ? (ph.p - 0.5) * 30 : 0;
        const tilt = camera === 'tilt' ? (0.5 - ph.p) * 20 : 0;
        world.style.transform = `rotateY(${turn}deg) rotateX(${tilt}deg)`;
        for (const it of items) {
          const z = it.z + travel + (camera === 'pullback' ? -600 * s.u : 0);
          it.node.style.transform = `translate(-50%, -50%) translate3d(${it.x}px, ${it.y}px, ${z}px)`;
          it.node.style.opacity = String(clamp01(1 - Math.abs(z) / (2600 * s.u)) * ph.v);
        }
        main.style.opacity = String(staggerAt(t, 0, { delay: 0.5, span: 0.7 }) * (1 - ph.x));
        main.style.transform = `scale(${lerp(0.7, 1, easeOutCubic(staggerAt(t, 0, { delay: 0.5, span: 0.7 })))})`;
      },
      opaque: () => true,
    };
  },
});

export const kineticQuote = define({
  name: 'kineticQuote',
  title_cs: 'Kinetický citát',
  description: 'The key line of a film as typography only: its words build up in two weights, the strongest word in the accent colour.',
  description_cs: 'Klíčová věta filmu jako čistá typografie.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { text: text(90, 'Line'), emphasis: text(24, 'Strongest word'), author: text(40, 'Author') }, required: ['text'] },
  example: { text: 'Discipline is choosing what you want most', emphasis: 'most' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = area(s, 0.18, 0.52);
    const block = textBox(holder, '', {
      left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h}px`, display: 'flex', flexWrap: 'wrap', alignContent: 'center',
      color: s.ink, ...headStyle(s, 130 * s.u, { lineHeight: '1.0' }),
    }, { size: 130 * s.u });
    const emphasis = str(props.emphasis).toLowerCase();
    const spans = wordSpans(block, str(props.text).split(/\s+/).filter(Boolean));
    spans.forEach((sp, i) => {
      const plain = sp.textContent.trim().toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
      if (emphasis && plain === emphasis.replace(/[^\p{L}\p{N}]/gu, '')) sp.style.color = s.accent;
      else if (i % 3 === 1) sp.style.fontWeight = '400';
    });
    const au = textBox(holder, str(props.author), { left: `${a.x}px`, top: `${a.y + a.h + 20 * s.u}px`, width: `${a.w}px`, height: `${60 * s.u}px`, color: s.accent, ...bodyStyle(s, 40 * s.u, { fontWeight: '700' }) }, { size: 40 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        spans.forEach((sp, i) => {
          const p = staggerAt(t, i, { delay: 0.1, step: 0.12, span: 0.45 });
          sp.style.opacity = String(p * (1 - ph.x));
          sp.style.transform = `translateY(${(1 - p) * 50 * s.u}px)`;
        });
        au.style.opacity = String(staggerAt(t, spans.length, { delay: 0.2, step: 0.12 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const shotShatter = define({
  name: 'shotShatter',
  title_cs: 'Roztříštěný záběr',
  description: 'The surprise moment: the shot freezes and breaks into shards that fly apart around a short title.',
  description_cs: 'Překvapivý okamžik: záběr se zastaví a roztříští kolem krátkého titulku.',
  layout_hint: 'hybrid',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 5,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(24, 'Title'), kicker: text(28, 'Kicker'), sub: text(40, 'Line below'), variant: en(['shards', 'slices'], 'Variant') },
    required: ['title'],
  },
  example: { title: '+12,5 %', sub: 'in a single year', variant: 'shards' },
  create(props, context, holder) {
    const s = skin(props, context);
    const rnd = seedOf(props);
    const slices = props.variant === 'slices';
    const g = svg(holder, s.w, s.h);
    const shards = [];
    const cols = slices ? 1 : 4;
    const rows = slices ? 7 : 6;
    for (let r = 0; r < rows; r++)
      for (let c = 0; c < cols; c++) {
        const x0 = (c / cols) * s.w;
        const y0 = (r / rows) * s.h;
        const w = s.w / cols;
        const h = s.h / rows;
        const j = () => (rnd() - 0.5) * 0.5;
        const d = slices
          ? `M0 ${y0} L${s.w} ${y0 + h * j()} L${s.w} ${y0 + h} L0 ${y0 + h + h * j()} Z`
          : `M${x0 + w * j()} ${y0} L${x0 + w} ${y0 + h * j()} L${x0 + w + w * j()} ${y0 + h} L${x0} ${y0 + h + h * j()} Z`;
        const p = shape(g, 'path', { d, fill: 'none', stroke: alpha('#ffffff', 0.85), 'stroke-width': 3 * s.u });
        shards.push({ p, dx: (rnd() - 0.5) * 400 * s.u, dy: (rnd() - 0.5) * 400 * s.u, rot: (rnd() - 0.5) * 40, cx: x0 + w / 2, cy: y0 + h / 2 });
      }
    const flash = box(holder, { position: 'absolute', inset: '0', background: '#fff' });
    const panel = box(holder, { position: 'absolute', left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.36}px`, height: `${s.h * 0.24}px`, background: alpha(s.deep, 0.82), borderTop: `${8 * s.u}px solid ${s.accent}` });
    const k = textBox(panel, str(props.kicker), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${20 * s.u}px`, height: `${50 * s.u}px`, color: s.accent, textAlign: 'center', ...bodyStyle(s, 36 * s.u, { fontWeight: '800', letterSpacing: '0.2em', textTransform: 'uppercase' }) }, { size: 36 * s.u });
    const title = textBox(panel, str(props.title), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${70 * s.u}px`, bottom: `${80 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 170 * s.u) }, { size: 170 * s.u, lines: 1 });
    const sub = textBox(panel, str(props.sub), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, bottom: `${20 * s.u}px`, height: `${56 * s.u}px`, textAlign: 'center', color: alpha('#ffffff', 0.85), ...bodyStyle(s, 40 * s.u, { fontWeight: '600' }) }, { size: 40 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const burst = easeOutCubic((t - 0.15) / 0.9);
        flash.style.opacity = String(clamp01(1 - t / 0.18) * 0.7);
        for (const sh of shards)
          sh.p.setAttribute('transform', `translate(${sh.dx * burst} ${sh.dy * burst}) rotate(${sh.rot * burst} ${sh.cx} ${sh.cy})`);
        g.style.opacity = String((1 - burst * 0.6) * (1 - ph.x));
        panel.style.opacity = String(staggerAt(t, 0, { delay: 0.3, span: 0.4 }) * (1 - ph.x));
        title.style.transform = `scale(${lerp(1.4, 1, easeOutBack(staggerAt(t, 0, { delay: 0.3, span: 0.5 })))})`;
        k.style.opacity = sub.style.opacity = String(staggerAt(t, 1, { delay: 0.5 }));
      },
    };
  },
});

export { area, wordSpans, wordTimes, card as centredCard };
