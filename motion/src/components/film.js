// The film-mode graphics: flights over a relief map and round the globe, terrain, scale and
// data comparisons, a flowing timeline, a collage of documents, the layered 3-D scenes (a story
// moment, a parallax landscape, a diorama, a process with a rigid object) and the two quiet
// name and place tags laid over film shots.
import {
  define, text, en, CAMERAS, skin, box, textBox, ground, card, phase, staggerAt, str, num, list, pick, alpha, lerp,
  clamp01, easeOutCubic, easeOutBack, easeInOutSine, headStyle, bodyStyle, svg, shape, drawOn, canvas, seeded, mix,
  picture, isLocalPicture, formatNumber, decimalsOf, portrait, fitText,
} from './shared.js';

const lat = { type: 'number', minimum: -90, maximum: 90 };
const lon = { type: 'number', minimum: -180, maximum: 180 };
const place = { type: 'object', properties: { name: text(24, 'Place'), lat, lon }, required: ['lat', 'lon'] };
const crop = { image: { type: 'string' }, south: { type: 'number' }, west: { type: 'number' }, north: { type: 'number' }, east: { type: 'number' } };
// The real relief the program downloads for a map: its picture and the crop it shows. The
// planner may also leave a bare number here (a height exaggeration), which the program keeps.
const RELIEF = { 'x-title-en': 'Relief map', properties: { ...crop, height: { type: 'number' }, detail: { type: 'object', properties: crop } } };
const picSlot = { image: { type: 'string', 'x-title-en': 'Picture' }, cutout: { type: 'boolean' } };
const KM_PER_DEG = 111.2;

// The picture layers of a layered scene: one background plate and cut-out objects placed on it.
const LAYER_ROLES = ['bg', 'mid', 'fg', 'subject'];
const MOVES = ['drift', 'sway', 'float', 'enter', 'grow', 'fade', 'reveal', 'flicker', 'path'];
const LAYERS = {
  type: 'array',
  maxItems: 4,
  'x-title-en': 'Picture layers',
  items: {
    type: 'object',
    properties: {
      role: en(LAYER_ROLES, 'Role'),
      subject: { type: 'string', 'x-title-en': 'What the layer shows' },
      image: { type: 'string' },
      anim: { type: 'object', properties: { type: en(MOVES, 'Movement') } },
      x: { type: 'number', minimum: 0, maximum: 1 },
      y: { type: 'number', minimum: 0, maximum: 1 },
      scale: { type: 'number', minimum: 0.1, maximum: 2 },
    },
    required: ['role'],
  },
};

export const places = (v) => list(v).filter((p) => p && typeof p === 'object' && Number.isFinite(p.lat) && Number.isFinite(p.lon));
const FULL = { layout_hint: 'fullscreen-graphic', render_scale: 0.75, needs_background: false, uses_words: false };

// A picture that fills the holder behind a full-frame graphic: the nearest film still, dimmed.
export function backdrop(holder, props, context, owner) {
  if (!isLocalPicture(props.__backdrop)) return Promise.resolve(false);
  const wrap = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden' });
  const pic = picture(wrap, props.__backdrop.trim(), { position: 'absolute', left: '-4%', top: '-4%', width: '108%', height: '108%', objectFit: 'cover', filter: 'blur(12px) brightness(0.42) saturate(0.8)' }, context, owner);
  return pic.ready;
}

function title(holder, s, value, top = s.h * 0.06, color = s.ink) {
  return textBox(holder, str(value), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top}px`, height: `${120 * s.u}px`, textAlign: 'center', color, ...headStyle(s, 72 * s.u, { textShadow: '0 3px 18px rgba(0,0,0,0.55)' }) }, { size: 72 * s.u, lines: 2 });
}

// A fixed fictional world of land and sea over the sphere: a sum of plane waves of the unit
// vector, so a place always lies on the same coast whatever the frame.
const WAVES = (() => {
  const r = seeded('world');
  return Array.from({ length: 9 }, (_, i) => {
    const k = 1.6 + i * 0.9;
    const a = r() * Math.PI * 2;
    const b = Math.acos(2 * r() - 1);
    return { kx: k * Math.sin(b) * Math.cos(a), ky: k * Math.sin(b) * Math.sin(a), kz: k * Math.cos(b), ph: r() * 6.283, w: 1 / (1 + i * 0.45) };
  });
})();
function landAt(x, y, z) {
  let v = 0;
  for (const w of WAVES) v += w.w * Math.sin(w.kx * x + w.ky * y + w.kz * z + w.ph);
  return v;
}
const RAD = Math.PI / 180;
function unit(la, lo) {
  return [Math.cos(la * RAD) * Math.cos(lo * RAD), Math.cos(la * RAD) * Math.sin(lo * RAD), Math.sin(la * RAD)];
}
function landColours(s) {
  return {
    sea: s.light ? [150, 190, 215] : [10, 28, 46],
    shelf: s.light ? [175, 208, 226] : [18, 48, 70],
    low: s.light ? [214, 204, 170] : [52, 72, 58],
    high: s.light ? [180, 160, 120] : [120, 118, 96],
  };
}

// The crop a map shows: the downloaded relief's when it has one, else a box around the places
// fitted to the frame's shape.
export function mapCrop(ps, relief, s) {
  if (relief && typeof relief === 'object' && isLocalPicture(relief.image)) {
    const c = { south: num(relief.south, NaN), west: num(relief.west, NaN), north: num(relief.north, NaN), east: num(relief.east, NaN) };
    if (c.north > c.south && c.east > c.west) return { ...c, image: relief.image.trim() };
  }
  const lats = ps.map((p) => p.lat);
  const lons = ps.map((p) => p.lon);
  const midLa = ps.length ? (Math.min(...lats) + Math.max(...lats)) / 2 : 48;
  const midLo = ps.length ? (Math.min(...lons) + Math.max(...lons)) / 2 : 10;
  const cosm = Math.max(0.2, Math.cos(midLa * RAD));
  let hKm = Math.max(1200, (ps.length ? Math.max(...lats) - Math.min(...lats) : 0) * KM_PER_DEG * 1.7);
  let wKm = Math.max(1200, (ps.length ? Math.max(...lons) - Math.min(...lons) : 0) * KM_PER_DEG * cosm * 1.7);
  if (wKm / hKm < s.w / s.h) wKm = (hKm * s.w) / s.h;
  else hKm = (wKm * s.h) / s.w;
  const hh = Math.min(85, hKm / KM_PER_DEG / 2);
  const hw = Math.min(175, wKm / (KM_PER_DEG * cosm) / 2);
  return { south: midLa - hh, north: midLa + hh, west: midLo - hw, east: midLo + hw, image: '' };
}

// The plane a map is drawn on: at least the frame's size, in the crop's own proportions.
export function mapPlane(c, s) {
  const cosm = Math.max(0.2, Math.cos(((c.north + c.south) / 2) * RAD));
  const wKm = (c.east - c.west) * KM_PER_DEG * cosm;
  const hKm = (c.north - c.south) * KM_PER_DEG;
  const k = Math.max(s.w / wKm, s.h / hKm);
  const W = wKm * k;
  const H = hKm * k;
  return { W, H, xy: (la, lo) => ({ x: ((lo - c.west) / (c.east - c.west)) * W, y: ((c.north - la) / (c.north - c.south)) * H }) };
}

// A map of the places on its own plane: a clipped root over the frame and inside it the world
// layer the camera moves, showing the downloaded relief (`owner` asks for the picture) or the
// drawn land; `pts` are the places on the plane.
export function mapStage(holder, ps, relief, s, context, owner) {
  const c = mapCrop(ps, relief, s);
  const plane = mapPlane(c, s);
  const root = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: '#000' });
  const world = box(root, { position: 'absolute', left: '0', top: '0', width: `${plane.W}px`, height: `${plane.H}px`, transformOrigin: '0 0' });
  let ready = Promise.resolve(true);
  if (c.image) ready = picture(world, c.image, { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'fill' }, context, owner).ready;
  else drawnMap(world, c, plane, s);
  return { plane, root, world, ready, pts: ps.map((p) => plane.xy(p.lat, p.lon)) };
}

// The map's camera: the plane point `at` brought to the frame point (sx, sy) at scale k, held so
// that no edge of the plane comes into the frame; answers the translation.
export function aimMapCamera(stage, s, at, k, sx, sy) {
  const { plane, world } = stage;
  const tx = Math.min(0, Math.max(s.w - plane.W * k, sx - at.x * k));
  const ty = Math.min(0, Math.max(s.h - plane.H * k, sy - at.y * k));
  world.style.transform = `translate(${tx}px, ${ty}px) scale(${k})`;
  return { tx, ty };
}

// Land and sea of the crop drawn from the world function, at a quarter of the plane's size.
export function drawnMap(parent, c, plane, s) {
  const q = 0.25;
  const g = canvas(parent, plane.W * q, plane.H * q, { width: `${plane.W}px`, height: `${plane.H}px` });
  const cw = g.canvas.width;
  const ch = g.canvas.height;
  const img = g.createImageData(cw, ch);
  const col = landColours(s);
  for (let j = 0; j < ch; j++) {
    const la = c.north - ((j + 0.5) / ch) * (c.north - c.south);
    for (let i = 0; i < cw; i++) {
      const lo = c.west + ((i + 0.5) / cw) * (c.east - c.west);
      const [x, y, z] = unit(la, lo);
      const v = landAt(x, y, z);
      const shade = landAt(x + 0.01, y + 0.004, z + 0.008) - v;
      const pick2 = v > 0.25 ? lerpRgb(col.low, col.high, clamp01((v - 0.25) / 1.2)) : v > 0.1 ? col.shelf : col.sea;
      const light = v > 0.25 ? 1 + clamp01(shade * 40 + 0.5) * 0.25 - 0.12 : 1;
      const o = (j * cw + i) * 4;
      img.data[o] = pick2[0] * light;
      img.data[o + 1] = pick2[1] * light;
      img.data[o + 2] = pick2[2] * light;
      img.data[o + 3] = 255;
    }
  }
  g.putImageData(img, 0, 0);
  return g.canvas;
}
const lerpRgb = (a, b, p) => a.map((v, i) => lerp(v, b[i], p));

// A label kept inside the frame at a screen point; hidden while its point is outside.
export function screenLabel(holder, s, value, css = {}) {
  const w = 460 * s.u;
  const node = textBox(holder, value, { left: '0', top: '0', width: `${w}px`, height: `${66 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 46 * s.u, { textShadow: '0 2px 12px rgba(0,0,0,0.95)', textTransform: 'none' }), ...css }, { size: 46 * s.u, lines: 1 });
  node.style.opacity = '0';
  return {
    node,
    place(x, y, o) {
      const inside = x > 0 && x < s.w && y > 0 && y < s.h;
      const left = Math.max(s.margin * 0.5, Math.min(s.w - s.margin * 0.5 - w, x - w / 2));
      const top = Math.max(s.margin, Math.min(s.h - s.margin - 66 * s.u, y + 30 * s.u));
      node.style.transform = `translate(${left}px, ${top}px)`;
      node.style.opacity = String(inside ? o : 0);
    },
  };
}

