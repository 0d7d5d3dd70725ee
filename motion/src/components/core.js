// The core kit the visual plan fills its graphic ideas with: a quiet map of the real places, a
// timeline of dated events, one big number, bars of values, numbered steps, a document with its
// real wording and a spoken quote. One calm documentary manner: the language's ground, a thin
// accent rule, serif headings on a dark film, everything entering in order and leaving together.
import {
  define, text, en, skin, box, textBox, ground, card, phase, staggerAt, str, num, list, pick, alpha, lerp, clamp01,
  easeOutCubic, easeOutBack, easeInOutSine, headStyle, bodyStyle, svg, shape, drawOn, formatNumber, decimalsOf,
  portrait,
} from './shared.js';
import { places, mapStage, aimMapCamera, screenLabel, backdrop } from './film.js';

const CORE = { layout_hint: 'fullscreen-graphic', render_scale: 0.75, needs_background: false, uses_words: false };
const faint = (s, a = 0.6) => alpha(s.light ? '#000000' : '#ffffff', a);
const amount = (v, unitText, decimals = decimalsOf(v)) => `${formatNumber(v, decimals)}${str(unitText) ? `\u2009${str(unitText)}` : ''}`;

// The kicker and heading every core graphic opens with, and its source line at the foot.
function header(holder, s, kickerText, titleText) {
  const top = s.h * (s.portrait ? 0.08 : 0.06);
  const kicker = textBox(holder, str(kickerText), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top}px`, height: `${50 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 32 * s.u, { fontWeight: '700', letterSpacing: '0.14em', textTransform: 'uppercase' }) }, { size: 32 * s.u, lines: 1 });
  const head = textBox(holder, str(titleText), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top + 56 * s.u}px`, height: `${140 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 70 * s.u) }, { size: 70 * s.u, lines: 2 });
  const rule = box(holder, { position: 'absolute', left: `${s.w / 2 - 60 * s.u}px`, top: `${top + 206 * s.u}px`, width: `${120 * s.u}px`, height: `${4 * s.u}px`, background: s.accent, transformOrigin: 'center' });
  return {
    bottom: top + 230 * s.u,
    seek(t, ph) {
      kicker.style.opacity = String(ph.v);
      head.style.opacity = String(staggerAt(t, 0, { delay: 0.1 }) * (1 - ph.x));
      head.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.1 })) * 24 * s.u}px)`;
      rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.25 }) * (1 - ph.x)})`;
    },
  };
}
function sourceLine(holder, s, value) {
  return textBox(holder, str(value), { left: `${s.margin}px`, right: `${s.margin}px`, bottom: `${s.margin * 0.6}px`, height: `${46 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: faint(s), ...bodyStyle(s, 28 * s.u, { fontStyle: 'italic' }) }, { size: 28 * s.u, lines: 1 });
}
const finish = (s, seek, ready) => ({ ...(ready ? { ready } : {}), seek, opaque: () => true, grain: () => s.grain });

const place = { type: 'object', properties: { name: text(24, 'Place'), lat: { type: 'number', minimum: -90, maximum: 90 }, lon: { type: 'number', minimum: -180, maximum: 180 } }, required: ['lat', 'lon'] };
const cropKeys = { image: { type: 'string' }, south: { type: 'number' }, west: { type: 'number' }, north: { type: 'number' }, east: { type: 'number' } };
const RELIEF = { 'x-title-en': 'Relief map', properties: { ...cropKeys, height: { type: 'number' }, detail: { type: 'object', properties: cropKeys } } };

export const coreMap = define({
  name: 'coreMap',
  title_cs: 'Mapa',
  description: 'A calm map of one to five real places (on the real relief when the program has it): the camera settles slowly on the area, each place drops its pin and name in turn, joined by a line when it is a route.',
  description_cs: 'Klidná mapa jednoho až pěti skutečných míst: kamera se usadí nad oblastí a místa jedno po druhém dostanou špendlík a název.',
  ...CORE,
  min_duration: 3,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(40, 'Title'), kicker: text(32, 'Kicker'), places: { type: 'array', maxItems: 5, items: place }, route: { type: 'boolean' }, relief: RELIEF }, required: ['places'] },
  example: { title: 'Where the reactor stood', kicker: 'Ukraine, 1986', places: [{ name: 'Kyiv', lat: 50.45, lon: 30.52 }, { name: 'Chernobyl', lat: 51.27, lon: 30.22 }, { name: 'Pripyat', lat: 51.4, lon: 30.05 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const ps = places(props.places).slice(0, 5);
    const stage = mapStage(holder, ps, props.relief, s, context, 'coreMap');
    const { plane, root, world, ready, pts } = stage;
    const g = svg(world, plane.W, plane.H);
    for (let k = 1; k < 8; k++) {
      shape(g, 'line', { x1: (plane.W * k) / 8, y1: 0, x2: (plane.W * k) / 8, y2: plane.H, stroke: s.light ? 'rgba(60,40,20,0.2)' : 'rgba(255,255,255,0.14)', 'stroke-width': 2 * s.u });
      shape(g, 'line', { x1: 0, y1: (plane.H * k) / 8, x2: plane.W, y2: (plane.H * k) / 8, stroke: s.light ? 'rgba(60,40,20,0.2)' : 'rgba(255,255,255,0.14)', 'stroke-width': 2 * s.u });
    }
    let d = pts.length ? `M${pts[0].x} ${pts[0].y}` : '';
    for (let i = 1; i < pts.length; i++) d += ` L${pts[i].x} ${pts[i].y}`;
    const route = props.route === true && pts.length > 1 ? drawOn(g, d, { stroke: s.accent, 'stroke-width': 5 * s.u }) : null;
    const pins = pts.map((p) => {
      const pin = shape(g, 'g', {});
      shape(pin, 'circle', { cx: p.x, cy: p.y, r: 30 * s.u, fill: alpha(s.accent, 0.25) });
      shape(pin, 'circle', { cx: p.x, cy: p.y, r: 12 * s.u, fill: s.accent, stroke: '#fff', 'stroke-width': 4 * s.u });
      pin.style.transformOrigin = `${p.x}px ${p.y}px`;
      return pin;
    });
    const labels = ps.map((p) => screenLabel(root, s, str(p.name)));
    box(root, { position: 'absolute', inset: '0', background: 'linear-gradient(180deg, rgba(0,0,0,0.7), transparent 30%, transparent 75%, rgba(0,0,0,0.5))' });
    const head = header(root, { ...s, ink: '#ffffff' }, props.kicker, props.title);
    // The camera looks at the middle of the places, closer when they lie close together.
    const mid = pts.length ? { x: pts.reduce((a, p) => a + p.x, 0) / pts.length, y: pts.reduce((a, p) => a + p.y, 0) / pts.length } : { x: plane.W / 2, y: plane.H / 2 };
    return finish(s, (t, dur) => {
      const ph = phase(t, dur, 0.6);
      const k = lerp(1.18, 1.04, easeInOutSine(clamp01(t / Math.max(1, dur))));
      const { tx, ty } = aimMapCamera(stage, s, mid, k, s.w / 2, s.h * 0.55);
      const step = Math.min(0.8, (dur * 0.5) / Math.max(1, pts.length));
      pins.forEach((pin, i) => {
        const e = clamp01((t - 0.5 - i * step) / 0.35);
        pin.style.transform = `scale(${easeOutBack(e)})`;
        pin.style.opacity = String(e * (1 - ph.x));
      });
      // Labels under their pins, pushed down when they would cover the one above.
      const order = pts.map((p, i) => i).sort((a, b) => pts[a].y - pts[b].y);
      let floor = -Infinity;
      for (const i of order) {
        const y = Math.max(pts[i].y * k + ty, floor);
        labels[i].place(pts[i].x * k + tx, y, staggerAt(t, i, { delay: 0.6, step }) * (1 - ph.x));
        floor = y + 70 * s.u;
      }
      if (route) route.set(clamp01((t - 0.5) / Math.max(0.4, step * (pts.length - 1))) * (1 - ph.x));
      head.seek(t, ph);
    }, ready);
  },
});

const event = { type: 'object', properties: { when: text(20, 'Date'), label: text(44, 'What happened') }, required: ['when', 'label'] };
export const coreTimeline = define({
  name: 'coreTimeline',
  title_cs: 'Časová osa',
  description: 'Two to five real dated events in order on a ruled line: each date and its event appear as the marker reaches them, the latest one in the accent colour.',
  description_cs: 'Dvě až pět skutečných datovaných událostí na ose; každé datum se objeví, když k němu dojde značka.',
  ...CORE,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), kicker: text(32, 'Kicker'), events: { type: 'array', maxItems: 5, items: event } }, required: ['events'] },
  example: { title: 'A night in Pripyat', kicker: '1986', events: [{ when: '26 April, 01:23', label: 'Reactor 4 explodes' }, { when: '27 April', label: 'Pripyat is evacuated' }, { when: '14 May', label: 'Gorbachev speaks on television' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const ready = backdrop(holder, props, context, 'coreTimeline');
    const events = list(props.events).filter((e) => e && typeof e === 'object').slice(0, 5);
    const n = Math.max(1, events.length);
    const head = header(holder, s, props.kicker, props.title);
    const vertical = !s.landscape;
    const g = svg(holder, s.w, s.h);
    const top = head.bottom + 40 * s.u;
    const x0 = vertical ? s.margin + 30 * s.u : s.margin;
    const x1 = s.w - s.margin;
    const y0 = vertical ? top : s.h * 0.56;
    const y1 = vertical ? s.h - s.margin * 1.6 : y0;
    const lineD = vertical ? `M${x0} ${y0} L${x0} ${y1}` : `M${x0} ${y0} L${x1} ${y0}`;
    shape(g, 'path', { d: lineD, stroke: faint(s, 0.2), 'stroke-width': 4 * s.u });
    const line = drawOn(g, lineD, { stroke: s.accent, 'stroke-width': 4 * s.u });
    const slot = vertical ? (y1 - y0) / n : (x1 - x0) / n;
    const rows = events.map((ev, i) => {
      const c = (vertical ? y0 : x0) + slot * (i + 0.5);
      const dot = shape(g, 'circle', { cx: vertical ? x0 : c, cy: vertical ? c : y0, r: 14 * s.u, fill: i === n - 1 ? s.accent : s.light ? '#ffffff' : '#111111', stroke: s.accent, 'stroke-width': 5 * s.u });
      const w = vertical ? x1 - x0 - 50 * s.u : slot - 24 * s.u;
      const left = vertical ? x0 + 50 * s.u : c - w / 2;
      const h = vertical ? Math.min(slot - 16 * s.u, 220 * s.u) : 260 * s.u;
      const blockTop = vertical ? c - h / 2 : i % 2 ? y0 + 40 * s.u : y0 - 40 * s.u - h;
      const block = box(holder, { position: 'absolute', left: `${left}px`, top: `${blockTop}px`, width: `${w}px`, height: `${h}px` });
      const align = vertical ? 'left' : 'center';
      textBox(block, str(ev.when), { left: '0', right: '0', top: '0', height: `${h * 0.36}px`, textAlign: align, whiteSpace: 'nowrap', color: i === n - 1 ? s.accent : s.ink, ...headStyle(s, 52 * s.u, { textShadow: '' }) }, { size: 52 * s.u, lines: 1 });
      textBox(block, str(ev.label), { left: '0', right: '0', top: `${h * 0.38}px`, bottom: '0', textAlign: align, color: faint(s, 0.85), ...bodyStyle(s, 38 * s.u, { fontWeight: '600' }) }, { size: 38 * s.u, lines: 3 });
      return { dot, block, at: (i + 0.5) / n };
    });
    return finish(s, (t, d) => {
      const ph = phase(t, d, 0.6);
      const p = easeInOutSine(clamp01((t - 0.4) / Math.max(0.8, d * 0.6)));
      line.set(p);
      rows.forEach((r) => {
        const e = easeOutCubic(clamp01((p - r.at + 0.1) / 0.15));
        r.dot.setAttribute('opacity', String(e * (1 - ph.x)));
        r.block.style.opacity = String(e * (1 - ph.x));
        r.block.style.transform = `translate${vertical ? 'X' : 'Y'}(${(1 - e) * 30 * s.u}px)`;
      });
      head.seek(t, ph);
    }, ready);
  },
});

export const coreNumber = define({
  name: 'coreNumber',
  title_cs: 'Číslo',
  description: 'One real number large in the middle of the frame, counting up to its value, what it counts under it and, when it helps, one or two comparisons in the same unit as lines below; the source small at the foot.',
  description_cs: 'Jedno skutečné číslo velké uprostřed obrazu, pod ním co počítá, případně jedno či dvě srovnání ve stejné jednotce.',
  ...CORE,
  min_duration: 2.5,
  max_duration: 9,
  props: {
    type: 'object',
    properties: {
      value: { type: 'number' }, prefix: text(4, 'Before the number'), unit: text(12, 'Unit'), label: text(60, 'What the number counts'), kicker: text(32, 'Kicker'),
      compare: { type: 'array', maxItems: 2, items: { type: 'object', properties: { value: { type: 'number' }, label: text(36, 'Compared with') }, required: ['value'] } },
      compareLabel: text(32, 'Comparison heading'), source: text(60, 'Source'),
    },
    required: ['value'],
  },
  example: { value: 49360, unit: 'people', label: 'left Pripyat within three hours', kicker: '27 April 1986', compare: [{ value: 2700, label: 'buses that carried them' }], source: 'Soviet government commission' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const ready = backdrop(holder, props, context, 'coreNumber');
    const value = num(props.value, 0);
    const decimals = decimalsOf(value);
    const compare = list(props.compare).filter((c) => c && Number.isFinite(c.value)).slice(0, 2);
    const kicker = textBox(holder, str(props.kicker), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.18}px`, height: `${50 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 34 * s.u, { fontWeight: '700', letterSpacing: '0.14em', textTransform: 'uppercase' }) }, { size: 34 * s.u, lines: 1 });
    const mid = s.h * (compare.length ? 0.36 : 0.42);
    const big = textBox(holder, '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${mid - 150 * s.u}px`, height: `${300 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 270 * s.u, { lineHeight: '1.1' }) }, { size: 270 * s.u, lines: 1 });
    const full = () => `${str(props.prefix)}${amount(value, props.unit, decimals)}`;
    big.textContent = full();
    const rule = box(holder, { position: 'absolute', left: `${s.w / 2 - 90 * s.u}px`, top: `${mid + 160 * s.u}px`, width: `${180 * s.u}px`, height: `${5 * s.u}px`, background: s.accent });
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${mid + 190 * s.u}px`, height: `${150 * s.u}px`, textAlign: 'center', color: faint(s, 0.9), ...bodyStyle(s, 56 * s.u, { fontWeight: '600' }) }, { size: 56 * s.u, lines: 2 });
    const listTop = mid + 380 * s.u;
    const chead = textBox(holder, str(props.compareLabel), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${listTop}px`, height: `${50 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: faint(s, 0.65), ...bodyStyle(s, 30 * s.u, { fontWeight: '700', letterSpacing: '0.1em', textTransform: 'uppercase' }) }, { size: 30 * s.u, lines: 1 });
    const rowH = Math.min(110 * s.u, (s.h - listTop - 60 * s.u - s.margin * 1.4) / 2);
    const rows = compare.map((c, i) => textBox(holder, `${amount(c.value, props.unit)}  ·  ${str(c.label)}`, { left: `${s.margin * 1.5}px`, right: `${s.margin * 1.5}px`, top: `${listTop + 60 * s.u + i * rowH}px`, height: `${rowH * 0.85}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: s.ink, borderTop: `${2 * s.u}px solid ${s.line}`, ...bodyStyle(s, 44 * s.u, { fontWeight: '700' }) }, { size: 44 * s.u, lines: 1 }));
    const source = sourceLine(holder, s, props.source);
    return finish(s, (t, d) => {
      const ph = phase(t, d, 0.5);
      const c = easeOutCubic(clamp01((t - 0.15) / Math.max(0.6, Math.min(1.5, d * 0.35))));
      big.textContent = `${str(props.prefix)}${amount(Number((value * c).toFixed(decimals)), props.unit, decimals)}`;
      big.style.opacity = String(ph.v);
      big.style.transform = `scale(${lerp(0.92, 1, ph.e)})`;
      kicker.style.opacity = String(ph.v);
      rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.35 }) * (1 - ph.x)})`;
      label.style.opacity = String(staggerAt(t, 0, { delay: 0.45 }) * (1 - ph.x));
      chead.style.opacity = String(staggerAt(t, 0, { delay: 0.9 }) * (1 - ph.x));
      rows.forEach((r, i) => (r.style.opacity = String(staggerAt(t, i, { delay: 1.0, step: 0.25 }) * (1 - ph.x))));
      source.style.opacity = String(ph.v);
    }, ready);
  },
});

