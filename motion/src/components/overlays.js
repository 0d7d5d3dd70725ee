// Small graphics over the footage: name captions, callouts, accents, pins, banners, cards and
// the buttons and titles of a talking-head edit.
import {
  define, text, en, skin, box, textBox, phase, staggerAt, str, num, pick, alpha, lerp, clamp01, easeOutCubic,
  easeOutBack, headStyle, bodyStyle, svg, shape, drawOn, canvas, seedOf, portrait, formatNumber, decimalsOf, ground,
} from './shared.js';

const yProp = (lo, hi) => ({ type: 'number', minimum: lo, maximum: hi, 'x-title-en': 'Height in the frame' });

export const lowerThird = define({
  name: 'lowerThird',
  title_cs: 'Spodní titulek',
  description: 'A name and a role at the first appearance of a person or a place; slides in on an accent bar.',
  description_cs: 'Jméno a role při prvním objevení osoby nebo místa.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(36, 'Name'), subtitle: text(48, 'Role'), y: yProp(0.1, 0.78), variant: en(['bar', 'box', 'line'], 'Variant') },
    required: ['title'],
  },
  example: { title: 'Marie Curie', subtitle: 'Physicist and chemist', y: 0.62, variant: 'bar' },
  create(props, context, holder) {
    const s = skin(props, context);
    const variant = pick(props.variant, ['bar', 'box', 'line'], 'bar');
    const w = Math.min(s.w - 2 * s.margin, 860 * s.u);
    const h = (str(props.subtitle) ? 200 : 130) * s.u;
    const top = Math.min(num(props.y, 0.62) * s.h, s.h - h - s.margin);
    const root = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, overflow: 'hidden' });
    const back = box(root, { position: 'absolute', inset: '0', background: variant === 'line' ? 'transparent' : variant === 'box' ? s.card : alpha('#0b0c10', 0.82), borderRadius: `${s.radius * 0.35 * s.u}px`, transformOrigin: 'left' });
    const bar = box(root, { position: 'absolute', left: '0', top: '0', bottom: '0', width: `${12 * s.u}px`, background: s.accent });
    const ink = variant === 'box' ? s.cardInk : '#ffffff';
    const t = textBox(root, str(props.title), { left: `${44 * s.u}px`, right: `${30 * s.u}px`, top: `${20 * s.u}px`, height: `${86 * s.u}px`, whiteSpace: 'nowrap', color: ink, ...headStyle(s, 70 * s.u, { textShadow: variant === 'line' ? '0 2px 12px rgba(0,0,0,0.8)' : '' }) }, { size: 70 * s.u, lines: 1 });
    const sub = textBox(root, str(props.subtitle), { left: `${44 * s.u}px`, right: `${30 * s.u}px`, top: `${112 * s.u}px`, height: `${64 * s.u}px`, whiteSpace: 'nowrap', color: variant === 'box' ? s.cardInk : s.accent, ...bodyStyle(s, 44 * s.u, { fontWeight: '600', textShadow: variant === 'line' ? '0 2px 12px rgba(0,0,0,0.8)' : '' }) }, { size: 44 * s.u, lines: 1 });
    return {
      seek(tt, d) {
        const ph = phase(tt, d, 0.5);
        back.style.transform = `scaleX(${staggerAt(tt, 0, { delay: 0.05, span: 0.45 })})`;
        bar.style.transform = `scaleY(${ph.e})`;
        t.style.transform = `translateX(${(1 - staggerAt(tt, 0, { delay: 0.15 })) * -60 * s.u}px)`;
        t.style.opacity = String(staggerAt(tt, 0, { delay: 0.15 }));
        sub.style.opacity = String(staggerAt(tt, 1, { delay: 0.2 }));
        root.style.opacity = String(1 - ph.x);
        root.style.transform = `translateX(${-ph.x * 40 * s.u}px)`;
      },
    };
  },
});