export const mapFlight = define({
  name: 'mapFlight',
  family: 'doc-anim',
  title_cs: 'Let nad mapou',
  description: 'A camera flight over a relief map of the real places: the route draws itself from the first place to the last, the camera follows it and lands on the last place, each place named as it is reached.',
  description_cs: 'Let kamery nad reliéfní mapou skutečných míst: trasa se kreslí od prvního místa k poslednímu a kamera ji sleduje.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), places: { type: 'array', maxItems: 5, items: place }, mode: en(['plane', 'ship', 'road', 'none'], 'Route'), relief: RELIEF }, required: ['places'] },
  example: { title: 'The voyage to India', mode: 'ship', places: [{ name: 'Lisbon', lat: 38.7, lon: -9.1 }, { name: 'Cape of Good Hope', lat: -34.4, lon: 18.5 }, { name: 'Calicut', lat: 11.3, lon: 75.8 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const ps = places(props.places).slice(0, 5);
    const stage = mapStage(holder, ps, props.relief, s, context, 'mapFlight');
    const { plane, root, world, ready, pts } = stage;
    box(world, { position: 'absolute', inset: '0', background: `linear-gradient(180deg, ${alpha(s.deep, 0.25)}, transparent 40%, ${alpha(s.deep, 0.35)})` });
    const g = svg(world, plane.W, plane.H);
    const mode = pick(props.mode, ['plane', 'ship', 'road', 'none'], 'plane');
    const segs = pts.slice(1).map((b, i) => {
      const a = pts[i];
      const bend = mode === 'plane' ? 0.22 : 0.06;
      const mx = (a.x + b.x) / 2 - (b.y - a.y) * bend;
      const my = (a.y + b.y) / 2 + (b.x - a.x) * bend;
      const d = `M${a.x} ${a.y} Q${mx} ${my} ${b.x} ${b.y}`;
      if (mode !== 'none') shape(g, 'path', { d, fill: 'none', stroke: alpha('#000000', 0.4), 'stroke-width': 12 * s.u, 'stroke-linecap': 'round' });
      const line = drawOn(g, d, { stroke: mode === 'none' ? 'transparent' : s.accent, 'stroke-width': 7 * s.u });
      if (mode === 'plane') line.node.setAttribute('stroke-dasharray', '0.012 0.008');
      return line;
    });
    const dots = pts.map((p) => shape(g, 'circle', { cx: p.x, cy: p.y, r: 13 * s.u, fill: '#fff', stroke: s.accent, 'stroke-width': 6 * s.u }));
    const marker = shape(g, 'circle', { r: 18 * s.u, fill: s.accent, stroke: '#fff', 'stroke-width': 5 * s.u });
    const labels = ps.map((p) => screenLabel(root, s, str(p.name)));
    box(root, { position: 'absolute', inset: '0', background: 'radial-gradient(100% 70% at 50% 50%, transparent 55%, rgba(0,0,0,0.5))' });
    const head = title(root, s, props.title, s.h * 0.06, '#fff');
    let lengths = [];
    return {
      ready,
      layout() {
        lengths = segs.map((seg) => seg.node.getTotalLength());
      },
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const total = lengths.reduce((a, b) => a + b, 0);
        const p = easeInOutSine(clamp01((t - 0.5) / Math.max(1, d * 0.62)));
        let left = p * total;
        let at = pts[0] ?? { x: plane.W / 2, y: plane.H / 2 };
        const reached = pts.map(() => false);
        if (pts.length) reached[0] = true;
        segs.forEach((seg, i) => {
          const l = lengths[i] || 1;
          const f = clamp01(left / l);
          seg.set(f);
          if (f > 0 && lengths[i]) at = seg.node.getPointAtLength(f * l);
          if (f >= 0.999) reached[i + 1] = true;
          left -= l;
        });
        if (total === 0) reached.fill(true);
        marker.setAttribute('cx', String(at.x));
        marker.setAttribute('cy', String(at.y));
        marker.style.opacity = String(pts.length > 1 ? ph.v : 0);
        // The camera: close on the start, wider in flight, settling on the end.
        const k = lerp(1.45, 1.12, Math.sin(Math.PI * p)) * (1 + ph.p * 0.05);
        const { tx, ty } = aimMapCamera(stage, s, at, k, s.w / 2, s.h / 2);
        dots.forEach((dot, i) => dot.setAttribute('opacity', String(reached[i] ? 1 : 0.35)));
        labels.forEach((label, i) => {
          const q = pts[i];
          label.place(q.x * k + tx, q.y * k + ty, reached[i] ? staggerAt(t, 0, { delay: i === 0 ? 0.3 : 0, span: 0.4 }) * (1 - ph.x) : 0);
        });
        head.style.opacity = String(ph.v);
        root.style.opacity = String(1 - ph.x * 0.6);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const globeFlight3D = define({
  name: 'globeFlight3D',
  family: 'doc-anim',
  title_cs: 'Let nad glóbem',
  description: 'A turning globe that flies from the first real place to the last along great-circle arcs, then dives onto the last place (onto its relief map when the program has one).',
  description_cs: 'Otáčející se glóbus, který letí od prvního skutečného místa k poslednímu a nakonec se na něj snese.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), places: { type: 'array', maxItems: 4, items: place }, relief: RELIEF }, required: ['places'] },
  example: { title: 'Across the Atlantic', places: [{ name: 'Paris', lat: 48.9, lon: 2.35 }, { name: 'New York', lat: 40.7, lon: -74 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const ps = places(props.places).slice(0, 4);
    const root = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: `radial-gradient(80% 60% at 50% 45%, ${mix(s.deep, '#0b1a33', 0.6)}, #010206 75%)` });
    const stars = canvas(root, s.w, s.h);
    const r0 = seeded(`stars${s.w}x${s.h}`);
    for (let i = 0; i < 260; i++) {
      stars.fillStyle = `rgba(255,255,255,${0.2 + r0() * 0.6})`;
      stars.fillRect(r0() * s.w, r0() * s.h, 1.6 * s.u, 1.6 * s.u);
    }
    const R = Math.min(s.w, s.h) * 0.36;
    const res = 320;
    const globe = canvas(root, res, res, { left: `${s.w / 2 - R}px`, top: `${s.h / 2 - R}px`, width: `${2 * R}px`, height: `${2 * R}px`, transformOrigin: '50% 50%' });
    const overlay = canvas(root, s.w, s.h);
    const relief = props.relief && typeof props.relief === 'object' && isLocalPicture(props.relief.image) ? props.relief.image.trim() : '';
    const land = relief ? picture(root, relief, { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'cover', opacity: '0' }, context, 'globeFlight3D') : null;
    const labels = ps.map((p) => screenLabel(root, s, str(p.name)));
    const head = title(root, s, props.title, s.h * 0.06, '#fff');
    const col = landColours({ ...s, light: false });
    const img = globe.createImageData(res, res);
    const vs = ps.map((p) => unit(p.lat, p.lon));
    const slerp = (a, b, f) => {
      const dot = Math.max(-1, Math.min(1, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
      const om = Math.acos(dot);
      if (om < 1e-6) return a;
      const sa = Math.sin((1 - f) * om) / Math.sin(om);
      const sb = Math.sin(f * om) / Math.sin(om);
      return [a[0] * sa + b[0] * sb, a[1] * sa + b[1] * sb, a[2] * sa + b[2] * sb];
    };
    // The camera's point on the sphere at route fraction f.
    const along = (f) => {
      if (vs.length === 0) return unit(20, 0);
      if (vs.length === 1) return vs[0];
      const x = f * (vs.length - 1);
      const i = Math.min(vs.length - 2, Math.floor(x));
      return slerp(vs[i], vs[i + 1], x - i);
    };
    const toLatLon = (v) => [Math.asin(Math.max(-1, Math.min(1, v[2]))) / RAD, Math.atan2(v[1], v[0]) / RAD];
    return {
      ready: land ? land.ready : Promise.resolve(true),
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const p = easeInOutSine(clamp01((t - 0.4) / Math.max(1, d * 0.55)));
        const [cla, clo0] = toLatLon(along(p));
        const clo = clo0 + (1 - ph.e) * 40;
        const dive = easeInOutSine(clamp01((t - d * 0.7) / Math.max(0.3, d * 0.2)));
        // Orthographic view centred on (cla, clo): screen (u, v) → sphere point.
        const c1 = Math.cos(cla * RAD);
        const s1 = Math.sin(cla * RAD);
        const project = (v) => {
          const [la, lo] = toLatLon(v);
          const dl = (lo - clo) * RAD;
          const x = Math.cos(la * RAD) * Math.sin(dl);
          const y = c1 * Math.sin(la * RAD) - s1 * Math.cos(la * RAD) * Math.cos(dl);
          const z = s1 * Math.sin(la * RAD) + c1 * Math.cos(la * RAD) * Math.cos(dl);
          return { x, y, z };
        };
        for (let j = 0; j < res; j++) {
          const y = 1 - ((j + 0.5) / res) * 2;
          for (let i = 0; i < res; i++) {
            const x = ((i + 0.5) / res) * 2 - 1;
            const o = (j * res + i) * 4;
            const rr = x * x + y * y;
            if (rr > 1) {
              img.data[o + 3] = 0;
              continue;
            }
            const z = Math.sqrt(1 - rr);
            // Back to the world frame: rotate by the latitude, then by the longitude.
            const wy = y * c1 + z * s1;
            const wz0 = -y * s1 + z * c1;
            const lo = clo * RAD;
            const X = wz0 * Math.cos(lo) - x * Math.sin(lo);
            const Y = wz0 * Math.sin(lo) + x * Math.cos(lo);
            const v = landAt(X, Y, wy);
            const base = v > 0.25 ? lerpRgb(col.low, col.high, clamp01((v - 0.25) / 1.2)) : v > 0.1 ? col.shelf : col.sea;
            const light = 0.35 + 0.75 * clamp01(z * 0.8 + x * -0.25 + y * 0.2);
            img.data[o] = base[0] * light;
            img.data[o + 1] = base[1] * light;
            img.data[o + 2] = base[2] * light;
            img.data[o + 3] = 255;
          }
        }
        globe.putImageData(img, 0, 0);
        const k = 1 + dive * 2.2;
        globe.canvas.style.transform = `scale(${k * (0.85 + 0.15 * ph.e)})`;
        globe.canvas.style.filter = `drop-shadow(0 0 ${30 * s.u}px ${alpha(s.accent2, 0.35)})`;
        const g = overlay;
        g.clearRect(0, 0, s.w, s.h);
        const scr = (q) => ({ x: s.w / 2 + q.x * R * k * (0.85 + 0.15 * ph.e), y: s.h / 2 - q.y * R * k * (0.85 + 0.15 * ph.e), z: q.z });
        g.lineWidth = 6 * s.u;
        g.lineCap = 'round';
        g.strokeStyle = s.accent;
        const steps = 90;
        g.beginPath();
        let pen = false;
        for (let i = 0; i <= steps && vs.length > 1; i++) {
          const f = (i / steps) * p;
          const q = scr(project(along(f)));
          if (q.z < 0) {
            pen = false;
            continue;
          }
          if (!pen) g.moveTo(q.x, q.y);
          else g.lineTo(q.x, q.y);
          pen = true;
        }
        g.stroke();
        vs.forEach((v, i) => {
          const q = scr(project(v));
          const reached = vs.length === 1 || p >= i / (vs.length - 1) - 0.001;
          if (q.z > 0) {
            g.fillStyle = reached ? s.accent : 'rgba(255,255,255,0.6)';
            g.beginPath();
            g.arc(q.x, q.y, 12 * s.u, 0, Math.PI * 2);
            g.fill();
            g.lineWidth = 4 * s.u;
            g.strokeStyle = '#fff';
            g.stroke();
          }
          labels[i].place(q.z > 0.05 ? q.x : -1, q.y, reached ? (1 - ph.x) * (1 - dive * (land ? 1 : 0)) : 0);
        });
        if (land) land.img.style.opacity = String(dive);
        head.style.opacity = String(ph.v * (1 - dive * 0.7));
        root.style.opacity = String(1 - ph.x * 0.5);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

// A shaded relief drawn from height waves seeded by the place, for a terrain without its picture.
function drawnRelief(parent, size, s, seed, css) {
  const res = 256;
  const g = canvas(parent, res, res, css);
  const r = seeded(seed);
  const waves = Array.from({ length: 7 }, (_, i) => ({ a: r() * 6.283, f: 3 + i * 2.3 + r() * 2, ph: r() * 6.283, w: 1 / (1 + i * 0.8) }));
  const h = (x, y) => waves.reduce((acc, w) => acc + w.w * Math.sin((x * Math.cos(w.a) + y * Math.sin(w.a)) * w.f + w.ph), 0);
  const img = g.createImageData(res, res);
  const lowC = s.light ? [196, 186, 150] : [44, 66, 50];
  const highC = s.light ? [246, 240, 226] : [168, 160, 140];
  for (let j = 0; j < res; j++)
    for (let i = 0; i < res; i++) {
      const x = i / res;
      const y = j / res;
      const v = h(x, y);
      const dx = h(x + 0.004, y) - v;
      const dy = h(x, y + 0.004) - v;
      const shade = clamp01(0.6 - dx * 18 + dy * 10);
      const c = lerpRgb(lowC, highC, clamp01((v + 1.2) / 2.6));
      const o = (j * res + i) * 4;
      img.data[o] = c[0] * (0.55 + shade * 0.6);
      img.data[o + 1] = c[1] * (0.55 + shade * 0.6);
      img.data[o + 2] = c[2] * (0.55 + shade * 0.6);
      img.data[o + 3] = 255;
    }
  g.putImageData(img, 0, 0);
  Object.assign(g.canvas.style, { width: `${size}px`, height: `${size}px` });
  return g.canvas;
}

export const terrain3D = define({
  name: 'terrain3D',
  family: 'doc-anim',
  title_cs: 'Terén ve 3D',
  description: 'The real terrain around a place as a tilted 3-D relief the camera circles, with the place pinned in its middle and the area’s radius ringed.',
  description_cs: 'Skutečný terén kolem místa jako nakloněný 3D reliéf, kolem kterého krouží kamera.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), places: { type: 'array', maxItems: 3, items: place }, radiusKm: { type: 'number', minimum: 1, maximum: 3000 }, camera: en(CAMERAS, 'Camera'), relief: RELIEF, ...picSlot }, required: ['places'] },
  example: { title: 'Where the mountain fell', places: [{ name: 'Mount St. Helens', lat: 46.2, lon: -122.18 }], radiusKm: 20, camera: 'orbit' },
  create(props, context, holder) {
    const s = skin(props, context);
    const ps = places(props.places).slice(0, 3);
    const back = backdrop(holder, props, context, 'terrain3D');
    const sky = isLocalPicture(props.__backdrop) ? 0.55 : 1;
    const root = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: `linear-gradient(180deg, ${alpha(mix(s.deep, '#31465e', 0.5), sky)}, ${s.deep} 70%)`, perspective: `${1500 * s.u}px` });
    const size = Math.max(s.w, s.h) * 1.15;
    const plane = box(root, { position: 'absolute', left: `${(s.w - size) / 2}px`, top: `${(s.h - size) / 2}px`, width: `${size}px`, height: `${size}px`, transformOrigin: '50% 50%', transformStyle: 'preserve-3d' });
    const url = isLocalPicture(props.image) ? props.image.trim() : props.relief && isLocalPicture(props.relief.image) ? props.relief.image.trim() : '';
    let ready = Promise.resolve(true);
    if (url) ready = picture(plane, url, { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'cover' }, context, 'terrain3D').ready;
    else drawnRelief(plane, size, s, JSON.stringify(ps), {});
    box(plane, { position: 'absolute', inset: '0', background: `radial-gradient(closest-side, transparent 70%, ${alpha(s.deep, 0.85)})` });
    // The radius in the crop the program downloads: 1.3 times the radius each way.
    const g = svg(plane, size, size);
    const ring = shape(g, 'circle', { cx: size / 2, cy: size / 2, r: size / 2 / 1.3, fill: 'none', stroke: s.accent, 'stroke-width': 6 * s.u, 'stroke-dasharray': `${18 * s.u} ${12 * s.u}` });
    const pin = box(root, { position: 'absolute', left: `${s.w / 2 - 22 * s.u}px`, top: `${s.h / 2 - 120 * s.u}px`, width: `${44 * s.u}px`, height: `${120 * s.u}px`, transformOrigin: '50% 100%' });
    box(pin, { position: 'absolute', left: '0', top: '0', width: `${44 * s.u}px`, height: `${44 * s.u}px`, borderRadius: '50%', background: s.accent, border: `${6 * s.u}px solid #fff`, boxSizing: 'border-box', boxShadow: `0 0 ${30 * s.u}px ${s.accent}` });
    box(pin, { position: 'absolute', left: `${19 * s.u}px`, top: `${40 * s.u}px`, width: `${6 * s.u}px`, height: `${80 * s.u}px`, background: '#fff' });
    const name = textBox(root, str(ps[0]?.name), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h / 2 + 30 * s.u}px`, height: `${80 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 56 * s.u, { textShadow: '0 2px 14px rgba(0,0,0,0.95)', textTransform: 'none' }) }, { size: 56 * s.u, lines: 1 });
    const radius = num(props.radiusKm, 0);
    const scaleNote = textBox(root, radius > 0 ? `${formatNumber(radius, decimalsOf(radius))} km` : '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h / 2 + 120 * s.u}px`, height: `${56 * s.u}px`, textAlign: 'center', color: s.accent, ...bodyStyle(s, 38 * s.u, { fontWeight: '700', textShadow: '0 2px 10px rgba(0,0,0,0.9)' }) }, { size: 38 * s.u, lines: 1 });
    const head = title(root, s, props.title, s.h * 0.06, '#fff');
    const camera = pick(props.camera, CAMERAS, 'orbit');
    return {
      ready: Promise.all([ready, back]),
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        const p = easeInOutSine(ph.p);
        const tilt = camera === 'tilt' ? lerp(20, 58, p) : lerp(62, 50, ph.e);
        const turn = camera === 'orbit' ? lerp(-14, 14, p) : 0;
        const zoom = camera === 'pullback' ? lerp(1.5, 1.0, p) : lerp(1.05, 1.15, p);
        plane.style.transform = `rotateX(${tilt}deg) rotateZ(${turn}deg) scale(${zoom})`;
        ring.setAttribute('opacity', String(staggerAt(t, 0, { delay: 0.6, span: 0.6 })));
        pin.style.transform = `scale(${easeOutBack(staggerAt(t, 0, { delay: 0.4, span: 0.5 }))})`;
        pin.style.opacity = String(1 - ph.x);
        name.style.opacity = String(staggerAt(t, 0, { delay: 0.7 }) * (1 - ph.x));
        scaleNote.style.opacity = String(staggerAt(t, 0, { delay: 0.9 }) * (1 - ph.x));
        head.style.opacity = String(ph.v);
        root.style.opacity = String(1 - ph.x * 0.5);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

// Items with a number, in the order given, for the comparisons.
const valueItem = { type: 'object', properties: { label: text(24, 'Label'), value: { type: 'number', minimum: 0 } }, required: ['label', 'value'] };
const valued = (v) => list(v).filter((it) => it && typeof it === 'object' && Number.isFinite(it.value) && it.value >= 0);
const amount = (v, unitText) => `${formatNumber(v, decimalsOf(v))}${str(unitText) ? `\u2009${str(unitText)}` : ''}`;

export const scale3D = define({
  name: 'scale3D',
  family: 'doc-anim',
  title_cs: 'Měřítko ve 3D',
  description: 'Up to four things of one kind as 3-D blocks in true proportion (heights, lengths, amounts in ONE unit): the camera starts on the smallest and pulls back until the largest fits.',
  description_cs: 'Až čtyři věci jako 3D bloky ve skutečném poměru; kamera začne u nejmenšího a couvne, až se vejde největší.',
  ...FULL,
  min_duration: 4,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 4, items: valueItem }, source: text(60, 'Source') }, required: ['items'] },
  example: { title: 'How tall the waves were', unit: 'm', items: [{ label: 'A person', value: 1.8 }, { label: 'A house', value: 9 }, { label: 'The wave', value: 30 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const items = valued(props.items).slice(0, 4).sort((a, b) => a.value - b.value);
    ground(holder, s);
    const n = Math.max(1, items.length);
    const top = s.h * (s.portrait ? 0.2 : 0.2);
    const bottom = s.h * (s.portrait ? 0.7 : 0.7);
    const colW = Math.min(220 * s.u, (s.w - 2 * s.margin) / n / 1.6);
    const gap = (s.w - 2 * s.margin - n * colW) / n;
    const max = Math.max(1e-9, ...items.map((it) => it.value));
    const world = box(holder, { position: 'absolute', inset: '0', transformOrigin: `${s.margin + gap / 2 + colW / 2}px ${bottom}px` });
    const g = svg(world, s.w, s.h);
    const depth = colW * 0.45;
    shape(g, 'rect', { x: 0, y: bottom, width: s.w, height: s.h - bottom, fill: alpha(s.light ? '#000000' : '#ffffff', 0.06) });
    const cols = items.map((it, i) => {
      const x = s.margin + gap / 2 + i * (colW + gap);
      const h = Math.max(6 * s.u, ((bottom - top) * it.value) / max);
      const colour = i === items.length - 1 ? s.accent : mix(s.accent2, s.deep, 0.25 + 0.15 * i);
      const grp = shape(g, 'g', {});
      shape(grp, 'path', { d: `M${x} ${bottom - h} L${x + depth} ${bottom - h - depth * 0.5} L${x + colW + depth} ${bottom - h - depth * 0.5} L${x + colW} ${bottom - h} Z`, fill: mix(colour, '#ffffff', 0.35) });
      shape(grp, 'path', { d: `M${x + colW} ${bottom - h} L${x + colW + depth} ${bottom - h - depth * 0.5} L${x + colW + depth} ${bottom - depth * 0.5} L${x + colW} ${bottom} Z`, fill: mix(colour, '#000000', 0.35) });
      shape(grp, 'rect', { x, y: bottom - h, width: colW, height: h, fill: colour });
      grp.style.transformOrigin = `${x}px ${bottom}px`;
      return { grp, x, h };
    });
    const labels = items.map((it, i) => {
      const x = s.margin + i * (colW + gap) + 10 * s.u;
      const v = textBox(holder, amount(it.value, props.unit), { left: `${x}px`, width: `${colW + gap - 20 * s.u}px`, top: `${bottom + 30 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: i === items.length - 1 ? s.accent : s.ink, ...headStyle(s, 54 * s.u, { textShadow: '' }) }, { size: 54 * s.u, lines: 1 });
      const l = textBox(holder, str(it.label), { left: `${x}px`, width: `${colW + gap - 20 * s.u}px`, top: `${bottom + 105 * s.u}px`, height: `${100 * s.u}px`, textAlign: 'center', color: s.ink, ...bodyStyle(s, 36 * s.u, { fontWeight: '600' }) }, { size: 36 * s.u, lines: 2 });
      return [v, l];
    });
    const head = title(holder, s, props.title, s.h * 0.06);
    const source = textBox(holder, str(props.source), { left: `${s.margin}px`, right: `${s.margin}px`, bottom: `${s.margin * 0.6}px`, height: `${48 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: alpha(s.light ? '#000000' : '#ffffff', 0.6), ...bodyStyle(s, 28 * s.u) }, { size: 28 * s.u, lines: 1 });
    const startZoom = Math.min(4, Math.max(1, max / Math.max(1e-9, items[0]?.value ?? max)) * 0.5 + 0.5);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const pull = easeInOutSine(clamp01((t - 0.6) / Math.max(0.8, d * 0.4 - 0.6)));
        world.style.transform = `scale(${lerp(startZoom, 1, pull)})`;
        cols.forEach((c, i) => {
          c.grp.style.transform = `scaleY(${easeOutCubic(clamp01((t - 0.2 - i * 0.35) / 0.7))})`;
        });
        labels.forEach(([v, l], i) => {
          const o = clamp01((pull - 0.8) / 0.2) * staggerAt(t, i, { delay: 0.2, step: 0.15 }) * (1 - ph.x);
          v.style.opacity = String(o);
          l.style.opacity = String(o);
        });
        head.style.opacity = String(ph.v);
        source.style.opacity = String(ph.v * 0.9);
        world.style.opacity = String(1 - ph.x);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const scaleCompare = define({
  name: 'scaleCompare',
  family: 'doc-anim',
  title_cs: 'Porovnání velikostí',
  description: 'Two to four amounts in ONE unit as nested circles whose areas keep their true proportion, growing one after another with their numbers and labels.',
  description_cs: 'Dvě až čtyři hodnoty v jedné jednotce jako do sebe vnořené kruhy se skutečným poměrem ploch.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 8,
  props: { type: 'object', properties: { title: text(40, 'Title'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 4, items: valueItem }, source: text(60, 'Source') }, required: ['items'] },
  example: { title: 'Energy released', unit: 'Mt', items: [{ label: 'Hiroshima bomb', value: 0.015 }, { label: 'Tsar Bomba', value: 50 }, { label: 'Krakatoa', value: 200 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const items = valued(props.items).slice(0, 4).sort((a, b) => b.value - a.value);
    ground(holder, s);
    const max = Math.max(1e-9, ...items.map((it) => it.value));
    const Rm = s.portrait ? Math.min(s.w * 0.4, s.h * 0.22) : Math.min(s.w * 0.2, s.h * 0.3);
    const cx = s.portrait ? s.w / 2 : s.margin + Rm + 40 * s.u;
    const base = s.portrait ? s.h * 0.2 + 2 * Rm + 40 * s.u : s.h * 0.5 + Rm;
    const g = svg(holder, s.w, s.h);
    const colours = [s.accent, s.accent2, mix(s.accent, s.deep, 0.45), mix(s.accent2, s.deep, 0.5)];
    const circles = items.map((it, i) => {
      const r = Math.max(3 * s.u, Rm * Math.sqrt(it.value / max));
      const c = shape(g, 'circle', { cx, cy: base - r, r, fill: alpha(colours[i], i === 0 ? 0.3 : 0.85), stroke: colours[i], 'stroke-width': 4 * s.u });
      c.style.transformOrigin = `${cx}px ${base}px`;
      return c;
    });
    const listTop = s.portrait ? base + 40 * s.u : s.h * 0.22;
    const listLeft = s.portrait ? s.margin : cx + Rm + 80 * s.u;
    const rowH = s.portrait ? Math.min(130 * s.u, (s.h - listTop - s.margin) / Math.max(1, items.length)) : Math.min(170 * s.u, (s.h * 0.7) / Math.max(1, items.length));
    const rows = items.map((it, i) => {
      const row = box(holder, { position: 'absolute', left: `${listLeft}px`, right: `${s.margin}px`, top: `${listTop + i * rowH}px`, height: `${rowH}px` });
      box(row, { position: 'absolute', left: '0', top: `${rowH * 0.2}px`, width: `${24 * s.u}px`, height: `${24 * s.u}px`, borderRadius: '50%', background: colours[i] });
      textBox(row, amount(it.value, props.unit), { left: `${44 * s.u}px`, width: '44%', top: '0', height: `${rowH * 0.8}px`, whiteSpace: 'nowrap', color: colours[i], ...headStyle(s, 56 * s.u, { textShadow: '' }) }, { size: 56 * s.u, lines: 1 });
      textBox(row, str(it.label), { left: `calc(44% + ${64 * s.u}px)`, right: '0', top: '0', height: `${rowH * 0.8}px`, color: s.ink, ...bodyStyle(s, 38 * s.u, { fontWeight: '600' }) }, { size: 38 * s.u, lines: 2 });
      return row;
    });
    const head = title(holder, s, props.title, s.h * 0.05);
    const source = textBox(holder, str(props.source), { left: `${s.margin}px`, right: `${s.margin}px`, bottom: `${s.margin * 0.5}px`, height: `${44 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: alpha(s.light ? '#000000' : '#ffffff', 0.6), ...bodyStyle(s, 26 * s.u) }, { size: 26 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const step = Math.min(0.8, (d * 0.5) / Math.max(1, items.length));
        circles.forEach((c, i) => {
          c.style.transform = `scale(${easeOutBack(clamp01((t - 0.3 - i * step) / 0.6))})`;
          c.style.opacity = String(1 - ph.x);
        });
        rows.forEach((r, i) => {
          r.style.opacity = String(clamp01((t - 0.5 - i * step) / 0.4) * (1 - ph.x));
        });
        head.style.opacity = String(ph.v);
        source.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const dataReveal = define({
  name: 'dataReveal',
  family: 'doc-anim',
  title_cs: 'Odhalení dat',
  description: 'Up to six values in one unit as bars that a scanning light reveals one after another, the numbers counting up and the largest picked out at the end.',
  description_cs: 'Až šest hodnot jako pruhy, které postupně odhaluje světelný pás; největší se nakonec zvýrazní.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), unit: text(10, 'Unit'), items: { type: 'array', maxItems: 6, items: valueItem }, source: text(60, 'Source') }, required: ['items'] },
  example: { title: 'Deaths by year', unit: '', items: [{ label: '1918', value: 17000 }, { label: '1919', value: 9000 }, { label: '1920', value: 4200 }, { label: '1921', value: 1500 }], source: 'National archive, 1922' },
  create(props, context, holder) {
    const s = skin(props, context);
    const items = valued(props.items).slice(0, 6);
    ground(holder, s);
    const max = Math.max(1e-9, ...items.map((it) => it.value));
    const top = s.h * 0.22;
    const area = s.h * (s.portrait ? 0.6 : 0.62);
    const rowH = Math.min(170 * s.u, area / Math.max(1, items.length));
    const labelW = (s.w - 2 * s.margin) * (s.landscape ? 0.24 : 0.3);
    const barLeft = s.margin + labelW + 20 * s.u;
    const barMax = s.w - s.margin - barLeft;
    const best = items.reduce((b, it, i) => (it.value > (items[b]?.value ?? -1) ? i : b), 0);
    const rows = items.map((it, i) => {
      const y = top + i * rowH;
      const label = textBox(holder, str(it.label), { left: `${s.margin}px`, width: `${labelW}px`, top: `${y}px`, height: `${rowH * 0.8}px`, display: 'flex', alignItems: 'center', color: s.ink, ...bodyStyle(s, 40 * s.u, { fontWeight: '700' }) }, { size: 40 * s.u, lines: 2 });
      const bar = box(holder, { position: 'absolute', left: `${barLeft}px`, top: `${y + rowH * 0.12}px`, height: `${rowH * 0.56}px`, width: `${Math.max(4 * s.u, (barMax * it.value) / max)}px`, background: i === best ? s.accent : alpha(s.light ? '#000000' : '#ffffff', 0.25), borderRadius: `${Math.min(12, s.radius) * s.u}px`, transformOrigin: 'left' });
      const value = textBox(holder, '', { left: `${barLeft + 16 * s.u}px`, width: `${barMax - 32 * s.u}px`, top: `${y + rowH * 0.12}px`, height: `${rowH * 0.56}px`, display: 'flex', alignItems: 'center', whiteSpace: 'nowrap', color: i === best ? (s.light ? '#fff' : '#111') : s.ink, ...headStyle(s, 40 * s.u, { textShadow: '' }) }, { size: 40 * s.u, lines: 1 });
      value.textContent = amount(it.value, props.unit);
      return { label, bar, value, it, wide: (barMax * it.value) / max };
    });
    const scan = box(holder, { position: 'absolute', left: '0', right: '0', top: `${top}px`, height: `${rowH}px`, background: `linear-gradient(90deg, transparent, ${alpha(s.accent, 0.18)}, transparent)` });
    const head = title(holder, s, props.title, s.h * 0.06);
    const source = textBox(holder, str(props.source), { left: `${s.margin}px`, right: `${s.margin}px`, bottom: `${s.margin * 0.6}px`, height: `${48 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: alpha(s.light ? '#000000' : '#ffffff', 0.6), ...bodyStyle(s, 28 * s.u) }, { size: 28 * s.u, lines: 1 });
    const decimals = Math.max(0, ...items.map((it) => decimalsOf(it.value)));
    return {
      layout() {
        // A value that does not fit inside its bar sits after it.
        for (const r of rows) {
          r.value.style.width = `${Math.max(r.wide - 32 * s.u, 0)}px`;
          const fitsInside = r.value.scrollWidth <= r.wide - 24 * s.u;
          r.value.style.width = `${fitsInside ? r.wide - 32 * s.u : barMax - r.wide - 24 * s.u}px`;
          r.value.style.left = `${fitsInside ? barLeft + 16 * s.u : barLeft + r.wide + 16 * s.u}px`;
          if (!fitsInside) r.value.style.color = s.ink;
          fitText(r.value, 40 * s.u, 6, 1);
        }
      },
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const step = Math.min(0.7, (d * 0.55) / Math.max(1, rows.length));
        rows.forEach((r, i) => {
          const e = easeOutCubic(clamp01((t - 0.4 - i * step) / 0.6));
          r.bar.style.transform = `scaleX(${e})`;
          r.label.style.opacity = String(clamp01((t - 0.3 - i * step) / 0.3) * (1 - ph.x));
          r.value.style.opacity = String(clamp01((t - 0.5 - i * step) / 0.3) * (1 - ph.x));
          r.value.textContent = amount(Number((r.it.value * e).toFixed(decimals)), props.unit);
          r.bar.style.opacity = String(1 - ph.x);
        });
        const at = clamp01((t - 0.4) / Math.max(0.1, step * rows.length));
        scan.style.transform = `translateY(${at * Math.max(0, rows.length - 1) * rowH}px)`;
        scan.style.opacity = String(at < 1 ? ph.v : 0);
        head.style.opacity = String(ph.v);
        source.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

const dated = { type: 'object', properties: { date: text(20, 'Date'), label: text(40, 'What happened') }, required: ['date', 'label'] };
export const timelineFlow = define({
  name: 'timelineFlow',
  family: 'doc-anim',
  title_cs: 'Plynoucí časová osa',
  description: 'Three to six real dated events on a line that draws itself through the frame, each event’s card arriving as the line reaches it; the camera drifts along with the line.',
  description_cs: 'Tři až šest skutečných datovaných událostí na ose, která se kreslí snímkem; karta události přijde, když k ní osa dojde.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), kicker: text(32, 'Kicker'), events: { type: 'array', maxItems: 6, items: dated } }, required: ['events'] },
  example: { title: 'The last days of the war', kicker: 'Europe, 1945', events: [{ date: '30 April 1945', label: 'Hitler dies in Berlin' }, { date: '7 May 1945', label: 'Surrender signed at Reims' }, { date: '8 May 1945', label: 'Victory in Europe Day' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const back = backdrop(holder, props, context, 'timelineFlow');
    const events = list(props.events).filter((e) => e && typeof e === 'object').slice(0, 6);
    const n = Math.max(1, events.length);
    const kicker = textBox(holder, str(props.kicker), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.05}px`, height: `${54 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 36 * s.u, { fontWeight: '700', letterSpacing: '0.12em', textTransform: 'uppercase' }) }, { size: 36 * s.u, lines: 1 });
    const head = title(holder, s, props.title, s.h * 0.05 + 60 * s.u);
    const vertical = !s.landscape;
    const a0 = vertical ? s.h * 0.25 : s.margin * 1.5;
    const a1 = vertical ? s.h - s.margin : s.w - s.margin * 1.5;
    const axis = vertical ? s.w / 2 : s.h * 0.58;
    const gap = (a1 - a0) / n;
    const g = svg(holder, s.w, s.h);
    const lineD = vertical ? `M${axis} ${a0} L${axis} ${a1}` : `M${a0} ${axis} L${a1} ${axis}`;
    shape(g, 'path', { d: lineD, stroke: alpha(s.light ? '#000000' : '#ffffff', 0.18), 'stroke-width': 6 * s.u });
    const line = drawOn(g, lineD, { stroke: s.accent, 'stroke-width': 6 * s.u });
    const cardW = vertical ? s.w / 2 - s.margin - 40 * s.u : Math.min(gap - 24 * s.u, 520 * s.u);
    const cardH = vertical ? Math.min(gap - 20 * s.u, 230 * s.u) : s.h * 0.26;
    const items = events.map((ev, i) => {
      const c = a0 + gap * (i + 0.5);
      const side = i % 2 === 0 ? -1 : 1;
      const dot = shape(g, 'circle', { cx: vertical ? axis : c, cy: vertical ? c : axis, r: 16 * s.u, fill: s.accent, stroke: s.light ? '#fff' : '#111', 'stroke-width': 5 * s.u });
      const pos = vertical
        ? { left: `${side < 0 ? s.margin : axis + 40 * s.u}px`, top: `${c - cardH / 2}px` }
        : { left: `${c - cardW / 2}px`, top: `${side < 0 ? axis - 40 * s.u - cardH : axis + 40 * s.u}px` };
      const k = card(holder, s, { ...pos, width: `${cardW}px`, height: `${cardH}px`, overflow: 'hidden' });
      textBox(k, str(ev.date), { left: `${24 * s.u}px`, right: `${24 * s.u}px`, top: `${16 * s.u}px`, height: `${cardH * 0.36}px`, whiteSpace: 'nowrap', color: s.accent, ...headStyle(s, 46 * s.u, { textShadow: '' }) }, { size: 46 * s.u, lines: 1 });
      textBox(k, str(ev.label), { left: `${24 * s.u}px`, right: `${24 * s.u}px`, top: `${16 * s.u + cardH * 0.38}px`, bottom: `${14 * s.u}px`, color: s.cardInk, ...bodyStyle(s, 36 * s.u, { fontWeight: '600' }) }, { size: 36 * s.u, lines: 3 });
      return { dot, k, side, at: (i + 0.5) / n };
    });
    return {
      ready: back,
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const p = easeInOutSine(clamp01((t - 0.3) / Math.max(0.8, d * 0.6)));
        line.set(p);
        items.forEach((it) => {
          const e = easeOutCubic(clamp01((p - it.at + 0.08) / 0.12));
          it.dot.setAttribute('r', String(16 * s.u * easeOutBack(e)));
          it.k.style.opacity = String(e * (1 - ph.x));
          it.k.style.transform = vertical ? `translateX(${(1 - e) * it.side * 60 * s.u}px)` : `translateY(${(1 - e) * it.side * 60 * s.u}px)`;
        });
        head.style.opacity = String(ph.v);
        kicker.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

const collageItem = { type: 'object', properties: { kind: en(['photo', 'document', 'note'], 'Kind'), label: text(32, 'Label'), ...picSlot }, required: ['kind'] };
export const docCollage = define({
  name: 'docCollage',
  family: 'doc-anim',
  title_cs: 'Koláž dokumentů',
  description: 'Real photos, documents and notes of the story landing one by one on a dark table, each with its short label, while the camera pushes slowly in.',
  description_cs: 'Skutečné fotografie, dokumenty a poznámky příběhu dopadají jeden po druhém na tmavý stůl.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), items: { type: 'array', maxItems: 5, items: collageItem } }, required: ['items'] },
  example: { title: 'What the police found', items: [{ kind: 'photo', label: 'The empty cabin' }, { kind: 'document', label: 'Ship’s log, 4 Dec 1872' }, { kind: 'note', label: 'No sign of a struggle' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const table = box(holder, { position: 'absolute', inset: '0', background: s.light ? `radial-gradient(90% 70% at 50% 45%, ${mix(s.ground[0], '#ffffff', 0.3)}, ${s.ground[1]})` : `radial-gradient(90% 70% at 50% 45%, #3a2a1e, #120c08)` });
    const world = box(holder, { position: 'absolute', inset: '0', transformOrigin: '50% 50%' });
    const items = list(props.items).filter((x) => x && typeof x === 'object').slice(0, 5);
    const r = seeded(JSON.stringify(items.map((x) => x.label ?? '')));
    const slotsPortrait = [[0.08, 0.2], [0.46, 0.3], [0.1, 0.5], [0.5, 0.58], [0.26, 0.74]];
    const slotsWide = [[0.06, 0.22], [0.38, 0.16], [0.68, 0.24], [0.2, 0.56], [0.52, 0.56]];
    const slots = s.landscape ? slotsWide : slotsPortrait;
    const iw = s.landscape ? s.w * 0.27 : s.w * (s.portrait ? 0.44 : 0.36);
    const ih = s.landscape ? s.h * 0.36 : s.h * (s.portrait ? 0.2 : 0.22);
    const readies = [];
    const pieces = items.map((it, i) => {
      const [fx, fy] = slots[i];
      const kind = pick(it.kind, ['photo', 'document', 'note'], 'photo');
      const rot = (r() - 0.5) * 10;
      const bg = kind === 'note' ? '#f7e27a' : kind === 'document' ? '#f1ead8' : '#fbfbf7';
      const piece = box(world, { position: 'absolute', left: `${fx * s.w}px`, top: `${fy * s.h}px`, width: `${iw}px`, height: `${ih}px`, background: bg, boxShadow: `0 ${18 * s.u}px ${40 * s.u}px rgba(0,0,0,0.55)`, transform: `rotate(${rot}deg)` });
      const pad = 18 * s.u;
      if (kind === 'photo') {
        const pic = portrait(piece, it, { ...s, scenery: true }, context, 'docCollage', { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, bottom: `${70 * s.u}px`, filter: 'sepia(0.25)' });
        readies.push(pic.ready);
      } else if (kind === 'document') {
        const lines = svg(piece, iw, ih);
        for (let k = 0; k < 7; k++) shape(lines, 'rect', { x: pad + 10 * s.u, y: pad + 70 * s.u + k * 26 * s.u, width: (iw - 2 * pad - 20 * s.u) * (0.6 + 0.4 * r()), height: 9 * s.u, fill: 'rgba(40,30,20,0.35)' });
      }
      const label = textBox(piece, str(it.label), kind === 'photo'
        ? { left: `${pad}px`, right: `${pad}px`, bottom: `${8 * s.u}px`, height: `${58 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#222', fontFamily: '"Liberation Mono", monospace', fontWeight: '700', lineHeight: '1.1' }
        : kind === 'document'
          ? { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, height: `${60 * s.u}px`, whiteSpace: 'nowrap', color: '#2a2016', fontFamily: '"Liberation Mono", monospace', fontWeight: '700', lineHeight: '1.1', textTransform: 'uppercase' }
          : { left: `${pad}px`, right: `${pad}px`, top: `${pad}px`, bottom: `${pad}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: '#2a2622', fontFamily: '"Lato", sans-serif', fontWeight: '700', lineHeight: '1.15' },
      { size: (kind === 'note' ? 46 : 34) * s.u, lines: kind === 'note' ? 4 : 1 });
      return { piece, rot, label };
    });
    const head = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.05}px`, height: `${110 * s.u}px`, textAlign: 'center', color: s.light ? s.ink : '#f3ece0', ...headStyle(s, 68 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.6)' }) }, { size: 68 * s.u, lines: 2 });
    return {
      ready: Promise.all(readies),
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        world.style.transform = `scale(${lerp(1, 1.05, easeInOutSine(ph.p))})`;
        const step = Math.min(0.7, (d * 0.5) / Math.max(1, pieces.length));
        pieces.forEach((p, i) => {
          const e = easeOutCubic(clamp01((t - 0.2 - i * step) / 0.45));
          p.piece.style.opacity = String(clamp01(e * 2) * (1 - ph.x));
          p.piece.style.transform = `translateY(${(1 - e) * -80 * s.u}px) rotate(${p.rot + (1 - e) * 12}deg) scale(${lerp(1.25, 1, e)})`;
        });
        head.style.opacity = String(ph.v);
        table.style.opacity = String(1 - ph.x * 0.4);
      },
      opaque: () => true,
      grain: () => Math.max(s.grain, 6),
    };
  },
});

// The picture layers of a layered scene, placed and moved by their roles and movement words;
// none when the props carry no layer with a picture.
function pictureLayers(parent, props, s, context, owner) {
  const layers = list(props.layers).filter((l) => l && typeof l === 'object' && isLocalPicture(l.image)).slice(0, 4);
  const bgFirst = [...layers.filter((l) => l.role === 'bg').slice(0, 1), ...layers.filter((l) => l.role !== 'bg')];
  const depthOf = { bg: 0, mid: 0.45, subject: 0.7, fg: 1 };
  let objectIndex = 0;
  const made = bgFirst.map((l) => {
    const role = pick(l.role, LAYER_ROLES, 'mid');
    const depth = depthOf[role];
    const node = box(parent, { position: 'absolute', inset: role === 'bg' ? '-6%' : '0' });
    let css;
    if (role === 'bg') css = { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'cover' };
    else {
      const i = objectIndex++;
      const size = Math.min(s.w, s.h) * 0.55 * Math.min(2, Math.max(0.1, num(l.scale, role === 'fg' ? 0.8 : 1)));
      const x = num(l.x, [0.5, 0.28, 0.72][i % 3]) * s.w - size / 2;
      const y = num(l.y, role === 'fg' ? 0.78 : 0.6) * s.h - size / 2;
      css = { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${size}px`, height: `${size}px`, objectFit: 'contain', filter: `drop-shadow(0 ${20 * s.u}px ${30 * s.u}px rgba(0,0,0,0.45))` };
    }
    const pic = picture(node, l.image.trim(), css, context, owner);
    const move = pick(l.anim && typeof l.anim === 'object' ? l.anim.type : '', MOVES, role === 'bg' ? 'drift' : 'float');
    return { node, depth, move, ready: pic.ready, role };
  });
  return {
    count: made.length,
    ready: Promise.all(made.map((m) => m.ready)),
    // cam: the camera's travel (-1 … 1), push: its push-in (0 … 1).
    seek(t, d, cam, push) {
      for (const m of made) {
        const p = d > 0 ? clamp01(t / d) : 0;
        let x = -cam * m.depth * 60 * s.u;
        let y = 0;
        let sc = 1 + push * (0.04 + m.depth * 0.1);
        let o = 1;
        if (m.move === 'float') y = Math.sin(t * 1.3) * 14 * s.u - p * 30 * s.u;
        if (m.move === 'sway') x += Math.sin(t * 1.6) * 16 * s.u;
        if (m.move === 'drift') x += (p - 0.5) * 50 * s.u;
        if (m.move === 'enter' || m.move === 'path') x += (1 - easeOutCubic(clamp01(t / Math.max(0.6, d * (m.move === 'path' ? 0.8 : 0.35))))) * (m.move === 'path' ? -0.6 : 0.4) * s.w;
        if (m.move === 'grow') sc *= lerp(0.7, 1, easeOutCubic(p * 1.5));
        if (m.move === 'fade' || m.move === 'reveal') o = easeOutCubic(clamp01((t - 0.2) / 1.0));
        if (m.move === 'flicker') o = 0.75 + 0.25 * Math.sin(t * 17) * Math.sin(t * 5.3);
        m.node.style.transform = `translate(${x}px, ${y}px) scale(${sc})`;
        m.node.style.opacity = String(o);
      }
    },
  };
}

// A smooth faceless mannequin, drawn as a silhouette.
function mannequin(g, x, y, h, fill, pose = 0) {
  const grp = shape(g, 'g', { transform: `translate(${x} ${y}) scale(${h / 100})` });
  shape(grp, 'ellipse', { cx: 0, cy: -88, rx: 7, ry: 9, fill });
  shape(grp, 'path', { d: 'M-11 -76 Q0 -80 11 -76 L13 -40 Q0 -36 -13 -40 Z', fill });
  shape(grp, 'path', { d: `M-12 -74 Q-22 -58 ${-18 - pose * 6} -38 L${-14 - pose * 6} -37 Q-16 -56 -9 -68 Z`, fill });
  shape(grp, 'path', { d: `M12 -74 Q22 -58 ${18 + pose * 8} ${-40 - pose * 14} L${14 + pose * 8} ${-40 - pose * 14} Q16 -56 9 -68 Z`, fill });
  shape(grp, 'path', { d: 'M-12 -40 L-10 0 L-4 0 L0 -30 L4 0 L10 0 L12 -40 Z', fill });
  return grp;
}

const sceneCamera = en(['push-in', 'truck', 'orbit-slight'], 'Camera');
export const storyScene3D = define({
  name: 'storyScene3D',
  family: 'doc-anim',
  title_cs: 'Scéna příběhu ve 3D',
  description: 'One moment of the story as a low-lit 3-D stage: faceless mannequins, the hero object glowing in the accent colour under a warm practical light, the camera moving slowly; its picture layers when the program made them. At most once a video.',
  description_cs: 'Jeden okamžik příběhu jako šerá 3D scéna s figurínami bez tváře a hlavním předmětem v barvě akcentu.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { label: text(28, 'Label'), hero: text(28, 'Hero object'), figures: { type: 'integer', minimum: 0, maximum: 4 }, camera: sceneCamera, layers: LAYERS }, required: [] },
  example: { hero: 'The brass key', figures: 2, camera: 'push-in', label: 'Room 314' },
  create(props, context, holder) {
    const s = skin(props, context);
    const root = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: `linear-gradient(180deg, #07080b, ${mix(s.deep, '#1b1712', 0.6)})` });
    const world = box(root, { position: 'absolute', inset: '0', transformOrigin: '50% 62%' });
    const layers = pictureLayers(world, props, s, context, 'storyScene3D');
    const drawn = box(world, { position: 'absolute', inset: '0' });
    const g = svg(drawn, s.w, s.h);
    const horizon = s.h * 0.62;
    if (layers.count === 0) {
      // The room: a floor in perspective and a back wall, lit by one warm lamp.
      shape(g, 'rect', { x: 0, y: 0, width: s.w, height: horizon, fill: '#15130f' });
      shape(g, 'path', { d: `M0 ${s.h} L${s.w * 0.2} ${horizon} L${s.w * 0.8} ${horizon} L${s.w} ${s.h} Z`, fill: '#221c15' });
      for (let k = 1; k < 6; k++) shape(g, 'path', { d: `M${s.w / 2 + (k - 3) * s.w * 0.12} ${horizon} L${s.w / 2 + (k - 3) * s.w * 0.5} ${s.h}`, stroke: 'rgba(255,220,170,0.05)', 'stroke-width': 2 * s.u });
      const figures = Math.max(0, Math.min(4, Math.round(num(props.figures, 1))));
      for (let i = 0; i < figures; i++) mannequin(g, s.w * (0.22 + (i % 2) * 0.5 + i * 0.05), horizon + (40 + i * 30) * s.u, Math.min(s.w, s.h) * (0.42 + i * 0.04), i % 2 ? '#8d8275' : '#a2978a', i % 2);
      shape(g, 'rect', { x: s.w * 0.42, y: horizon + 10 * s.u, width: s.w * 0.16, height: 90 * s.u, rx: 6 * s.u, fill: '#3a2f24' });
    }
    const lamp = box(drawn, { position: 'absolute', inset: '0', background: `radial-gradient(40% 30% at 50% ${(horizon / s.h) * 100}%, rgba(255,190,120,0.38), transparent 70%)`, mixBlendMode: 'screen' });
    const heroGlow = box(drawn, { position: 'absolute', left: `${s.w / 2 - 60 * s.u}px`, top: `${horizon - 40 * s.u}px`, width: `${120 * s.u}px`, height: `${60 * s.u}px`, borderRadius: '50%', background: layers.count ? 'transparent' : s.accent, boxShadow: layers.count ? 'none' : `0 0 ${60 * s.u}px ${s.accent}` });
    const heroName = textBox(root, str(props.hero), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${horizon + 110 * s.u}px`, height: `${60 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 36 * s.u, { fontWeight: '700', letterSpacing: '0.08em', textShadow: '0 2px 10px rgba(0,0,0,0.9)' }) }, { size: 36 * s.u, lines: 1 });
    box(root, { position: 'absolute', inset: '0', background: 'radial-gradient(90% 70% at 50% 55%, transparent 45%, rgba(0,0,0,0.75))' });
    const label = textBox(root, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.08}px`, height: `${90 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#efe6d8', ...headStyle(s, 60 * s.u, { textShadow: '0 2px 16px rgba(0,0,0,0.9)' }) }, { size: 60 * s.u, lines: 1 });
    const camera = pick(props.camera, ['push-in', 'truck', 'orbit-slight'], 'push-in');
    return {
      ready: layers.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        const p = easeInOutSine(ph.p);
        const push = camera === 'push-in' ? p : 0.3;
        const cam = camera === 'truck' ? lerp(-1, 1, p) : camera === 'orbit-slight' ? Math.sin(p * Math.PI - Math.PI / 2) : 0;
        world.style.transform = `translateX(${-cam * 30 * s.u}px) scale(${1 + push * 0.08})`;
        layers.seek(t, d, cam, push);
        lamp.style.opacity = String(0.85 + 0.15 * Math.sin(t * 2.1));
        heroGlow.style.opacity = String(staggerAt(t, 0, { delay: 0.5, span: 1 }));
        heroName.style.opacity = String(staggerAt(t, 0, { delay: 1.0 }) * (1 - ph.x));
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
        root.style.opacity = String(lerp(0.4, 1, ph.e) * (1 - ph.x * 0.7));
      },
      opaque: () => true,
      grain: () => Math.max(s.grain, 8),
    };
  },
});

export const parallaxScene = define({
  name: 'parallaxScene',
  family: 'doc-anim',
  title_cs: 'Vrstvená krajina',
  description: 'A landscape of the real place in layers that move at their own depths as the camera trucks or rises: its picture layers when the program made them, else drawn ridges, hills and haze. A background, without text.',
  description_cs: 'Krajina skutečného místa ve vrstvách, které se pohybují podle své hloubky; pozadí bez textu.',
  ...FULL,
  min_duration: 3,
  max_duration: 12,
  props: { type: 'object', properties: { time: en(['day', 'dusk', 'night'], 'Time of day'), camera: en(['truck', 'rise', 'push-in'], 'Camera'), layers: LAYERS }, required: [] },
  example: { time: 'dusk', camera: 'truck' },
  create(props, context, holder) {
    const s = skin(props, context);
    const time = pick(props.time, ['day', 'dusk', 'night'], 'dusk');
    const sky = { day: ['#8ec5ea', '#e6f2f8'], dusk: [mix(s.deep, '#2b2350', 0.5), mix(s.accent, '#ffb38a', 0.5)], night: ['#04060f', '#1a2444'] }[time];
    const root = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: `linear-gradient(180deg, ${sky[0]}, ${sky[1]})` });
    const layers = pictureLayers(root, props, s, context, 'parallaxScene');
    const bands = [];
    if (layers.count === 0) {
      const r = seeded(`ridges${time}`);
      const tones = { day: ['#7d9bb0', '#5d7d68', '#3f5a45', '#263627'], dusk: [mix(s.accent2, '#4a3a5c', 0.6), '#3d2c44', '#28202e', '#140f18'], night: ['#1c2540', '#141b30', '#0d1222', '#05070e'] }[time];
      if (time !== 'day') box(root, { position: 'absolute', left: `${s.w * 0.62}px`, top: `${s.h * 0.2}px`, width: `${140 * s.u}px`, height: `${140 * s.u}px`, borderRadius: '50%', background: time === 'night' ? '#e8ecf5' : mix(s.accent, '#ffffff', 0.3), boxShadow: `0 0 ${80 * s.u}px ${time === 'night' ? '#9fb3ff' : s.accent}` });
      tones.forEach((tone, i) => {
        const W = s.w * 1.5;
        const layer = box(root, { position: 'absolute', left: `${-s.w * 0.25}px`, top: '0', width: `${W}px`, height: '100%' });
        const g = svg(layer, W, s.h);
        const base = s.h * (0.48 + i * 0.12);
        const amp = s.h * (0.09 - i * 0.012);
        let d = `M0 ${s.h} L0 ${base}`;
        const f1 = 2 + r() * 3;
        const f2 = 5 + r() * 6;
        const o1 = r() * 6;
        for (let k = 0; k <= 60; k++) {
          const x = (k / 60) * W;
          d += ` L${x} ${base - amp * (0.6 * Math.sin((k / 60) * f1 * Math.PI + o1) + 0.4 * Math.sin((k / 60) * f2 * Math.PI))}`;
        }
        shape(g, 'path', { d: `${d} L${W} ${s.h} Z`, fill: tone });
        if (i < 3) box(layer, { position: 'absolute', left: '0', right: '0', top: `${base - amp}px`, height: `${amp * 2}px`, background: `linear-gradient(180deg, transparent, ${alpha('#ffffff', 0.05)})` });
        bands.push({ layer, depth: (i + 1) / tones.length });
      });
    }
    box(root, { position: 'absolute', inset: '0', background: 'radial-gradient(110% 80% at 50% 40%, transparent 55%, rgba(0,0,0,0.45))' });
    const camera = pick(props.camera, ['truck', 'rise', 'push-in'], 'truck');
    return {
      ready: layers.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        const p = easeInOutSine(ph.p);
        const cam = camera === 'truck' ? lerp(-1, 1, p) : 0;
        const rise = camera === 'rise' ? p : 0;
        const push = camera === 'push-in' ? p : 0;
        for (const b of bands) b.layer.style.transform = `translate(${-cam * b.depth * s.w * 0.12}px, ${rise * b.depth * s.h * 0.08}px) scale(${1 + push * b.depth * 0.12})`;
        layers.seek(t, d, cam, push);
        root.style.opacity = String(1 - ph.x * 0.3);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const diorama3D = define({
  name: 'diorama3D',
  family: 'doc-anim',
  title_cs: 'Diorama ve 3D',
  description: 'The place as a miniature diorama in a box, seen from a slowly circling camera: cut-out houses, trees and figures standing at their depths (its picture layers when the program made them), with one short label.',
  description_cs: 'Místo jako miniaturní diorama v krabici, které pomalu obkružuje kamera.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), label: text(28, 'Label'), setting: en(['village', 'town', 'harbour', 'forest'], 'Setting'), layers: LAYERS }, required: [] },
  example: { title: 'Hamelin, 1284', label: 'The town gate', setting: 'town' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const stage = box(holder, { position: 'absolute', inset: '0', perspective: `${1600 * s.u}px` });
    const bw = Math.min(s.w * 0.86, s.h * 0.9);
    const bh = bw * 0.62;
    const boxEl = box(stage, { position: 'absolute', left: `${(s.w - bw) / 2}px`, top: `${s.h * 0.5 - bh * 0.55}px`, width: `${bw}px`, height: `${bh}px`, transformStyle: 'preserve-3d', transformOrigin: '50% 80%' });
    const wallC = s.light ? mix(s.ground[1], '#ffffff', 0.4) : mix(s.deep, '#3a4a5c', 0.5);
    const back = box(boxEl, { position: 'absolute', inset: '0', background: `linear-gradient(180deg, ${mix(s.accent2, wallC, 0.7)}, ${wallC})`, borderRadius: `${8 * s.u}px`, overflow: 'hidden' });
    box(boxEl, { position: 'absolute', left: '0', right: '0', bottom: '0', height: `${bh * 0.7}px`, background: s.light ? '#c9b48a' : '#4b5a3f', transformOrigin: '50% 100%', transform: 'rotateX(90deg)' });
    const layers = pictureLayers(back, props, s, context, 'diorama3D');
    const setting = pick(props.setting, ['village', 'town', 'harbour', 'forest'], 'town');
    const cutouts = [];
    if (layers.count === 0) {
      const r = seeded(`diorama${setting}`);
      for (let row = 0; row < 3; row++) {
        const z = row * bh * 0.22;
        const plane = box(boxEl, { position: 'absolute', left: '0', right: '0', bottom: '0', height: `${bh}px`, transform: `translateZ(${z}px)`, pointerEvents: 'none' });
        const g = svg(plane, bw, bh);
        const count = 4 + row;
        for (let i = 0; i < count; i++) {
          const x = ((i + 0.3 + r() * 0.4) / count) * bw;
          const h = bh * (0.25 + r() * 0.2) * (1 - row * 0.12);
          const tone = mix(row === 2 ? s.accent : s.accent2, s.deep, 0.2 + row * 0.15 + r() * 0.15);
          const tree = setting === 'forest' || (setting === 'village' && r() > 0.5);
          if (tree) shape(g, 'path', { d: `M${x} ${bh - h} L${x + h * 0.3} ${bh - h * 0.2} L${x - h * 0.3} ${bh - h * 0.2} Z M${x - 4 * s.u} ${bh - h * 0.2} h${8 * s.u} v${h * 0.2} h${-8 * s.u} Z`, fill: mix('#2f6b45', tone, 0.3) });
          else if (setting === 'harbour' && row === 2) shape(g, 'path', { d: `M${x - h * 0.4} ${bh - h * 0.25} L${x + h * 0.4} ${bh - h * 0.25} L${x + h * 0.3} ${bh} L${x - h * 0.3} ${bh} Z M${x} ${bh - h} L${x} ${bh - h * 0.25} L${x + h * 0.3} ${bh - h * 0.3} Z`, fill: tone });
          else {
            const w = h * 0.55;
            shape(g, 'path', { d: `M${x - w / 2} ${bh} L${x - w / 2} ${bh - h * 0.7} L${x} ${bh - h} L${x + w / 2} ${bh - h * 0.7} L${x + w / 2} ${bh} Z`, fill: tone });
            shape(g, 'rect', { x: x - w * 0.15, y: bh - h * 0.55, width: w * 0.3, height: h * 0.2, fill: alpha('#ffd98a', 0.8) });
          }
        }
        cutouts.push(plane);
      }
    }
    const head = title(holder, s, props.title, s.h * 0.06);
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.5 + bh * 0.62}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 44 * s.u, { fontWeight: '700' }) }, { size: 44 * s.u, lines: 1 });
    return {
      ready: layers.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        const p = easeInOutSine(ph.p);
        boxEl.style.transform = `rotateX(${lerp(18, 10, ph.e)}deg) rotateY(${lerp(-12, 12, p)}deg) scale(${lerp(0.9, 1, ph.e) * (1 + p * 0.04)})`;
        layers.seek(t, d, lerp(-1, 1, p), p);
        cutouts.forEach((c, i) => {
          c.style.opacity = String(easeOutCubic(clamp01((t - 0.2 - i * 0.25) / 0.5)));
        });
        boxEl.style.opacity = String(1 - ph.x);
        head.style.opacity = String(ph.v);
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.9 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

// The drawn rigid objects of a process: each a small SVG path centred on 0,0, pointing right.
const OBJECTS = {
  meteor: (g, u, c) => {
    shape(g, 'path', { d: `M${-160 * u} ${-18 * u} L0 ${-30 * u} L0 ${30 * u} L${-160 * u} ${18 * u} Z`, fill: alpha(c, 0.35) });
    shape(g, 'circle', { cx: 0, cy: 0, r: 34 * u, fill: '#6b5e54', stroke: c, 'stroke-width': 6 * u });
  },
  rocket: (g, u, c) => {
    shape(g, 'path', { d: `M${-70 * u} ${-18 * u} L${40 * u} ${-18 * u} Q${80 * u} 0 ${40 * u} ${18 * u} L${-70 * u} ${18 * u} Z`, fill: '#e8e8e8' });
    shape(g, 'path', { d: `M${-70 * u} ${-18 * u} L${-90 * u} ${-40 * u} L${-50 * u} ${-18 * u} Z M${-70 * u} ${18 * u} L${-90 * u} ${40 * u} L${-50 * u} ${18 * u} Z`, fill: c });
    shape(g, 'path', { d: `M${-72 * u} ${-10 * u} L${-130 * u} 0 L${-72 * u} ${10 * u} Z`, fill: '#ffb547' });
  },
  ship: (g, u, c) => {
    shape(g, 'path', { d: `M${-90 * u} 0 L${90 * u} 0 L${70 * u} ${30 * u} L${-80 * u} ${30 * u} Z`, fill: '#2b2b30' });
    shape(g, 'rect', { x: -50 * u, y: -30 * u, width: 90 * u, height: 30 * u, fill: '#eeeeee' });
    shape(g, 'rect', { x: -20 * u, y: -60 * u, width: 18 * u, height: 30 * u, fill: c });
  },
  plane: (g, u, c) => {
    shape(g, 'path', { d: `M${-80 * u} ${-8 * u} L${70 * u} ${-8 * u} Q${90 * u} 0 ${70 * u} ${8 * u} L${-80 * u} ${8 * u} Z`, fill: '#f0f0f0' });
    shape(g, 'path', { d: `M${-10 * u} ${-8 * u} L${-40 * u} ${-60 * u} L${-20 * u} ${-60 * u} L${20 * u} ${-8 * u} Z M${-10 * u} ${8 * u} L${-40 * u} ${60 * u} L${-20 * u} ${60 * u} L${20 * u} ${8 * u} Z`, fill: c });
  },
  train: (g, u, c) => {
    shape(g, 'rect', { x: -110 * u, y: -40 * u, width: 180 * u, height: 60 * u, rx: 8 * u, fill: c });
    shape(g, 'path', { d: `M${70 * u} ${-40 * u} L${100 * u} ${-10 * u} L${100 * u} ${20 * u} L${70 * u} ${20 * u} Z`, fill: mix(c, '#000000', 0.3) });
    for (const x of [-80, -30, 20, 60]) shape(g, 'circle', { cx: x * u, cy: 26 * u, r: 12 * u, fill: '#222' });
  },
};
const PATHS = ['arc', 'line', 'fall', 'rise'];

export const processAnim = define({
  name: 'processAnim',
  family: 'doc-anim',
  title_cs: 'Animace procesu',
  description: 'A simple process with ONE rigid, clearly shaped object (a meteor, rocket, ship, plane or train) moving along its path over a background while the steps of the process are named in turn; its picture layers when the program made them. Never for snow, water, smoke or fire.',
  description_cs: 'Jednoduchý proces s jedním pevným předmětem, který se pohybuje po své dráze, zatímco se jmenují kroky procesu.',
  ...FULL,
  min_duration: 3.5,
  max_duration: 9,
  props: { type: 'object', properties: { title: text(40, 'Title'), object: en(Object.keys(OBJECTS), 'Object'), path: en(PATHS, 'Path'), steps: { type: 'array', maxItems: 4, items: text(28, 'Step') }, layers: LAYERS }, required: ['object'] },
  example: { title: 'How the meteor struck', object: 'meteor', path: 'fall', steps: ['Enters the atmosphere', 'Breaks apart', 'Hits the ground'] },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const layers = pictureLayers(holder, { layers: list(props.layers).filter((l) => l && l.role === 'bg') }, s, context, 'processAnim');
    const subjectLayer = list(props.layers).find((l) => l && typeof l === 'object' && l.role !== 'bg' && isLocalPicture(l.image));
    const kind = pick(props.object, Object.keys(OBJECTS), 'rocket');
    const path = pick(props.path, PATHS, 'arc');
    const x0 = s.w * 0.12;
    const x1 = s.w * 0.88;
    const yTop = s.h * 0.3;
    const yLow = s.h * (s.portrait ? 0.62 : 0.7);
    const d = {
      arc: `M${x0} ${yLow} Q${s.w / 2} ${yTop - s.h * 0.15} ${x1} ${yLow}`,
      line: `M${x0} ${(yTop + yLow) / 2} L${x1} ${(yTop + yLow) / 2}`,
      fall: `M${x0} ${yTop - s.h * 0.08} Q${s.w * 0.6} ${yTop} ${x1} ${yLow}`,
      rise: `M${x0} ${yLow} Q${s.w * 0.4} ${yLow} ${x1} ${yTop - s.h * 0.05}`,
    }[path];
    const g = svg(holder, s.w, s.h);
    shape(g, 'path', { d, fill: 'none', stroke: alpha(s.light ? '#000000' : '#ffffff', 0.18), 'stroke-width': 4 * s.u, 'stroke-dasharray': `${10 * s.u} ${12 * s.u}` });
    const trail = drawOn(g, d, { stroke: s.accent, 'stroke-width': 6 * s.u });
    const obj = shape(g, 'g', {});
    const u = Math.min(s.w, s.h) / 1080 * 1.3;
    let readySubject = Promise.resolve(true);
    if (subjectLayer) {
      const size = 260 * u;
      const pic = picture(holder, subjectLayer.image.trim(), { position: 'absolute', left: '0', top: '0', width: `${size}px`, height: `${size}px`, objectFit: 'contain', filter: `drop-shadow(0 ${16 * s.u}px ${24 * s.u}px rgba(0,0,0,0.5))` }, context, 'processAnim');
      readySubject = pic.ready;
      obj.dataset.picture = '1';
      obj.pic = pic.img;
      obj.size = size;
    } else OBJECTS[kind](obj, u, s.accent);
    const steps = list(props.steps).map((x) => str(x)).filter(Boolean).slice(0, 4);
    const stepTop = s.portrait ? s.h * 0.74 : s.h * 0.78;
    const colW = (s.w - 2 * s.margin) / Math.max(1, steps.length);
    const stepNodes = steps.map((st, i) => {
      const node = box(holder, { position: 'absolute', left: `${s.margin + i * colW}px`, width: `${colW - 16 * s.u}px`, top: `${stepTop}px`, height: `${s.h - stepTop - s.margin * 0.6}px` });
      box(node, { position: 'absolute', left: '0', top: '0', width: `${56 * s.u}px`, height: `${56 * s.u}px`, borderRadius: '50%', background: s.accent, color: s.light ? '#fff' : '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', ...headStyle(s, 32 * s.u, { textShadow: '' }) }, String(i + 1));
      textBox(node, st, { left: '0', right: '0', top: `${72 * s.u}px`, bottom: '0', color: s.ink, ...bodyStyle(s, 34 * s.u, { fontWeight: '700' }) }, { size: 34 * s.u, lines: 3 });
      return node;
    });
    const head = title(holder, s, props.title, s.h * 0.06);
    let length = 0;
    return {
      ready: Promise.all([layers.ready, readySubject]),
      layout() {
        length = trail.node.getTotalLength();
      },
      seek(t, dur) {
        const ph = phase(t, dur, 0.6);
        const p = easeInOutSine(clamp01((t - 0.4) / Math.max(1, dur * 0.65)));
        trail.set(p);
        const a = trail.node.getPointAtLength(p * length);
        const b = trail.node.getPointAtLength(Math.min(length, p * length + 2));
        const angle = (Math.atan2(b.y - a.y, b.x - a.x) * 180) / Math.PI;
        if (obj.pic) {
          obj.pic.style.transform = `translate(${a.x - obj.size / 2}px, ${a.y - obj.size / 2}px) rotate(${angle * 0.3}deg)`;
          obj.pic.style.opacity = String(ph.v);
        } else {
          obj.setAttribute('transform', `translate(${a.x} ${a.y}) rotate(${angle})`);
          obj.setAttribute('opacity', String(ph.v));
        }
        layers.seek(t, dur, lerp(-0.5, 0.5, p), p * 0.5);
        stepNodes.forEach((node, i) => {
          const at = (i + 0.5) / stepNodes.length;
          node.style.opacity = String(clamp01((p - at + 0.15) / 0.12) * (1 - ph.x));
        });
        head.style.opacity = String(ph.v);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

// The quiet film typography of a tag over a film shot: small spaced capitals on a thin rule,
// low in the frame, appearing letter-soft and fading out.
function filmTag(holder, s, first, second) {
  const w = Math.min(s.w - 2 * s.margin, 900 * s.u);
  const top = s.h * (s.portrait ? 0.7 : 0.74);
  const root = box(holder, { position: 'absolute', left: `${s.margin}px`, top: `${top}px`, width: `${w}px`, height: `${190 * s.u}px` });
  const a = textBox(root, first, { left: '0', right: '0', top: '0', height: `${80 * s.u}px`, whiteSpace: 'nowrap', color: '#ffffff', fontFamily: '"Playfair Display", serif', fontWeight: '600', letterSpacing: '0.04em', lineHeight: '1.1', textShadow: '0 2px 14px rgba(0,0,0,0.85)' }, { size: 62 * s.u, lines: 1 });
  const rule = box(root, { position: 'absolute', left: '0', top: `${92 * s.u}px`, width: `${140 * s.u}px`, height: `${3 * s.u}px`, background: s.accent, transformOrigin: 'left', boxShadow: '0 1px 6px rgba(0,0,0,0.6)' });
  const b = textBox(root, second, { left: '0', right: '0', top: `${108 * s.u}px`, height: `${60 * s.u}px`, whiteSpace: 'nowrap', color: alpha('#ffffff', 0.88), fontFamily: '"Inter Display", "Inter", sans-serif', fontWeight: '600', letterSpacing: '0.22em', textTransform: 'uppercase', lineHeight: '1.1', textShadow: '0 2px 12px rgba(0,0,0,0.85)' }, { size: 34 * s.u, lines: 1 });
  return {
    seek(t, d) {
      const ph = phase(t, d, 0.8, 0.5);
      a.style.opacity = String(staggerAt(t, 0, { delay: 0.1, span: 0.8 }) * (1 - ph.x));
      a.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.1, span: 0.8 })) * 16 * s.u}px)`;
      a.style.filter = `blur(${(1 - staggerAt(t, 0, { delay: 0.1, span: 0.8 })) * 6 * s.u}px)`;
      rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.35, span: 0.7 }) * (1 - ph.x)})`;
      b.style.opacity = String(staggerAt(t, 0, { delay: 0.55, span: 0.7 }) * (1 - ph.x));
    },
  };
}

const TAG = { layout_hint: 'overlay', render_scale: 1.0, needs_background: true, uses_words: false, min_duration: 2.5, max_duration: 6 };
export const corePlace = define({
  name: 'corePlace',
  title_cs: 'Místo a datum',
  description: 'A quiet place-and-date title over a film shot (a city and a month with its year): a serif place name on a thin accent rule, the date in spaced capitals below.',
  description_cs: 'Nenápadný titulek místa a data přes filmový záběr.',
  ...TAG,
  props: { type: 'object', properties: { place: text(30, 'Place'), date: text(30, 'Date') }, required: ['place'] },
  example: { place: 'Pripyat', date: 'April 1986' },
  create(props, context, holder) {
    const s = skin(props, context);
    return filmTag(holder, s, str(props.place), str(props.date));
  },
});

export const coreName = define({
  name: 'coreName',
  title_cs: 'Jméno osoby',
  description: 'A quiet name title over a film shot at a person’s first appearance: the name in serif on a thin accent rule, the role in spaced capitals below.',
  description_cs: 'Nenápadný titulek se jménem osoby přes filmový záběr.',
  ...TAG,
  props: { type: 'object', properties: { name: text(30, 'Name'), role: text(30, 'Role') }, required: ['name'] },
  example: { name: 'Valery Legasov', role: 'Chemist, commission member' },
  create(props, context, holder) {
    const s = skin(props, context);
    return filmTag(holder, s, str(props.name), str(props.role));
  },
});
