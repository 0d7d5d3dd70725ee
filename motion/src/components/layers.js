// The film kit's layers over a shot: a small inset map that says where the shot is, an
// atmosphere of drifting particles, and the four accents between and over shots (a graphic
// wipe, a mask that opens from and closes on one point of the picture, a sweep of light and a
// zoom through the picture). They draw over the footage and leave most of it clear.
import {
  define, text, en, skin, box, textBox, phase, staggerAt, str, num, pick, alpha, lerp, clamp01, easeOutCubic,
  easeOutBack, easeInOutSine, easeInCubic, headStyle, bodyStyle, svg, shape, canvas, seedOf, mix,
} from './shared.js';
import { mapPlane, drawnMap } from './film.js';

const LAYER = { family: 'doc-anim', layout_hint: 'overlay', render_scale: 1.0, needs_background: true, uses_words: false };
const KM_PER_DEG = 111.2;
const share = (title) => ({ type: 'number', minimum: 0, maximum: 1, 'x-title-en': title });
// Edges fade out so that a layer never reaches the frame's border.
const edgeMask = (node, inner = 55) => {
  const m = `radial-gradient(closest-side, #000 ${inner}%, transparent 100%)`;
  node.style.maskImage = m;
  node.style.webkitMaskImage = m;
};

export const mdkInsetMap = define({
  name: 'mdkInsetMap',
  ...LAYER,
  title_cs: 'Mapka v rohu',
  description: 'A small inset map over a shot that says where it happens: a framed map of the area around the real place with a pulsing pin, the place named beside it and an optional line under the name.',
  description_cs: 'Malá mapka přes záběr, která ukáže, kde se děj odehrává: výřez mapy s pulzujícím špendlíkem a názvem místa.',
  min_duration: 2.5,
  max_duration: 5,
  props: {
    type: 'object',
    properties: {
      place: text(30, 'Place'), label: text(30, 'Name shown'), sub: text(40, 'Line under the name'),
      lat: { type: 'number', minimum: -90, maximum: 90 }, lon: { type: 'number', minimum: -180, maximum: 180 },
      span: { type: 'integer', minimum: 20, maximum: 6000, 'x-title-en': 'Width of the map in km' },
    },
    required: ['lat', 'lon'],
  },
  example: { place: 'Pripyat', label: 'Pripyat', sub: 'Ukrainian SSR, 3 km from the plant', lat: 51.4, lon: 30.05, span: 300 },
  create(props, context, holder) {
    const s = skin(props, context);
    const la = Math.max(-80, Math.min(80, num(props.lat, 0)));
    const lo = num(props.lon, 0);
    const spanKm = Math.max(20, Math.min(6000, num(props.span, 300)));
    const size = (s.portrait ? 330 : 300) * s.u;
    // A locator: the wider region (at least 1,800 km across) with the area itself marked.
    const viewKm = Math.max(1800, spanKm * 4);
    const halfLa = viewKm / KM_PER_DEG / 2;
    const halfLo = viewKm / (KM_PER_DEG * Math.max(0.2, Math.cos((la * Math.PI) / 180))) / 2;
    const c = { south: la - halfLa, north: la + halfLa, west: lo - halfLo, east: lo + halfLo };
    const plane = mapPlane(c, { w: size, h: size });
    const areaPx = (plane.W * spanKm) / viewKm;
    const left = s.margin;
    const top = s.portrait ? s.h * 0.1 : s.margin;
    const frame = box(holder, { position: 'absolute', left: `${left}px`, top: `${top}px`, width: `${size}px`, height: `${size}px`, overflow: 'hidden', borderRadius: `${Math.min(24, s.radius) * s.u}px`, border: `${4 * s.u}px solid #ffffff`, boxShadow: `0 ${14 * s.u}px ${40 * s.u}px rgba(0,0,0,0.5)`, background: '#0a1c2e' });
    const world = box(frame, { position: 'absolute', left: `${(size - plane.W) / 2}px`, top: `${(size - plane.H) / 2}px`, width: `${plane.W}px`, height: `${plane.H}px` });
    drawnMap(world, c, plane, s);
    const grid = svg(world, plane.W, plane.H);
    for (let k = 1; k < 6; k++) {
      shape(grid, 'line', { x1: (plane.W * k) / 6, y1: 0, x2: (plane.W * k) / 6, y2: plane.H, stroke: s.light ? 'rgba(60,40,20,0.22)' : 'rgba(255,255,255,0.18)', 'stroke-width': 1.5 * s.u });
      shape(grid, 'line', { x1: 0, y1: (plane.H * k) / 6, x2: plane.W, y2: (plane.H * k) / 6, stroke: s.light ? 'rgba(60,40,20,0.22)' : 'rgba(255,255,255,0.18)', 'stroke-width': 1.5 * s.u });
    }
    const g = svg(frame, size, size);
    shape(g, 'rect', { x: size / 2 - areaPx / 2, y: size / 2 - areaPx / 2, width: areaPx, height: areaPx, fill: alpha(s.accent, 0.15), stroke: s.accent, 'stroke-width': 3 * s.u, 'stroke-dasharray': `${8 * s.u} ${6 * s.u}` });
    const ring = shape(g, 'circle', { cx: size / 2, cy: size / 2, r: 10 * s.u, fill: 'none', stroke: s.accent, 'stroke-width': 4 * s.u });
    shape(g, 'circle', { cx: size / 2, cy: size / 2, r: 11 * s.u, fill: s.accent, stroke: '#fff', 'stroke-width': 4 * s.u });
    const name = str(props.label) || str(props.place);
    const textLeft = left + size + 30 * s.u;
    const textW = s.w - textLeft - s.margin;
    const label = textBox(holder, name, { left: `${textLeft}px`, width: `${textW}px`, top: `${top + size * 0.25}px`, height: `${80 * s.u}px`, whiteSpace: 'nowrap', color: '#ffffff', ...headStyle(s, 60 * s.u, { textShadow: '0 2px 14px rgba(0,0,0,0.9)', textTransform: 'none' }) }, { size: 60 * s.u, lines: 1 });
    const sub = textBox(holder, str(props.sub), { left: `${textLeft}px`, width: `${textW}px`, top: `${top + size * 0.25 + 88 * s.u}px`, height: `${100 * s.u}px`, color: '#ffffff', ...bodyStyle(s, 36 * s.u, { fontWeight: '600', textShadow: '0 2px 12px rgba(0,0,0,0.9)' }) }, { size: 36 * s.u, lines: 2 });
    const bar = box(holder, { position: 'absolute', left: `${textLeft}px`, top: `${top + size * 0.25 - 14 * s.u}px`, width: `${80 * s.u}px`, height: `${6 * s.u}px`, background: s.accent, transformOrigin: 'left' });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        frame.style.opacity = String(ph.v);
        frame.style.transform = `scale(${lerp(0.8, 1, easeOutBack(ph.e))})`;
        world.style.transform = `scale(${lerp(1.35, 1.02, easeInOutSine(clamp01(t / Math.max(1, d * 0.7))))})`;
        const pulse = (t * 0.9) % 1;
        ring.setAttribute('r', String(lerp(12, 46, pulse) * s.u));
        ring.setAttribute('opacity', String((1 - pulse) * ph.v));
        bar.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.25 }) * (1 - ph.x)})`;
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.3 }) * (1 - ph.x));
        label.style.transform = `translateX(${(1 - staggerAt(t, 0, { delay: 0.3 })) * -30 * s.u}px)`;
        sub.style.opacity = String(staggerAt(t, 1, { delay: 0.35 }) * (1 - ph.x));
      },
    };
  },
});

const ATMOS = {
  embers: { colour: ['#ffc266', '#ff7a3d'], size: [4, 9], rise: -70, sway: 30, glow: true, count: 90 },
  ash: { colour: ['#d6d1c9', '#a9a39c'], size: [4, 9], rise: 40, sway: 45, glow: false, count: 110 },
  snow: { colour: ['#ffffff', '#e6f0ff'], size: [4, 11], rise: 90, sway: 35, glow: false, count: 150 },
  dust: { colour: ['#fff1d0', '#ecd6a8'], size: [2, 5], rise: -8, sway: 18, glow: true, count: 120 },
  smoke: { colour: ['#d8d8d8', '#a9a9a9'], size: [90, 220], rise: -25, sway: 40, glow: false, count: 14 },
};
export const mdkAtmos = define({
  name: 'mdkAtmos',
  ...LAYER,
  title_cs: 'Atmosféra',
  description: 'A light layer of particles over a shot for its mood: embers rising, ash or snow falling, dust in the light or drifting smoke; it stays behind every other graphic.',
  description_cs: 'Lehká vrstva částic přes záběr: stoupající jiskry, padající popel nebo sníh, prach ve světle nebo kouř.',
  min_duration: 2.5,
  max_duration: 30,
  props: { type: 'object', properties: { kind: en(Object.keys(ATMOS), 'Particles'), intensity: share('Strength') }, required: ['kind'] },
  example: { kind: 'embers', intensity: 0.55 },
  create(props, context, holder) {
    const s = skin(props, context);
    const kind = pick(props.kind, Object.keys(ATMOS), 'dust');
    const look = ATMOS[kind];
    const strength = clamp01(num(props.intensity, 0.55));
    const g = canvas(holder, s.w, s.h);
    const rnd = seedOf(props);
    const count = Math.round(look.count * (0.4 + strength));
    const parts = Array.from({ length: count }, () => ({
      x: rnd(), y: rnd(), z: 0.4 + rnd() * 0.6, ph: rnd() * Math.PI * 2, r: lerp(look.size[0], look.size[1], rnd()), c: look.colour[rnd() < 0.5 ? 0 : 1], f: 0.6 + rnd() * 0.8,
    }));
    const corner = 16 * s.u;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8, 0.6);
        g.clearRect(0, 0, s.w, s.h);
        const span = s.h + 200 * s.u;
        for (const p of parts) {
          const y = (((p.y * span + look.rise * s.u * p.z * t) % span) + span) % span - 100 * s.u;
          const x = p.x * s.w + Math.sin(t * p.f + p.ph) * look.sway * s.u * p.z;
          const flicker = look.glow ? 0.6 + 0.4 * Math.sin(t * 5 * p.f + p.ph) : 1;
          const a = ph.v * Math.min(1, 0.35 + strength) * p.z * flicker * (kind === 'smoke' ? 0.14 : 1);
          if (a <= 0.002) continue;
          const r = p.r * s.u * p.z;
          // A solid core and a soft edge (a wide halo for the glowing kinds).
          const grad = g.createRadialGradient(x, y, 0, x, y, r * (look.glow ? 2.5 : 1));
          grad.addColorStop(0, alpha(p.c, Math.min(1, a * 1.2)));
          grad.addColorStop(look.glow ? 0.25 : 0.55, alpha(p.c, a));
          grad.addColorStop(1, alpha(p.c, 0));
          g.fillStyle = grad;
          g.beginPath();
          g.arc(x, y, r * (look.glow ? 2.5 : 1), 0, Math.PI * 2);
          g.fill();
        }
        // The frame's corners stay clear, as every overlay leaves them.
        for (const [cx, cy] of [[0, 0], [s.w - corner, 0], [0, s.h - corner], [s.w - corner, s.h - corner]]) g.clearRect(cx, cy, corner, corner);
      },
    };
  },
});

const DIRECTIONS = ['left', 'right', 'up', 'down'];
export const mdkWipe = define({
  name: 'mdkWipe',
  ...LAYER,
  title_cs: 'Grafický přechod',
  description: 'A graphic wipe between two shots: three slanted bands in the palette sweep across the frame once, the middle of the life being the moment the cut hides behind them.',
  description_cs: 'Grafický přechod mezi dvěma záběry: tři šikmé pruhy v barvách palety jednou přejedou obraz.',
  min_duration: 2.5,
  max_duration: 4,
  props: { type: 'object', properties: { direction: en(DIRECTIONS, 'Direction'), width: share('Band width') } },
  example: { direction: 'left', width: 0.35 },
  create(props, context, holder) {
    const s = skin(props, context);
    const dir = pick(props.direction, DIRECTIONS, 'left');
    const horizontal = dir === 'left' || dir === 'right';
    const long = horizontal ? s.w : s.h;
    const across = horizontal ? s.h : s.w;
    const bw = Math.max(0.1, Math.min(0.6, num(props.width, 0.35))) * long;
    const colours = [s.accent, s.accent2, mix(s.deep, '#000000', 0.2)];
    const bands = colours.map((c, i) => box(holder, {
      position: 'absolute', background: c, boxShadow: `0 0 ${30 * s.u}px ${alpha('#000000', 0.35)}`,
      ...(horizontal
        ? { top: `${-across * 0.25}px`, height: `${across * 1.5}px`, width: `${bw * (1 - i * 0.25)}px`, left: '0' }
        : { left: `${-across * 0.25}px`, width: `${across * 1.5}px`, height: `${bw * (1 - i * 0.25)}px`, top: '0' }),
    }));
    const sign = dir === 'left' || dir === 'up' ? -1 : 1;
    return {
      seek(t, d) {
        // Each band crosses the frame from one side to the other, the later ones a little behind;
        // the first is in the middle of the frame a little after the middle of the life.
        bands.forEach((b, i) => {
          const p = easeInOutSine(clamp01((t - (0.1 + i * 0.05) * d) / Math.max(0.2, d * 0.8)));
          const size = bw * (1 - i * 0.25);
          const centre = lerp(-size, long + size, p);
          const at = (sign > 0 ? centre : long - centre) - size / 2;
          b.style.transform = horizontal ? `translateX(${at}px) skewX(-14deg)` : `translateY(${at}px) skewY(-14deg)`;
          b.style.display = p <= 0 || p >= 1 ? 'none' : 'block';
        });
      },
    };
  },
});

const MASKS = ['circle', 'square', 'diamond'];
export const mdkMatchMask = define({
  name: 'mdkMatchMask',
  ...LAYER,
  title_cs: 'Maska na bod',
  description: 'A match cut on one point of the picture: the shot opens from a shape around the point, the point is ringed while the shot holds, and the dark closes back on it at the end so the next shot can open from the same place.',
  description_cs: 'Střih přes jeden bod obrazu: záběr se otevře z tvaru kolem bodu a na konci se na něj zase zavře.',
  min_duration: 2.5,
  max_duration: 8,
  props: { type: 'object', properties: { x: share('Point across'), y: share('Point down'), shape: en(MASKS, 'Shape'), ring: { type: 'boolean' } } },
  example: { x: 0.5, y: 0.42, shape: 'circle', ring: true },
  create(props, context, holder) {
    const s = skin(props, context);
    const x = clamp01(num(props.x, 0.5)) * s.w;
    const y = clamp01(num(props.y, 0.45)) * s.h;
    const form = pick(props.shape, MASKS, 'circle');
    const far = Math.hypot(Math.max(x, s.w - x), Math.max(y, s.h - y)) * (form === 'diamond' ? 1.45 : 1.05);
    const hole = box(holder, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: '0', height: '0', borderRadius: form === 'circle' ? '50%' : '0', boxShadow: `0 0 0 ${Math.max(s.w, s.h) * 3}px #000`, transform: form === 'diamond' ? 'rotate(45deg)' : '' });
    const ring = box(holder, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: '0', height: '0', borderRadius: form === 'circle' ? '50%' : '0', border: `${5 * s.u}px solid ${s.accent}`, boxSizing: 'border-box', boxShadow: `0 0 ${24 * s.u}px ${alpha(s.accent, 0.6)}`, transform: form === 'diamond' ? 'rotate(45deg)' : '' });
    const showRing = props.ring !== false;
    const place = (node, r) => {
      node.style.left = `${x - r}px`;
      node.style.top = `${y - r}px`;
      node.style.width = `${2 * r}px`;
      node.style.height = `${2 * r}px`;
    };
    return {
      seek(t, d) {
        const open = easeInCubic(clamp01(t / 0.7));
        const close = easeInCubic(clamp01((t - (d - 0.7)) / 0.7));
        const r = far * (open > 0 && close < 1 ? Math.min(easeOutCubic(clamp01(t / 0.7)), 1 - easeOutCubic(close)) : 0);
        place(hole, Math.max(0, r));
        hole.style.display = r >= far * 0.999 ? 'none' : 'block';
        const rr = 120 * s.u * (1 + 0.06 * Math.sin(t * 4));
        place(ring, rr);
        ring.style.opacity = String(showRing ? staggerAt(t, 0, { delay: 0.6 }) * (1 - clamp01((t - (d - 0.9)) / 0.2)) : 0);
      },
    };
  },
});