export const arrowCallout = define({
  name: 'arrowCallout',
  title_cs: 'Šipka s popiskem',
  description: 'A hand-drawn arrow that draws itself towards a point of the picture with a short label.',
  description_cs: 'Ručně kreslená šipka k místu v obraze s krátkým popiskem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: {
    type: 'object',
    properties: { label: text(28, 'Label'), x: { type: 'number', minimum: 0.1, maximum: 0.9 }, y: yProp(0.15, 0.7), side: en(['left', 'right'], 'Label side') },
    required: ['label'],
  },
  example: { label: 'the crack', x: 0.6, y: 0.42, side: 'left' },
  create(props, context, holder) {
    const s = skin(props, context);
    const px = num(props.x, 0.6) * s.w;
    const py = num(props.y, 0.42) * s.h;
    const left = pick(props.side, ['left', 'right'], px > s.w / 2 ? 'left' : 'right') === 'left';
    const lw = Math.min(480 * s.u, s.w * 0.42);
    const lx = left ? s.margin : s.w - s.margin - lw;
    const ly = Math.min(s.h * 0.74, py + 220 * s.u);
    const g = svg(holder, s.w, s.h);
    const sx = left ? lx + lw * 0.6 : lx + lw * 0.4;
    const sy = ly - 10 * s.u;
    const c1 = `${sx} ${lerp(sy, py, 0.7)}`;
    const arrow = drawOn(g, `M${sx} ${sy} Q${c1} ${px} ${py + 30 * s.u}`, { stroke: s.accent, 'stroke-width': 9 * s.u });
    const head = drawOn(g, `M${px - 34 * s.u} ${py + 50 * s.u} L${px} ${py + 30 * s.u} L${px + 30 * s.u} ${py + 60 * s.u}`, { stroke: s.accent, 'stroke-width': 9 * s.u, 'stroke-linejoin': 'round' });
    const label = textBox(holder, str(props.label), { left: `${lx}px`, top: `${ly}px`, width: `${lw}px`, height: `${90 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 64 * s.u, { fontFamily: '"Playfair Display", serif', fontStyle: 'italic', textShadow: '0 3px 14px rgba(0,0,0,0.85)' }) }, { size: 64 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        arrow.set(staggerAt(t, 0, { delay: 0.1, span: 0.6 }));
        head.set(staggerAt(t, 0, { delay: 0.6, span: 0.25 }));
        g.style.opacity = String(1 - ph.x);
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.0, span: 0.4 }) * (1 - ph.x));
      },
    };
  },
});

export const accentShapes = define({
  name: 'accentShapes',
  title_cs: 'Akcentní tvary',
  description: 'Light geometric accents (circles, lines, crosses) that drift at the edges of the frame around an optional short word.',
  description_cs: 'Lehké geometrické akcenty na okrajích obrazu.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(24, 'Word'), pattern: en(['circles', 'lines', 'crosses'], 'Pattern') } },
  example: { title: 'Now', pattern: 'circles' },
  create(props, context, holder) {
    const s = skin(props, context);
    const pattern = pick(props.pattern, ['circles', 'lines', 'crosses'], 'circles');
    const rnd = seedOf(props);
    const g = svg(holder, s.w, s.h);
    const items = Array.from({ length: 9 }, (_, i) => {
      const edge = i % 2 === 0;
      const x = edge ? (rnd() < 0.5 ? rnd() * 0.2 : 0.8 + rnd() * 0.2) * s.w : rnd() * s.w;
      const y = edge ? rnd() * s.h * 0.75 : (rnd() < 0.5 ? 0.04 + rnd() * 0.08 : 0.66 + rnd() * 0.1) * s.h;
      const r = (20 + rnd() * 50) * s.u;
      const attrs = { fill: 'none', stroke: i % 3 === 0 ? s.accent : alpha('#ffffff', 0.7), 'stroke-width': 5 * s.u, 'stroke-linecap': 'round' };
      const node = pattern === 'circles' ? shape(g, 'circle', { cx: 0, cy: 0, r, ...attrs })
        : pattern === 'lines' ? shape(g, 'path', { d: `M${-r} 0 L${r} 0`, ...attrs })
          : shape(g, 'path', { d: `M${-r / 2} ${-r / 2} L${r / 2} ${r / 2} M${r / 2} ${-r / 2} L${-r / 2} ${r / 2}`, ...attrs });
      return { node, x, y, a: rnd() * 360, v: (rnd() - 0.5) * 40 };
    });
    const word = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.12}px`, height: `${140 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 110 * s.u, { textShadow: '0 4px 20px rgba(0,0,0,0.7)' }) }, { size: 110 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        items.forEach((it, i) => {
          const p = staggerAt(t, i, { delay: 0, step: 0.06, span: 0.5 });
          it.node.setAttribute('transform', `translate(${it.x} ${it.y + Math.sin(t + i) * 12 * s.u}) rotate(${it.a + it.v * t}) scale(${easeOutBack(p)})`);
          it.node.style.opacity = String(p * (1 - ph.x));
        });
        word.style.opacity = String(staggerAt(t, 0, { delay: 0.2 }) * (1 - ph.x));
      },
    };
  },
});

export const ambientBackdrop = define({
  name: 'ambientBackdrop',
  title_cs: 'Podkladová plocha',
  description: 'A calm moving backdrop (dots, lines or soft noise) in the scene’s palette behind other graphics; never a graphic of its own.',
  description_cs: 'Klidné pohyblivé pozadí v barvách scény pod jinou grafikou.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.5,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 30,
  uses_words: false,
  props: { type: 'object', properties: { pattern: en(['dots', 'lines', 'noise'], 'Pattern'), palette: en(['warm', 'cold', 'mono'], 'Palette') } },
  example: { pattern: 'dots', palette: 'cold' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const pattern = pick(props.pattern, ['dots', 'lines', 'noise'], 'dots');
    const g = canvas(holder, s.w, s.h);
    const rnd = seedOf(props);
    const tint = props.palette === 'warm' ? '#ffb547' : props.palette === 'mono' ? '#ffffff' : s.accent;
    const blobs = Array.from({ length: pattern === 'noise' ? 7 : 70 }, () => ({ x: rnd(), y: rnd(), r: rnd(), v: rnd() - 0.5 }));
    return {
      seek(t) {
        g.clearRect(0, 0, s.w, s.h);
        for (const b of blobs) {
          const x = ((b.x + t * 0.01 * b.v + 1) % 1) * s.w;
          const y = ((b.y + t * 0.015 * (b.v + 0.6) + 1) % 1) * s.h;
          if (pattern === 'noise') {
            const grad = g.createRadialGradient(x, y, 0, x, y, (0.3 + b.r * 0.4) * s.w);
            grad.addColorStop(0, alpha(tint, 0.22));
            grad.addColorStop(1, alpha(tint, 0));
            g.fillStyle = grad;
            g.fillRect(0, 0, s.w, s.h);
          } else if (pattern === 'dots') {
            g.fillStyle = alpha(tint, 0.15 + b.r * 0.35);
            g.beginPath();
            g.arc(x, y, (2 + b.r * 6) * s.u, 0, Math.PI * 2);
            g.fill();
          } else {
            g.strokeStyle = alpha(tint, 0.12 + b.r * 0.2);
            g.lineWidth = 2 * s.u;
            g.beginPath();
            g.moveTo(x - 200 * s.u, y);
            g.lineTo(x + 200 * s.u, y - 120 * s.u);
            g.stroke();
          }
        }
      },
      opaque: () => true,
    };
  },
});

export const locationPin = define({
  name: 'locationPin',
  title_cs: 'Špendlík místa',
  description: 'A map pin that drops onto the picture with the place name and an optional date or country.',
  description_cs: 'Špendlík s názvem místa, který dopadne do obrazu.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: { type: 'object', properties: { place: text(32, 'Place'), detail: text(36, 'Date or country'), x: { type: 'number', minimum: 0.15, maximum: 0.85 }, y: yProp(0.15, 0.6) }, required: ['place'] },
  example: { place: 'Pripyat', detail: 'Ukraine · 26 April 1986', x: 0.5, y: 0.36 },
  create(props, context, holder) {
    const s = skin(props, context);
    const px = num(props.x, 0.5) * s.w;
    const py = num(props.y, 0.36) * s.h;
    const g = svg(holder, s.w, s.h);
    const pulse = shape(g, 'ellipse', { cx: px, cy: py, rx: 40 * s.u, ry: 14 * s.u, fill: 'none', stroke: s.accent, 'stroke-width': 4 * s.u });
    const pin = shape(g, 'path', { d: `M${px} ${py} C${px - 10 * s.u} ${py - 40 * s.u} ${px - 46 * s.u} ${py - 60 * s.u} ${px - 46 * s.u} ${py - 100 * s.u} A${46 * s.u} ${46 * s.u} 0 1 1 ${px + 46 * s.u} ${py - 100 * s.u} C${px + 46 * s.u} ${py - 60 * s.u} ${px + 10 * s.u} ${py - 40 * s.u} ${px} ${py} Z`, fill: s.accent, stroke: '#111', 'stroke-width': 3 * s.u });
    shape(g, 'circle', { cx: px, cy: py - 100 * s.u, r: 16 * s.u, fill: '#111' });
    const lw = Math.min(640 * s.u, s.w - 2 * s.margin);
    const lx = Math.max(s.margin, Math.min(s.w - s.margin - lw, px - lw / 2));
    const tag = box(holder, { position: 'absolute', left: `${lx}px`, top: `${py + 40 * s.u}px`, width: `${lw}px`, height: `${170 * s.u}px`, background: alpha('#0b0c10', 0.84), borderRadius: `${s.radius * 0.5 * s.u}px`, borderTop: `${6 * s.u}px solid ${s.accent}` });
    textBox(tag, str(props.place), { left: `${24 * s.u}px`, right: `${24 * s.u}px`, top: `${16 * s.u}px`, height: `${80 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 64 * s.u, { textShadow: '' }) }, { size: 64 * s.u, lines: 1 });
    textBox(tag, str(props.detail), { left: `${24 * s.u}px`, right: `${24 * s.u}px`, top: `${100 * s.u}px`, height: `${54 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 38 * s.u, { fontWeight: '700' }) }, { size: 38 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const drop = easeOutBack(staggerAt(t, 0, { delay: 0, span: 0.5 }));
        pin.setAttribute('transform', `translate(0 ${(1 - drop) * -120 * s.u})`);
        pin.style.opacity = String(clamp01(drop * 2));
        const r = (t % 1.2) / 1.2;
        pulse.setAttribute('rx', String(40 * s.u * (1 + r * 1.5)));
        pulse.setAttribute('ry', String(14 * s.u * (1 + r * 1.5)));
        pulse.style.opacity = String((1 - r) * ph.e);
        g.style.opacity = String(1 - ph.x);
        tag.style.opacity = String(staggerAt(t, 0, { delay: 0.35 }) * (1 - ph.x));
        tag.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.35 })) * 30 * s.u}px)`;
      },
    };
  },
});