const bar = { type: 'object', properties: { label: text(28, 'Label'), value: { type: 'number', minimum: 0 } }, required: ['label', 'value'] };
export const coreBars = define({
  name: 'coreBars',
  title_cs: 'Sloupce',
  description: 'Two to six real values in ONE unit as bars that grow in turn from a common base, each with its number and label; the largest in the accent colour, the source at the foot.',
  description_cs: 'Dvě až šest skutečných hodnot v jedné jednotce jako pruhy, které postupně vyrostou ze společné základny.',
  ...CORE,
  min_duration: 3.5,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(40, 'Title'), kicker: text(32, 'Kicker'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 6, items: bar }, source: text(60, 'Source') }, required: ['items'] },
  example: { title: 'Radiation released', kicker: 'Compared with Hiroshima', unit: '×', items: [{ label: 'Hiroshima', value: 1 }, { label: 'Fukushima', value: 30 }, { label: 'Chernobyl', value: 400 }], source: 'IAEA estimates' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const ready = backdrop(holder, props, context, 'coreBars');
    const items = list(props.items).filter((it) => it && Number.isFinite(it.value) && it.value >= 0).slice(0, 6);
    const n = Math.max(1, items.length);
    const head = header(holder, s, props.kicker, props.title);
    const max = Math.max(1e-9, ...items.map((it) => it.value));
    const best = items.reduce((b, it, i) => (it.value > (items[b]?.value ?? -1) ? i : b), 0);
    const top = head.bottom + 40 * s.u;
    const bottom = s.h - s.margin * 1.6;
    // Columns on a wide frame, rows on a tall or square one.
    const columns = s.landscape;
    const rows = items.map((it, i) => {
      const colour = i === best ? s.accent : faint(s, 0.32);
      if (columns) {
        const slot = (s.w - 2 * s.margin) / n;
        const x = s.margin + i * slot + slot * 0.15;
        const w = slot * 0.7;
        const labelH = 90 * s.u;
        const hMax = bottom - top - labelH - 80 * s.u;
        const h = Math.max(4 * s.u, (hMax * it.value) / max);
        const b = box(holder, { position: 'absolute', left: `${x}px`, top: `${bottom - labelH - h}px`, width: `${w}px`, height: `${h}px`, background: colour, transformOrigin: 'bottom' });
        const v = textBox(holder, amount(it.value, props.unit), { left: `${x - slot * 0.1}px`, width: `${w + slot * 0.2}px`, top: `${bottom - labelH - h - 70 * s.u}px`, height: `${64 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: i === best ? s.accent : s.ink, ...headStyle(s, 50 * s.u, { textShadow: '' }) }, { size: 50 * s.u, lines: 1 });
        const l = textBox(holder, str(it.label), { left: `${x - slot * 0.1}px`, width: `${w + slot * 0.2}px`, top: `${bottom - labelH + 12 * s.u}px`, height: `${labelH - 12 * s.u}px`, textAlign: 'center', color: s.ink, ...bodyStyle(s, 34 * s.u, { fontWeight: '600' }) }, { size: 34 * s.u, lines: 2 });
        return { b, v, l, axis: 'Y' };
      }
      const rowH = Math.min(240 * s.u, (bottom - top) / n);
      const y = top + i * rowH;
      const l = textBox(holder, str(it.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${y}px`, height: `${rowH * 0.38}px`, whiteSpace: 'nowrap', color: s.ink, ...bodyStyle(s, 38 * s.u, { fontWeight: '700' }) }, { size: 38 * s.u, lines: 1 });
      const valueW = 300 * s.u;
      const wMax = s.w - 2 * s.margin - valueW;
      const b = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${y + rowH * 0.42}px`, width: `${Math.max(4 * s.u, (wMax * it.value) / max)}px`, height: `${rowH * 0.4}px`, background: colour, transformOrigin: 'left' });
      const v = textBox(holder, amount(it.value, props.unit), { left: `${s.margin + Math.max(4 * s.u, (wMax * it.value) / max) + 20 * s.u}px`, width: `${valueW - 20 * s.u}px`, top: `${y + rowH * 0.42}px`, height: `${rowH * 0.4}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: i === best ? s.accent : s.ink, ...headStyle(s, 48 * s.u, { textShadow: '' }) }, { size: 48 * s.u, lines: 1 });
      return { b, v, l, axis: 'X' };
    });
    const source = sourceLine(holder, s, props.source);
    return finish(s, (t, d) => {
      const ph = phase(t, d, 0.6);
      const step = Math.min(0.6, (d * 0.45) / n);
      rows.forEach((r, i) => {
        const e = easeOutCubic(clamp01((t - 0.45 - i * step) / 0.6));
        r.b.style.transform = `scale${r.axis}(${e})`;
        r.b.style.opacity = String(1 - ph.x);
        r.l.style.opacity = String(clamp01((t - 0.35 - i * step) / 0.3) * (1 - ph.x));
        r.v.style.opacity = String(clamp01((t - 0.8 - i * step) / 0.3) * (1 - ph.x));
      });
      head.seek(t, ph);
      source.style.opacity = String(ph.v);
    }, ready);
  },
});

