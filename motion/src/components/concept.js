// Ideas and processes: flows, steps, hand-drawn diagrams, blueprints, icon grids, checklists,
// networks, orbits, depth cards, a time tunnel, drifting icons and a paper collage; and the
// opening titles of a film.
import {
  define, text, en, CAMERAS, skin, box, textBox, ground, phase, staggerAt, str, num, list, pick, alpha, lerp, clamp01,
  easeOutCubic, easeOutBack, easeInOutSine, headStyle, bodyStyle, svg, shape, drawOn, canvas, seedOf, portrait, mix,
} from './shared.js';

const content = (s) => (s.portrait
  ? { x: s.margin, y: s.h * 0.1, w: s.w - 2 * s.margin, h: s.h * 0.64 }
  : { x: s.margin * 1.5, y: s.margin, w: s.w - 3 * s.margin, h: s.h - 2 * s.margin - s.h * 0.04 });
function heading(holder, s, a, title) {
  const node = textBox(holder, str(title), { left: `${a.x}px`, top: `${a.y}px`, width: `${a.w}px`, height: `${150 * s.u}px`, color: s.ink, ...headStyle(s, 76 * s.u) }, { size: 76 * s.u, lines: 2 });
  return (p) => {
    node.style.opacity = String(p);
    node.style.transform = `translateY(${(1 - p) * 30 * s.u}px)`;
  };
}
const steps = (max, len) => ({ type: 'array', maxItems: max, items: text(len, 'Step') });

// Boxes joined by arrows that light up one after the other, at most `speed` of the life.
function flow(holder, s, a, labels, { speed = 0.8, cycle = false, numbered = false } = {}) {
  const n = Math.max(1, labels.length);
  const vertical = s.portrait;
  const g = svg(holder, s.w, s.h);
  const area = { x: a.x, y: a.y + 180 * s.u, w: a.w, h: a.h - 180 * s.u };
  const slot = (vertical ? area.h : area.w) / n;
  const bw = vertical ? area.w * 0.78 : slot * 0.78;
  const bh = vertical ? slot * 0.62 : Math.min(area.h * 0.5, 300 * s.u);
  const nodes = labels.map((label, i) => {
    const x = vertical ? area.x + (area.w - bw) / 2 : area.x + i * slot + (slot - bw) / 2;
    const y = vertical ? area.y + i * slot + (slot - bh) / 2 : area.y + (area.h - bh) / 2;
    const b = box(holder, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${bw}px`, height: `${bh}px`, background: s.card, color: s.cardInk, borderRadius: `${s.radius * 0.6 * s.u}px`, border: `${4 * s.u}px solid ${alpha(s.accent, 0.5)}`, boxShadow: `0 ${14 * s.u}px ${40 * s.u}px rgba(0,0,0,0.3)` });
    const pad = numbered ? bh * 0.9 : 24 * s.u;
    if (numbered) box(b, { position: 'absolute', left: `${bh * 0.15}px`, top: `${bh * 0.15}px`, width: `${bh * 0.7}px`, height: `${bh * 0.7}px`, borderRadius: '50%', background: s.accent, color: '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', ...headStyle(s, bh * 0.36, { textShadow: '' }) }, String(i + 1));
    textBox(b, str(label), { left: `${pad}px`, right: `${20 * s.u}px`, top: `${10 * s.u}px`, bottom: `${10 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: numbered ? 'flex-start' : 'center', textAlign: numbered ? 'left' : 'center', ...bodyStyle(s, 48 * s.u, { fontWeight: '700' }) }, { size: 48 * s.u, lines: 3 });
    return { b, cx: x + bw / 2, cy: y + bh / 2, x, y };
  });
  const arrows = nodes.slice(1).map((b, i) => {
    const p = nodes[i];
    const d = vertical ? `M${p.cx} ${p.y + bh + 6 * s.u} L${b.cx} ${b.y - 10 * s.u}` : `M${p.x + bw + 6 * s.u} ${p.cy} L${b.x - 10 * s.u} ${b.cy}`;
    return drawOn(g, d, { stroke: s.accent, 'stroke-width': 7 * s.u, 'marker-end': '' });
  });
  if (cycle && nodes.length > 2) {
    const f = nodes[nodes.length - 1];
    const o = nodes[0];
    arrows.push(drawOn(g, vertical ? `M${f.x + bw} ${f.cy} C${f.x + bw + 80 * s.u} ${f.cy} ${o.x + bw + 80 * s.u} ${o.cy} ${o.x + bw + 6 * s.u} ${o.cy}` : `M${f.cx} ${f.y + bh} C${f.cx} ${f.y + bh + 120 * s.u} ${o.cx} ${o.y + bh + 120 * s.u} ${o.cx} ${o.y + bh + 6 * s.u}`, { stroke: alpha(s.accent, 0.7), 'stroke-width': 6 * s.u }));
  }
  return (t, d, ph) => {
    const span = Math.max(0.5, (d * clamp01(speed)) / Math.max(1, n));
    nodes.forEach((node, i) => {
      const p = easeOutCubic(clamp01((t - 0.3 - i * span) / 0.4));
      node.b.style.opacity = String(p * (1 - ph.x));
      node.b.style.transform = `scale(${lerp(0.85, 1, easeOutBack(p))})`;
      node.b.style.borderColor = p >= 1 ? s.accent : alpha(s.accent, 0.5);
    });
    arrows.forEach((ar, i) => ar.set(clamp01((t - 0.3 - (i + 0.7) * span) / (span * 0.5))));
    g.style.opacity = String(1 - ph.x);
  };
}

function flowComponent(name, title_cs, description, description_cs, options, example, extra = {}) {
  return define({
    name, title_cs, description, description_cs,
    layout_hint: 'fullscreen-graphic', render_scale: 0.75, needs_background: false, min_duration: 3.5, max_duration: 8, uses_words: false,
    props: { type: 'object', properties: { title: text(48, 'Title'), steps: steps(5, 36), speed: { type: 'number', minimum: 0.2, maximum: 0.8 }, ...extra }, required: ['steps'] },
    example,
    create(props, context, holder) {
      const s = skin(props, context);
      ground(holder, s);
      const a = content(s);
      const head = heading(holder, s, a, props.title);
      const run = flow(holder, s, a, list(props.steps).slice(0, 5), { speed: num(props.speed, 0.8), ...options(props) });
      return {
        seek(t, d) {
          const ph = phase(t, d);
          head(ph.v);
          run(t, d, ph);
        },
        opaque: () => true,
        grain: () => s.grain,
      };
    },
  });
}

export const processFlow = flowComponent('processFlow', 'Průběh procesu',
  'How something works as boxes joined by arrows that light up in order (speed at most 0.8); cycle closes the loop.',
  'Jak něco funguje: bloky spojené šipkami, které se postupně rozsvítí.',
  (p) => ({ cycle: p.variant === 'cycle' }),
  { title: 'How a fuse works', steps: ['Too much current', 'The wire heats up', 'It melts', 'The circuit opens'], speed: 0.7, variant: 'chain' },
  { variant: en(['chain', 'cycle'], 'Variant') });

export const progressSteps = flowComponent('progressSteps', 'Kroky postupu',
  'Numbered steps of a procedure that tick on one after the other.',
  'Očíslované kroky postupu, které se postupně zaškrtnou.',
  () => ({ numbered: true }),
  { title: 'Three steps to the summit', steps: ['Base camp at 5,300 m', 'Acclimatise for six weeks', 'Summit push at midnight'] });