export const breakingBanner = define({
  name: 'breakingBanner',
  title_cs: 'Pruh zpráv',
  description: 'A news banner: a red “breaking” tag, the headline and a ticker running below; opens every section of a news video.',
  description_cs: 'Zpravodajský pruh se štítkem, titulkem a běžícím textem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { tag: text(16, 'Tag'), headline: text(60, 'Headline'), ticker: text(120, 'Ticker'), y: yProp(0.5, 0.74) }, required: ['headline'] },
  example: { tag: 'Breaking', headline: 'Dam gives way after three days of rain', ticker: 'Evacuation of 12 villages under way · Rail line closed · Army called in' },
  create(props, context, holder) {
    const s = skin(props, context);
    const top = num(props.y, 0.62) * s.h;
    const w = s.w - 2 * s.margin;
    const root = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${top}px`, width: `${w}px`, height: `${250 * s.u}px`, overflow: 'hidden' });
    const tag = textBox(root, str(props.tag, 'Breaking').toUpperCase() || 'BREAKING', { left: '0', top: '0', width: `${Math.min(360 * s.u, w * 0.5)}px`, height: `${70 * s.u}px`, background: '#d7263d', color: '#fff', display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', ...bodyStyle(s, 40 * s.u, { fontWeight: '900', letterSpacing: '0.12em' }) }, { size: 40 * s.u, lines: 1 });
    const head = box(root, { position: 'absolute', left: '0', top: `${70 * s.u}px`, width: '100%', height: `${120 * s.u}px`, background: '#ffffff', transformOrigin: 'left' });
    textBox(head, str(props.headline), { left: `${24 * s.u}px`, right: `${24 * s.u}px`, top: '0', bottom: '0', display: 'flex', alignItems: 'center', color: '#111', ...headStyle(s, 56 * s.u, { fontFamily: '"Inter Display", sans-serif', textShadow: '', textTransform: 'none', lineHeight: '1.05' }) }, { size: 56 * s.u, lines: 2 });
    const tickerBand = box(root, { position: 'absolute', left: '0', top: `${190 * s.u}px`, width: '100%', height: `${60 * s.u}px`, background: alpha('#0b0c10', 0.9), overflow: 'hidden' });
    const ticker = box(tickerBand, { position: 'absolute', left: '0', top: '0', height: '100%', whiteSpace: 'nowrap', display: 'flex', alignItems: 'center', color: '#fff', ...bodyStyle(s, 34 * s.u, { fontWeight: '600' }) }, `${str(props.ticker)}   ·   ${str(props.ticker)}`);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        tag.style.transform = `translateX(${(1 - ph.e) * -110}%)`;
        head.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.15, span: 0.45 })})`;
        tickerBand.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }));
        ticker.style.transform = `translateX(${w - t * 160 * s.u}px)`;
        root.style.opacity = String(1 - ph.x);
      },
    };
  },
});