const step = { type: 'object', properties: { label: text(36, 'Step'), when: text(20, 'When') }, required: ['label'] };
export const coreSteps = define({
  name: 'coreSteps',
  title_cs: 'Kroky',
  description: 'Two to five steps or stages in order (a sequence of events, a process, the stages of a count), numbered and joined by a line that draws itself from one to the next; a step may carry its date.',
  description_cs: 'Dva až pět kroků nebo fází v pořadí, očíslované a spojené čarou, která se kreslí od jednoho k dalšímu.',
  ...CORE,
  min_duration: 3.5,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(40, 'Title'), kicker: text(32, 'Kicker'), steps: { type: 'array', maxItems: 5, items: step } }, required: ['steps'] },
  example: { title: 'How the test went wrong', steps: [{ label: 'Power drops too low', when: '00:28' }, { label: 'Rods are pulled out', when: '00:43' }, { label: 'The emergency button', when: '01:23:40' }, { label: 'Two explosions', when: '01:23:44' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const ready = backdrop(holder, props, context, 'coreSteps');
    const steps = list(props.steps).filter((x) => x && typeof x === 'object').slice(0, 5);
    const n = Math.max(1, steps.length);
    const head = header(holder, s, props.kicker, props.title);
    const g = svg(holder, s.w, s.h);
    const top = head.bottom + 40 * s.u;
    const bottom = s.h - s.margin * 1.2;
    const across = s.landscape;
    const r = 44 * s.u;
    const centres = steps.map((_, i) => (across
      ? { x: s.margin + ((s.w - 2 * s.margin) / n) * (i + 0.5), y: top + (bottom - top) * 0.3 }
      : { x: s.margin + r, y: top + r + (n > 1 ? ((bottom - top - 2 * r - 60 * s.u) * i) / (n - 1) : 0) }));
    const links = centres.slice(1).map((b, i) => {
      const a = centres[i];
      const d = across ? `M${a.x + r} ${a.y} L${b.x - r} ${b.y}` : `M${a.x} ${a.y + r} L${b.x} ${b.y - r}`;
      return drawOn(g, d, { stroke: s.accent, 'stroke-width': 5 * s.u });
    });
    const items = steps.map((st, i) => {
      const c = centres[i];
      const disc = box(holder, { position: 'absolute', left: `${c.x - r}px`, top: `${c.y - r}px`, width: `${2 * r}px`, height: `${2 * r}px`, borderRadius: '50%', border: `${5 * s.u}px solid ${s.accent}`, boxSizing: 'border-box', display: 'flex', alignItems: 'center', justifyContent: 'center', color: s.ink, ...headStyle(s, 44 * s.u, { textShadow: '' }) }, String(i + 1));
      const w = across ? (s.w - 2 * s.margin) / n - 20 * s.u : s.w - 2 * s.margin - 2 * r - 30 * s.u;
      const css = across
        ? { left: `${c.x - w / 2}px`, top: `${c.y + r + 24 * s.u}px`, width: `${w}px`, height: `${300 * s.u}px`, textAlign: 'center' }
        : { left: `${c.x + r + 30 * s.u}px`, top: `${c.y - r}px`, width: `${w}px`, height: `${Math.min(170 * s.u, (bottom - top) / n)}px`, textAlign: 'left' };
      const block = box(holder, { position: 'absolute', ...css });
      const whenH = str(st.when) ? 50 * s.u : 0;
      if (whenH) textBox(block, str(st.when), { left: '0', right: '0', top: '0', height: `${whenH}px`, whiteSpace: 'nowrap', textAlign: css.textAlign, color: s.accent, ...bodyStyle(s, 34 * s.u, { fontWeight: '700', letterSpacing: '0.06em' }) }, { size: 34 * s.u, lines: 1 });
      textBox(block, str(st.label), { left: '0', right: '0', top: `${whenH}px`, bottom: '0', textAlign: css.textAlign, color: s.ink, ...headStyle(s, 46 * s.u, { textShadow: '', lineHeight: '1.12' }) }, { size: 46 * s.u, lines: 3 });
      return { disc, block };
    });
    return finish(s, (t, d) => {
      const ph = phase(t, d, 0.6);
      const gap = Math.min(0.9, (d * 0.55) / n);
      items.forEach((it, i) => {
        const e = clamp01((t - 0.4 - i * gap) / 0.35);
        it.disc.style.opacity = String(e * (1 - ph.x));
        it.disc.style.transform = `scale(${easeOutBack(e)})`;
        it.disc.style.background = e >= 1 && i === Math.min(n - 1, Math.floor(Math.max(0, t - 0.4) / gap)) ? alpha(s.accent, 0.3) : 'transparent';
        it.block.style.opacity = String(staggerAt(t, i, { delay: 0.5, step: gap }) * (1 - ph.x));
        if (i > 0) links[i - 1].set(clamp01((t - 0.4 - (i - 1) * gap - 0.2) / Math.max(0.1, gap - 0.2)) * (1 - ph.x));
      });
      head.seek(t, ph);
    }, ready);
  },
});