export const sketchDiagram = define({
  name: 'sketchDiagram',
  title_cs: 'Nakreslené schéma',
  description: 'A hand-drawn diagram that draws itself: flow, cycle, hub (one centre and its parts), labelled (parts of a thing) or compare.',
  description_cs: 'Ručně kreslené schéma, které se samo nakreslí.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(48, 'Title'), centre: text(24, 'Centre'), items: { type: 'array', maxItems: 5, items: text(28, 'Label') }, variant: en(['flow', 'cycle', 'hub', 'labelled', 'compare'], 'Variant') }, required: ['items'] },
  example: { title: 'What a bee colony needs', centre: 'Hive', items: ['Nectar', 'Pollen', 'Water', 'Warmth'], variant: 'hub' },
  create(props, context, holder) {
    const s = skin({ ...props, __lang: props.__lang ?? 'sketch' }, context);
    ground(holder, s);
    const a = content(s);
    const head = heading(holder, s, a, props.title);
    const variant = pick(props.variant, ['flow', 'cycle', 'hub', 'labelled', 'compare'], 'hub');
    const items = list(props.items).slice(0, 5).map((x) => str(x));
    const g = svg(holder, s.w, s.h);
    const ink = s.light ? s.ink : s.ink;
    const rnd = seedOf(props);
    const wobble = (x, y) => `${x + (rnd() - 0.5) * 6 * s.u} ${y + (rnd() - 0.5) * 6 * s.u}`;
    const cx = s.w / 2;
    const cy = a.y + 180 * s.u + (a.h - 180 * s.u) / 2;
    const R = Math.min(a.w, a.h - 180 * s.u) * 0.36;
    const strokes = [];
    const labels = [];
    const n = Math.max(1, items.length);
    const labelAt = (x, y, textValue, w = 300 * s.u) => labels.push(textBox(holder, textValue, { left: `${Math.max(a.x, Math.min(a.x + a.w - w, x - w / 2))}px`, top: `${y - 45 * s.u}px`, width: `${w}px`, height: `${90 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: ink, fontFamily: '"Playfair Display", serif', fontStyle: 'italic', lineHeight: '1.05' }, { size: 50 * s.u, lines: 2 }));
    const circle = (x, y, r) => `M${wobble(x + r, y)} C${wobble(x + r, y + r * 0.56)} ${wobble(x + r * 0.56, y + r)} ${wobble(x, y + r)} S${wobble(x - r, y + r * 0.56)} ${wobble(x - r, y)} S${wobble(x - r * 0.56, y - r)} ${wobble(x, y - r)} S${wobble(x + r, y - r * 0.56)} ${wobble(x + r * 1.02, y + 4)}`;
    if (variant === 'hub' || variant === 'labelled') {
      const cr = R * 0.36;
      strokes.push(drawOn(g, variant === 'hub' ? circle(cx, cy, cr) : `M${wobble(cx - cr, cy - cr)} L${wobble(cx + cr, cy - cr)} L${wobble(cx + cr, cy + cr)} L${wobble(cx - cr, cy + cr)} Z`, { stroke: s.accent, 'stroke-width': 7 * s.u }));
      labelAt(cx, cy, str(props.centre), cr * 1.7);
      items.forEach((it, i) => {
        const ang = -Math.PI / 2 + (i / n) * Math.PI * 2;
        const x = cx + Math.cos(ang) * R * 1.15;
        const y = cy + Math.sin(ang) * R * 1.05;
        strokes.push(drawOn(g, `M${wobble(cx + Math.cos(ang) * cr * 1.1, cy + Math.sin(ang) * cr * 1.1)} L${wobble(x - Math.cos(ang) * 70 * s.u, y - Math.sin(ang) * 50 * s.u)}`, { stroke: ink, 'stroke-width': 5 * s.u }));
        labelAt(x, y, it);
      });
    } else if (variant === 'compare') {
      strokes.push(drawOn(g, `M${wobble(cx, cy - R)} L${wobble(cx, cy + R)}`, { stroke: s.accent, 'stroke-width': 6 * s.u }));
      items.forEach((it, i) => labelAt(i % 2 ? cx + a.w / 4 : cx - a.w / 4, cy - R * 0.8 + Math.floor(i / 2) * 150 * s.u, it, a.w * 0.45));
    } else {
      items.forEach((it, i) => {
        const ang = variant === 'cycle' ? -Math.PI / 2 + (i / n) * Math.PI * 2 : 0;
        const x = variant === 'cycle' ? cx + Math.cos(ang) * R : cx;
        const y = variant === 'cycle' ? cy + Math.sin(ang) * R : a.y + 220 * s.u + (i + 0.5) * ((a.h - 220 * s.u) / n);
        strokes.push(drawOn(g, circle(x, y, 80 * s.u), { stroke: alpha(s.accent, 0.8), 'stroke-width': 5 * s.u }));
        labelAt(x, y, it, 360 * s.u);
        if (i > 0 || variant === 'cycle') {
          const j = (i + n - 1) % n;
          const pang = variant === 'cycle' ? -Math.PI / 2 + (j / n) * Math.PI * 2 : 0;
          const px = variant === 'cycle' ? cx + Math.cos(pang) * R : cx;
          const py = variant === 'cycle' ? cy + Math.sin(pang) * R : a.y + 220 * s.u + (j + 0.5) * ((a.h - 220 * s.u) / n);
          if (variant === 'flow' && i === 0) return;
          strokes.push(drawOn(g, `M${wobble(lerp(px, x, 0.3), lerp(py, y, 0.3))} L${wobble(lerp(px, x, 0.7), lerp(py, y, 0.7))}`, { stroke: ink, 'stroke-width': 5 * s.u }));
        }
      });
    }
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        const span = Math.max(1, d * 0.6);
        strokes.forEach((st, i) => st.set(clamp01((t - 0.2 - (i / strokes.length) * span * 0.8) / 0.5)));
        labels.forEach((l, i) => (l.style.opacity = String(clamp01((t - 0.4 - (i / Math.max(1, labels.length)) * span * 0.8) / 0.4) * (1 - ph.x))));
        g.style.opacity = String(1 - ph.x);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const blueprintScene = define({
  name: 'blueprintScene',
  title_cs: 'Technický výkres',
  description: 'A technical blueprint of an object drawing itself on blue paper: outline, dimension lines and mono labels of its parts, in a slow 3-D tilt.',
  description_cs: 'Technický výkres předmětu, který se sám nakreslí na modrý papír.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(40, 'Object'), parts: { type: 'array', maxItems: 4, items: text(24, 'Part') }, dimension: text(16, 'Main dimension'), shape: en(['rocket', 'ship', 'engine', 'building'], 'Shape'), camera: en(CAMERAS, 'Camera') }, required: ['title'] },
  example: { title: 'Saturn V', parts: ['Escape tower', 'Command module', 'Third stage', 'F-1 engines'], dimension: '110.6 m', shape: 'rocket' },
  create(props, context, holder) {
    const s = skin({ ...props, __lang: 'blueprint' }, context);
    ground(holder, s);
    const a = content(s);
    const head = heading(holder, s, a, props.title);
    const stage = box(holder, { position: 'absolute', inset: '0', perspective: `${1600 * s.u}px` });
    const plane = box(stage, { position: 'absolute', inset: '0' });
    const g = svg(plane, s.w, s.h);
    const W = a.w * (s.portrait ? 0.5 : 0.35);
    const H = (a.h - 220 * s.u) * 0.9;
    const x0 = a.x + (s.portrait ? 40 * s.u : a.w * 0.15);
    const y0 = a.y + 200 * s.u;
    const shapeName = pick(props.shape, ['rocket', 'ship', 'engine', 'building'], 'rocket');
    const outlines = {
      rocket: `M${x0 + W / 2} ${y0} L${x0 + W * 0.62} ${y0 + H * 0.12} L${x0 + W * 0.62} ${y0 + H * 0.82} L${x0 + W * 0.85} ${y0 + H} L${x0 + W * 0.15} ${y0 + H} L${x0 + W * 0.38} ${y0 + H * 0.82} L${x0 + W * 0.38} ${y0 + H * 0.12} Z`,
      ship: `M${x0} ${y0 + H * 0.55} L${x0 + W} ${y0 + H * 0.55} L${x0 + W * 0.85} ${y0 + H * 0.75} L${x0 + W * 0.12} ${y0 + H * 0.75} Z M${x0 + W * 0.3} ${y0 + H * 0.55} L${x0 + W * 0.3} ${y0 + H * 0.35} L${x0 + W * 0.7} ${y0 + H * 0.35} L${x0 + W * 0.7} ${y0 + H * 0.55}`,
      engine: `M${x0 + W * 0.1} ${y0 + H * 0.3} L${x0 + W * 0.9} ${y0 + H * 0.3} L${x0 + W * 0.9} ${y0 + H * 0.7} L${x0 + W * 0.1} ${y0 + H * 0.7} Z M${x0 + W * 0.3} ${y0 + H * 0.3} L${x0 + W * 0.3} ${y0 + H * 0.15} L${x0 + W * 0.7} ${y0 + H * 0.15} L${x0 + W * 0.7} ${y0 + H * 0.3}`,
      building: `M${x0 + W * 0.2} ${y0 + H} L${x0 + W * 0.2} ${y0 + H * 0.1} L${x0 + W * 0.5} ${y0} L${x0 + W * 0.8} ${y0 + H * 0.1} L${x0 + W * 0.8} ${y0 + H} Z`,
    };
    const outline = drawOn(g, outlines[shapeName], { stroke: '#eaf3ff', 'stroke-width': 4 * s.u, 'stroke-linejoin': 'round' });
    const dim = drawOn(g, `M${x0 - 30 * s.u} ${y0} L${x0 - 30 * s.u} ${y0 + H} M${x0 - 45 * s.u} ${y0} L${x0 - 15 * s.u} ${y0} M${x0 - 45 * s.u} ${y0 + H} L${x0 - 15 * s.u} ${y0 + H}`, { stroke: alpha('#eaf3ff', 0.7), 'stroke-width': 2 * s.u });
    const dimLabel = textBox(plane, str(props.dimension), { left: `${x0 - 100 * s.u}px`, top: `${y0 + H / 2 - 30 * s.u}px`, width: `${H * 0.5}px`, height: `${60 * s.u}px`, whiteSpace: 'nowrap', color: '#eaf3ff', transform: 'rotate(-90deg)', transformOrigin: 'left top', fontFamily: '"DejaVu Sans Mono", monospace', fontSize: `${36 * s.u}px` }, { size: 36 * s.u, lines: 1 });
    const parts = list(props.parts).slice(0, 4);
    const leaders = parts.map((p, i) => {
      const py = y0 + H * (0.1 + i * 0.27);
      const lx = x0 + W * 0.6;
      const tx = x0 + W + 40 * s.u;
      const line = drawOn(g, `M${lx} ${py} L${tx} ${py}`, { stroke: alpha('#eaf3ff', 0.8), 'stroke-width': 2 * s.u });
      const label = textBox(plane, str(p).toUpperCase(), { left: `${tx + 10 * s.u}px`, top: `${py - 30 * s.u}px`, width: `${a.x + a.w - tx - 10 * s.u}px`, height: `${60 * s.u}px`, whiteSpace: 'nowrap', color: '#eaf3ff', fontFamily: '"DejaVu Sans Mono", monospace', fontSize: `${34 * s.u}px`, display: 'flex', alignItems: 'center' }, { size: 34 * s.u, lines: 1 });
      return { line, label };
    });
    const camera = pick(props.camera, CAMERAS, 'tilt');
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        outline.set(clamp01((t - 0.2) / Math.max(0.8, d * 0.35)));
        dim.set(staggerAt(t, 0, { delay: 0.6 }));
        dimLabel.style.opacity = String(staggerAt(t, 0, { delay: 0.9 }) * (1 - ph.x));
        leaders.forEach((l, i) => {
          l.line.set(staggerAt(t, i, { delay: 0.8, step: 0.2, span: 0.3 }));
          l.label.style.opacity = String(staggerAt(t, i, { delay: 1.0, step: 0.2 }) * (1 - ph.x));
        });
        const e = easeInOutSine(ph.p);
        plane.style.transform = camera === 'orbit' ? `rotateY(${lerp(-8, 8, e)}deg)` : camera === 'tilt' ? `rotateX(${lerp(10, 0, e)}deg)` : `scale(${lerp(1.06, 1, e)})`;
        g.style.opacity = String(1 - ph.x);
      },
      opaque: () => true,
    };
  },
});

const ICONS = {
  person: 'M0 -14 a7 7 0 1 1 0.1 0 M-12 16 C-12 2 12 2 12 16 Z',
  house: 'M-14 2 L0 -12 L14 2 L14 16 L-14 16 Z',
  car: 'M-16 6 L-12 -4 L12 -4 L16 6 L16 12 L-16 12 Z',
  money: 'M-15 -9 L15 -9 L15 9 L-15 9 Z M0 -5 a5 5 0 1 1 0.1 0',
  heart: 'M0 14 L-13 1 A7 7 0 0 1 0 -9 A7 7 0 0 1 13 1 Z',
  bolt: 'M4 -16 L-10 2 L0 2 L-4 16 L10 -2 L0 -2 Z',
  leaf: 'M-12 12 C-12 -8 4 -14 14 -14 C14 0 6 12 -12 12 Z',
  drop: 'M0 -16 C8 -4 12 2 12 6 A12 12 0 0 1 -12 6 C-12 2 -8 -4 0 -16 Z',
  globe: 'M0 -15 a15 15 0 1 1 -0.1 0 M-15 0 L15 0 M0 -15 C-8 -5 -8 5 0 15 C8 5 8 -5 0 -15',
  clock: 'M0 -15 a15 15 0 1 1 -0.1 0 M0 -9 L0 0 L7 5',
  star: 'M0 -15 L4 -5 L15 -5 L6 2 L9 13 L0 6 L-9 13 L-6 2 L-15 -5 L-4 -5 Z',
  phone: 'M-8 -15 L8 -15 L8 15 L-8 15 Z M-3 11 L3 11',
};
const ICON_NAMES = Object.keys(ICONS);

export const iconGrid = define({
  name: 'iconGrid',
  title_cs: 'Mřížka ikon',
  description: 'A grid of up to six icons with short labels that pop in one by one; for lists of kinds, causes or parts.',
  description_cs: 'Mřížka až šesti ikon s krátkými popisky.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(48, 'Title'), items: { type: 'array', maxItems: 6, items: { type: 'object', properties: { icon: en(ICON_NAMES, 'Icon'), label: text(24, 'Label') }, required: ['label'] } } }, required: ['items'] },
  example: { title: 'Where the energy goes', items: [{ icon: 'house', label: 'Homes' }, { icon: 'car', label: 'Transport' }, { icon: 'bolt', label: 'Industry' }, { icon: 'leaf', label: 'Farming' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const head = heading(holder, s, a, props.title);
    const items = list(props.items).filter((i) => i && typeof i === 'object').slice(0, 6);
    const cols = s.portrait ? 2 : 3;
    const rows = Math.max(1, Math.ceil(items.length / cols));
    const cw = a.w / cols;
    const ch = Math.min((a.h - 200 * s.u) / rows, cw);
    const cells = items.map((it, i) => {
      const x = a.x + (i % cols) * cw;
      const y = a.y + 200 * s.u + Math.floor(i / cols) * ch;
      const cell = box(holder, { position: 'absolute', left: `${x + 16 * s.u}px`, top: `${y + 16 * s.u}px`, width: `${cw - 32 * s.u}px`, height: `${ch - 32 * s.u}px`, background: s.card, borderRadius: `${s.radius * s.u}px`, border: `${2 * s.u}px solid ${s.line}` });
      const size = Math.min(cw, ch) * 0.42;
      const g = svg(cell, cw - 32 * s.u, ch - 32 * s.u);
      shape(g, 'path', { d: ICONS[pick(it.icon, ICON_NAMES, 'star')], transform: `translate(${(cw - 32 * s.u) / 2} ${(ch - 32 * s.u) * 0.4}) scale(${size / 34})`, fill: 'none', stroke: s.accent, 'stroke-width': 2.6, 'stroke-linejoin': 'round', 'stroke-linecap': 'round' });
      textBox(cell, str(it.label), { left: `${14 * s.u}px`, right: `${14 * s.u}px`, bottom: `${14 * s.u}px`, height: `${(ch - 32 * s.u) * 0.3}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: s.cardInk, ...bodyStyle(s, 44 * s.u, { fontWeight: '800' }) }, { size: 44 * s.u, lines: 2 });
      return cell;
    });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        cells.forEach((c, i) => {
          const p = staggerAt(t, i, { delay: 0.3, step: 0.12, span: 0.45 });
          c.style.opacity = String(clamp01(p) * (1 - ph.x));
          c.style.transform = `scale(${easeOutBack(p)})`;
        });
      },
      opaque: () => true,
    };
  },
});