export const newsHeadline = define({
  name: 'newsHeadline',
  title_cs: 'Novinový titulek',
  description: 'A headline card with its source and date, as a news site shows it, over the picture.',
  description_cs: 'Karta s titulkem zprávy, zdrojem a datem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3.5,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { headline: text(90, 'Headline'), source: text(28, 'Source'), date: text(24, 'Date'), y: yProp(0.12, 0.5) }, required: ['headline'] },
  example: { headline: 'Scientists confirm the ozone hole is closing', source: 'Science Daily', date: '9 Jan 2023' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = Math.min(s.w - 2 * s.margin, 920 * s.u);
    const h = 420 * s.u;
    const c = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${num(props.y, 0.28) * s.h}px`, width: `${w}px`, height: `${h}px`, background: '#fff', color: '#111', borderRadius: `${14 * s.u}px`, boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.45)`, overflow: 'hidden' });
    box(c, { position: 'absolute', left: '0', right: '0', top: '0', height: `${12 * s.u}px`, background: s.accent });
    textBox(c, str(props.source).toUpperCase(), { left: `${40 * s.u}px`, right: `${260 * s.u}px`, top: `${40 * s.u}px`, height: `${50 * s.u}px`, whiteSpace: 'nowrap', color: '#d7263d', ...bodyStyle(s, 34 * s.u, { fontWeight: '900', letterSpacing: '0.1em' }) }, { size: 34 * s.u, lines: 1 });
    textBox(c, str(props.date), { right: `${40 * s.u}px`, width: `${210 * s.u}px`, top: `${40 * s.u}px`, height: `${50 * s.u}px`, textAlign: 'right', whiteSpace: 'nowrap', color: '#666', ...bodyStyle(s, 32 * s.u) }, { size: 32 * s.u, lines: 1 });
    const head = textBox(c, str(props.headline), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${110 * s.u}px`, bottom: `${40 * s.u}px`, fontFamily: '"Playfair Display", serif', fontWeight: '700', lineHeight: '1.12', fontSize: `${70 * s.u}px` }, { size: 70 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        c.style.opacity = String(ph.v);
        c.style.transform = `translateY(${(1 - ph.e) * 60 * s.u}px) rotate(${(1 - ph.e) * -2}deg)`;
        head.style.clipPath = `inset(0 ${(1 - staggerAt(t, 0, { delay: 0.25, span: 0.7 })) * 100}% 0 0)`;
      },
    };
  },
});

export const statCard = define({
  name: 'statCard',
  title_cs: 'Karta s číslem',
  description: 'A card with one counted-up number, its unit and a short label; for a quantity over footage.',
  description_cs: 'Karta s jedním načítaným číslem, jednotkou a popiskem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: {
    type: 'object',
    properties: { value: { type: 'number' }, prefix: text(4, 'Before the number'), suffix: text(8, 'Unit'), label: text(48, 'Label'), y: yProp(0.12, 0.6), variant: en(['card', 'ring', 'underline'], 'Variant') },
    required: ['value'],
  },
  example: { value: 2200, suffix: 'km', label: 'of coastline under water', variant: 'card' },
  create(props, context, holder) {
    const s = skin(props, context);
    const variant = pick(props.variant, ['card', 'ring', 'underline'], 'card');
    const w = Math.min(s.w - 2 * s.margin, 760 * s.u);
    const h = 440 * s.u;
    const c = card0(holder, s, (s.w - w) / 2, num(props.y, 0.3) * s.h, w, h, variant !== 'underline');
    const value = num(props.value, 0);
    const decimals = decimalsOf(value);
    const n = textBox(c, '', { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${50 * s.u}px`, height: `${210 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: variant === 'underline' ? '#fff' : s.cardInk, ...headStyle(s, 190 * s.u, { fontVariantNumeric: 'tabular-nums', textShadow: variant === 'underline' ? '0 4px 20px rgba(0,0,0,0.7)' : '' }) }, { size: 190 * s.u, lines: 1 });
    n.textContent = `${str(props.prefix)}${formatNumber(value, decimals)}${str(props.suffix) ? '\u2009' + str(props.suffix) : ''}`;
    const line = box(c, { position: 'absolute', left: `${w * 0.3}px`, width: `${w * 0.4}px`, top: `${270 * s.u}px`, height: `${8 * s.u}px`, background: s.accent, transformOrigin: 'center' });
    const lab = textBox(c, str(props.label), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${300 * s.u}px`, height: `${110 * s.u}px`, textAlign: 'center', color: variant === 'underline' ? '#fff' : s.cardInk, ...bodyStyle(s, 44 * s.u, { fontWeight: '600', textShadow: variant === 'underline' ? '0 2px 10px rgba(0,0,0,0.8)' : '' }) }, { size: 44 * s.u, lines: 2 });
    let ring = null;
    if (variant === 'ring') {
      const g = svg(c, w, h);
      ring = drawOn(g, `M${w / 2} ${30 * s.u} A${w * 0.42} ${h * 0.44} 0 1 1 ${w / 2 - 1} ${30 * s.u}`, { stroke: alpha(s.accent, 0.7), 'stroke-width': 6 * s.u });
    }
    return {
      seek(t, d) {
        const ph = phase(t, d);
        c.style.opacity = String(ph.v);
        c.style.transform = `scale(${lerp(0.92, 1, ph.e)})`;
        const count = easeOutCubic(clamp01((t - 0.1) / Math.min(1.6, d * 0.5)));
        n.textContent = `${str(props.prefix)}${formatNumber(value * count, decimals)}${str(props.suffix) ? '\u2009' + str(props.suffix) : ''}`;
        line.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.3 })})`;
        lab.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }));
        if (ring) ring.set(count);
      },
    };
  },
});

function card0(holder, s, x, y, w, h, filled = true) {
  return box(holder, {
    position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${w}px`, height: `${h}px`,
    background: filled ? s.card : 'transparent', color: s.cardInk, borderRadius: `${s.radius * s.u}px`,
    border: filled ? `${(s.ink3 ? 6 : 2) * s.u}px solid ${s.ink3 ? '#111' : s.line}` : '',
    boxShadow: filled ? `0 ${24 * s.u}px ${70 * s.u}px rgba(0,0,0,0.35)` : '', backdropFilter: s.glass ? 'blur(14px)' : '',
  });
}

