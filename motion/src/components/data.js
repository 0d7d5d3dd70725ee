// Numbers, comparisons and time: counters, charts, rings, towers, dots, dates, clocks and the
// rank card of a countdown.
import {
  define, text, en, CAMERAS, skin, box, textBox, ground, phase, staggerAt, str, num, list, pick, alpha, lerp, clamp01,
  easeOutCubic, easeOutBack, easeInOutSine, headStyle, bodyStyle, svg, shape, drawOn, canvas, seedOf, formatNumber,
  decimalsOf, legibleShadow,
} from './shared.js';

const yProp = (lo, hi) => ({ type: 'number', minimum: lo, maximum: hi, 'x-title-en': 'Height in the frame' });
const content = (s) => (s.portrait
  ? { x: s.margin, y: s.h * 0.12, w: s.w - 2 * s.margin, h: s.h * 0.6 }
  : { x: s.margin * 1.5, y: s.margin, w: s.w - 3 * s.margin, h: s.h - 2 * s.margin - s.h * 0.06 });
const count = (t, d, delay = 0.15) => easeOutCubic(clamp01((t - delay) / Math.max(0.6, Math.min(1.8, d * 0.45))));

function titleRow(parent, s, a, title, kicker) {
  const k = textBox(parent, str(kicker).toUpperCase(), { left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${50 * s.u}px`, whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 34 * s.u, { fontWeight: '800', letterSpacing: '0.2em' }) }, { size: 34 * s.u, lines: 1 });
  const t = textBox(parent, str(title), { left: `${a.x}px`, top: `${a.y + 56 * s.u}px`, width: `${a.w}px`, height: `${150 * s.u}px`, color: s.ink, ...headStyle(s, 72 * s.u) }, { size: 72 * s.u, lines: 2 });
  return (p) => {
    k.style.opacity = String(p);
    t.style.opacity = String(p);
    t.style.transform = `translateY(${(1 - p) * 30 * s.u}px)`;
  };
}

export const statCounter = define({
  name: 'statCounter',
  title_cs: 'Počítadlo',
  description: 'One striking number counting up in huge type, with prefix, unit and a label; never a year.',
  description_cs: 'Jedno výrazné číslo načítané velkým písmem s jednotkou a popiskem.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: {
    type: 'object',
    properties: {
      value: { type: 'number' }, prefix: text(4, 'Before the number'), suffix: text(8, 'Unit'), label: text(48, 'Label'),
      decimals: { type: 'integer', minimum: 0, maximum: 3 }, variant: en(['plain', 'ring', 'bar'], 'Variant'), y: yProp(0.12, 0.5),
    },
    required: ['value'],
  },
  example: { value: 1500, suffix: '+', label: 'people were never found', variant: 'plain' },
  create(props, context, holder) {
    const s = skin(props, context);
    const variant = pick(props.variant, ['plain', 'ring', 'bar'], 'plain');
    const value = num(props.value);
    const decimals = Number.isInteger(props.decimals) ? props.decimals : decimalsOf(value);
    const top = num(props.y, 0.26) * s.h;
    const w = s.w - 2 * s.margin;
    const fmt = (v) => `${str(props.prefix)}${formatNumber(v, decimals, true)}${str(props.suffix) ? '\u2009' + str(props.suffix) : ''}`;
    // Over a picture the letters carry a hard dark ring, so that they hold on a white shirt or sky.
    const shadow = s.light ? '' : legibleShadow(s);
    const n = textBox(holder, fmt(value), { left: `${s.margin}px`, width: `${w}px`, top: `${top}px`, height: `${260 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.light ? s.ink : '#fff', ...headStyle(s, 250 * s.u, { fontVariantNumeric: 'tabular-nums', textShadow: shadow }) }, { size: 250 * s.u, lines: 1 });
    const lab = textBox(holder, str(props.label), { left: `${s.margin}px`, width: `${w}px`, top: `${top + 280 * s.u}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.light ? s.ink : '#fff', ...bodyStyle(s, 54 * s.u, { fontWeight: '700', textShadow: shadow }) }, { size: 54 * s.u, lines: 2 });
    const g = svg(holder, s.w, s.h);
    const ring = variant === 'ring' ? drawOn(g, `M${s.w / 2} ${top - 60 * s.u} a${w * 0.46} ${w * 0.46} 0 1 1 -0.1 0`, { stroke: s.accent, 'stroke-width': 10 * s.u }) : null;
    const bar = drawOn(g, `M${s.w / 2 - w * 0.2} ${top + 268 * s.u} L${s.w / 2 + w * 0.2} ${top + 268 * s.u}`, { stroke: s.accent, 'stroke-width': 12 * s.u, 'stroke-linecap': 'butt' });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const c = count(t, d);
        n.textContent = fmt(value * c);
        n.style.opacity = lab.style.opacity = g.style.opacity = String(ph.v);
        n.style.transform = `scale(${lerp(0.85, 1, easeOutBack(ph.e))})`;
        lab.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.3 })) * 30 * s.u}px)`;
        if (ring) ring.set(c);
        bar.set(variant === 'plain' ? 0 : staggerAt(t, 0, { delay: 0.25 }));
      },
    };
  },
});

const itemSchema = (labelMax) => ({ type: 'object', properties: { label: text(labelMax, 'Label'), value: { type: 'number' }, highlight: { type: 'boolean' } }, required: ['label', 'value'] });