// A list item: a plain text, or {text, at, state} as the AI edit's plan writes it ("at" in
// seconds into the graphic, "state" "todo" or "done").
function listItem(max, withState) {
  const properties = { text: text(max, 'Item'), at: { type: 'number', minimum: 0 } };
  if (withState) properties.state = en(['todo', 'done'], 'State');
  return { type: ['string', 'object'], maxLength: max, properties, 'x-title-en': 'Item' };
}
function readListItem(item) {
  if (item && typeof item === 'object') return { text: str(item.text), at: Number.isFinite(item.at) ? Math.max(0, item.at) : null, state: item.state === 'todo' ? 'todo' : 'done' };
  return { text: str(item), at: null, state: 'done' };
}

export const checklist = define({
  name: 'checklist',
  title_cs: 'Kontrolní seznam',
  description: 'A checklist whose items tick on one by one as they are said; covers the frame beside a talking head or over a picture.',
  description_cs: 'Kontrolní seznam, jehož položky se postupně odškrtnou.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(40, 'Title'), items: { type: 'array', maxItems: 5, items: listItem(40, true) }, y: { type: 'number', minimum: 0.08, maximum: 0.45 }, safeRect: { type: 'object' } }, required: ['items'] },
  example: { title: 'Before you sign', items: ['Read the notice period', 'Check the fees', 'Ask for it in writing'] },
  create(props, context, holder) {
    const s = skin(props, context);
    const items = list(props.items).slice(0, 5).map(readListItem);
    const w = Math.min(s.w - 2 * s.margin, 900 * s.u);
    const rowH = 120 * s.u;
    const h = 150 * s.u + Math.max(1, items.length) * rowH + 30 * s.u;
    const c = box(holder, { position: 'absolute', left: `${(s.w - w) / 2}px`, top: `${num(props.y, 0.16) * s.h}px`, width: `${w}px`, height: `${h}px`, background: s.card, color: s.cardInk, borderRadius: `${s.radius * s.u}px`, border: `${2 * s.u}px solid ${s.line}`, boxShadow: `0 ${24 * s.u}px ${70 * s.u}px rgba(0,0,0,0.4)`, backdropFilter: s.glass ? 'blur(14px)' : '' });
    textBox(c, str(props.title), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${36 * s.u}px`, height: `${90 * s.u}px`, whiteSpace: 'nowrap', ...headStyle(s, 64 * s.u, { textShadow: '' }) }, { size: 64 * s.u, lines: 1 });
    const rows = items.map((item, i) => {
      const it = item.text;
      const row = box(c, { position: 'absolute', left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${150 * s.u + i * rowH}px`, height: `${rowH - 16 * s.u}px` });
      const tick = box(row, { position: 'absolute', left: '0', top: `${(rowH - 16 * s.u - 70 * s.u) / 2}px`, width: `${70 * s.u}px`, height: `${70 * s.u}px`, borderRadius: `${14 * s.u}px`, border: `${5 * s.u}px solid ${s.accent}` });
      const g = svg(tick, 70 * s.u, 70 * s.u);
      const mark = drawOn(g, `M${14 * s.u} ${36 * s.u} L${28 * s.u} ${50 * s.u} L${54 * s.u} ${20 * s.u}`, { stroke: s.accent, 'stroke-width': 9 * s.u, 'stroke-linejoin': 'round' });
      const label = textBox(row, str(it), { left: `${100 * s.u}px`, right: '0', top: '0', bottom: '0', display: 'flex', alignItems: 'center', ...bodyStyle(s, 48 * s.u, { fontWeight: '700' }) }, { size: 48 * s.u, lines: 2 });
      return { row, mark, label, at: item.at, ticked: item.state !== 'todo' };
    });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        c.style.opacity = String(ph.v);
        c.style.transform = `translateY(${(1 - ph.e) * 60 * s.u}px)`;
        const step = Math.min(0.9, (d * 0.6) / Math.max(1, rows.length));
        rows.forEach((r, i) => {
          // An item said at a known moment ticks when it is said.
          const at = r.at ?? 0.3 + i * step;
          r.row.style.opacity = String(clamp01((t - at) / 0.25) * 0.6 + 0.4);
          r.mark.set(r.ticked ? clamp01((t - at - 0.2) / 0.3) : 0);
        });
      },
    };
  },
});