export const photoCard = define({
  name: 'photoCard',
  title_cs: 'Fotografie na kartě',
  description: 'A photograph on a white card that lands slightly tilted over the picture, with a caption.',
  description_cs: 'Fotografie na bílé kartě s popiskem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: {
    type: 'object',
    properties: { image: { type: 'string', 'x-title-en': 'Picture' }, cutout: { type: 'boolean' }, subject: text(80, 'What it shows'), caption: text(48, 'Caption'), y: yProp(0.1, 0.45) },
    required: ['caption'],
  },
  example: { caption: 'The crew, spring 1911', subject: 'ship crew posing on deck' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = Math.min(s.w * 0.72, 720 * s.u);
    const h = w * 1.05;
    const c = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${num(props.y, 0.16) * s.h}px`, width: `${w}px`, height: `${h}px`, background: '#fbf8f1', boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.5)` });
    const pic = portrait(c, props, s, context, 'photoCard', { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${30 * s.u}px`, height: `${w - 60 * s.u}px` });
    textBox(c, str(props.caption), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${w - 10 * s.u}px`, bottom: `${14 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', whiteSpace: 'nowrap', color: '#222', fontFamily: '"Playfair Display", serif', fontStyle: 'italic', fontSize: `${44 * s.u}px` }, { size: 44 * s.u, lines: 1 });
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        c.style.opacity = String(ph.v);
        c.style.transform = `translateY(${(1 - ph.e) * 120 * s.u}px) rotate(${lerp(-9, -3, ph.e) + ph.p * 1.5}deg) scale(${lerp(1.15, 1, ph.e)})`;
      },
    };
  },
});

export const searchBar = define({
  name: 'searchBar',
  title_cs: 'Vyhledávací řádek',
  description: 'A search field over the picture into which the query types itself, with a blinking cursor.',
  description_cs: 'Vyhledávací pole, do kterého se sám napíše dotaz.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: { type: 'object', properties: { query: text(48, 'Query'), y: yProp(0.15, 0.6) }, required: ['query'] },
  example: { query: 'why did the lights go out in 1977' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = s.w - 2 * s.margin;
    const h = 130 * s.u;
    const bar = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${num(props.y, 0.36) * s.h}px`, width: `${w}px`, height: `${h}px`, background: '#fff', borderRadius: `${h / 2}px`, boxShadow: `0 ${20 * s.u}px ${60 * s.u}px rgba(0,0,0,0.4)` });
    const g = svg(bar, h, h);
    shape(g, 'circle', { cx: h * 0.5, cy: h * 0.46, r: h * 0.16, fill: 'none', stroke: '#555', 'stroke-width': 6 * s.u });
    shape(g, 'path', { d: `M${h * 0.61} ${h * 0.58} L${h * 0.72} ${h * 0.69}`, stroke: '#555', 'stroke-width': 7 * s.u, 'stroke-linecap': 'round' });
    const q = str(props.query);
    const field = textBox(bar, `${q}|`, { left: `${h}px`, right: `${h * 0.5}px`, top: '0', bottom: '0', display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: '#222', ...bodyStyle(s, 50 * s.u, { fontFamily: '"Lato", sans-serif', fontWeight: '500' }) }, { size: 50 * s.u, lines: 1 });
    return {
      layout() {
        field.style.minWidth = '0';
      },
      seek(t, d) {
        const ph = phase(t, d, 0.4);
        bar.style.opacity = String(ph.v);
        bar.style.transform = `scale(${lerp(0.9, 1, ph.e)})`;
        const shown = Math.floor(clamp01((t - 0.35) / Math.max(0.5, Math.min(q.length * 0.06, d * 0.5))) * [...q].length);
        field.textContent = [...q].slice(0, shown).join('') + (Math.floor(t * 2.5) % 2 === 0 ? '|' : '\u2009');
      },
    };
  },
});