export const barChart = define({
  name: 'barChart',
  title_cs: 'Sloupcový graf',
  description: 'A bar chart of up to six values that grow in turn, the key bar in the accent colour, with a title and a unit.',
  description_cs: 'Sloupcový graf až šesti hodnot, které postupně rostou.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(48, 'Title'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 6, items: itemSchema(14) }, variant: en(['bars', 'columns'], 'Variant'), y: yProp(0.08, 0.4) },
    required: ['title', 'items'],
  },
  example: { title: 'Deaths per year', unit: 'k', variant: 'columns', items: [{ label: '1900', value: 12 }, { label: '1950', value: 31 }, { label: '2000', value: 58, highlight: true }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const items = list(props.items).filter((i) => i && typeof i === 'object').slice(0, 6);
    const columns = props.variant !== 'bars';
    const w = s.w - 2 * s.margin;
    const h = Math.min(s.h * 0.52, 900 * s.u);
    const c = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${num(props.y, 0.14) * s.h}px`, width: `${w}px`, height: `${h}px`, background: s.card, color: s.cardInk, borderRadius: `${s.radius * s.u}px`, border: `${2 * s.u}px solid ${s.line}`, backdropFilter: s.glass ? 'blur(14px)' : '', boxShadow: `0 ${24 * s.u}px ${70 * s.u}px rgba(0,0,0,0.35)` });
    textBox(c, str(props.title), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${30 * s.u}px`, height: `${80 * s.u}px`, whiteSpace: 'nowrap', ...headStyle(s, 60 * s.u, { textShadow: '' }) }, { size: 60 * s.u, lines: 1 });
    const max = Math.max(1e-9, ...items.map((i) => Math.abs(num(i.value))));
    const area = { x: 40 * s.u, y: 140 * s.u, w: w - 80 * s.u, h: h - 190 * s.u };
    const n = Math.max(1, items.length);
    const bars = items.map((item, i) => {
      const v = num(item.value);
      const color = item.highlight === true ? s.accent : alpha(s.cardInk, 0.55);
      const slot = columns ? area.w / n : area.h / n;
      const thick = slot * 0.62;
      const bar = box(c, columns
        ? { position: 'absolute', left: `${area.x + i * slot + (slot - thick) / 2}px`, bottom: `${50 * s.u + 60 * s.u}px`, width: `${thick}px`, height: `${(area.h - 170 * s.u) * Math.abs(v) / max}px`, background: color, transformOrigin: 'bottom', borderRadius: `${6 * s.u}px ${6 * s.u}px 0 0` }
        : { position: 'absolute', left: `${area.x + 240 * s.u}px`, top: `${area.y + i * slot + (slot - thick) / 2}px`, height: `${thick}px`, width: `${(area.w - 420 * s.u) * Math.abs(v) / max}px`, background: color, transformOrigin: 'left', borderRadius: `0 ${6 * s.u}px ${6 * s.u}px 0` });
      const label = textBox(c, str(item.label), columns
        ? { left: `${area.x + i * slot}px`, width: `${slot}px`, bottom: `${50 * s.u}px`, height: `${50 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', ...bodyStyle(s, 34 * s.u, { fontWeight: '700' }) }
        : { left: `${area.x}px`, width: `${225 * s.u}px`, top: `${area.y + i * slot}px`, height: `${slot}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', ...bodyStyle(s, 36 * s.u, { fontWeight: '700' }) }, { size: columns ? 34 * s.u : 36 * s.u, lines: 1 });
      const valueText = `${formatNumber(v, decimalsOf(v), true)}${str(props.unit) ? '\u2009' + str(props.unit) : ''}`;
      const vbox = columns
        ? { left: `${area.x + i * slot}px`, width: `${slot}px`, bottom: `${120 * s.u + (area.h - 170 * s.u) * Math.abs(v) / max}px`, height: `${56 * s.u}px`, textAlign: 'center' }
        : { left: `${area.x + 250 * s.u + (area.w - 420 * s.u) * Math.abs(v) / max}px`, width: `${170 * s.u}px`, top: `${area.y + i * slot}px`, height: `${slot}px`, display: 'flex', alignItems: 'center' };
      const value = textBox(c, valueText, { ...vbox, whiteSpace: 'nowrap', color: item.highlight === true ? s.accent : s.cardInk, ...headStyle(s, 40 * s.u, { textShadow: '' }) }, { size: 40 * s.u, lines: 1 });
      return { bar, label, value };
    });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        c.style.opacity = String(ph.v);
        c.style.transform = `translateY(${(1 - ph.e) * 40 * s.u}px)`;
        bars.forEach((b, i) => {
          const p = staggerAt(t, i, { delay: 0.3, step: 0.12, span: 0.7 });
          b.bar.style.transform = columns ? `scaleY(${p})` : `scaleX(${p})`;
          b.value.style.opacity = String(clamp01((p - 0.7) / 0.3));
        });
      },
    };
  },
});