export const listBuilder = define({
  name: 'listBuilder',
  title_cs: 'Narůstající seznam',
  description: 'A list that builds up item by item beside the speaker, the current item in the accent colour and the earlier ones dimmed.',
  description_cs: 'Seznam, který narůstá položku po položce.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(36, 'Title'), items: { type: 'array', maxItems: 5, items: listItem(36, false) }, y: { type: 'number', minimum: 0.08, maximum: 0.5 }, safeRect: { type: 'object' } }, required: ['items'] },
  example: { title: '3 habits', items: ['Sleep before midnight', 'Walk after meals', 'No phone in bed'] },
  create(props, context, holder) {
    const s = skin(props, context);
    const items = list(props.items).slice(0, 5).map(readListItem);
    const x = s.margin;
    const w = Math.min(s.w - 2 * s.margin, 860 * s.u);
    const top = num(props.y, 0.14) * s.h;
    const title = textBox(holder, str(props.title).toUpperCase(), { left: `${x}px`, top: `${top}px`, width: `${w}px`, height: `${80 * s.u}px`, whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 60 * s.u, { textShadow: '0 3px 12px rgba(0,0,0,0.8)' }) }, { size: 60 * s.u, lines: 1 });
    const rows = items.map((it, i) => textBox(holder, `${i + 1}. ${it.text}`, { left: `${x}px`, top: `${top + 100 * s.u + i * 110 * s.u}px`, width: `${w}px`, height: `${96 * s.u}px`, background: alpha('#0b0c10', 0.78), borderLeft: `${10 * s.u}px solid ${s.accent}`, padding: `0 ${24 * s.u}px`, boxSizing: 'border-box', display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: '#fff', ...bodyStyle(s, 48 * s.u, { fontWeight: '800' }) }, { size: 48 * s.u, lines: 1 }));
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.4);
        title.style.opacity = String(ph.v);
        const step = Math.min(0.9, (d * 0.65) / Math.max(1, rows.length));
        // Items said at known moments appear then; the others follow an even step.
        const ats = items.map((it, i) => it.at ?? 0.3 + i * step);
        const current = Math.max(0, ats.filter((at) => t >= at).length - 1);
        rows.forEach((r, i) => {
          const p = clamp01((t - ats[i]) / 0.3);
          r.style.opacity = String(p * (i === current ? 1 : 0.65) * (1 - ph.x));
          r.style.transform = `translateX(${(1 - easeOutCubic(p)) * -80 * s.u}px)`;
          r.style.borderLeftColor = i === current ? s.accent : alpha('#ffffff', 0.4);
        });
      },
    };
  },
});

