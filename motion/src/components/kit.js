// The documentary explainer kit: a scale that grows with its values, a big number against its
// comparisons, a path of stages, a spread from an origin, a chain of causes, a cutaway, a
// callout that rings a point of the picture, a ruler timeline, a countdown, the key line in
// kinetic type, a quote, and a before and after.
import {
  define, text, en, skin, box, textBox, ground, card, phase, staggerAt, str, num, list, pick, alpha, lerp, clamp01,
  easeOutCubic, easeOutBack, easeInOutSine, headStyle, bodyStyle, svg, shape, drawOn, formatNumber, decimalsOf, mix,
  portrait,
} from './shared.js';

const KIT = { family: 'doc-anim', layout_hint: 'fullscreen-graphic', render_scale: 0.75, needs_background: false, uses_words: false };
const number = { type: 'number' };
const amount = (v, unitText, decimals = decimalsOf(v)) => `${formatNumber(v, decimals)}${str(unitText) ? `\u2009${str(unitText)}` : ''}`;
const faint = (s, a = 0.6) => alpha(s.light ? '#000000' : '#ffffff', a);

function heading(holder, s, value, top = s.h * 0.06) {
  return textBox(holder, str(value), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 72 * s.u) }, { size: 72 * s.u, lines: 2 });
}
function footnote(holder, s, value) {
  return textBox(holder, str(value), { left: `${s.margin}px`, right: `${s.margin}px`, bottom: `${s.margin * 0.6}px`, height: `${46 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: faint(s), ...bodyStyle(s, 28 * s.u) }, { size: 28 * s.u, lines: 1 });
}
// The time item i of n enters: at its word when the scene's words carry it, else evenly
// through the first part of the component's life.
function cueTimes(context, items, d) {
  const words = Array.isArray(context.words) ? context.words : [];
  const step = Math.min(0.9, (Math.max(1, d) * 0.55) / Math.max(1, items.length));
  return items.map((it, i) => {
    const w = Number.isInteger(it?.atWord) ? words[it.atWord] : null;
    const at = w && Number.isFinite(w.t) ? w.t - context.start : NaN;
    return Number.isFinite(at) && at >= 0 ? at : 0.35 + i * step;
  });
}
// A round axis maximum at or above v.
function niceMax(v) {
  if (!(v > 0)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10]) if (m * p >= v) return m * p;
  return 10 * p;
}

const valueItem = { type: 'object', properties: { label: text(24, 'Label'), value: { type: 'number', minimum: 0 } }, required: ['label', 'value'] };

export const mdkScale = define({
  name: 'mdkScale',
  ...KIT,
  title_cs: 'Měřítko',
  description: 'Two to four amounts in ONE unit on a measuring scale that rescales as each larger one arrives, so the jump in size is felt; each marker carries its number and label.',
  description_cs: 'Dvě až čtyři hodnoty v jedné jednotce na měřítku, které se s každou větší hodnotou přeškáluje.',
  min_duration: 3.5,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(40, 'Title'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 4, items: valueItem } }, required: ['items'] },
  example: { title: 'How deep they went', unit: 'm', items: [{ label: 'Scuba record', value: 332 }, { label: 'Titanic wreck', value: 3800 }, { label: 'Challenger Deep', value: 10935 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const items = list(props.items).filter((it) => it && Number.isFinite(it.value) && it.value >= 0).slice(0, 4).sort((a, b) => a.value - b.value);
    const x = s.portrait ? s.w * 0.2 : s.w * 0.16;
    const top = s.h * 0.2;
    const bottom = s.h - s.margin * 1.4;
    const g = svg(holder, s.w, s.h);
    shape(g, 'line', { x1: x, y1: top, x2: x, y2: bottom, stroke: faint(s, 0.8), 'stroke-width': 5 * s.u });
    const ticks = Array.from({ length: 11 }, (_, i) => ({
      line: shape(g, 'line', { x1: x - (i % 5 === 0 ? 34 : 18) * s.u, x2: x, stroke: faint(s, 0.7), 'stroke-width': 3 * s.u }),
      label: i % 5 === 0 ? textBox(holder, '', { left: '0', width: `${x - 44 * s.u}px`, top: '0', height: `${44 * s.u}px`, textAlign: 'right', whiteSpace: 'nowrap', color: faint(s, 0.7), ...bodyStyle(s, 28 * s.u, { fontWeight: '600' }) }, { size: 28 * s.u, lines: 1 }) : null,
    }));
    const colours = [s.accent2, mix(s.accent, s.accent2, 0.5), s.accent, s.accent];
    const markers = items.map((it, i) => {
      const m = box(holder, { position: 'absolute', left: `${x - 14 * s.u}px`, top: '0', right: `${s.margin}px`, height: `${110 * s.u}px` });
      box(m, { position: 'absolute', left: '0', top: '0', width: `${28 * s.u}px`, height: `${28 * s.u}px`, borderRadius: '50%', background: colours[i], boxShadow: `0 0 ${20 * s.u}px ${alpha(colours[i], 0.7)}` });
      box(m, { position: 'absolute', left: `${28 * s.u}px`, top: `${12 * s.u}px`, width: `${50 * s.u}px`, height: `${4 * s.u}px`, background: colours[i] });
      textBox(m, amount(it.value, props.unit), { left: `${92 * s.u}px`, right: '0', top: `${-22 * s.u}px`, height: `${72 * s.u}px`, whiteSpace: 'nowrap', color: colours[i], ...headStyle(s, 56 * s.u, { textShadow: '' }) }, { size: 56 * s.u, lines: 1 });
      textBox(m, str(it.label), { left: `${92 * s.u}px`, right: '0', top: `${50 * s.u}px`, height: `${52 * s.u}px`, whiteSpace: 'nowrap', color: s.ink, ...bodyStyle(s, 36 * s.u, { fontWeight: '600' }) }, { size: 36 * s.u, lines: 1 });
      return m;
    });
    const head = heading(holder, s, props.title);
    const decimals = Math.max(0, ...items.map((it) => decimalsOf(it.value)));
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const step = Math.min(1.2, (d * 0.6) / Math.max(1, items.length));
        // The scale's top follows the largest value shown so far.
        let shown = 0;
        let maxNow = items.length ? items[0].value : 1;
        items.forEach((it, i) => {
          const e = easeInOutSine(clamp01((t - 0.4 - i * step) / 0.7));
          if (e > 0) shown = i;
          if (i > 0) maxNow = lerp(maxNow, it.value, e);
        });
        const axisMax = niceMax(Math.max(1e-9, maxNow) * 1.08);
        const yOf = (v) => bottom - ((bottom - top) * v) / axisMax;
        ticks.forEach((tk, i) => {
          const y = bottom - ((bottom - top) * i) / 10;
          tk.line.setAttribute('y1', String(y));
          tk.line.setAttribute('y2', String(y));
          if (tk.label) {
            tk.label.textContent = amount((axisMax * i) / 10, '', decimalsOf((axisMax * i) / 10));
            tk.label.style.transform = `translateY(${y - 22 * s.u}px)`;
            tk.label.style.opacity = String(ph.v);
          }
        });
        markers.forEach((m, i) => {
          const y = Math.max(top - 14 * s.u, yOf(items[i].value) - 14 * s.u);
          m.style.transform = `translateY(${Math.min(y, bottom - 110 * s.u)}px)`;
          m.style.opacity = String(clamp01((t - 0.4 - i * step) / 0.3) * (1 - ph.x) * (i <= shown ? 1 : 0));
        });
        void decimals;
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkBigNumber = define({
  name: 'mdkBigNumber',
  ...KIT,
  title_cs: 'Velké číslo',
  description: 'One striking number counting up large, its label under it, and up to two comparisons in the SAME unit as bars against it; the source of the number small at the foot.',
  description_cs: 'Jedno výrazné číslo, které velké naskočí, s popiskem a až dvěma srovnáními ve stejné jednotce.',
  min_duration: 3,
  max_duration: 8,
  props: {
    type: 'object',
    properties: {
      value: number,
      prefix: text(4, 'Before the number'),
      unit: text(12, 'Unit'),
      label: text(60, 'What the number is'),
      compare: { type: 'array', maxItems: 2, items: { type: 'object', properties: { value: number, label: text(32, 'Compared with') }, required: ['value'] } },
      compareLabel: text(32, 'Comparison heading'),
      source: text(60, 'Source'),
    },
    required: ['value'],
  },
  example: { value: 1517, unit: 'lives', label: 'lost when the ship went down', compare: [{ value: 706, label: 'survivors' }], source: 'British inquiry, 1912' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const value = num(props.value, 0);
    const decimals = decimalsOf(value);
    const compare = list(props.compare).filter((c) => c && Number.isFinite(c.value)).slice(0, 2);
    // Beside the number on a wide or square frame, below it on a tall one.
    const aside = !s.portrait && compare.length > 0;
    const leftW = aside ? (s.w - 2 * s.margin) * 0.55 : s.w - 2 * s.margin;
    const top = aside ? s.h * 0.26 : s.h * (compare.length ? 0.2 : 0.3);
    const big = textBox(holder, '', { left: `${s.margin}px`, width: `${leftW}px`, top: `${top}px`, height: `${300 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 260 * s.u, { lineHeight: '1.1' }) }, { size: 260 * s.u, lines: 1 });
    const full = `${str(props.prefix)}${amount(value, props.unit, decimals)}`;
    big.textContent = full;
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, width: `${leftW}px`, top: `${top + 320 * s.u}px`, height: `${140 * s.u}px`, textAlign: 'center', color: s.ink, ...bodyStyle(s, 54 * s.u, { fontWeight: '700' }) }, { size: 54 * s.u, lines: 2 });
    const max = Math.max(Math.abs(value), ...compare.map((c) => Math.abs(c.value)), 1e-9);
    const barTop = aside ? s.h * 0.3 : top + 520 * s.u;
    const barLeft = aside ? s.margin + leftW + 60 * s.u : s.margin;
    const barW = s.w - s.margin - barLeft;
    const chead = textBox(holder, str(props.compareLabel), { left: `${barLeft}px`, right: `${s.margin}px`, top: `${barTop}px`, height: `${56 * s.u}px`, whiteSpace: 'nowrap', color: faint(s, 0.75), ...bodyStyle(s, 34 * s.u, { fontWeight: '700', letterSpacing: '0.06em', textTransform: 'uppercase' }) }, { size: 34 * s.u, lines: 1 });
    const rows = [{ value, label: str(props.label), main: true }, ...compare.map((c) => ({ value: c.value, label: str(c.label) }))].slice(0, compare.length ? 3 : 0).map((r, i) => {
      const y = barTop + 70 * s.u + i * 120 * s.u;
      const bar = box(holder, { position: 'absolute', left: `${barLeft}px`, top: `${y}px`, height: `${40 * s.u}px`, width: `${Math.max(6 * s.u, (barW * Math.abs(r.value)) / max)}px`, background: r.main ? s.accent : faint(s, 0.35), borderRadius: `${20 * s.u}px`, transformOrigin: 'left' });
      const t = textBox(holder, `${amount(r.value, props.unit)}${r.main ? '' : `  ${r.label}`}`, { left: `${barLeft}px`, right: `${s.margin}px`, top: `${y + 46 * s.u}px`, height: `${54 * s.u}px`, whiteSpace: 'nowrap', color: r.main ? s.accent : s.ink, ...bodyStyle(s, 36 * s.u, { fontWeight: '700' }) }, { size: 36 * s.u, lines: 1 });
      return { bar, t };
    });
    const source = footnote(holder, s, props.source);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const c = easeOutCubic(clamp01((t - 0.2) / Math.max(0.6, Math.min(1.6, d * 0.35))));
        big.textContent = `${str(props.prefix)}${amount(Number((value * c).toFixed(decimals)), props.unit, decimals)}`;
        big.style.opacity = String(ph.v);
        big.style.transform = `scale(${lerp(0.85, 1, ph.e)})`;
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.5 }) * (1 - ph.x));
        chead.style.opacity = String(staggerAt(t, 0, { delay: 0.9 }) * (1 - ph.x));
        rows.forEach((r, i) => {
          const e = easeOutCubic(clamp01((t - 1.0 - i * 0.3) / 0.6));
          r.bar.style.transform = `scaleX(${e})`;
          r.bar.style.opacity = String(1 - ph.x);
          r.t.style.opacity = String(e * (1 - ph.x));
        });
        source.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