export const percentRing = define({
  name: 'percentRing',
  title_cs: 'Procentní kruh',
  description: 'A share as a ring (or half arc) that fills to its percentage around the counted number, with a label.',
  description_cs: 'Podíl jako kruh, který se vyplní do procent.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: { type: 'object', properties: { value: { type: 'number', minimum: 0, maximum: 100 }, label: text(44, 'Label'), variant: en(['ring', 'arc'], 'Variant'), y: yProp(0.1, 0.4) }, required: ['value'] },
  example: { value: 71, label: 'of the Earth is water', variant: 'ring' },
  create(props, context, holder) {
    const s = skin(props, context);
    const arc = props.variant === 'arc';
    const size = Math.min(s.w - 2 * s.margin, 640 * s.u);
    const top = num(props.y, 0.18) * s.h;
    const x = (s.w - size) / 2;
    const g = svg(holder, s.w, s.h);
    const r = size * 0.42;
    const cx = s.w / 2;
    const cy = top + size / 2;
    const path = arc ? `M${cx - r} ${cy} A${r} ${r} 0 0 1 ${cx + r} ${cy}` : `M${cx} ${cy - r} A${r} ${r} 0 1 1 ${cx - 0.1} ${cy - r}`;
    shape(g, 'path', { d: path, fill: 'none', stroke: alpha('#ffffff', 0.18), 'stroke-width': 34 * s.u, 'stroke-linecap': 'round' });
    const fill = drawOn(g, path, { stroke: s.accent, 'stroke-width': 34 * s.u });
    const disc = shape(g, 'circle', { cx, cy, r: r - 40 * s.u, fill: alpha('#0b0c10', 0.55) });
    const value = clamp01(num(props.value) / 100);
    const n = textBox(holder, '', { left: `${x}px`, width: `${size}px`, top: `${cy - (arc ? 160 : 90) * s.u}px`, height: `${180 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 160 * s.u, { fontVariantNumeric: 'tabular-nums' }) }, { size: 160 * s.u, lines: 1 });
    n.textContent = `${formatNumber(num(props.value), decimalsOf(num(props.value)), true)} %`;
    const lab = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top + size + (arc ? -size * 0.38 : 20 * s.u)}px`, height: `${130 * s.u}px`, textAlign: 'center', color: '#fff', ...bodyStyle(s, 54 * s.u, { fontWeight: '700', textShadow: '0 3px 16px rgba(0,0,0,0.8)' }) }, { size: 54 * s.u, lines: 2 });
    if (arc) disc.style.display = 'none';
    return {
      seek(t, d) {
        const ph = phase(t, d);
        const c = count(t, d, 0.2);
        fill.set(value * c);
        n.textContent = `${formatNumber(num(props.value) * c, decimalsOf(num(props.value)), true)}\u2009%`;
        g.style.opacity = n.style.opacity = String(ph.v);
        g.style.transform = `scale(${lerp(0.9, 1, ph.e)})`;
        g.style.transformOrigin = `${cx}px ${cy}px`;
        lab.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
      },
    };
  },
});