export const networkScene = define({
  name: 'networkScene',
  title_cs: 'Síť vztahů',
  description: 'A network of nodes that light up and connect around one central node, with up to six labels; for connections and spreading.',
  description_cs: 'Síť uzlů, které se rozsvítí a propojí kolem středu.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.8,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { centre: text(20, 'Centre'), nodes: { type: 'array', maxItems: 6, items: text(20, 'Node') }, title: text(40, 'Title'), camera: en(CAMERAS, 'Camera') }, required: ['centre'] },
  example: { title: 'One rumour, six banks', centre: 'Rumour', nodes: ['Bank A', 'Bank B', 'Savers', 'Press', 'Markets', 'Government'] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const head = heading(holder, s, a, props.title);
    const rnd = seedOf(props);
    const g = canvas(holder, s.w, s.h);
    const labels = list(props.nodes).slice(0, 6);
    const cx = s.w / 2;
    const cy = a.y + 160 * s.u + (a.h - 160 * s.u) / 2;
    const R = Math.min(a.w, a.h - 200 * s.u) * 0.4;
    const main = labels.map((_, i) => ({ ang: -Math.PI / 2 + (i / Math.max(1, labels.length)) * Math.PI * 2 + (rnd() - 0.5) * 0.3, r: R * (0.85 + rnd() * 0.2) }));
    const dust = Array.from({ length: 40 }, () => ({ ang: rnd() * Math.PI * 2, r: R * (0.3 + rnd() * 1.1) }));
    const centre = textBox(holder, str(props.centre), { left: `${cx - 170 * s.u}px`, top: `${cy - 50 * s.u}px`, width: `${340 * s.u}px`, height: `${100 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#111', background: s.accent, borderRadius: `${50 * s.u}px`, ...headStyle(s, 50 * s.u, { textShadow: '' }) }, { size: 50 * s.u, lines: 1 });
    const tags = main.map((m, i) => textBox(holder, str(labels[i]), { left: `${Math.max(a.x, Math.min(a.x + a.w - 300 * s.u, cx + Math.cos(m.ang) * m.r - 150 * s.u))}px`, top: `${cy + Math.sin(m.ang) * m.r + 30 * s.u}px`, width: `${300 * s.u}px`, height: `${60 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.ink, ...bodyStyle(s, 40 * s.u, { fontWeight: '800' }) }, { size: 40 * s.u, lines: 1 }));
    const camera = pick(props.camera, CAMERAS, 'orbit');
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        g.clearRect(0, 0, s.w, s.h);
        const turn = camera === 'orbit' ? ph.p * 0.4 : 0;
        const zoom = camera === 'pullback' ? lerp(1.2, 1, easeInOutSine(ph.p)) : 1;
        const pos = (m) => [cx + Math.cos(m.ang + turn * 0.2) * m.r * zoom, cy + Math.sin(m.ang + turn * 0.2) * m.r * zoom * (camera === 'tilt' ? lerp(0.7, 1, ph.p) : 1)];
        g.globalAlpha = 1 - ph.x;
        for (const m of dust) {
          const [x, y] = pos(m);
          g.fillStyle = alpha(s.ink, 0.25);
          g.beginPath();
          g.arc(x, y, 4 * s.u, 0, Math.PI * 2);
          g.fill();
        }
        main.forEach((m, i) => {
          const p = staggerAt(t, i, { delay: 0.4, step: 0.18, span: 0.4 });
          const [x, y] = pos(m);
          g.strokeStyle = alpha(s.accent, 0.8 * p);
          g.lineWidth = 4 * s.u;
          g.beginPath();
          g.moveTo(cx, cy);
          g.lineTo(lerp(cx, x, p), lerp(cy, y, p));
          g.stroke();
          g.fillStyle = s.accent2;
          g.beginPath();
          g.arc(x, y, Math.max(0, 18 * s.u * easeOutBack(p)), 0, Math.PI * 2);
          g.fill();
          tags[i].style.opacity = String(p * (1 - ph.x));
        });
        g.globalAlpha = 1;
        centre.style.transform = `scale(${easeOutBack(staggerAt(t, 0, { delay: 0.15, span: 0.4 }))})`;
        centre.style.opacity = String(1 - ph.x);
      },
      opaque: () => true,
    };
  },
});