export const radioWaves = define({
  name: 'radioWaves',
  title_cs: 'Rádiové vlny',
  description: 'Radio waves ringing out from a mast or a point of the picture, with the signal’s label; for broadcasts, calls and signals.',
  description_cs: 'Rádiové vlny šířící se z bodu obrazu s popiskem signálu.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: { type: 'object', properties: { label: text(32, 'Label'), detail: text(32, 'Frequency or time'), x: { type: 'number', minimum: 0.2, maximum: 0.8 }, y: yProp(0.2, 0.55) }, required: ['label'] },
  example: { label: 'SOS · CQD', detail: '00:15, 15 April', x: 0.5, y: 0.34 },
  create(props, context, holder) {
    const s = skin(props, context);
    const px = num(props.x, 0.5) * s.w;
    const py = num(props.y, 0.34) * s.h;
    const g = svg(holder, s.w, s.h);
    const rings = Array.from({ length: 5 }, () => shape(g, 'circle', { cx: px, cy: py, r: 10, fill: 'none', stroke: s.accent, 'stroke-width': 6 * s.u }));
    shape(g, 'circle', { cx: px, cy: py, r: 14 * s.u, fill: s.accent });
    const lw = Math.min(620 * s.u, s.w - 2 * s.margin);
    const lx = Math.max(s.margin, Math.min(s.w - s.margin - lw, px - lw / 2));
    const tag = box(holder, { position: 'absolute', left: `${lx}px`, top: `${py + 260 * s.u}px`, width: `${lw}px`, height: `${160 * s.u}px` });
    textBox(tag, str(props.label), { left: '0', right: '0', top: '0', height: `${84 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 70 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace', textShadow: '0 3px 14px rgba(0,0,0,0.9)' }) }, { size: 70 * s.u, lines: 1 });
    textBox(tag, str(props.detail), { left: '0', right: '0', top: `${90 * s.u}px`, height: `${56 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 40 * s.u, { fontWeight: '700', textShadow: '0 2px 10px rgba(0,0,0,0.9)' }) }, { size: 40 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        rings.forEach((ring, i) => {
          const r = ((t * 0.6 + i / rings.length) % 1);
          ring.setAttribute('r', String(20 * s.u + r * 240 * s.u));
          ring.style.opacity = String((1 - r) * ph.v);
        });
        tag.style.opacity = String(staggerAt(t, 0, { delay: 0.3 }) * (1 - ph.x));
      },
    };
  },
});