const TONES = { warm: '#ffd9a0', cool: '#cfe6ff', white: '#ffffff' };
export const mdkLightSweep = define({
  name: 'mdkLightSweep',
  ...LAYER,
  title_cs: 'Přejezd světla',
  description: 'A soft band of light that sweeps once across the shot at an angle, as over glass or a photograph, lifting the picture for a moment.',
  description_cs: 'Měkký pás světla, který jednou šikmo přejede záběr jako po skle nebo fotografii.',
  min_duration: 2.5,
  max_duration: 6,
  props: { type: 'object', properties: { angle: { type: 'number', minimum: -60, maximum: 60 }, intensity: share('Strength'), tone: en(Object.keys(TONES), 'Tone') } },
  example: { angle: 20, intensity: 0.6, tone: 'warm' },
  create(props, context, holder) {
    const s = skin(props, context);
    const tone = TONES[pick(props.tone, Object.keys(TONES), 'warm')];
    const strength = clamp01(num(props.intensity, 0.6));
    const angle = Math.max(-60, Math.min(60, num(props.angle, 20)));
    const wrap = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', mixBlendMode: 'screen' });
    edgeMask(wrap, 60);
    const diag = Math.hypot(s.w, s.h);
    const band = box(wrap, { position: 'absolute', left: `${s.w / 2 - diag * 0.18}px`, top: `${s.h / 2 - diag}px`, width: `${diag * 0.36}px`, height: `${diag * 2}px`, background: `linear-gradient(90deg, transparent, ${alpha(tone, 0.25 * strength)} 30%, ${alpha(tone, 0.75 * strength)} 50%, ${alpha(tone, 0.25 * strength)} 70%, transparent)` });
    const glow = box(wrap, { position: 'absolute', inset: '0', background: `radial-gradient(60% 40% at 50% 45%, ${alpha(tone, 0.16 * strength)}, transparent)` });
    return {
      seek(t, d) {
        const p = easeInOutSine(clamp01((t - 0.2) / Math.max(0.5, d - 0.5)));
        const at = lerp(-diag * 0.7, diag * 0.7, p);
        band.style.transform = `rotate(${angle}deg) translateX(${at}px)`;
        glow.style.opacity = String(Math.sin(Math.PI * p));
      },
    };
  },
});