export const orbitScene = define({
  name: 'orbitScene',
  title_cs: 'Oběžná scéna',
  description: 'Concepts orbiting a central idea on tilted rings in 3-D; for genuinely abstract ideas and systems.',
  description_cs: 'Pojmy obíhající kolem ústřední myšlenky na nakloněných drahách.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { centre: text(20, 'Centre'), items: { type: 'array', maxItems: 5, items: text(18, 'Orbiting item') }, title: text(40, 'Title'), camera: en(CAMERAS, 'Camera') }, required: ['centre'] },
  example: { title: 'What keeps a satellite up', centre: 'Gravity', items: ['Speed', 'Altitude', 'Mass'] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const a = content(s);
    const head = heading(holder, s, a, props.title);
    const cx = s.w / 2;
    const cy = a.y + 160 * s.u + (a.h - 160 * s.u) / 2;
    const R = Math.min(a.w, a.h) * 0.42;
    const g = svg(holder, s.w, s.h);
    const rings = [0.55, 0.8, 1].map((k) => shape(g, 'ellipse', { cx, cy, rx: R * k, ry: R * k * 0.32, fill: 'none', stroke: alpha(s.accent, 0.45), 'stroke-width': 3 * s.u }));
    const core = box(holder, { position: 'absolute', left: `${cx - 120 * s.u}px`, top: `${cy - 120 * s.u}px`, width: `${240 * s.u}px`, height: `${240 * s.u}px`, borderRadius: '50%', background: `radial-gradient(circle at 35% 35%, ${s.accent2}, ${s.accent})`, boxShadow: `0 0 ${80 * s.u}px ${alpha(s.accent, 0.6)}` });
    const centreLabel = textBox(holder, str(props.centre), { left: `${cx - 200 * s.u}px`, top: `${cy + 130 * s.u}px`, width: `${400 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 54 * s.u) }, { size: 54 * s.u, lines: 1 });
    const items = list(props.items).slice(0, 5);
    const sats = items.map((it, i) => textBox(holder, str(it), { left: '0', top: '0', width: `${280 * s.u}px`, height: `${70 * s.u}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', borderRadius: `${35 * s.u}px`, background: s.card, color: s.cardInk, border: `${2 * s.u}px solid ${s.accent}`, ...bodyStyle(s, 38 * s.u, { fontWeight: '800' }) }, { size: 38 * s.u, lines: 1 }));
    const camera = pick(props.camera, CAMERAS, 'tilt');
    return {
      seek(t, d) {
        const ph = phase(t, d);
        head(ph.v);
        core.style.transform = `scale(${easeOutBack(ph.e)})`;
        core.style.opacity = centreLabel.style.opacity = String(1 - ph.x);
        const flat = camera === 'tilt' ? lerp(0.2, 0.4, ph.p) : 0.32;
        rings.forEach((r, i) => r.setAttribute('ry', String(R * [0.55, 0.8, 1][i] * flat)));
        g.style.opacity = String(ph.v);
        sats.forEach((sat, i) => {
          const k = [0.55, 0.8, 1][i % 3];
          const ang = t * (0.5 + i * 0.1) + (i / Math.max(1, sats.length)) * Math.PI * 2;
          const x = cx + Math.cos(ang) * R * k - 140 * s.u;
          const y = cy + Math.sin(ang) * R * k * flat - 35 * s.u;
          const front = Math.sin(ang) > 0;
          sat.style.left = `${Math.max(a.x, Math.min(a.x + a.w - 280 * s.u, x))}px`;
          sat.style.top = `${y}px`;
          sat.style.zIndex = front ? '2' : '0';
          sat.style.opacity = String(staggerAt(t, i, { delay: 0.4, step: 0.15 }) * (front ? 1 : 0.6) * (1 - ph.x));
        });
      },
      opaque: () => true,
    };
  },
});

export const depthCards = define({
  name: 'depthCards',
  title_cs: 'Karty v hloubce',
  description: 'Up to four glass cards stacked in depth that the camera flies through, each with a word and a line; a full-frame cutaway.',
  description_cs: 'Skleněné karty poskládané do hloubky, kterými proletí kamera.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.6,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { cards: { type: 'array', maxItems: 4, items: { type: 'object', properties: { title: text(20, 'Word'), text: text(48, 'Line') }, required: ['title'] } }, camera: en(CAMERAS, 'Camera') }, required: ['cards'] },
  example: { cards: [{ title: 'Focus', text: 'One task at a time' }, { title: 'Rest', text: 'Sleep is part of the work' }, { title: 'Repeat', text: 'Small steps every day' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const space = box(holder, { position: 'absolute', inset: '0', perspective: `${1500 * s.u}px`, overflow: 'hidden' });
    const world = box(space, { position: 'absolute', inset: '0', transformStyle: 'preserve-3d' });
    const cards = list(props.cards).filter((c) => c && typeof c === 'object').slice(0, 4);
    const w = Math.min(s.w - 2 * s.margin, 800 * s.u);
    const h = 460 * s.u;
    const nodes = cards.map((c, i) => {
      const n = box(world, { position: 'absolute', left: `${(s.w - w) / 2 + (i % 2 ? 60 : -60) * s.u}px`, top: `${s.h * 0.36 - h / 2 + (i % 2 ? 40 : -40) * s.u}px`, width: `${w}px`, height: `${h}px`, borderRadius: `${36 * s.u}px`, background: alpha(s.light ? '#ffffff' : '#1a1d26', 0.75), border: `${2 * s.u}px solid ${alpha(s.accent, 0.6)}`, backdropFilter: 'blur(10px)', boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.4)` });
      textBox(n, str(c.title), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${60 * s.u}px`, height: `${180 * s.u}px`, whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 150 * s.u, { textShadow: '' }) }, { size: 150 * s.u, lines: 1 });
      textBox(n, str(c.text), { left: `${40 * s.u}px`, right: `${40 * s.u}px`, top: `${260 * s.u}px`, height: `${150 * s.u}px`, color: s.ink, ...bodyStyle(s, 54 * s.u, { fontWeight: '600' }) }, { size: 54 * s.u, lines: 2 });
      return n;
    });
    const camera = pick(props.camera, CAMERAS, 'pullback');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const travel = easeInOutSine(ph.p) * (nodes.length - 0.6);
        nodes.forEach((n, i) => {
          const z = Math.min((travel - i) * 1400 * s.u, 220 * s.u);
          n.style.transform = `translateZ(${z}px) rotateY(${camera === 'orbit' ? (i % 2 ? 8 : -8) : 0}deg) rotateX(${camera === 'tilt' ? 8 : 0}deg)`;
          n.style.opacity = String(clamp01(1 - Math.abs(travel - i) / 0.7) * (1 - ph.x));
        });
      },
      opaque: () => true,
    };
  },
});

export const timeTunnel = define({
  name: 'timeTunnel',
  title_cs: 'Tunel časem',
  description: 'A flight through a tunnel of rings with years flying past, from one year to another; for big jumps across years only.',
  description_cs: 'Průlet tunelem s letopočty, které míjí kameru; jen pro velké skoky v čase.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.5,
  needs_background: false,
  min_duration: 3,
  max_duration: 6,
  uses_words: false,
  props: { type: 'object', properties: { from: { type: 'integer', minimum: -5000, maximum: 3000 }, to: { type: 'integer', minimum: -5000, maximum: 3000 }, label: text(40, 'Label') }, required: ['from', 'to'] },
  example: { from: 1912, to: 1985, label: 'The wreck is found' },
  create(props, context, holder) {
    const s = skin(props, context);
    box(holder, { position: 'absolute', inset: '0', background: '#020308' });
    const g = canvas(holder, s.w, s.h);
    const from = Number.isInteger(props.from) ? props.from : 1900;
    const to = Number.isInteger(props.to) ? props.to : 2000;
    const year = textBox(holder, String(from), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.36}px`, height: `${s.h * 0.14}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 230 * s.u, { fontVariantNumeric: 'tabular-nums', textShadow: `0 0 ${40 * s.u}px ${s.accent}` }) }, { size: 230 * s.u, lines: 1 });
    year.textContent = String(Math.abs(to) > Math.abs(from) ? to : from);
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.52}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.accent2, ...headStyle(s, 64 * s.u) }, { size: 64 * s.u, lines: 2 });
    const cx = s.w / 2;
    const cy = s.h * 0.43;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const p = easeInOutSine(clamp01((t - 0.2) / Math.max(0.8, d * 0.6)));
        g.clearRect(0, 0, s.w, s.h);
        for (let k = 0; k < 18; k++) {
          const z = ((k / 18 + t * 0.6) % 1);
          const r = Math.pow(z, 2.2) * Math.max(s.w, s.h) * 0.9;
          g.strokeStyle = alpha(k % 3 ? s.accent : s.accent2, 0.15 + 0.6 * z);
          g.lineWidth = (1 + 6 * z) * s.u;
          g.beginPath();
          g.ellipse(cx, cy, r, r * 0.9, 0, 0, Math.PI * 2);
          g.stroke();
        }
        g.globalAlpha = 1;
        year.textContent = String(Math.round(lerp(from, to, p)));
        year.style.opacity = String(ph.v);
        year.style.transform = `scale(${1 + 0.06 * Math.sin(p * Math.PI)})`;
        label.style.opacity = String(clamp01((p - 0.85) / 0.15) * (1 - ph.x));
      },
      opaque: () => true,
    };
  },
});

export const parallaxIcons = define({
  name: 'parallaxIcons',
  title_cs: 'Plovoucí ikony',
  description: 'A few large icons drifting in parallax layers over the picture around a short word; for abstract ideas only.',
  description_cs: 'Několik velkých ikon plujících v paralaxních vrstvách.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { icons: { type: 'array', maxItems: 5, items: en(ICON_NAMES, 'Icon') }, word: text(20, 'Word') } },
  example: { icons: ['globe', 'phone', 'bolt'], word: 'Connected' },
  create(props, context, holder) {
    const s = skin(props, context);
    const rnd = seedOf(props);
    const icons = list(props.icons).slice(0, 5).map((i) => pick(i, ICON_NAMES, 'star'));
    const g = svg(holder, s.w, s.h);
    const nodes = icons.map((name, i) => {
      const depth = 0.5 + rnd();
      const node = shape(g, 'path', { d: ICONS[name], fill: alpha(s.accent, 0.15), stroke: s.accent, 'stroke-width': 1.6, 'stroke-linejoin': 'round' });
      return { node, x: (0.15 + rnd() * 0.7) * s.w, y: (0.12 + (i / Math.max(1, icons.length)) * 0.5) * s.h, depth, size: (3 + depth * 3) * s.u };
    });
    const word = textBox(holder, str(props.word), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.62}px`, height: `${130 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 100 * s.u, { textShadow: '0 4px 20px rgba(0,0,0,0.7)' }) }, { size: 100 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d);
        nodes.forEach((n, i) => {
          const p = staggerAt(t, i, { delay: 0.1, step: 0.1 });
          n.node.setAttribute('transform', `translate(${n.x + (ph.p - 0.5) * 120 * s.u * n.depth} ${n.y + Math.sin(t + i) * 14 * s.u}) scale(${n.size * easeOutBack(p)})`);
          n.node.style.opacity = String(clamp01(p) * (1 - ph.x));
        });
        word.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
      },
    };
  },
});