const stage = { type: 'object', properties: { label: text(28, 'Stage') }, required: ['label'] };

export const mdkPath = define({
  name: 'mdkPath',
  ...KIT,
  title_cs: 'Cesta',
  description: 'A journey or a sequence as a winding path through the frame: a dot travels it and each stage lights up with its name as the dot reaches it.',
  description_cs: 'Cesta nebo sled kroků jako klikatá stezka, po které putuje tečka a rozsvěcuje jednotlivé zastávky.',
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), stops: { type: 'array', maxItems: 5, items: stage } }, required: ['stops'] },
  example: { title: 'From seed to loaf', stops: [{ label: 'Sown in autumn' }, { label: 'Harvested in July' }, { label: 'Milled to flour' }, { label: 'Baked at dawn' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const stops = list(props.stops).filter((x) => x && typeof x === 'object').slice(0, 5);
    const n = Math.max(1, stops.length);
    const top = s.h * 0.24;
    const bottom = s.h - s.margin * 1.5;
    const pts = stops.map((_, i) => {
      const f = n === 1 ? 0.5 : i / (n - 1);
      return s.landscape
        ? { x: s.margin * 1.5 + f * (s.w - 3 * s.margin), y: s.h * (i % 2 ? 0.64 : 0.4) }
        : { x: s.w * (i % 2 ? 0.7 : 0.3), y: top + f * (bottom - top - 120 * s.u) + 20 * s.u };
    });
    let d = pts.length ? `M${pts[0].x} ${pts[0].y}` : '';
    for (let i = 1; i < pts.length; i++) {
      const a = pts[i - 1];
      const b = pts[i];
      d += s.landscape ? ` C${(a.x + b.x) / 2} ${a.y} ${(a.x + b.x) / 2} ${b.y} ${b.x} ${b.y}` : ` C${a.x} ${(a.y + b.y) / 2} ${b.x} ${(a.y + b.y) / 2} ${b.x} ${b.y}`;
    }
    const g = svg(holder, s.w, s.h);
    shape(g, 'path', { d, fill: 'none', stroke: faint(s, 0.18), 'stroke-width': 10 * s.u, 'stroke-linecap': 'round', 'stroke-dasharray': `${2 * s.u} ${22 * s.u}` });
    const trail = drawOn(g, d, { stroke: s.accent, 'stroke-width': 8 * s.u });
    const dots = pts.map((p) => shape(g, 'circle', { cx: p.x, cy: p.y, r: 22 * s.u, fill: s.light ? '#fff' : '#111', stroke: faint(s, 0.5), 'stroke-width': 6 * s.u }));
    const runner = shape(g, 'circle', { r: 16 * s.u, fill: s.accent });
    const lw = s.landscape ? Math.min(420 * s.u, (s.w - 2 * s.margin) / n) : s.w * 0.5 - s.margin;
    const labels = stops.map((st, i) => {
      const p = pts[i];
      const css = s.landscape
        ? { left: `${Math.max(s.margin * 0.5, Math.min(s.w - s.margin * 0.5 - lw, p.x - lw / 2))}px`, width: `${lw}px`, top: `${p.y + (i % 2 ? 44 : -154) * s.u}px`, height: `${110 * s.u}px`, textAlign: 'center' }
        : { left: `${i % 2 ? s.margin : s.w * 0.5}px`, width: `${lw}px`, top: `${p.y - 55 * s.u}px`, height: `${110 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: i % 2 ? 'flex-end' : 'flex-start', textAlign: i % 2 ? 'right' : 'left', paddingLeft: i % 2 ? '0' : `${50 * s.u}px`, paddingRight: i % 2 ? `${50 * s.u}px` : '0', boxSizing: 'border-box' };
      return textBox(holder, str(st.label), { ...css, color: s.ink, ...bodyStyle(s, 42 * s.u, { fontWeight: '700' }) }, { size: 42 * s.u, lines: 2 });
    });
    const head = heading(holder, s, props.title);
    let length = 0;
    let at = [];
    return {
      layout() {
        length = trail.node.getTotalLength();
        // Where along the path each stop lies.
        at = pts.map((p) => {
          let best = 0;
          let bestD = Infinity;
          for (let k = 0; k <= 200; k++) {
            const q = trail.node.getPointAtLength((k / 200) * length);
            const dd = (q.x - p.x) ** 2 + (q.y - p.y) ** 2;
            if (dd < bestD) {
              bestD = dd;
              best = k / 200;
            }
          }
          return best;
        });
      },
      seek(t, dur) {
        const ph = phase(t, dur, 0.6);
        const p = easeInOutSine(clamp01((t - 0.4) / Math.max(1, dur * 0.62)));
        trail.set(p);
        const q = length ? trail.node.getPointAtLength(p * length) : pts[0] ?? { x: 0, y: 0 };
        runner.setAttribute('cx', String(q.x));
        runner.setAttribute('cy', String(q.y));
        runner.setAttribute('opacity', String(ph.v));
        labels.forEach((l, i) => {
          const e = clamp01((p - (at[i] ?? 0) + 0.02) / 0.08);
          l.style.opacity = String(e * (1 - ph.x));
          dots[i].setAttribute('fill', e > 0.5 ? s.accent : s.light ? '#fff' : '#111');
        });
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkSpread = define({
  name: 'mdkSpread',
  ...KIT,
  title_cs: 'Šíření',
  description: 'How something spread from one origin (a disease, a fire, a rumour, a language): a field of dots that light up in waves outward from the origin, each wave named with its stage.',
  description_cs: 'Jak se něco šířilo z jednoho místa: pole teček se rozsvěcuje ve vlnách od počátku.',
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), origin: text(28, 'Where it began'), stages: { type: 'array', maxItems: 4, items: stage } }, required: ['origin'] },
  example: { title: 'How the plague spread', origin: 'Caffa, 1346', stages: [{ label: 'Constantinople, 1347' }, { label: 'Italy, 1348' }, { label: 'Northern Europe, 1349' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const stages = list(props.stages).filter((x) => x && typeof x === 'object').slice(0, 4);
    const fieldTop = s.h * 0.2;
    const fieldH = s.h * (s.portrait ? 0.5 : 0.58);
    const cx = s.w * (s.landscape ? 0.3 : 0.5);
    const cy = fieldTop + fieldH * 0.5;
    const g = svg(holder, s.w, s.h);
    const step = 34 * s.u;
    const fieldW = s.landscape ? s.w * 0.5 : s.w - 2 * s.margin;
    const left = cx - fieldW / 2;
    const dots = [];
    let maxR = 0;
    for (let y = fieldTop; y <= fieldTop + fieldH; y += step)
      for (let x = left; x <= left + fieldW; x += step) {
        const r = Math.hypot(x - cx, y - cy);
        maxR = Math.max(maxR, r);
        dots.push({ node: shape(g, 'circle', { cx: x, cy: y, r: 7 * s.u, fill: faint(s, 0.16) }), r });
      }
    const rings = stages.map(() => shape(g, 'circle', { cx, cy, r: 1, fill: 'none', stroke: s.accent, 'stroke-width': 3 * s.u, opacity: 0 }));
    shape(g, 'circle', { cx, cy, r: 20 * s.u, fill: s.accent });
    const origin = textBox(holder, str(props.origin), { left: `${s.landscape ? cx - 300 * s.u : s.margin}px`, width: `${s.landscape ? 600 * s.u : s.w - 2 * s.margin}px`, top: `${cy + 34 * s.u}px`, height: `${64 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 44 * s.u, { textShadow: `0 0 ${14 * s.u}px ${s.light ? '#fff' : '#000'}` }) }, { size: 44 * s.u, lines: 1 });
    const listLeft = s.landscape ? s.w * 0.6 : s.margin;
    const listTop = s.landscape ? s.h * 0.28 : fieldTop + fieldH + 40 * s.u;
    const rowH = s.landscape ? 130 * s.u : Math.min(100 * s.u, (s.h - listTop - s.margin) / Math.max(1, stages.length));
    const rows = stages.map((st, i) => {
      const row = box(holder, { position: 'absolute', left: `${listLeft}px`, right: `${s.margin}px`, top: `${listTop + i * rowH}px`, height: `${rowH}px` });
      box(row, { position: 'absolute', left: '0', top: `${rowH / 2 - 12 * s.u}px`, width: `${24 * s.u}px`, height: `${24 * s.u}px`, borderRadius: '50%', border: `${4 * s.u}px solid ${s.accent}`, boxSizing: 'border-box', opacity: String(1 - i * 0.18) });
      textBox(row, str(st.label), { left: `${44 * s.u}px`, right: '0', top: '0', bottom: '0', display: 'flex', alignItems: 'center', color: s.ink, ...bodyStyle(s, 38 * s.u, { fontWeight: '700' }) }, { size: 38 * s.u, lines: 2 });
      return row;
    });
    const head = heading(holder, s, props.title);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const p = clamp01((t - 0.4) / Math.max(1, d * 0.65));
        const front = easeInOutSine(p) * maxR;
        for (const dot of dots) {
          const lit = clamp01((front - dot.r) / (80 * s.u));
          dot.node.setAttribute('fill', lit > 0 ? alpha(s.accent, 0.25 + 0.65 * lit) : faint(s, 0.16));
        }
        rings.forEach((ring, i) => {
          const at = ((i + 1) / (stages.length + 0.5)) * maxR;
          ring.setAttribute('r', String(Math.max(1, Math.min(front, at))));
          ring.setAttribute('opacity', String(front > 30 * s.u ? 0.6 * (1 - ph.x) : 0));
          rows[i].style.opacity = String(clamp01((front - at + 40 * s.u) / (60 * s.u)) * (1 - ph.x));
        });
        origin.style.opacity = String(staggerAt(t, 0, { delay: 0.2 }) * (1 - ph.x));
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkChain = define({
  name: 'mdkChain',
  ...KIT,
  title_cs: 'Řetěz příčin',
  description: 'Two to five things in a chain (causes and effects, steps, a list said aloud): linked cards that snap on one after another, each at its spoken word; covers the frame.',
  description_cs: 'Dvě až pět věcí v řetězu (příčiny a následky, kroky): propojené karty naskočí jedna po druhé.',
  min_duration: 3,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(32, 'Title'), items: { type: 'array', maxItems: 5, items: { type: 'object', properties: { label: text(28, 'Item'), atWord: { type: 'integer', minimum: 0 } }, required: ['label'] } } }, required: ['items'] },
  example: { title: 'Why the bank failed', items: [{ label: 'Cheap loans' }, { label: 'A housing bubble' }, { label: 'Mass defaults' }, { label: 'Panic' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const items = list(props.items).filter((x) => x && typeof x === 'object').slice(0, 5);
    const n = Math.max(1, items.length);
    const head = heading(holder, s, props.title);
    const areaTop = s.h * 0.22;
    const areaH = s.h - areaTop - s.margin;
    const horizontal = s.landscape;
    const cw = horizontal ? (s.w - 2 * s.margin - (n - 1) * 60 * s.u) / n : Math.min(s.w - 2 * s.margin, 820 * s.u);
    const ch = horizontal ? Math.min(260 * s.u, areaH * 0.5) : Math.min(200 * s.u, (areaH - (n - 1) * 60 * s.u) / n);
    const g = svg(holder, s.w, s.h);
    const cards = items.map((it, i) => {
      const x = horizontal ? s.margin + i * (cw + 60 * s.u) : (s.w - cw) / 2;
      const y = horizontal ? areaTop + (areaH - ch) / 2 : areaTop + i * (ch + 60 * s.u);
      const c = card(holder, s, { left: `${x}px`, top: `${y}px`, width: `${cw}px`, height: `${ch}px` });
      box(c, { position: 'absolute', left: `${20 * s.u}px`, top: `${20 * s.u}px`, width: `${50 * s.u}px`, height: `${50 * s.u}px`, borderRadius: '50%', background: s.accent, color: s.light ? '#fff' : '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', ...headStyle(s, 28 * s.u, { textShadow: '' }) }, String(i + 1));
      textBox(c, str(it.label), { left: `${horizontal ? 24 * s.u : 90 * s.u}px`, right: `${24 * s.u}px`, top: `${horizontal ? 84 * s.u : 16 * s.u}px`, bottom: `${16 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: horizontal ? 'center' : 'flex-start', textAlign: horizontal ? 'center' : 'left', color: s.cardInk, ...headStyle(s, 52 * s.u, { textShadow: '' }) }, { size: 52 * s.u, lines: 2 });
      let link = null;
      if (i > 0) {
        const d = horizontal ? `M${x - 52 * s.u} ${y + ch / 2} L${x - 10 * s.u} ${y + ch / 2}` : `M${s.w / 2} ${y - 52 * s.u} L${s.w / 2} ${y - 10 * s.u}`;
        link = drawOn(g, d, { stroke: s.accent, 'stroke-width': 10 * s.u });
        shape(g, 'path', { d: horizontal ? `M${x - 22 * s.u} ${y + ch / 2 - 16 * s.u} L${x - 4 * s.u} ${y + ch / 2} L${x - 22 * s.u} ${y + ch / 2 + 16 * s.u}` : `M${s.w / 2 - 16 * s.u} ${y - 22 * s.u} L${s.w / 2} ${y - 4 * s.u} L${s.w / 2 + 16 * s.u} ${y - 22 * s.u}`, fill: 'none', stroke: s.accent, 'stroke-width': 8 * s.u, 'stroke-linecap': 'round' }).dataset.head = String(i);
      }
      return { c, link };
    });
    const heads = [...g.querySelectorAll('[data-head]')];
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const times = cueTimes(context, items, d);
        cards.forEach((k, i) => {
          const e = easeOutBack(clamp01((t - times[i]) / 0.45));
          k.c.style.opacity = String(clamp01((t - times[i]) / 0.25) * (1 - ph.x));
          k.c.style.transform = `scale(${lerp(0.7, 1, e)})`;
          if (k.link) k.link.set(clamp01((t - times[i] + 0.2) / 0.25) * (1 - ph.x));
        });
        heads.forEach((h) => h.setAttribute('opacity', String(clamp01((t - times[Number(h.dataset.head)]) / 0.2) * (1 - ph.x))));
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkCutaway = define({
  name: 'mdkCutaway',
  ...KIT,
  title_cs: 'Řez',
  description: 'A cutaway of one thing (a planet, a volcano, a cable, a building): a wedge opens to show its layers from the outside in, each layer named on a leader line.',
  description_cs: 'Řez jednou věcí: otevře se výseč a ukáže vrstvy zvenku dovnitř, každá s popiskem.',
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), shape: en(['round', 'dome', 'tube'], 'Shape'), parts: { type: 'array', maxItems: 5, items: stage } }, required: ['parts'] },
  example: { title: 'Inside the Earth', shape: 'round', parts: [{ label: 'Crust' }, { label: 'Mantle' }, { label: 'Outer core' }, { label: 'Inner core' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const parts = list(props.parts).filter((x) => x && typeof x === 'object').slice(0, 5);
    const n = Math.max(1, parts.length);
    const form = pick(props.shape, ['round', 'dome', 'tube'], 'round');
    const R = s.portrait ? s.w * 0.34 : Math.min(s.w * 0.22, s.h * 0.3);
    const cx = !s.portrait ? s.w * 0.3 : s.w * 0.5;
    const cy = s.portrait ? s.h * 0.4 : s.h * 0.55;
    const g = svg(holder, s.w, s.h);
    const tones = parts.map((_, i) => mix(mix(s.accent2, s.deep, 0.35), s.accent, n === 1 ? 1 : i / (n - 1)));
    const layerGroups = parts.map((_, i) => {
      const r = R * (1 - i / (n + 0.4));
      const grp = shape(g, 'g', {});
      if (form === 'tube') shape(grp, 'rect', { x: cx - R * 1.2, y: cy - r, width: R * 2.4, height: 2 * r, rx: r, fill: tones[i] });
      else if (form === 'dome') shape(grp, 'path', { d: `M${cx - r} ${cy + R * 0.4} A${r} ${r} 0 0 1 ${cx + r} ${cy + R * 0.4} Z`, fill: tones[i] });
      else shape(grp, 'circle', { cx, cy, r, fill: tones[i] });
      return { grp, r };
    });
    // The closed shell over the layers; the wedge that opens is cut from it.
    const shell = shape(g, 'path', { fill: mix(s.deep, '#6b7a88', 0.35), stroke: faint(s, 0.4), 'stroke-width': 3 * s.u });
    const labelLeft = !s.portrait ? s.w * 0.56 : s.margin;
    const labelTop = !s.portrait ? s.h * 0.26 : cy + R + 70 * s.u;
    const rowH = !s.portrait ? Math.min(130 * s.u, (s.h * 0.64) / n) : Math.min(100 * s.u, (s.h - labelTop - s.margin) / n);
    const rows = parts.map((p, i) => {
      const row = box(holder, { position: 'absolute', left: `${labelLeft}px`, right: `${s.margin}px`, top: `${labelTop + i * rowH}px`, height: `${rowH}px` });
      box(row, { position: 'absolute', left: '0', top: `${rowH / 2 - 14 * s.u}px`, width: `${28 * s.u}px`, height: `${28 * s.u}px`, borderRadius: `${6 * s.u}px`, background: tones[i] });
      textBox(row, str(p.label), { left: `${48 * s.u}px`, right: '0', top: '0', bottom: '0', display: 'flex', alignItems: 'center', color: s.ink, ...bodyStyle(s, 40 * s.u, { fontWeight: '700' }) }, { size: 40 * s.u, lines: 2 });
      return row;
    });
    const head = heading(holder, s, props.title);
    const shellPath = (open) => {
      const a = open * 70 * (Math.PI / 180);
      if (form === 'tube') {
        const cut = cx + R * 1.2 - open * R * 1.4;
        return `M${cx - R * 1.2 + R} ${cy - R} L${cut} ${cy - R} L${cut} ${cy + R} L${cx - R * 1.2 + R} ${cy + R} A${R} ${R} 0 0 1 ${cx - R * 1.2 + R} ${cy - R} Z`;
      }
      if (form === 'dome') {
        const x = cx + R * Math.cos(Math.PI - open * Math.PI * 0.45);
        const y = cy + R * 0.4 - R * Math.sin(Math.PI - open * Math.PI * 0.45);
        return `M${cx - R} ${cy + R * 0.4} A${R} ${R} 0 0 1 ${x} ${y} L${cx} ${cy + R * 0.4} Z`;
      }
      const x1 = cx + R * Math.cos(-a);
      const y1 = cy + R * Math.sin(-a);
      const x2 = cx + R * Math.cos(a);
      const y2 = cy + R * Math.sin(a);
      return open < 0.01 ? `M${cx - R} ${cy} A${R} ${R} 0 1 1 ${cx + R} ${cy} A${R} ${R} 0 1 1 ${cx - R} ${cy} Z` : `M${cx} ${cy} L${x2} ${y2} A${R} ${R} 0 1 1 ${x1} ${y1} Z`;
    };
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const open = easeInOutSine(clamp01((t - 0.5) / 0.9));
        shell.setAttribute('d', shellPath(open));
        g.style.opacity = String(ph.v);
        g.style.transform = `scale(${lerp(0.9, 1, ph.e)})`;
        g.style.transformOrigin = `${cx}px ${cy}px`;
        const step = Math.min(0.6, (d * 0.45) / n);
        rows.forEach((row, i) => {
          row.style.opacity = String(clamp01((t - 1.2 - i * step) / 0.3) * (1 - ph.x));
        });
        layerGroups.forEach((l, i) => l.grp.setAttribute('opacity', String(0.55 + 0.45 * clamp01((t - 1.2 - i * step) / 0.3))));
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkCallout = define({
  name: 'mdkCallout',
  family: 'doc-anim',
  title_cs: 'Odkaz do obrazu',
  description: 'A ring that draws itself round one point of the picture with a leader line to a short label (and a second line), over a film shot or a photo.',
  description_cs: 'Kroužek, který se nakreslí kolem jednoho místa obrazu, s vodicí čarou ke krátkému popisku.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  uses_words: false,
  min_duration: 2.5,
  max_duration: 7,
  props: {
    type: 'object',
    properties: {
      x: { type: ['number', 'null'], minimum: 0, maximum: 1, 'x-title-en': 'Point across the frame' },
      y: { type: ['number', 'null'], minimum: 0, maximum: 1, 'x-title-en': 'Point down the frame' },
      r: { type: 'number', minimum: 0.02, maximum: 0.4, 'x-title-en': 'Ring radius' },
      label: text(28, 'Label'),
      sub: text(36, 'Second line'),
      shape: en(['tag', 'ring', 'box'], 'Shape'),
      track: { type: 'boolean' },
    },
    required: ['label'],
  },
  example: { x: 0.62, y: 0.4, r: 0.11, label: 'The bell tower', sub: 'built in 1402', shape: 'tag', track: true },
  create(props, context, holder) {
    const s = skin(props, context);
    const px = num(props.x, 0.5) * s.w;
    const py = num(props.y, 0.45) * s.h;
    const r = Math.max(0.02, Math.min(0.4, num(props.r, 0.11))) * Math.min(s.w, s.h);
    const form = pick(props.shape, ['tag', 'ring', 'box'], 'tag');
    const g = svg(holder, s.w, s.h);
    const ringD = form === 'box' ? `M${px - r} ${py - r} h${2 * r} v${2 * r} h${-2 * r} Z` : `M${px - r} ${py} a${r} ${r} 0 1 1 ${2 * r} 0 a${r} ${r} 0 1 1 ${-2 * r} 0`;
    shape(g, 'path', { d: ringD, fill: 'none', stroke: 'rgba(0,0,0,0.45)', 'stroke-width': 11 * s.u });
    const ring = drawOn(g, ringD, { stroke: s.accent, 'stroke-width': 6 * s.u });
    // The label on the roomier side of the point, kept inside the frame.
    const lw = Math.min(560 * s.u, s.w - 2 * s.margin);
    const lh = (str(props.sub) ? 150 : 96) * s.u;
    const right = px < s.w / 2;
    const lx = Math.max(s.margin, Math.min(s.w - s.margin - lw, right ? px + r + 90 * s.u : px - r - 90 * s.u - lw));
    const up = py > s.h * 0.5;
    const ly = Math.max(s.margin, Math.min(s.h - s.margin - lh, up ? py - r - lh - 40 * s.u : py + r + 40 * s.u));
    const ax = px + (right ? 1 : -1) * r * 0.72;
    const ay = py + (up ? -1 : 1) * r * 0.72;
    const bx = right ? lx : lx + lw;
    const by = ly + (up ? lh : 0);
    const leader = drawOn(g, `M${ax} ${ay} L${bx} ${by}`, { stroke: s.accent, 'stroke-width': 4 * s.u });
    const tag = box(holder, { position: 'absolute', left: `${lx}px`, top: `${ly}px`, width: `${lw}px`, height: `${lh}px`, background: form === 'ring' ? 'transparent' : alpha('#0b0c10', 0.78), borderLeft: `${8 * s.u}px solid ${s.accent}`, borderRadius: `${6 * s.u}px`, boxSizing: 'border-box' });
    textBox(tag, str(props.label), { left: `${24 * s.u}px`, right: `${20 * s.u}px`, top: `${14 * s.u}px`, height: `${70 * s.u}px`, whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 52 * s.u, { textShadow: '0 2px 10px rgba(0,0,0,0.8)' }) }, { size: 52 * s.u, lines: 1 });
    textBox(tag, str(props.sub), { left: `${24 * s.u}px`, right: `${20 * s.u}px`, top: `${86 * s.u}px`, height: `${50 * s.u}px`, whiteSpace: 'nowrap', color: alpha('#ffffff', 0.85), ...bodyStyle(s, 34 * s.u, { fontWeight: '600', textShadow: '0 2px 10px rgba(0,0,0,0.8)' }) }, { size: 34 * s.u, lines: 1 });
    const track = props.track === true;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        ring.set(clamp01(t / 0.55));
        leader.set(clamp01((t - 0.4) / 0.3));
        // Tracking follows the slow push-in of the shot under it.
        const zoom = track ? 1 + 0.04 * easeInOutSine(ph.p) : 1;
        g.style.transformOrigin = '50% 50%';
        g.style.transform = `scale(${zoom})`;
        g.style.opacity = String(1 - ph.x);
        tag.style.opacity = String(clamp01((t - 0.6) / 0.3) * (1 - ph.x));
        tag.style.transform = `translateX(${(1 - staggerAt(t, 0, { delay: 0.6, span: 0.4 })) * (right ? -30 : 30) * s.u}px)`;
      },
    };
  },
});

const event = { type: 'object', properties: { date: text(20, 'Date'), label: text(32, 'What happened') }, required: ['date', 'label'] };
export const mdkTimeline = define({
  name: 'mdkTimeline',
  ...KIT,
  title_cs: 'Pravítko času',
  description: 'Dated events on a ruler of time that a playhead sweeps along; each event rises on its mark as the playhead passes it.',
  description_cs: 'Datované události na časovém pravítku, po kterém jede ukazatel; každá událost vystoupí, když ji mine.',
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), events: { type: 'array', maxItems: 6, items: event } }, required: ['events'] },
  example: { title: 'The race to the Moon', events: [{ date: '1957', label: 'Sputnik in orbit' }, { date: '1961', label: 'Gagarin flies' }, { date: '1969', label: 'Apollo 11 lands' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const events = list(props.events).filter((x) => x && typeof x === 'object').slice(0, 6);
    const n = Math.max(1, events.length);
    const vertical = s.portrait;
    const a0 = vertical ? s.h * 0.24 : s.margin;
    const a1 = vertical ? s.h - s.margin : s.w - s.margin;
    const axis = vertical ? s.w * 0.24 : s.h * 0.5;
    const g = svg(holder, s.w, s.h);
    for (let k = 0; k <= 40; k++) {
      const v = a0 + ((a1 - a0) * k) / 40;
      const len = (k % 5 === 0 ? 30 : 14) * s.u;
      shape(g, 'line', vertical ? { x1: axis - len, x2: axis, y1: v, y2: v, stroke: faint(s, 0.45), 'stroke-width': 3 * s.u } : { x1: v, x2: v, y1: axis, y2: axis + len, stroke: faint(s, 0.45), 'stroke-width': 3 * s.u });
    }
    shape(g, 'line', vertical ? { x1: axis, x2: axis, y1: a0, y2: a1, stroke: faint(s, 0.7), 'stroke-width': 4 * s.u } : { x1: a0, x2: a1, y1: axis, y2: axis, stroke: faint(s, 0.7), 'stroke-width': 4 * s.u });
    const head = heading(holder, s, props.title);
    const slot = (a1 - a0) / n;
    const marks = events.map((ev, i) => {
      const c = a0 + slot * (i + 0.5);
      const up = i % 2 === 0;
      const node = box(holder, vertical
        ? { position: 'absolute', left: `${axis + 40 * s.u}px`, right: `${s.margin}px`, top: `${c - Math.min(slot, 200 * s.u) / 2}px`, height: `${Math.min(slot, 200 * s.u) - 10 * s.u}px` }
        : { position: 'absolute', left: `${c - slot / 2 + 8 * s.u}px`, width: `${slot - 16 * s.u}px`, top: `${up ? axis - 290 * s.u : axis + 60 * s.u}px`, height: `${230 * s.u}px` });
      const h = vertical ? Math.min(slot, 200 * s.u) - 10 * s.u : 230 * s.u;
      textBox(node, str(ev.date), { left: '0', right: '0', top: '0', height: `${h * 0.42}px`, whiteSpace: 'nowrap', textAlign: vertical ? 'left' : 'center', color: s.accent, ...headStyle(s, 58 * s.u, { textShadow: '' }) }, { size: 58 * s.u, lines: 1 });
      textBox(node, str(ev.label), { left: '0', right: '0', top: `${h * 0.44}px`, bottom: '0', textAlign: vertical ? 'left' : 'center', color: s.ink, ...bodyStyle(s, 36 * s.u, { fontWeight: '600' }) }, { size: 36 * s.u, lines: 3 });
      const dot = shape(g, 'circle', vertical ? { cx: axis, cy: c, r: 14 * s.u, fill: s.accent } : { cx: c, cy: axis, r: 14 * s.u, fill: s.accent });
      return { node, dot, at: (i + 0.5) / n, up };
    });
    const play = shape(g, 'line', { stroke: s.accent, 'stroke-width': 6 * s.u });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const p = easeInOutSine(clamp01((t - 0.3) / Math.max(0.8, d * 0.65)));
        const v = lerp(a0, a1, p);
        const attrs = vertical ? { x1: axis - 50 * s.u, x2: axis + 20 * s.u, y1: v, y2: v } : { x1: v, x2: v, y1: axis - 50 * s.u, y2: axis + 50 * s.u };
        for (const [k, val] of Object.entries(attrs)) play.setAttribute(k, String(val));
        play.setAttribute('opacity', String(ph.v));
        marks.forEach((m) => {
          const e = easeOutCubic(clamp01((p - m.at + 0.04) / 0.1));
          m.node.style.opacity = String(e * (1 - ph.x));
          m.node.style.transform = vertical ? `translateX(${(1 - e) * 40 * s.u}px)` : `translateY(${(1 - e) * (m.up ? 40 : -40) * s.u}px)`;
          m.dot.setAttribute('r', String(14 * s.u * (0.5 + 0.5 * e)));
        });
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkCountdown = define({
  name: 'mdkCountdown',
  ...KIT,
  title_cs: 'Odpočet',
  description: 'A countdown to the moment of the story (days, hours or minutes left): large digits counting down from the given number to the last one, under a thin ring that closes.',
  description_cs: 'Odpočet k okamžiku příběhu: velké číslice odpočítávají od daného čísla k poslednímu.',
  min_duration: 3,
  max_duration: 8,
  props: { type: 'object', properties: { value: { type: 'integer', minimum: 1, maximum: 100000 }, to: { type: 'integer', minimum: 0, maximum: 99999 }, unit: text(16, 'Unit'), label: text(48, 'Until what') }, required: ['value'] },
  example: { value: 10, to: 0, unit: 'days', label: 'until the launch' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const from = Math.max(1, Math.round(num(props.value, 10)));
    const to = Math.max(0, Math.min(from - 1, Math.round(num(props.to, 0))));
    const R = Math.min(s.w, s.h) * 0.34;
    const cy = s.h * (s.portrait ? 0.42 : 0.46);
    const g = svg(holder, s.w, s.h);
    shape(g, 'circle', { cx: s.w / 2, cy, r: R, fill: 'none', stroke: faint(s, 0.15), 'stroke-width': 14 * s.u });
    const ring = drawOn(g, `M${s.w / 2} ${cy - R} a${R} ${R} 0 1 1 0 ${2 * R} a${R} ${R} 0 1 1 0 ${-2 * R}`, { stroke: s.accent, 'stroke-width': 14 * s.u });
    const digits = textBox(holder, '', { left: `${s.w / 2 - R * 0.92}px`, width: `${R * 1.84}px`, top: `${cy - R * 0.5}px`, height: `${R * 0.8}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.ink, fontVariantNumeric: 'tabular-nums', ...headStyle(s, R * 0.7) }, { size: R * 0.7, lines: 1 });
    digits.textContent = formatNumber(from, 0);
    const unitBox = textBox(holder, str(props.unit), { left: `${s.w / 2 - R * 0.8}px`, width: `${R * 1.6}px`, top: `${cy + R * 0.32}px`, height: `${R * 0.26}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 48 * s.u, { fontWeight: '800', letterSpacing: '0.1em', textTransform: 'uppercase' }) }, { size: 48 * s.u, lines: 1 });
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${cy + R + 50 * s.u}px`, height: `${140 * s.u}px`, textAlign: 'center', color: s.ink, ...bodyStyle(s, 54 * s.u, { fontWeight: '700' }) }, { size: 54 * s.u, lines: 2 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const p = clamp01((t - 0.3) / Math.max(0.8, d * 0.7));
        const current = Math.round(lerp(from, to, easeInOutSine(p)));
        digits.textContent = formatNumber(current, 0);
        ring.set(1 - (current - to) / Math.max(1, from - to));
        digits.style.opacity = String(ph.v);
        unitBox.style.opacity = String(ph.v);
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
        g.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkKinetic = define({
  name: 'mdkKinetic',
  ...KIT,
  title_cs: 'Klíčná věta',
  description: 'The single most important sentence in kinetic type: its words land one after another filling the frame, the key word in the accent colour; covers the frame, at most once a video.',
  description_cs: 'Nejdůležitější věta v kinetické typografii: slova dopadají jedno po druhém, klíčové slovo v barvě akcentu.',
  min_duration: 2.5,
  max_duration: 7,
  props: { type: 'object', properties: { text: text(90, 'Sentence'), emphasis: text(24, 'Key word'), style: en(['stack', 'slam', 'line'], 'Style') }, required: ['text'] },
  example: { text: 'Nobody on board knew the ice was there', emphasis: 'ice', style: 'stack' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const style = pick(props.style, ['stack', 'slam', 'line'], 'stack');
    const words = str(props.text).split(/\s+/).filter(Boolean);
    const key = str(props.emphasis).toLowerCase();
    const area = textBox(holder, '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.16}px`, bottom: `${s.h * 0.16}px`, display: 'flex', flexWrap: 'wrap', alignContent: 'center', justifyContent: style === 'line' ? 'center' : 'flex-start', columnGap: '0.28em', color: s.ink, ...headStyle(s, (style === 'stack' ? 150 : 120) * s.u, { lineHeight: '1.04' }) }, { size: (style === 'stack' ? 150 : 120) * s.u, lines: 0 });
    const spans = words.map((w) => {
      const span = document.createElement('span');
      span.textContent = w;
      span.style.display = 'inline-block';
      const bare = w.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '');
      if (key && bare && key.split(/\s+/).some((k) => k.replace(/[^\p{L}\p{N}]+/gu, '') === bare)) span.style.color = s.accent;
      if (style === 'stack') span.style.width = '100%';
      area.appendChild(span);
      return span;
    });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4);
        const step = Math.min(0.28, (d * 0.6) / Math.max(1, spans.length));
        spans.forEach((span, i) => {
          const e = clamp01((t - 0.1 - i * step) / 0.25);
          span.style.opacity = String(e * (1 - ph.x));
          // Words grow into their place or come down onto it, never reaching past it.
          span.style.transform = style === 'slam' ? `scale(${lerp(0.55, 1, easeOutBack(e))})` : `translateY(${(1 - easeOutCubic(e)) * -40 * s.u}px)`;
        });
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const mdkQuote = define({
  name: 'mdkQuote',
  ...KIT,
  title_cs: 'Citát',
  description: 'A real quotation with its real wording: a large quotation mark draws itself, the words appear in serif as they are read, the speaker and year below.',
  description_cs: 'Skutečný citát: velké uvozovky se nakreslí, slova se objevují, pod nimi autor a rok.',
  min_duration: 3,
  max_duration: 9,
  props: { type: 'object', properties: { text: text(180, 'Quotation'), source: text(48, 'Who said it'), year: text(12, 'When') }, required: ['text'] },
  example: { text: 'I have nothing to offer but blood, toil, tears and sweat.', source: 'Winston Churchill', year: '1940' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const mark = textBox(holder, '\u201C', { left: `${s.margin}px`, top: `${s.h * 0.12}px`, width: `${260 * s.u}px`, height: `${240 * s.u}px`, color: s.accent, fontFamily: '"Playfair Display", serif', fontWeight: '700', lineHeight: '1' }, { size: 300 * s.u, lines: 1 });
    const body = textBox(holder, '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.12 + 200 * s.u}px`, height: `${s.h * 0.52}px`, color: s.ink, fontFamily: '"Playfair Display", serif', fontStyle: 'italic', fontWeight: '500', lineHeight: '1.2' }, { size: 78 * s.u, lines: 0 });
    const words = str(props.text).split(/\s+/).filter(Boolean).map((w) => {
      const span = document.createElement('span');
      span.textContent = `${w} `;
      body.appendChild(span);
      return span;
    });
    const byline = [str(props.source), str(props.year)].filter(Boolean).join(', ');
    const rule = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${s.h * 0.12 + 230 * s.u + s.h * 0.52}px`, width: `${120 * s.u}px`, height: `${5 * s.u}px`, background: s.accent, transformOrigin: 'left' });
    const who = textBox(holder, byline ? `\u2014 ${byline}` : '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.12 + 255 * s.u + s.h * 0.52}px`, height: `${70 * s.u}px`, whiteSpace: 'nowrap', color: s.ink, ...bodyStyle(s, 44 * s.u, { fontWeight: '700' }) }, { size: 44 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        mark.style.opacity = String(ph.v);
        mark.style.transform = `translateY(${(1 - ph.e) * 30 * s.u}px)`;
        const step = Math.min(0.3, (d * 0.6) / Math.max(1, words.length));
        words.forEach((w, i) => {
          w.style.opacity = String(clamp01((t - 0.4 - i * step) / 0.3) * (1 - ph.x));
        });
        const end = 0.4 + words.length * step;
        rule.style.transform = `scaleX(${clamp01((t - end * 0.6) / 0.4)})`;
        who.style.opacity = String(clamp01((t - end * 0.6) / 0.4) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

const side = { type: 'object', properties: { label: text(24, 'Label'), value: text(16, 'Value'), image: { type: 'string', 'x-title-en': 'Picture' }, cutout: { type: 'boolean' } }, required: ['label'] };
export const mdkBeforeAfter = define({
  name: 'mdkBeforeAfter',
  ...KIT,
  title_cs: 'Před a po',
  description: 'The same thing before and after: the before side fills the frame, then a divider sweeps across to reveal the after side; each side with its label, a value and a picture when there is one.',
  description_cs: 'Totéž před a po: dělicí čára přejede snímkem a odhalí stav po.',
  min_duration: 3.5,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(40, 'Title'), before: side, after: side }, required: ['before', 'after'] },
  example: { title: 'The Aral Sea', before: { label: '1960', value: '68 000 km²' }, after: { label: '2014', value: '8 300 km²' } },
  create(props, context, holder) {
    const s = skin(props, context);
    const sides = ['before', 'after'].map((k, i) => {
      const p = props[k] && typeof props[k] === 'object' ? props[k] : {};
      const pane = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: i ? mix(s.deep, s.accent, 0.25) : mix(s.deep, s.accent2, 0.2) });
      const pic = portrait(pane, p, { ...s, scenery: true, accent2: i ? s.accent : s.accent2 }, context, 'mdkBeforeAfter', { inset: '0', filter: i ? '' : 'grayscale(0.6) sepia(0.25)' });
      box(pane, { position: 'absolute', inset: '0', background: 'linear-gradient(180deg, rgba(0,0,0,0.25), transparent 35%, rgba(0,0,0,0.65))' });
      const tag = box(pane, { position: 'absolute', left: `${s.margin}px`, right: `${s.margin}px`, bottom: `${s.margin * 1.2}px`, height: `${260 * s.u}px` });
      textBox(tag, str(p.label), { left: '0', right: '0', top: '0', height: `${110 * s.u}px`, whiteSpace: 'nowrap', textAlign: i ? 'right' : 'left', color: '#fff', ...headStyle(s, 96 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.8)' }) }, { size: 96 * s.u, lines: 1 });
      textBox(tag, str(p.value), { left: '0', right: '0', top: `${120 * s.u}px`, height: `${90 * s.u}px`, whiteSpace: 'nowrap', textAlign: i ? 'right' : 'left', color: i ? s.accent : s.accent2, ...headStyle(s, 72 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.8)' }) }, { size: 72 * s.u, lines: 1 });
      return { pane, tag, ready: pic.ready };
    });
    const divider = box(holder, { position: 'absolute', top: '0', bottom: '0', left: '0', width: `${8 * s.u}px`, marginLeft: `${-4 * s.u}px`, background: '#fff', boxShadow: '0 0 24px rgba(0,0,0,0.6)' });
    const head = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.06}px`, height: `${120 * s.u}px`, textAlign: 'center', color: '#fff', ...headStyle(s, 70 * s.u, { textShadow: '0 3px 18px rgba(0,0,0,0.8)' }) }, { size: 70 * s.u, lines: 2 });
    return {
      ready: Promise.all(sides.map((x) => x.ready)),
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const p = easeInOutSine(clamp01((t - Math.max(0.8, d * 0.3)) / Math.max(0.6, d * 0.3)));
        const x = s.w * (1 - p);
        sides[1].pane.style.clipPath = `inset(0 0 0 ${x}px)`;
        divider.style.transform = `translateX(${x}px)`;
        divider.style.opacity = String(p > 0 && p < 1 ? 1 : 0);
        sides[0].tag.style.opacity = String(ph.e * (1 - p));
        sides[1].tag.style.opacity = String(clamp01((p - 0.6) / 0.4) * (1 - ph.x));
        head.style.opacity = String(ph.v);
        sides.forEach((sd) => (sd.pane.style.transform = `scale(${1 + ph.p * 0.04})`));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});