export const dataTowers = define({
  name: 'dataTowers',
  title_cs: 'Datové věže',
  description: 'Values as 3-D towers rising from a floor under a slow camera move, each with its label and number; for a few big quantities.',
  description_cs: 'Hodnoty jako 3D věže vyrůstající z podlahy.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(48, 'Title'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 5, items: itemSchema(14) }, camera: en(CAMERAS, 'Camera') },
    required: ['items'],
  },
  example: { title: 'Tallest buildings', unit: 'm', camera: 'orbit', items: [{ label: 'Eiffel', value: 330 }, { label: 'Empire State', value: 443 }, { label: 'Burj Khalifa', value: 828, highlight: true }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const head = titleRow(holder, s, a, props.title, props.unit ? `in ${str(props.unit)}` : '');
    const items = list(props.items).filter((i) => i && typeof i === 'object').slice(0, 5);
    const max = Math.max(1e-9, ...items.map((i) => Math.abs(num(i.value))));
    const stage = box(holder, { position: 'absolute', left: '0', right: '0', top: `${a.y + 220 * s.u}px`, bottom: `${s.h - a.y - a.h}px`, perspective: `${1600 * s.u}px` });
    const floor = box(stage, { position: 'absolute', left: '5%', right: '5%', bottom: '0', height: '100%', transformStyle: 'preserve-3d' });
    const n = Math.max(1, items.length);
    const slot = (s.w * 0.9) / n;
    const maxH = (s.h - a.y - 220 * s.u - (s.h - a.y - a.h)) * 0.62;
    const towers = items.map((item, i) => {
      const v = Math.abs(num(item.value));
      const tw = slot * 0.5;
      const th = maxH * (v / max);
      const color = item.highlight === true ? s.accent : s.accent2;
      const tower = box(floor, { position: 'absolute', left: `${i * slot + (slot - tw) / 2}px`, bottom: `${150 * s.u}px`, width: `${tw}px`, height: `${th}px`, background: `linear-gradient(90deg, ${alpha(color, 0.95)}, ${alpha(color, 0.55)})`, transformOrigin: 'bottom', boxShadow: `${14 * s.u}px 0 0 ${alpha('#000000', 0.25)}`, borderTop: `${10 * s.u}px solid ${alpha('#ffffff', 0.6)}` });
      const value = textBox(floor, `${formatNumber(num(item.value), decimalsOf(num(item.value)), true)}${str(props.unit) ? '\u2009' + str(props.unit) : ''}`, { left: `${i * slot}px`, width: `${slot}px`, bottom: `${160 * s.u + th}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 52 * s.u) }, { size: 52 * s.u, lines: 1 });
      const label = textBox(floor, str(item.label), { left: `${i * slot}px`, width: `${slot}px`, bottom: `${60 * s.u}px`, height: `${80 * s.u}px`, textAlign: 'center', color: alpha(s.ink, 0.85), ...bodyStyle(s, 36 * s.u, { fontWeight: '700' }) }, { size: 36 * s.u, lines: 2 });
      return { tower, value, label };
    });
    const camera = pick(props.camera, CAMERAS, 'orbit');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        head(ph.v);
        const p = easeInOutSine(ph.p);
        floor.style.transform = camera === 'orbit' ? `rotateX(12deg) rotateY(${lerp(-14, 10, p)}deg)` : camera === 'tilt' ? `rotateX(${lerp(26, 8, p)}deg)` : `rotateX(10deg) translateZ(${lerp(120, -80, p) * s.u}px)`;
        towers.forEach((tw, i) => {
          const g = staggerAt(t, i, { delay: 0.35, step: 0.15, span: 0.8 });
          tw.tower.style.transform = `scaleY(${g})`;
          tw.value.style.opacity = String(clamp01((g - 0.8) / 0.2) * (1 - ph.x));
          tw.label.style.opacity = String(staggerAt(t, i, { delay: 0.25, step: 0.15 }) * (1 - ph.x));
        });
      },
      opaque: () => true,
    };
  },
});

export const particleCount = define({
  name: 'particleCount',
  title_cs: 'Počet v tečkách',
  description: 'A quantity made visible as a field of dots that fill in, one dot for a fixed number of units, the highlighted share in the accent colour.',
  description_cs: 'Množství jako pole teček, jedna tečka za daný počet.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { total: { type: 'number', minimum: 1 }, highlight: { type: 'number', minimum: 0 }, perDot: { type: 'number', minimum: 1 }, label: text(60, 'Label'), title: text(40, 'Title') },
    required: ['total'],
  },
  example: { total: 2224, highlight: 706, perDot: 10, title: 'On board', label: '706 of 2224 survived' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const head = titleRow(holder, s, a, props.title, '');
    const per = Math.max(1, num(props.perDot, 1));
    const dots = Math.min(400, Math.max(1, Math.round(num(props.total, 1) / per)));
    const lit = Math.min(dots, Math.round(num(props.highlight, 0) / per));
    const field = { x: a.x, y: a.y + 220 * s.u, w: a.w, h: a.h - 380 * s.u };
    const cols = Math.max(1, Math.ceil(Math.sqrt((dots * field.w) / field.h)));
    const rows = Math.ceil(dots / cols);
    const cell = Math.min(field.w / cols, field.h / rows);
    const g = canvas(holder, s.w, s.h);
    const lab = textBox(holder, str(props.label), { left: `${a.x}px`, width: `${a.w}px`, top: `${a.y + a.h - 140 * s.u}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 60 * s.u) }, { size: 60 * s.u, lines: 2 });
    const legend = textBox(holder, `● = ${formatNumber(per, decimalsOf(per), true)}`, { left: `${a.x}px`, width: `${a.w}px`, top: `${a.y + 170 * s.u}px`, height: `${46 * s.u}px`, textAlign: 'right', whiteSpace: 'nowrap', color: alpha(s.ink, 0.7), ...bodyStyle(s, 32 * s.u) }, { size: 32 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        lab.style.opacity = legend.style.opacity = String(staggerAt(t, 0, { delay: 0.8 }) * (1 - ph.x));
        g.clearRect(0, 0, s.w, s.h);
        const shown = Math.floor(dots * count(t, d, 0.2));
        for (let i = 0; i < dots; i++) {
          const x = field.x + (i % cols) * cell + cell / 2 + (field.w - cols * cell) / 2;
          const y = field.y + Math.floor(i / cols) * cell + cell / 2;
          const on = i < shown;
          g.globalAlpha = (on ? 1 : 0.16) * (1 - ph.x);
          g.fillStyle = i < lit && on ? s.accent : s.ink;
          g.beginPath();
          g.arc(x, y, cell * 0.34, 0, Math.PI * 2);
          g.fill();
        }
        g.globalAlpha = 1;
      },
      opaque: () => true,
    };
  },
});

const sideSchema = { type: 'object', properties: { label: text(24, 'Label'), value: { type: 'number' }, note: text(40, 'Note') }, required: ['label'] };

function twoSides(name, title_cs, description, description_cs, props, example, drawSide) {
  return define({
    name, title_cs, description, description_cs,
    layout_hint: 'fullscreen-graphic', render_scale: 0.75, needs_background: false, min_duration: 3.5, max_duration: 8, uses_words: false,
    props, example,
    create(p, context, holder) {
      const s = skin(p, context);
      ground(holder, s);
      const a = content(s);
      const head = titleRow(holder, s, a, p.title, p.kicker);
      const vertical = s.portrait;
      const sides = ['left', 'right'].map((key, i) => {
        const side = p[key] && typeof p[key] === 'object' ? p[key] : {};
        const r = vertical
          ? { x: a.x, y: a.y + 230 * s.u + i * ((a.h - 230 * s.u) / 2), w: a.w, h: (a.h - 230 * s.u) / 2 - 30 * s.u }
          : { x: a.x + i * (a.w / 2 + 20 * s.u), y: a.y + 230 * s.u, w: a.w / 2 - 20 * s.u, h: a.h - 230 * s.u };
        const panel = box(holder, { position: 'absolute', left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px`, background: i === 0 ? alpha(s.accent, 0.18) : alpha(s.accent2, 0.14), borderRadius: `${s.radius * s.u}px`, border: `${3 * s.u}px solid ${i === 0 ? s.accent : alpha(s.accent2, 0.6)}` });
        return { panel, ...drawSide(panel, side, s, r, i, p) };
      });
      const vs = box(holder, { position: 'absolute', left: `${s.w / 2 - 70 * s.u}px`, top: `${vertical ? a.y + 230 * s.u + (a.h - 230 * s.u) / 2 - 85 * s.u : a.y + 230 * s.u + (a.h - 230 * s.u) / 2 - 70 * s.u}px`, width: `${140 * s.u}px`, height: `${140 * s.u}px`, borderRadius: '50%', background: s.accent, color: '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', ...headStyle(s, 56 * s.u, { textShadow: '' }) }, 'VS');
      return {
        seek(t, d) {
          const ph = phase(t, d);
          head(ph.v);
          sides.forEach((side, i) => {
            const e = staggerAt(t, i, { delay: 0.2, step: 0.25, span: 0.6 });
            side.panel.style.opacity = String(e * (1 - ph.x));
            side.panel.style.transform = vertical ? `translateX(${(1 - e) * (i ? 80 : -80) * s.u}px)` : `translateY(${(1 - e) * 80 * s.u}px)`;
            side.seek?.(t, d, e);
          });
          vs.style.transform = `scale(${easeOutBack(staggerAt(t, 0, { delay: 0.6, span: 0.4 }))})`;
          vs.style.opacity = String(1 - ph.x);
        },
        opaque: () => true,
      };
    },
  });
}

export const versusScene = twoSides(
  'versusScene', 'Souboj dvou hodnot',
  'Two things against each other, each with its number that counts up and a note; for A versus B comparisons.',
  'Dvě věci proti sobě, každá se svým číslem.',
  { type: 'object', properties: { title: text(48, 'Title'), kicker: text(24, 'Kicker'), unit: text(10, 'Unit'), left: sideSchema, right: sideSchema }, required: ['left', 'right'] },
  { title: 'Speed on land', unit: 'km/h', left: { label: 'Cheetah', value: 112, note: 'in short bursts' }, right: { label: 'Pronghorn', value: 88, note: 'for kilometres' } },
  (panel, side, s, r, i, p) => {
    const label = textBox(panel, str(side.label), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${30 * s.u}px`, height: `${90 * s.u}px`, whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 70 * s.u) }, { size: 70 * s.u, lines: 1 });
    const value = num(side.value, NaN);
    const n = textBox(panel, '', { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${130 * s.u}px`, height: `${Math.max(60 * s.u, r.h - 260 * s.u)}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: i === 0 ? s.accent : s.accent2, ...headStyle(s, 170 * s.u, { fontVariantNumeric: 'tabular-nums' }) }, { size: 170 * s.u, lines: 1 });
    const fmt = (v) => (Number.isFinite(value) ? `${formatNumber(v, decimalsOf(value), true)}${str(p.unit) ? '\u2009' + str(p.unit) : ''}` : '');
    n.textContent = fmt(value);
    textBox(panel, str(side.note), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, bottom: `${24 * s.u}px`, height: `${100 * s.u}px`, color: alpha(s.ink, 0.8), ...bodyStyle(s, 40 * s.u) }, { size: 40 * s.u, lines: 2 });
    return { seek: (t, d, e) => { n.textContent = fmt(value * count(t, d, 0.4)); label.style.opacity = String(e); } };
  },
);

export const splitCompare = twoSides(
  'splitCompare', 'Porovnání vedle sebe',
  'The frame split in two to compare then and now, myth and fact, or two options, each half with a heading and up to three points.',
  'Obraz rozdělený na dvě poloviny pro porovnání.',
  {
    type: 'object',
    properties: {
      title: text(48, 'Title'), kicker: text(24, 'Kicker'),
      left: { type: 'object', properties: { label: text(24, 'Heading'), points: { type: 'array', maxItems: 3, items: text(40, 'Point') } }, required: ['label'] },
      right: { type: 'object', properties: { label: text(24, 'Heading'), points: { type: 'array', maxItems: 3, items: text(40, 'Point') } }, required: ['label'] },
    },
    required: ['left', 'right'],
  },
  { title: 'Myth and fact', left: { label: 'Myth', points: ['Goldfish forget in 3 seconds'] }, right: { label: 'Fact', points: ['They remember for months'] } },
  (panel, side, s, r) => {
    textBox(panel, str(side.label).toUpperCase(), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${30 * s.u}px`, height: `${80 * s.u}px`, whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 64 * s.u) }, { size: 64 * s.u, lines: 1 });
    const pts = list(side.points).slice(0, 3);
    const rowH = (r.h - 150 * s.u) / 3;
    const rows = pts.map((pt, k) => textBox(panel, `• ${str(pt)}`, { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${130 * s.u + k * rowH}px`, height: `${rowH - 10 * s.u}px`, color: s.ink, ...bodyStyle(s, 48 * s.u, { fontWeight: '600' }) }, { size: 48 * s.u, lines: 3 }));
    return { seek: (t) => rows.forEach((row, k) => (row.style.opacity = String(staggerAt(t, k, { delay: 0.6, step: 0.15 })))) };
  },
);

export const numberWorld = define({
  name: 'numberWorld',
  title_cs: 'Svět čísla',
  description: 'A full-frame 3-D fly-through in which one huge number stands in space among drifting digits; a surprise moment for a figure.',
  description_cs: 'Průlet 3D prostorem, ve kterém stojí jedno obří číslo.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.7,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { value: { type: 'number' }, suffix: text(8, 'Unit'), label: text(48, 'Label'), camera: en(CAMERAS, 'Camera') }, required: ['value'] },
  example: { value: 8000000000, label: 'people on Earth', camera: 'pullback' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const rnd = seedOf(props);
    const space = box(holder, { position: 'absolute', inset: '0', perspective: `${1200 * s.u}px`, overflow: 'hidden' });
    const world = box(space, { position: 'absolute', left: '50%', top: '42%', transformStyle: 'preserve-3d' });
    const digits = Array.from({ length: 36 }, () => {
      const node = box(world, { position: 'absolute', color: alpha(s.accent, 0.5), ...headStyle(s, (60 + rnd() * 120) * s.u, { fontVariantNumeric: 'tabular-nums' }) }, String(Math.floor(rnd() * 10)));
      return { node, x: (rnd() - 0.5) * s.w * 1.6, y: (rnd() - 0.5) * s.h * 1.1, z: -rnd() * 3000 * s.u };
    });
    const value = num(props.value);
    const big = textBox(holder, `${formatNumber(value, decimalsOf(value), true)}${str(props.suffix) ? '\u2009' + str(props.suffix) : ''}`, { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.34}px`, height: `${s.h * 0.16}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 220 * s.u, { textShadow: `0 0 ${40 * s.u}px ${alpha(s.accent, 0.6)}` }) }, { size: 220 * s.u, lines: 1 });
    const lab = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.52}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.accent, ...headStyle(s, 64 * s.u) }, { size: 64 * s.u, lines: 2 });
    const camera = pick(props.camera, CAMERAS, 'pullback');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        const travel = ph.p * 2200 * s.u;
        world.style.transform = camera === 'orbit' ? `rotateY(${(ph.p - 0.5) * 40}deg)` : camera === 'tilt' ? `rotateX(${(0.5 - ph.p) * 30}deg)` : '';
        for (const dg of digits) {
          const z = dg.z + travel;
          dg.node.style.transform = `translate3d(${dg.x}px, ${dg.y}px, ${z}px)`;
          dg.node.style.opacity = String(clamp01(1 - Math.abs(z + 600 * s.u) / (2800 * s.u)) * ph.v);
        }
        const e = staggerAt(t, 0, { delay: 0.3, span: 0.9 });
        big.style.opacity = String(e * (1 - ph.x));
        big.style.transform = `scale(${lerp(camera === 'pullback' ? 1.8 : 0.6, 1, easeOutCubic(e))})`;
        lab.style.opacity = String(staggerAt(t, 0, { delay: 0.9 }) * (1 - ph.x));
      },
      opaque: () => true,
    };
  },
});