export const paperCollage = define({
  name: 'paperCollage',
  title_cs: 'Papírová koláž',
  description: 'A paper cut-out collage: torn paper layers, tape, and a number or word built from ransom-note strips, in stop-motion steps.',
  description_cs: 'Papírová koláž s natrhanými vrstvami a slovem z vystřižených písmen.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { word: text(14, 'Cut-out word or number'), caption: text(60, 'Caption'), subject: text(80, 'What the photo shows'), image: { type: 'string' }, cutout: { type: 'boolean' } }, required: ['word'] },
  example: { word: '40 000', caption: 'letters arrived in a single week' },
  create(props, context, holder) {
    const s = skin({ ...props, __lang: props.__lang ?? 'paper' }, context);
    box(holder, { position: 'absolute', inset: '0', background: '#d8c8a8' });
    const rnd = seedOf(props);
    const torn = Array.from({ length: 4 }, (_, i) => {
      const pts = [];
      for (let k = 0; k <= 14; k++) pts.push(`${(k / 14) * 100}% ${rnd() * 12}%`);
      pts.push('100% 100%', '0% 100%');
      return box(holder, { position: 'absolute', left: '-5%', right: '-5%', top: `${(0.15 + i * 0.22) * 100}%`, height: '40%', background: [s.accent, '#f3ead7', mix(s.accent2, '#ffffff', 0.4), '#2b2b2b'][i], clipPath: `polygon(${pts.join(',')})`, transform: `rotate(${(rnd() - 0.5) * 6}deg)`, boxShadow: '0 -6px 12px rgba(0,0,0,0.2)' });
    });
    const pic = portrait(holder, props, s, context, 'paperCollage', { left: `${s.w * 0.5}px`, top: `${s.h * 0.12}px`, width: `${s.w * 0.38}px`, height: `${s.w * 0.38}px`, transform: 'rotate(4deg)', border: `${12 * s.u}px solid #fff`, boxShadow: '0 10px 20px rgba(0,0,0,0.3)', filter: 'grayscale(1)' });
    const letters = [...str(props.word)];
    const wordBox = box(holder, { position: 'absolute', left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.38}px`, height: `${s.h * 0.14}px`, display: 'flex', justifyContent: 'center', alignItems: 'center', gap: `${6 * s.u}px` });
    const size = Math.min(170 * s.u, s.h * 0.08, ((s.w - 2 * s.margin) / Math.max(1, letters.length)) * 1.1);
    const fonts = ['"Playfair Display", serif', '"Inter Display", sans-serif', '"Liberation Mono", monospace', '"Lato", sans-serif'];
    const pieces = letters.map((ch) => box(wordBox, { background: ['#fff', '#111', s.accent, '#f5e6b8'][Math.floor(rnd() * 4)], color: '#111', padding: `0 ${size * 0.08}px`, fontFamily: fonts[Math.floor(rnd() * 4)], fontWeight: '900', fontSize: `${size}px`, lineHeight: '1.1', transform: `rotate(${(rnd() - 0.5) * 14}deg)`, boxShadow: '2px 3px 0 rgba(0,0,0,0.25)' }, ch === ' ' ? '\u2009' : ch));
    pieces.forEach((p) => {
      if (p.style.background.includes('17, 17, 17') || p.style.backgroundColor === 'rgb(17, 17, 17)') p.style.color = '#fff';
    });
    wordBox.dataset.qbBox = '1';
    const caption = textBox(holder, str(props.caption), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.56}px`, height: `${150 * s.u}px`, textAlign: 'center', background: '#fffdf5', padding: `${16 * s.u}px`, boxSizing: 'border-box', color: '#111', transform: 'rotate(-1.5deg)', ...bodyStyle(s, 50 * s.u, { fontWeight: '900', fontFamily: '"Lato", sans-serif' }) }, { size: 50 * s.u, lines: 2 });
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const stepT = Math.floor(t * 8) / 8;
        torn.forEach((l, i) => (l.style.translate = `0 ${(1 - easeOutCubic(clamp01((stepT - i * 0.08) / 0.4))) * 50}%`));
        pieces.forEach((p, i) => (p.style.opacity = String(stepT >= 0.4 + i * 0.08 ? 1 - ph.x : 0)));
        caption.style.opacity = String(stepT >= 0.5 + letters.length * 0.08 ? 1 - ph.x : 0);
        pic.frame.style.opacity = String((stepT >= 0.3 ? 1 : 0) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => 4,
    };
  },
});

// The opening titles of a film.
function titleFrame(holder, s, letterbox) {
  box(holder, { position: 'absolute', inset: '0', background: `radial-gradient(110% 80% at 50% 45%, ${mix(s.deep, '#2a2018', 0.4)}, #050403 75%)` });
  if (!letterbox) return;
  const bar = s.h * (s.portrait ? 0.09 : 0.11);
  box(holder, { position: 'absolute', left: '0', right: '0', top: '0', height: `${bar}px`, background: '#000' });
  box(holder, { position: 'absolute', left: '0', right: '0', bottom: '0', height: `${bar}px`, background: '#000' });
}