export const phoneCall = define({
  name: 'phoneCall',
  title_cs: 'Telefonát',
  description: 'An incoming or running phone call over the picture: caller’s name, a call timer and a pulsing waveform.',
  description_cs: 'Probíhající telefonát se jménem volajícího a časem hovoru.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { caller: text(32, 'Caller'), line: text(60, 'What is said'), status: en(['incoming', 'active'], 'Status'), y: yProp(0.12, 0.5) }, required: ['caller'] },
  example: { caller: 'Control tower', line: '“We have lost contact with flight 19.”', status: 'active' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = Math.min(s.w - 2 * s.margin, 820 * s.u);
    const h = 380 * s.u;
    const c = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${num(props.y, 0.2) * s.h}px`, width: `${w}px`, height: `${h}px`, background: alpha('#101216', 0.88), borderRadius: `${48 * s.u}px`, color: '#fff', boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.5)`, backdropFilter: 'blur(16px)' });
    const avatar = box(c, { position: 'absolute', left: `${40 * s.u}px`, top: `${40 * s.u}px`, width: `${120 * s.u}px`, height: `${120 * s.u}px`, borderRadius: '50%', background: s.accent, color: '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', ...headStyle(s, 60 * s.u, { textShadow: '' }) }, [...str(props.caller)][0] ?? '');
    textBox(c, str(props.caller), { left: `${190 * s.u}px`, right: `${40 * s.u}px`, top: `${44 * s.u}px`, height: `${70 * s.u}px`, whiteSpace: 'nowrap', ...headStyle(s, 56 * s.u, { textShadow: '', textTransform: 'none' }) }, { size: 56 * s.u, lines: 1 });
    const timer = box(c, { position: 'absolute', left: `${190 * s.u}px`, top: `${118 * s.u}px`, color: '#7ee787', ...bodyStyle(s, 36 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace' }) });
    textBox(c, str(props.line), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${190 * s.u}px`, height: `${100 * s.u}px`, color: alpha('#ffffff', 0.9), ...bodyStyle(s, 40 * s.u, { fontStyle: 'italic' }) }, { size: 40 * s.u, lines: 2 });
    const bars = Array.from({ length: 28 }, (_, i) => box(c, { position: 'absolute', left: `${40 * s.u + i * ((w - 80 * s.u) / 28)}px`, bottom: `${30 * s.u}px`, width: `${(w - 80 * s.u) / 28 - 6 * s.u}px`, height: `${40 * s.u}px`, background: s.accent, borderRadius: `${4 * s.u}px`, transformOrigin: 'bottom' }));
    const incoming = props.status === 'incoming';
    return {
      seek(t, d) {
        const ph = phase(t, d);
        c.style.opacity = String(ph.v);
        c.style.transform = `translateY(${(1 - ph.e) * -80 * s.u}px)`;
        const secs = Math.floor(t);
        timer.textContent = incoming ? 'incoming call…' : `${String(Math.floor(secs / 60)).padStart(2, '0')}:${String(secs % 60).padStart(2, '0')}`;
        avatar.style.transform = `scale(${incoming ? 1 + 0.06 * Math.sin(t * 8) : 1})`;
        bars.forEach((b, i) => (b.style.transform = `scaleY(${0.15 + 0.85 * Math.abs(Math.sin(t * 5 + i * 0.7) * Math.sin(t * 1.3 + i))})`));
      },
    };
  },
});

export const ctaButton = define({
  name: 'ctaButton',
  title_cs: 'Tlačítko výzvy',
  description: 'A call-to-action button (follow, subscribe, link) that pops up and is pressed by a cursor at its click time.',
  description_cs: 'Tlačítko výzvy k akci, které vyskočí a je stisknuto.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: {
    type: 'object',
    properties: { label: text(24, 'Button'), sub: text(40, 'Line above'), clickAt: { type: 'number', minimum: 0.4, maximum: 4 }, y: yProp(0.3, 0.8), icon: en(['bell', 'arrow', 'heart', 'none'], 'Icon') },
    required: ['label'],
  },
  example: { label: 'Follow for part 2', sub: 'The rest of the story', clickAt: 1.15, icon: 'bell' },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = Math.min(s.w - 2 * s.margin, 700 * s.u);
    const h = 140 * s.u;
    const top = Math.min(num(props.y, 0.66) * s.h, s.h - h - s.margin);
    const sub = textBox(holder, str(props.sub), { left: `${(s.w - w) / 2}px`, width: `${w}px`, top: `${top - 80 * s.u}px`, height: `${64 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...bodyStyle(s, 42 * s.u, { fontWeight: '700', textShadow: '0 2px 12px rgba(0,0,0,0.8)' }) }, { size: 42 * s.u, lines: 1 });
    const b = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, borderRadius: `${h / 2}px`, background: s.accent, color: '#111', boxShadow: `0 ${16 * s.u}px ${40 * s.u}px rgba(0,0,0,0.4)` });
    const icons = { bell: 'M-16 8 L16 8 L12 2 L12 -6 A12 12 0 0 0 -12 -6 L-12 2 Z M-4 12 A4 4 0 0 0 4 12', arrow: 'M-14 0 L14 0 M4 -10 L14 0 L4 10', heart: 'M0 12 L-13 -1 A7 7 0 0 1 0 -9 A7 7 0 0 1 13 -1 Z' };
    const icon = pick(props.icon, ['bell', 'arrow', 'heart', 'none'], 'arrow');
    const pad = icon === 'none' ? 40 * s.u : 120 * s.u;
    if (icon !== 'none') {
      const g = svg(b, h, h);
      shape(g, 'path', { d: icons[icon], transform: `translate(${h * 0.6} ${h / 2}) scale(${2.2 * s.u})`, fill: icon === 'arrow' ? 'none' : '#111', stroke: '#111', 'stroke-width': 3, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
    }
    textBox(b, str(props.label), { left: `${pad}px`, right: `${40 * s.u}px`, top: '0', bottom: '0', display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', ...headStyle(s, 56 * s.u, { textShadow: '', textTransform: 'none', fontFamily: '"Inter Display", sans-serif', fontWeight: '800' }) }, { size: 56 * s.u, lines: 1 });
    const cursor = svg(holder, 60 * s.u, 80 * s.u);
    shape(cursor, 'path', { d: `M4 4 L4 ${64 * s.u} L${18 * s.u} ${50 * s.u} L${30 * s.u} ${76 * s.u} L${40 * s.u} ${70 * s.u} L${28 * s.u} ${46 * s.u} L${48 * s.u} ${46 * s.u} Z`, fill: '#fff', stroke: '#111', 'stroke-width': 3 * s.u });
    const click = num(props.clickAt, 1.15);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.45);
        const pop = easeOutBack(ph.e);
        const press = t > click && t < click + 0.18 ? 0.93 : 1;
        b.style.transform = `scale(${pop * press})`;
        b.style.opacity = String(ph.v);
        b.style.filter = t > click ? 'brightness(0.9)' : '';
        sub.style.opacity = String(staggerAt(t, 0, { delay: 0.2 }) * (1 - ph.x));
        const cp = easeOutCubic(clamp01((t - (click - 0.6)) / 0.6));
        const cx = lerp(s.w * 0.86, s.w / 2 + w * 0.25, cp);
        const cy = lerp(top + h * 2.2, top + h * 0.5, cp);
        cursor.style.transform = `translate(${cx}px, ${cy}px)`;
        cursor.style.opacity = String(clamp01((t - (click - 0.8)) / 0.2) * (1 - ph.x));
      },
    };
  },
});

export { card0 };