export const timeline = define({
  name: 'timeline',
  title_cs: 'Časová osa',
  description: 'A time line that draws itself with up to six dated events, each dot and label arriving in turn; for sequences of dates.',
  description_cs: 'Časová osa, která se sama nakreslí, s až šesti událostmi.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 9,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(48, 'Title'), events: { type: 'array', maxItems: 6, items: { type: 'object', properties: { date: text(14, 'Date'), label: text(40, 'Event') }, required: ['date', 'label'] } } },
    required: ['events'],
  },
  example: { title: 'The last voyage', events: [{ date: '10 April', label: 'Leaves Southampton' }, { date: '14 April', label: 'Hits an iceberg' }, { date: '15 April', label: 'Sinks at 2:20' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const head = titleRow(holder, s, a, props.title, '');
    const events = list(props.events).filter((e) => e && typeof e === 'object').slice(0, 6);
    const n = Math.max(1, events.length);
    const g = svg(holder, s.w, s.h);
    const vertical = s.portrait;
    const x0 = a.x + 40 * s.u;
    const top = a.y + 240 * s.u;
    const len = vertical ? a.h - 260 * s.u : a.w - 80 * s.u;
    const axis = drawOn(g, vertical ? `M${x0} ${top} L${x0} ${top + len}` : `M${x0} ${top + 200 * s.u} L${x0 + len} ${top + 200 * s.u}`, { stroke: s.accent, 'stroke-width': 6 * s.u });
    const step = len / n;
    const items = events.map((ev, i) => {
      const cx = vertical ? x0 : x0 + step * (i + 0.5);
      const cy = vertical ? top + step * (i + 0.5) : top + 200 * s.u;
      const dot = shape(g, 'circle', { cx, cy, r: 18 * s.u, fill: s.accent, stroke: s.light ? s.ground[0] : '#111', 'stroke-width': 6 * s.u });
      const r = vertical ? { left: `${x0 + 60 * s.u}px`, top: `${cy - step / 2 + 10 * s.u}px`, width: `${a.w - 120 * s.u}px`, height: `${step - 20 * s.u}px` } : { left: `${cx - step / 2 + 8 * s.u}px`, top: `${cy + 50 * s.u}px`, width: `${step - 16 * s.u}px`, height: `${a.h - 470 * s.u}px` };
      const wrap = box(holder, { position: 'absolute', ...r });
      const date = textBox(wrap, str(ev.date), { left: '0', right: '0', top: '0', height: `${64 * s.u}px`, whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 54 * s.u) }, { size: 54 * s.u, lines: 1 });
      const lab = textBox(wrap, str(ev.label), { left: '0', right: '0', top: `${70 * s.u}px`, bottom: '0', color: s.ink, ...bodyStyle(s, 44 * s.u, { fontWeight: '600' }) }, { size: 44 * s.u, lines: 3 });
      return { dot, wrap, date, lab };
    });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        const span = Math.min(1.6, d * 0.45);
        axis.set(easeInOutSine(clamp01((t - 0.2) / span)));
        g.style.opacity = String(1 - ph.x);
        items.forEach((it, i) => {
          const p = easeOutCubic(clamp01((t - 0.2 - (span * (i + 0.5)) / n) / 0.4));
          it.dot.setAttribute('r', String(18 * s.u * easeOutBack(p)));
          it.wrap.style.opacity = String(p * (1 - ph.x));
          it.wrap.style.transform = `translate${vertical ? 'X' : 'Y'}(${(1 - p) * 30 * s.u}px)`;
        });
      },
      opaque: () => true,
    };
  },
});