export const filmTitle = define({
  name: 'filmTitle',
  title_cs: 'Filmový titulek',
  description: 'A film title card: serif (elegant title), location (place with a date stamp), chapter (number and title) or credits, with letterbox bars.',
  description_cs: 'Filmový titulek: serif, místo s datem, kapitola nebo titulky.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { title: text(48, 'Title'), subtitle: text(60, 'Subtitle, place or date'), number: { type: 'integer', minimum: 1, maximum: 99 }, variant: en(['serif', 'location', 'chapter', 'credits'], 'Variant'), letterbox: { type: 'boolean' } }, required: ['title'] },
  example: { title: 'The Last Voyage', subtitle: 'A story of the North Atlantic', variant: 'serif', letterbox: true },
  create(props, context, holder) {
    const s = skin(props, context);
    const variant = pick(props.variant, ['serif', 'location', 'chapter', 'credits'], 'serif');
    titleFrame(holder, s, props.letterbox !== false);
    const a = { x: s.margin, w: s.w - 2 * s.margin };
    const serif = variant === 'serif' || variant === 'credits';
    const kicker = variant === 'chapter' ? `CHAPTER ${Number.isInteger(props.number) ? props.number : 1}` : variant === 'location' ? '' : '';
    const k = textBox(holder, kicker, { left: `${a.x}px`, width: `${a.w}px`, top: `${s.h * 0.36}px`, height: `${60 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 38 * s.u, { fontWeight: '700', letterSpacing: '0.4em' }) }, { size: 38 * s.u, lines: 1 });
    const title = textBox(holder, variant === 'credits' ? str(props.title) : str(props.title), { left: `${a.x}px`, width: `${a.w}px`, top: `${s.h * 0.41}px`, height: `${s.h * 0.14}px`, display: 'flex', alignItems: 'center', justifyContent: variant === 'location' ? 'flex-start' : 'center', textAlign: variant === 'location' ? 'left' : 'center', color: '#f3ead8', fontFamily: serif || variant === 'chapter' ? '"Playfair Display", serif' : '"Inter Display", sans-serif', fontWeight: variant === 'location' ? '800' : '400', letterSpacing: variant === 'serif' ? '0.04em' : '0', lineHeight: '1.05', textTransform: variant === 'location' ? 'uppercase' : 'none' }, { size: (variant === 'credits' ? 70 : 120) * s.u, lines: 2 });
    const sub = textBox(holder, str(props.subtitle), { left: `${a.x}px`, width: `${a.w}px`, top: `${s.h * 0.56}px`, height: `${90 * s.u}px`, textAlign: variant === 'location' ? 'left' : 'center', color: variant === 'location' ? s.accent : alpha('#f3ead8', 0.75), ...bodyStyle(s, 42 * s.u, { fontFamily: variant === 'location' ? '"DejaVu Sans Mono", monospace' : '"Playfair Display", serif', fontStyle: variant === 'location' ? 'normal' : 'italic' }) }, { size: 42 * s.u, lines: 2 });
    const rule = box(holder, { position: 'absolute', left: variant === 'location' ? `${a.x}px` : `${s.w / 2 - 90 * s.u}px`, top: `${s.h * 0.555}px`, width: `${180 * s.u}px`, height: `${3 * s.u}px`, background: s.accent, transformOrigin: variant === 'location' ? 'left' : 'center' });
    return {
      seek(t, d) {
        const ph = phase(t, d, 1.0, 0.45);
        const e = staggerAt(t, 0, { delay: 0.2, span: 1.1 });
        title.style.opacity = String(e * (1 - ph.x));
        title.style.letterSpacing = variant === 'serif' ? `${lerp(0.12, 0.04, e)}em` : '';
        title.style.filter = `blur(${(1 - e) * 8}px)`;
        k.style.opacity = String(staggerAt(t, 0, { delay: 0.1 }) * (1 - ph.x));
        rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.7, span: 0.7 })})`;
        rule.style.opacity = String(1 - ph.x);
        sub.style.opacity = String(staggerAt(t, 0, { delay: 0.9, span: 0.7 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => Math.max(6, s.grain),
    };
  },
});

export const cinematicTitle = define({
  name: 'cinematicTitle',
  title_cs: 'Kinematografický titulek',
  description: 'A wide cinematic title over the picture: spaced capitals that breathe in through a light sweep, with a thin line and a subtitle.',
  description_cs: 'Široký filmový titulek s proloženými verzálkami přes obraz.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { title: text(32, 'Title'), subtitle: text(48, 'Subtitle') }, required: ['title'] },
  example: { title: 'Chernobyl', subtitle: 'Twenty seconds that changed Europe' },
  create(props, context, holder) {
    const s = skin(props, context);
    titleFrame(holder, s, true);
    const title = textBox(holder, str(props.title).toUpperCase(), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.4}px`, height: `${s.h * 0.1}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 130 * s.u, { fontFamily: '"Inter Display", sans-serif', fontWeight: '300', letterSpacing: '0.3em', textTransform: 'uppercase', textShadow: '' }) }, { size: 130 * s.u, lines: 1 });
    const sweep = box(holder, { position: 'absolute', left: '0', right: '0', top: `${s.h * 0.4}px`, height: `${s.h * 0.1}px`, background: `linear-gradient(90deg, transparent, ${alpha(s.accent2, 0.35)}, transparent)`, mixBlendMode: 'screen' });
    const line = box(holder, { position: 'absolute', left: `${s.w * 0.3}px`, width: `${s.w * 0.4}px`, top: `${s.h * 0.515}px`, height: `${2 * s.u}px`, background: alpha('#ffffff', 0.7) });
    const sub = textBox(holder, str(props.subtitle), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.53}px`, height: `${80 * s.u}px`, textAlign: 'center', color: alpha('#ffffff', 0.8), ...bodyStyle(s, 40 * s.u, { letterSpacing: '0.08em' }) }, { size: 40 * s.u, lines: 2 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 1.0, 0.45);
        const e = staggerAt(t, 0, { delay: 0.1, span: 1.2 });
        title.style.opacity = String(e * (1 - ph.x));
        title.style.transform = `scale(${lerp(1.08, 1, e) + ph.p * 0.02})`;
        sweep.style.transform = `translateX(${lerp(-100, 100, clamp01((t - 0.3) / 1.4))}%)`;
        sweep.style.opacity = String(1 - ph.x);
        line.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.8, span: 0.7 })})`;
        line.style.opacity = String(1 - ph.x);
        sub.style.opacity = String(staggerAt(t, 0, { delay: 1.0 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => Math.max(6, s.grain),
    };
  },
});

export const filmIntro = define({
  name: 'filmIntro',
  title_cs: 'Úvod filmu',
  description: 'The candle-lit opening of a film: the scene’s still under a slow push-in and a warm flicker, a kicker, the film title and a date.',
  description_cs: 'Úvod filmu při svíčce: fotografie scény, nadtitulek, název a datum.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { kicker: text(32, 'Kicker'), title: text(40, 'Title'), date: text(32, 'Date'), place: text(32, 'Place'), image: { type: 'string', 'x-title-en': 'Picture' }, cutout: { type: 'boolean' } }, required: ['title'] },
  example: { kicker: 'A true story', title: 'The Night of the Storm', date: '31 January 1953', place: 'Zeeland' },
  create(props, context, holder) {
    const s = skin(props, context);
    titleFrame(holder, s, false);
    const pic = portrait(holder, props, { ...s, accent: '#a0703a', accent2: '#e0b070', deep: '#140c06', scenery: true }, context, 'filmIntro', { inset: '0', width: '100%', height: '100%' });
    const warm = box(holder, { position: 'absolute', inset: '0', background: 'radial-gradient(80% 60% at 50% 60%, rgba(255,170,80,0.25), rgba(0,0,0,0.75) 80%)', mixBlendMode: 'multiply' });
    box(holder, { position: 'absolute', inset: '0', background: 'linear-gradient(180deg, rgba(0,0,0,0.55), transparent 30%, transparent 55%, rgba(0,0,0,0.85))' });
    const k = textBox(holder, str(props.kicker).toUpperCase(), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.5}px`, height: `${60 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#f0c98a', ...bodyStyle(s, 36 * s.u, { letterSpacing: '0.35em', fontWeight: '600' }) }, { size: 36 * s.u, lines: 1 });
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.54}px`, height: `${s.h * 0.13}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: '#fbf1df', fontFamily: '"Playfair Display", serif', lineHeight: '1.05', textShadow: '0 4px 30px rgba(0,0,0,0.8)' }, { size: 120 * s.u, lines: 2 });
    const date = textBox(holder, [str(props.place), str(props.date)].filter(Boolean).join(' · '), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.68}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: alpha('#fbf1df', 0.8), ...bodyStyle(s, 40 * s.u, { fontFamily: '"Playfair Display", serif', fontStyle: 'italic' }) }, { size: 40 * s.u, lines: 1 });
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 1.0, 0.45);
        pic.frame.style.transform = `scale(${1.05 + ph.p * 0.06})`;
        warm.style.opacity = String(0.85 + 0.15 * Math.sin(t * 7) * Math.sin(t * 3.3));
        k.style.opacity = String(staggerAt(t, 0, { delay: 0.3, span: 0.7 }) * (1 - ph.x));
        title.style.opacity = String(staggerAt(t, 0, { delay: 0.6, span: 1.0 }) * (1 - ph.x));
        date.style.opacity = String(staggerAt(t, 0, { delay: 1.2, span: 0.7 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => 10,
    };
  },
});