const DOCUMENT_KINDS = ['letter', 'telegram', 'record', 'law', 'order', 'headline'];
export const coreDocument = define({
  name: 'coreDocument',
  title_cs: 'Dokument',
  description: 'A real document shown with its real wording (a letter, telegram, official record, law, order or headline): the sheet slides into the light, its words type in and the key phrase is marked; the date and source below.',
  description_cs: 'Skutečný dokument se skutečným zněním (dopis, telegram, záznam, zákon, rozkaz, titulek): list přijede do světla a klíčová fráze se zvýrazní.',
  ...CORE,
  min_duration: 3.5,
  max_duration: 9,
  props: {
    type: 'object',
    properties: {
      kind: en(DOCUMENT_KINDS, 'Kind of document'), heading: text(40, 'Heading'), body: text(220, 'Wording'), highlight: text(60, 'Phrase to mark'), date: text(24, 'Date'), source: text(48, 'Source'), stamp: text(16, 'Stamp'),
    },
    required: ['body'],
  },
  example: { kind: 'telegram', heading: 'Council of Ministers', body: 'Accident at the Chernobyl nuclear power station. One of the reactors was damaged. Measures are being taken to eliminate the consequences.', highlight: 'One of the reactors was damaged', date: '28 April 1986', source: 'TASS statement', stamp: 'URGENT' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const ready = backdrop(holder, props, context, 'coreDocument');
    const kind = pick(props.kind, DOCUMENT_KINDS, 'record');
    const mono = kind === 'telegram' || kind === 'record' || kind === 'order';
    const w = Math.min(s.w - 2 * s.margin, s.portrait ? s.w : 1100 * s.u);
    const h = Math.min(s.h - 2 * s.margin - 120 * s.u, (s.portrait ? 1250 : 860) * s.u);
    const left = (s.w - w) / 2;
    const top = (s.h - h) / 2 - 30 * s.u;
    const paper = box(holder, { position: 'absolute', left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, background: kind === 'telegram' ? '#efe3bd' : '#f4efe4', color: '#1d1a16', boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.55)`, overflow: 'hidden', transformOrigin: '50% 60%' });
    box(paper, { position: 'absolute', inset: '0', background: 'radial-gradient(120% 90% at 30% 20%, transparent 50%, rgba(120,90,40,0.18))' });
    const pad = 60 * s.u;
    const heading = textBox(paper, str(props.heading), { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, height: `${80 * s.u}px`, whiteSpace: 'nowrap', textAlign: kind === 'headline' ? 'center' : 'left', borderBottom: `${3 * s.u}px solid #1d1a16`, fontFamily: kind === 'headline' ? '"Playfair Display", serif' : mono ? '"Liberation Mono", monospace' : '"Playfair Display", serif', fontWeight: '700', letterSpacing: mono ? '0.08em' : '0', textTransform: mono ? 'uppercase' : 'none', fontSize: `${54 * s.u}px` }, { size: 54 * s.u, lines: 1 });
    const bodyText = str(props.body);
    const mark = str(props.highlight);
    const at = mark ? bodyText.toLowerCase().indexOf(mark.toLowerCase()) : -1;
    const body = textBox(paper, '', { left: `${pad}px`, right: `${pad}px`, top: `${pad + 110 * s.u}px`, bottom: `${pad + 70 * s.u}px`, fontFamily: mono ? '"Liberation Mono", "DejaVu Sans Mono", monospace' : '"Playfair Display", serif', fontSize: `${(kind === 'headline' ? 84 : 52) * s.u}px`, lineHeight: '1.3', textTransform: kind === 'telegram' ? 'uppercase' : 'none', fontWeight: kind === 'headline' ? '700' : '400' }, { size: (kind === 'headline' ? 84 : 52) * s.u });
    // The wording as three spans: before the marked phrase, the phrase, after it.
    const parts = at >= 0 ? [bodyText.slice(0, at), bodyText.slice(at, at + mark.length), bodyText.slice(at + mark.length)] : [bodyText, '', ''];
    const spans = parts.map((p, i) => {
      const sp = document.createElement('span');
      sp.textContent = p;
      if (i === 1) Object.assign(sp.style, { backgroundImage: `linear-gradient(${alpha(s.accent, 0.55)}, ${alpha(s.accent, 0.55)})`, backgroundRepeat: 'no-repeat', backgroundSize: '0% 100%', boxDecorationBreak: 'slice', WebkitBoxDecorationBreak: 'slice' });
      body.appendChild(sp);
      return sp;
    });
    const date = textBox(paper, str(props.date), { left: `${pad}px`, width: `${w * 0.5 - pad}px`, bottom: `${pad * 0.7}px`, height: `${54 * s.u}px`, whiteSpace: 'nowrap', fontFamily: '"Liberation Mono", monospace', fontSize: `${34 * s.u}px` }, { size: 34 * s.u, lines: 1 });
    const stamp = textBox(paper, str(props.stamp), { right: `${pad}px`, width: `${w * 0.4}px`, bottom: `${pad * 0.5}px`, height: `${90 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#b3202a', border: str(props.stamp) ? `${5 * s.u}px solid #b3202a` : '', boxSizing: 'border-box', fontFamily: '"Liberation Mono", monospace', fontWeight: '700', letterSpacing: '0.1em', fontSize: `${46 * s.u}px`, transform: 'rotate(-6deg)' }, { size: 46 * s.u, lines: 1 });
    const source = sourceLine(holder, s, props.source);
    const total = bodyText.length;
    return finish(s, (t, d) => {
      const ph = phase(t, d, 0.6);
      paper.style.opacity = String(ph.v);
      paper.style.transform = `translateY(${(1 - ph.e) * 120 * s.u}px) rotate(${lerp(-3, -0.8, ph.e)}deg) scale(${lerp(1, 1.04, ph.p)})`;
      heading.style.opacity = String(staggerAt(t, 0, { delay: 0.3 }));
      // The words type in over the first half of the life; each span shows its share.
      const shown = Math.round(total * clamp01((t - 0.5) / Math.max(0.8, d * 0.45)));
      let left2 = shown;
      spans.forEach((sp, i) => {
        const n = parts[i].length;
        sp.textContent = parts[i].slice(0, Math.max(0, Math.min(n, left2)));
        left2 -= n;
      });
      spans[1].style.backgroundSize = `${clamp01((t - 0.6 - Math.max(0.8, d * 0.45)) / 0.5) * 100}% 100%`;
      date.style.opacity = String(staggerAt(t, 0, { delay: 0.6 }));
      const st = clamp01((t - d * 0.6) / 0.2);
      stamp.style.opacity = String(st);
      stamp.style.transform = `rotate(-6deg) scale(${lerp(1.6, 1, easeOutCubic(st))})`;
      source.style.opacity = String(ph.v);
    }, ready);
  },
});

export const coreQuote = define({
  name: 'coreQuote',
  title_cs: 'Citát',
  description: 'A real quote of a real person with its exact words: large quotation marks, the words appearing phrase by phrase, the speaker’s name, role and date below, with their portrait when the program has one.',
  description_cs: 'Skutečný citát skutečné osoby s přesným zněním: slova se objevují po frázích, pod nimi jméno, role a datum.',
  ...CORE,
  min_duration: 3,
  max_duration: 9,
  props: {
    type: 'object',
    properties: { quote: text(180, 'Quote'), author: text(36, 'Who said it'), role: text(40, 'Role'), date: text(24, 'When'), image: { type: 'string', 'x-title-en': 'Portrait' }, cutout: { type: 'boolean' } },
    required: ['quote', 'author'],
  },
  example: { quote: 'The accident at Chernobyl was perhaps the real cause of the collapse of the Soviet Union.', author: 'Mikhail Gorbachev', role: 'General Secretary', date: '2006' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const ready = [backdrop(holder, props, context, 'coreQuote')];
    const hasPortrait = typeof props.image === 'string' && props.image.trim() !== '';
    const side = s.landscape && hasPortrait;
    const pw = side ? s.w * 0.3 : 300 * s.u;
    let frame = null;
    if (hasPortrait) {
      const css = side
        ? { left: `${s.margin}px`, top: `${s.h * 0.16}px`, width: `${pw}px`, height: `${s.h * 0.68}px` }
        : { left: `${s.w / 2 - pw / 2}px`, top: `${s.h * 0.08}px`, width: `${pw}px`, height: `${pw}px`, borderRadius: '50%' };
      const p = portrait(holder, props, s, context, 'coreQuote', { ...css, border: `${4 * s.u}px solid ${s.accent}`, boxSizing: 'border-box', filter: 'grayscale(0.6) contrast(1.05)' });
      frame = p.frame;
      ready.push(p.ready);
    }
    const left = side ? s.margin * 2 + pw : s.margin;
    const top = side ? s.h * 0.14 : hasPortrait ? s.h * 0.08 + pw + 40 * s.u : s.h * 0.16;
    const bottom = s.h - s.margin - 200 * s.u;
    const marks = box(holder, { position: 'absolute', left: `${left - 10 * s.u}px`, top: `${top - 40 * s.u}px`, color: s.accent, fontFamily: '"Playfair Display", serif', fontSize: `${220 * s.u}px`, lineHeight: '1' }, '\u201c');
    const words = str(props.quote).split(/\s+/).filter(Boolean);
    const body = textBox(holder, '', { left: `${left}px`, right: `${s.margin}px`, top: `${top + 110 * s.u}px`, height: `${bottom - top - 110 * s.u}px`, color: s.ink, fontFamily: '"Playfair Display", serif', fontStyle: 'italic', fontWeight: '400', lineHeight: '1.22', fontSize: `${78 * s.u}px` }, { size: 78 * s.u });
    const inner = box(body, {});
    const spans = words.map((wd, i) => {
      const sp = document.createElement('span');
      sp.textContent = i < words.length - 1 ? `${wd} ` : wd;
      inner.appendChild(sp);
      return sp;
    });
    const rule = box(holder, { position: 'absolute', left: `${left}px`, top: `${bottom + 20 * s.u}px`, width: `${100 * s.u}px`, height: `${4 * s.u}px`, background: s.accent, transformOrigin: 'left' });
    const author = textBox(holder, str(props.author), { left: `${left}px`, right: `${s.margin}px`, top: `${bottom + 44 * s.u}px`, height: `${70 * s.u}px`, whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 54 * s.u, { textShadow: '' }) }, { size: 54 * s.u, lines: 1 });
    const role = textBox(holder, [str(props.role), str(props.date)].filter(Boolean).join(' · '), { left: `${left}px`, right: `${s.margin}px`, top: `${bottom + 118 * s.u}px`, height: `${52 * s.u}px`, whiteSpace: 'nowrap', color: faint(s, 0.7), ...bodyStyle(s, 36 * s.u, { fontWeight: '600', letterSpacing: '0.04em' }) }, { size: 36 * s.u, lines: 1 });
    const quote = finish(s, (t, d) => {
      const ph = phase(t, d, 0.6);
      marks.style.opacity = String(ph.v);
      marks.style.transform = `scale(${lerp(0.6, 1, easeOutBack(ph.e))})`;
      if (frame) frame.style.opacity = String(ph.v);
      const span = Math.max(0.8, d * 0.5);
      spans.forEach((sp, i) => {
        const at = 0.4 + (span * i) / Math.max(1, spans.length);
        sp.style.opacity = String(clamp01((t - at) / 0.3) * (1 - ph.x));
      });
      rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.5 }) * (1 - ph.x)})`;
      author.style.opacity = String(staggerAt(t, 0, { delay: 0.6 }) * (1 - ph.x));
      role.style.opacity = String(staggerAt(t, 0, { delay: 0.75 }) * (1 - ph.x));
    }, Promise.all(ready));
    // Once the quote is fitted, the marks, the words and the name stand together in the
    // middle of the space they have.
    quote.layout = () => {
      const textH = Math.min(inner.offsetHeight + 2, bottom - top - 110 * s.u);
      const used = 110 * s.u + textH + 170 * s.u;
      const start = top + Math.max(0, (s.h - s.margin - top - used) / 2);
      marks.style.top = `${start - 40 * s.u}px`;
      body.style.top = `${start + 110 * s.u}px`;
      body.style.height = `${textH}px`;
      const end = start + 110 * s.u + textH;
      rule.style.top = `${end + 20 * s.u}px`;
      author.style.top = `${end + 44 * s.u}px`;
      role.style.top = `${end + 118 * s.u}px`;
    };
    return quote;
  },
});