export const calendarDate = define({
  name: 'calendarDate',
  title_cs: 'Datum z kalendáře',
  description: 'A date as a torn-off calendar page (page) or a rubber date stamp (stamp) over the picture, with a short label.',
  description_cs: 'Datum jako list z kalendáře nebo razítko.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: {
    type: 'object',
    properties: { date: text(24, 'Date'), year: text(6, 'Year'), label: text(40, 'Label'), variant: en(['page', 'stamp'], 'Variant'), y: yProp(0.1, 0.45) },
    required: ['date'],
  },
  example: { date: '26 April', year: '1986', label: 'Reactor 4 explodes', variant: 'page' },
  create(props, context, holder) {
    const s = skin(props, context);
    const stamp = props.variant === 'stamp';
    const w = Math.min(s.w - 2 * s.margin, 620 * s.u);
    const h = 600 * s.u;
    const top = num(props.y, 0.18) * s.h;
    const page = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, background: stamp ? 'transparent' : '#fbf7ee', borderRadius: `${18 * s.u}px`, boxShadow: stamp ? '' : `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.5)`, overflow: 'hidden', border: stamp ? `${10 * s.u}px double ${s.accent}` : '' });
    if (!stamp) box(page, { position: 'absolute', left: '0', right: '0', top: '0', height: `${120 * s.u}px`, background: s.accent });
    const year = textBox(page, str(props.year), { left: `${20 * s.u}px`, right: `${20 * s.u}px`, top: `${20 * s.u}px`, height: `${80 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: stamp ? s.accent : '#111', ...headStyle(s, 64 * s.u, { textShadow: '', fontFamily: '"Inter Display", sans-serif' }) }, { size: 64 * s.u, lines: 1 });
    const date = textBox(page, str(props.date), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${140 * s.u}px`, height: `${300 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: stamp ? s.accent : '#111', ...headStyle(s, 150 * s.u, { textShadow: '', fontFamily: stamp ? '"DejaVu Sans Mono", monospace' : '"Inter Display", sans-serif', lineHeight: '1' }) }, { size: 150 * s.u, lines: 2 });
    textBox(page, str(props.label), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${460 * s.u}px`, height: `${110 * s.u}px`, textAlign: 'center', color: stamp ? '#fff' : '#333', ...bodyStyle(s, 44 * s.u, { fontWeight: '700', textShadow: stamp ? '0 2px 10px rgba(0,0,0,0.8)' : '' }) }, { size: 44 * s.u, lines: 2 });
    void year;
    void date;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.45);
        page.style.opacity = String(ph.v);
        page.style.transform = stamp
          ? `rotate(-6deg) scale(${lerp(1.8, 1, easeOutCubic(ph.e))})`
          : `translateY(${(1 - ph.e) * -120 * s.u}px) rotate(${lerp(8, -2, ph.e)}deg)`;
      },
    };
  },
});