export const mdkZoomThrough = define({
  name: 'mdkZoomThrough',
  ...LAYER,
  title_cs: 'Průlet obrazem',
  description: 'A rush forward through one point of the picture into the next shot: streaks of light fly out from the point faster and faster and end in a short bright flash.',
  description_cs: 'Průlet vpřed jedním bodem obrazu do dalšího záběru: světelné čáry letí od bodu stále rychleji a končí krátkým zábleskem.',
  min_duration: 2.5,
  max_duration: 4,
  props: { type: 'object', properties: { x: share('Point across'), y: share('Point down'), intensity: share('Strength') } },
  example: { x: 0.5, y: 0.45, intensity: 0.7 },
  create(props, context, holder) {
    const s = skin(props, context);
    const x = clamp01(num(props.x, 0.5)) * s.w;
    const y = clamp01(num(props.y, 0.45)) * s.h;
    const strength = clamp01(num(props.intensity, 0.7));
    const wrap = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden' });
    const m = `radial-gradient(circle at ${x}px ${y}px, #000 0, #000 ${Math.min(s.w, s.h) * 0.42}px, transparent ${Math.min(s.w, s.h) * 0.62}px)`;
    wrap.style.maskImage = m;
    wrap.style.webkitMaskImage = m;
    const g = svg(wrap, s.w, s.h);
    const rnd = seedOf(props);
    const reach = Math.hypot(s.w, s.h);
    const streaks = Array.from({ length: 48 }, () => {
      const a = rnd() * Math.PI * 2;
      const line = shape(g, 'line', { stroke: rnd() < 0.3 ? s.accent : '#ffffff', 'stroke-width': (2 + rnd() * 4) * s.u, 'stroke-linecap': 'round' });
      return { a, o: rnd(), v: 0.6 + rnd() * 0.8, line };
    });
    const flash = box(holder, { position: 'absolute', inset: '0', background: `radial-gradient(circle at ${x}px ${y}px, #ffffff, ${alpha('#ffffff', 0.6)} 40%, ${alpha('#ffffff', 0)} 75%)`, opacity: '0' });
    return {
      seek(t, d) {
        const p = clamp01(t / d);
        const speed = lerp(0.3, 2.4, easeInCubic(p));
        for (const st of streaks) {
          const f = (st.o + t * st.v * speed * 0.5) % 1;
          const r0 = f * reach * 0.5;
          const r1 = r0 + reach * 0.04 * (0.5 + speed);
          st.line.setAttribute('x1', String(x + Math.cos(st.a) * r0));
          st.line.setAttribute('y1', String(y + Math.sin(st.a) * r0));
          st.line.setAttribute('x2', String(x + Math.cos(st.a) * r1));
          st.line.setAttribute('y2', String(y + Math.sin(st.a) * r1));
          st.line.setAttribute('opacity', String(strength * clamp01(t / 0.4) * (1 - f * 0.6)));
        }
        wrap.style.transform = `scale(${lerp(1, 1.25, easeInCubic(p))})`;
        wrap.style.transformOrigin = `${x}px ${y}px`;
        // The flash peaks a quarter second before the end and clears by the end.
        const fl = Math.max(0, 1 - Math.abs(t - (d - 0.3)) / 0.25);
        flash.style.opacity = String(strength * fl);
      },
    };
  },
});