export const analogClock = define({
  name: 'analogClock',
  title_cs: 'Ručičkové hodiny',
  description: 'A clock face whose hands run from one time to another over about 60 % of its life; for hours passing.',
  description_cs: 'Ciferník, jehož ručičky běží z jednoho času do druhého.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: {
    type: 'object',
    properties: { from: text(5, 'From (hh:mm)'), to: text(5, 'To (hh:mm)'), label: text(40, 'Label'), runSeconds: { type: 'number', minimum: 0.5, maximum: 6 }, y: yProp(0.1, 0.45) },
    required: ['from', 'to'],
  },
  example: { from: '23:40', to: '02:20', label: 'Two hours and forty minutes', runSeconds: 2.4 },
  create(props, context, holder) {
    const s = skin(props, context);
    const size = Math.min(s.w - 2 * s.margin, 560 * s.u);
    const top = num(props.y, 0.18) * s.h;
    const cx = s.w / 2;
    const cy = top + size / 2;
    const minutes = (v) => {
      const m = /^(\d{1,2}):(\d{2})$/.exec(str(v));
      return m ? (Number(m[1]) % 24) * 60 + Number(m[2]) : 0;
    };
    const from = minutes(props.from);
    let to = minutes(props.to);
    if (to < from) to += 24 * 60;
    const g = svg(holder, s.w, s.h);
    const face = shape(g, 'circle', { cx, cy, r: size / 2, fill: '#f8f5ee', stroke: s.accent, 'stroke-width': 14 * s.u });
    for (let i = 0; i < 12; i++) {
      const a = (i / 12) * Math.PI * 2;
      const r1 = size * 0.42;
      const r2 = size * (i % 3 === 0 ? 0.34 : 0.38);
      shape(g, 'line', { x1: cx + Math.sin(a) * r1, y1: cy - Math.cos(a) * r1, x2: cx + Math.sin(a) * r2, y2: cy - Math.cos(a) * r2, stroke: '#222', 'stroke-width': (i % 3 === 0 ? 10 : 5) * s.u, 'stroke-linecap': 'round' });
    }
    const hour = shape(g, 'line', { x1: cx, y1: cy, x2: cx, y2: cy - size * 0.22, stroke: '#111', 'stroke-width': 16 * s.u, 'stroke-linecap': 'round' });
    const minute = shape(g, 'line', { x1: cx, y1: cy, x2: cx, y2: cy - size * 0.34, stroke: s.accent, 'stroke-width': 10 * s.u, 'stroke-linecap': 'round' });
    shape(g, 'circle', { cx, cy, r: 14 * s.u, fill: '#111' });
    const read = textBox(holder, '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top + size + 30 * s.u}px`, height: `${100 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 80 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace', textShadow: '0 3px 14px rgba(0,0,0,0.8)' }) }, { size: 80 * s.u, lines: 1 });
    const lab = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top + size + 140 * s.u}px`, height: `${120 * s.u}px`, textAlign: 'center', color: '#fff', ...bodyStyle(s, 46 * s.u, { fontWeight: '700', textShadow: '0 2px 10px rgba(0,0,0,0.8)' }) }, { size: 46 * s.u, lines: 2 });
    void face;
    return {
      seek(t, d) {
        const ph = phase(t, d);
        const run = num(props.runSeconds, d * 0.6);
        const m = lerp(from, to, easeInOutSine(clamp01((t - 0.3) / Math.max(0.3, Math.min(run, d - 0.6)))));
        hour.setAttribute('transform', `rotate(${(m / 720) * 360} ${cx} ${cy})`);
        minute.setAttribute('transform', `rotate(${((m % 60) / 60) * 360} ${cx} ${cy})`);
        const mm = Math.round(m) % (24 * 60);
        read.textContent = `${String(Math.floor(mm / 60)).padStart(2, '0')}:${String(mm % 60).padStart(2, '0')}`;
        g.style.opacity = read.style.opacity = String(ph.v);
        g.style.transformOrigin = `${cx}px ${cy}px`;
        g.style.transform = `scale(${lerp(0.85, 1, easeOutBack(ph.e))})`;
        lab.style.opacity = String(staggerAt(t, 0, { delay: 0.3 }) * (1 - ph.x));
      },
    };
  },
});

export const digitalTimer = define({
  name: 'digitalTimer',
  title_cs: 'Digitální odpočet',
  description: 'A digital timer that counts up or down between two durations in seconds, with a label; for deadlines and elapsed time.',
  description_cs: 'Digitální stopky, které počítají nahoru nebo dolů.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: {
    type: 'object',
    properties: { from: { type: 'number', minimum: 0 }, to: { type: 'number', minimum: 0 }, label: text(40, 'Label'), runSeconds: { type: 'number', minimum: 0.5, maximum: 6 }, y: yProp(0.1, 0.55) },
    required: ['from', 'to'],
  },
  example: { from: 600, to: 0, label: 'until the reactor test', runSeconds: 2.4 },
  create(props, context, holder) {
    const s = skin(props, context);
    const w = Math.min(s.w - 2 * s.margin, 860 * s.u);
    const top = num(props.y, 0.3) * s.h;
    const panel = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${top}px`, width: `${w}px`, height: `${330 * s.u}px`, background: alpha('#050607', 0.88), borderRadius: `${24 * s.u}px`, border: `${3 * s.u}px solid ${alpha(s.accent, 0.6)}` });
    const read = textBox(panel, '', { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${30 * s.u}px`, height: `${190 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 170 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace', textShadow: `0 0 ${24 * s.u}px ${alpha(s.accent, 0.7)}`, textTransform: 'none', letterSpacing: '0.02em' }) }, { size: 170 * s.u, lines: 1 });
    textBox(panel, str(props.label), { left: `${30 * s.u}px`, right: `${30 * s.u}px`, top: `${230 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...bodyStyle(s, 42 * s.u, { fontWeight: '700' }) }, { size: 42 * s.u, lines: 1 });
    const show = (v) => {
      const total = Math.max(0, Math.round(v * 100));
      const h = Math.floor(total / 360000);
      const m = Math.floor(total / 6000) % 60;
      const sec = Math.floor(total / 100) % 60;
      const cs = total % 100;
      return `${h > 0 ? `${h}:` : ''}${String(m).padStart(2, '0')}:${String(sec).padStart(2, '0')}.${String(cs).padStart(2, '0')}`;
    };
    read.textContent = show(Math.max(num(props.from), num(props.to)));
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4);
        const run = num(props.runSeconds, d * 0.6);
        read.textContent = show(lerp(num(props.from), num(props.to), clamp01((t - 0.3) / Math.max(0.3, Math.min(run, d - 0.6)))));
        panel.style.opacity = String(ph.v);
        panel.style.transform = `scale(${lerp(0.9, 1, ph.e)})`;
      },
    };
  },
});

export const rankCountdown = define({
  name: 'rankCountdown',
  title_cs: 'Pořadí v odpočtu',
  description: 'The rank card of a countdown: a huge rank number, the item’s name and one line about it; opens every item of a top list.',
  description_cs: 'Karta pořadí v odpočtu: velké číslo, název a jedna věta.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 5,
  uses_words: false,
  props: { type: 'object', properties: { rank: { type: 'integer', minimum: 1, maximum: 99 }, title: text(36, 'Item'), line: text(60, 'One line'), of: { type: 'integer', minimum: 1, maximum: 99 } }, required: ['rank', 'title'] },
  example: { rank: 3, of: 10, title: 'The Mariana Trench', line: 'Deeper than Everest is high' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const rank = Number.isInteger(props.rank) ? props.rank : 1;
    const big = box(holder, { position: 'absolute', left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${a.h * 0.55}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', color: s.accent, ...headStyle(s, a.h * 0.5, { lineHeight: '1', textShadow: `0 ${10 * s.u}px ${50 * s.u}px rgba(0,0,0,0.5)` }) }, `#${rank}`);
    const of = textBox(holder, Number.isInteger(props.of) ? `of ${props.of}` : '', { left: `${a.x}px`, top: `${a.y + a.h * 0.55}px`, width: `${a.w}px`, height: `${50 * s.u}px`, textAlign: 'center', color: alpha(s.ink, 0.6), ...bodyStyle(s, 36 * s.u, { fontWeight: '700', letterSpacing: '0.2em', textTransform: 'uppercase' }) }, { size: 36 * s.u, lines: 1 });
    const title = textBox(holder, str(props.title), { left: `${a.x}px`, top: `${a.y + a.h * 0.55 + 70 * s.u}px`, width: `${a.w}px`, height: `${200 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 96 * s.u) }, { size: 96 * s.u, lines: 2 });
    const line = textBox(holder, str(props.line), { left: `${a.x}px`, top: `${a.y + a.h * 0.55 + 290 * s.u}px`, width: `${a.w}px`, height: `${130 * s.u}px`, textAlign: 'center', color: alpha(s.ink, 0.85), ...bodyStyle(s, 48 * s.u) }, { size: 48 * s.u, lines: 2 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        big.style.transform = `scale(${lerp(2.2, 1, easeOutCubic(ph.e))})`;
        big.style.opacity = String(ph.v);
        of.style.opacity = title.style.opacity = String(staggerAt(t, 0, { delay: 0.3 }) * (1 - ph.x));
        title.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.3 })) * 40 * s.u}px)`;
        line.style.opacity = String(staggerAt(t, 1, { delay: 0.4 }) * (1 - ph.x));
      },
      opaque: () => true,
    };
  },
});

export { content, titleRow };
