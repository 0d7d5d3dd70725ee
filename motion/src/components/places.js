// People and places: portrait titles, two people against each other, maps with routes, pins
// and pawns, a globe, a zoom from space, and the drawn worlds of illustrated, isometric,
// horizon, city, crowd and comic scenes.
import {
  define, text, en, CAMERAS, skin, box, textBox, ground, phase, staggerAt, str, num, list, pick, alpha, lerp, clamp01,
  easeOutCubic, easeOutBack, easeInOutSine, headStyle, bodyStyle, svg, shape, drawOn, canvas, seedOf, portrait, mix,
} from './shared.js';

const picture = { image: { type: 'string', 'x-title-en': 'Picture' }, cutout: { type: 'boolean' } };
const lat = { type: 'number', minimum: -90, maximum: 90 };
const lon = { type: 'number', minimum: -180, maximum: 180 };
const ERA = en(['modern', 'historic'], 'Era');

export const portraitTitle = define({
  name: 'portraitTitle',
  title_cs: 'Portrét se jménem',
  description: 'A named person’s photo with a big serif name and their role, the first time they appear; full (photo fills the frame) or card.',
  description_cs: 'Fotografie osoby s velkým jménem a rolí při jejím prvním objevení.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { name: text(36, 'Name'), role: text(48, 'Role'), years: text(16, 'Years'), subject: text(80, 'Who is shown'), ...picture, variant: en(['full', 'card'], 'Variant') }, required: ['name'] },
  example: { name: 'Nikola Tesla', role: 'Inventor of the alternating current motor', years: '1856–1943', variant: 'full' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const full = props.variant !== 'card';
    const photoCss = full
      ? { left: '0', top: '0', width: '100%', height: s.portrait ? '72%' : '100%' }
      : { left: `${(s.w - Math.min(s.w * 0.6, s.h * 0.38)) / 2}px`, top: `${s.h * 0.1}px`, width: `${Math.min(s.w * 0.6, s.h * 0.38)}px`, height: `${Math.min(s.w * 0.6, s.h * 0.38) * 1.2}px`, borderRadius: `${s.radius * s.u}px`, boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,0.5)` };
    const pic = portrait(holder, props, s, context, 'portraitTitle', photoCss);
    if (full) box(holder, { position: 'absolute', inset: '0', background: `linear-gradient(180deg, transparent 35%, ${alpha(s.deep, 0.92)} ${s.portrait ? 68 : 85}%)` });
    const nameTop = full ? s.h * (s.portrait ? 0.5 : 0.62) : s.h * 0.1 + Math.min(s.w * 0.6, s.h * 0.38) * 1.2 + 50 * s.u;
    const name = textBox(holder, str(props.name), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${nameTop}px`, height: `${230 * s.u}px`, textAlign: full ? 'left' : 'center', color: '#fff', fontFamily: '"Playfair Display", serif', lineHeight: '1.02', textShadow: '0 4px 24px rgba(0,0,0,0.6)' }, { size: 120 * s.u, lines: 2 });
    const rule = box(holder, { position: 'absolute', left: full ? `${s.margin}px` : `${s.w / 2 - 80 * s.u}px`, top: `${nameTop + 250 * s.u}px`, width: `${160 * s.u}px`, height: `${6 * s.u}px`, background: s.accent, transformOrigin: 'left' });
    const role = textBox(holder, `${str(props.role)}${str(props.years) ? (str(props.role) ? ' · ' : '') + str(props.years) : ''}`, { left: `${s.margin}px`, right: `${s.margin}px`, top: `${nameTop + 280 * s.u}px`, height: `${130 * s.u}px`, textAlign: full ? 'left' : 'center', color: alpha('#ffffff', 0.9), ...bodyStyle(s, 46 * s.u, { fontWeight: '600' }) }, { size: 46 * s.u, lines: 2 });
    return {
      ready: pic.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        pic.frame.style.transform = `scale(${lerp(1.08, 1.0, easeInOutSine(ph.p))})`;
        pic.frame.style.opacity = String(full ? 1 : ph.v);
        name.style.opacity = String(staggerAt(t, 0, { delay: 0.3, span: 0.6 }) * (1 - ph.x));
        name.style.transform = `translateY(${(1 - staggerAt(t, 0, { delay: 0.3, span: 0.6 })) * 40 * s.u}px)`;
        rule.style.transform = `scaleX(${staggerAt(t, 0, { delay: 0.6 })})`;
        role.style.opacity = String(staggerAt(t, 0, { delay: 0.7 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

const person = { type: 'object', properties: { name: text(28, 'Name'), role: text(32, 'Role'), subject: text(80, 'Who is shown'), ...picture }, required: ['name'] };
export const versusPortraits = define({
  name: 'versusPortraits',
  title_cs: 'Dva lidé proti sobě',
  description: 'Two people against each other: two portraits slide in from the sides with their names and a versus mark between them.',
  description_cs: 'Dva lidé proti sobě: dva portréty se jmény a znakem versus.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(40, 'Title'), left: person, right: person, camera: en(CAMERAS, 'Camera') }, required: ['left', 'right'] },
  example: { title: 'The war of the currents', left: { name: 'Thomas Edison', role: 'direct current' }, right: { name: 'Nikola Tesla', role: 'alternating current' } },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.06}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 70 * s.u) }, { size: 70 * s.u, lines: 2 });
    const pw = (s.w - 2 * s.margin - 40 * s.u) / 2;
    const ph0 = Math.min(pw * 1.45, s.h * 0.5);
    const top = s.h * (s.portrait ? 0.17 : 0.2);
    const sides = ['left', 'right'].map((key, i) => {
      const p = props[key] && typeof props[key] === 'object' ? props[key] : {};
      const x = s.margin + i * (pw + 40 * s.u);
      const frame = box(holder, { position: 'absolute', left: `${x}px`, top: `${top}px`, width: `${pw}px`, height: `${ph0 + 230 * s.u}px` });
      const pic = portrait(frame, p, s, context, 'versusPortraits', { left: '0', right: '0', top: '0', height: `${ph0}px`, borderRadius: `${s.radius * s.u}px`, border: `${5 * s.u}px solid ${i ? s.accent2 : s.accent}` });
      textBox(frame, str(p.name), { left: '0', right: '0', top: `${ph0 + 20 * s.u}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 60 * s.u) }, { size: 60 * s.u, lines: 2 });
      textBox(frame, str(p.role), { left: '0', right: '0', top: `${ph0 + 150 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', color: i ? s.accent2 : s.accent, ...bodyStyle(s, 36 * s.u, { fontWeight: '700' }) }, { size: 36 * s.u, lines: 2 });
      return { frame, ready: pic.ready };
    });
    const vs = box(holder, { position: 'absolute', left: `${s.w / 2 - 75 * s.u}px`, top: `${top + ph0 / 2 - 75 * s.u}px`, width: `${150 * s.u}px`, height: `${150 * s.u}px`, borderRadius: '50%', background: s.accent, color: '#111', display: 'flex', alignItems: 'center', justifyContent: 'center', ...headStyle(s, 64 * s.u, { textShadow: '' }) }, 'VS');
    return {
      ready: Promise.all(sides.map((x) => x.ready)),
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        title.style.opacity = String(ph.v);
        sides.forEach((side, i) => {
          const e = staggerAt(t, i, { delay: 0.1, step: 0.2, span: 0.6 });
          side.frame.style.opacity = String(e * (1 - ph.x));
          side.frame.style.transform = `translateX(${(1 - e) * (i ? 1 : -1) * 200 * s.u}px) scale(${1 + ph.p * 0.03})`;
        });
        vs.style.transform = `scale(${easeOutBack(staggerAt(t, 0, { delay: 0.6, span: 0.4 }))}) rotate(${(1 - ph.e) * -30}deg)`;
        vs.style.opacity = String(1 - ph.x);
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

// The map ground: an ocean with land masses drawn from a seeded noise field, in the skin.
export function mapGround(holder, s, seed, css = {}) {
  const g = canvas(holder, s.w, s.h, css);
  const rnd = seeded2(seed);
  const sea = s.light ? mix(s.ground[0], '#9ec9e6', 0.5) : mix(s.deep, '#0b1d2e', 0.6);
  const land = s.light ? mix(s.ground[1], '#e8dcc0', 0.5) : mix(s.deep, '#3b4a3f', 0.55);
  g.fillStyle = sea;
  g.fillRect(0, 0, s.w, s.h);
  const blobs = Array.from({ length: 7 }, () => ({ x: rnd() * s.w, y: rnd() * s.h, r: (0.15 + rnd() * 0.25) * Math.max(s.w, s.h) }));
  g.fillStyle = land;
  g.strokeStyle = alpha(s.light ? '#333333' : '#ffffff', 0.25);
  g.lineWidth = 2 * s.u;
  for (const b of blobs) {
    g.beginPath();
    for (let k = 0; k <= 36; k++) {
      const a = (k / 36) * Math.PI * 2;
      const rr = b.r * (0.7 + 0.3 * Math.sin(a * 3 + b.x) * Math.cos(a * 2 + b.y));
      const x = b.x + Math.cos(a) * rr;
      const y = b.y + Math.sin(a) * rr * 0.8;
      if (k === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.closePath();
    g.fill();
    g.stroke();
  }
  g.strokeStyle = alpha(s.light ? '#000000' : '#ffffff', 0.07);
  for (let x = 0; x < s.w; x += 120 * s.u) g.strokeRect(x, 0, 0.5, s.h);
  for (let y = 0; y < s.h; y += 120 * s.u) g.strokeRect(0, y, s.w, 0.5);
  return g.canvas;
}
function seeded2(text) {
  return seedOf({ map: text });
}

// A point of a stop on the map: its lat/lon placed within the stops' own bounding box, so a
// route of any extent fills the frame.
export function placeStops(stops, s, area) {
  const lats = stops.map((p) => num(p.lat));
  const lons = stops.map((p) => num(p.lon));
  const [la0, la1] = [Math.min(...lats), Math.max(...lats)];
  const [lo0, lo1] = [Math.min(...lons), Math.max(...lons)];
  const spanLa = Math.max(1e-6, la1 - la0);
  const spanLo = Math.max(1e-6, lo1 - lo0);
  return stops.map((p) => ({
    x: area.x + (stops.length > 1 ? (num(p.lon) - lo0) / spanLo : 0.5) * area.w,
    y: area.y + (stops.length > 1 ? 1 - (num(p.lat) - la0) / spanLa : 0.5) * area.h,
  }));
}

const stop = { type: 'object', properties: { name: text(24, 'Place'), lat, lon }, required: ['name'] };

export const mapRoute = define({
  name: 'mapRoute',
  title_cs: 'Trasa na mapě',
  description: 'A tilted map on which a route draws itself between up to five places, a marker travelling along it, each stop labelled.',
  description_cs: 'Nakloněná mapa, na které se kreslí trasa mezi až pěti místy.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(40, 'Title'), stops: { type: 'array', maxItems: 5, items: stop }, mode: en(['ship', 'plane', 'road'], 'Mode'), camera: en(CAMERAS, 'Camera') }, required: ['stops'] },
  example: { title: 'The maiden voyage', mode: 'ship', stops: [{ name: 'Southampton', lat: 50.9, lon: -1.4 }, { name: 'Cherbourg', lat: 49.6, lon: -1.6 }, { name: 'Queenstown', lat: 51.8, lon: -8.3 }, { name: 'New York', lat: 40.7, lon: -74 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const stops = list(props.stops).filter((p) => p && typeof p === 'object').slice(0, 5);
    const tilt = box(holder, { position: 'absolute', inset: '0', perspective: `${1800 * s.u}px`, overflow: 'hidden', background: '#000' });
    const plane = box(tilt, { position: 'absolute', inset: '-10%', transformOrigin: '50% 60%' });
    mapGround(plane, { ...s, w: s.w * 1.2, h: s.h * 1.2 }, JSON.stringify(stops), {});
    const area = { x: s.w * 0.34, y: s.h * 0.36, w: s.w * 0.52, h: s.h * 0.42 };
    const pts = placeStops(stops, s, area);
    const g = svg(plane, s.w * 1.2, s.h * 1.2);
    const d = pts.map((p, i) => `${i ? 'L' : 'M'}${p.x} ${p.y}`).join(' ');
    const dash = props.mode === 'plane' ? `${14 * s.u} ${12 * s.u}` : '';
    shape(g, 'path', { d, fill: 'none', stroke: alpha('#000000', 0.35), 'stroke-width': 14 * s.u, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' });
    const route = drawOn(g, d, { stroke: s.accent, 'stroke-width': 9 * s.u, 'stroke-linejoin': 'round' });
    if (dash) route.node.style.filter = '';
    const dots = pts.map((p) => shape(g, 'circle', { cx: p.x, cy: p.y, r: 16 * s.u, fill: '#fff', stroke: s.accent, 'stroke-width': 6 * s.u }));
    const labels = pts.map((p, i) => textBox(plane, str(stops[i].name), { left: `${Math.max(s.w * 0.1 + 2 * s.margin, Math.min(s.w * 1.1 - 2 * s.margin - 440 * s.u, p.x - 220 * s.u))}px`, width: `${440 * s.u}px`, top: `${p.y + 24 * s.u}px`, height: `${64 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 44 * s.u, { textShadow: '0 2px 10px rgba(0,0,0,0.9)', textTransform: 'none' }) }, { size: 44 * s.u, lines: 1 }));
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.06}px`, height: `${120 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 76 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.8)' }) }, { size: 76 * s.u, lines: 1 });
    const marker = shape(g, 'circle', { r: 20 * s.u, fill: s.accent, stroke: '#fff', 'stroke-width': 5 * s.u });
    const camera = pick(props.camera, CAMERAS, 'tilt');
    let length = 0;
    return {
      layout() {
        length = route.node.getTotalLength();
      },
      seek(t, dur) {
        const ph = phase(t, dur, 0.7);
        const p = easeInOutSine(clamp01((t - 0.4) / Math.max(0.8, dur * 0.6)));
        route.set(p);
        const at = route.node.getPointAtLength(p * length);
        marker.setAttribute('cx', String(at.x));
        marker.setAttribute('cy', String(at.y));
        marker.style.opacity = String(p > 0 && p < 1 ? 1 : p >= 1 ? 1 : 0);
        pts.forEach((_, i) => {
          const reach = pts.length > 1 ? i / (pts.length - 1) : 0;
          const on = clamp01((p - reach + 0.05) / 0.1);
          dots[i].setAttribute('r', String(16 * s.u * easeOutBack(on)));
          labels[i].style.opacity = String(on * (1 - ph.x));
        });
        const e = easeInOutSine(ph.p);
        plane.style.transform = camera === 'tilt' ? `rotateX(${lerp(38, 22, e)}deg) scale(${lerp(1.15, 1, e)})` : camera === 'orbit' ? `rotateX(25deg) rotateZ(${lerp(-6, 6, e)}deg)` : `rotateX(20deg) scale(${lerp(1.25, 0.95, e)})`;
        title.style.opacity = String(ph.v);
      },
      opaque: () => true,
    };
  },
});

export const storyMap = define({
  name: 'storyMap',
  title_cs: 'Mapa příběhu',
  description: 'A 3-D map of the story’s region that the camera flies over, pins rising at up to four places with their labels and dates.',
  description_cs: '3D mapa oblasti příběhu s vystupujícími špendlíky.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(40, 'Region'), places: { type: 'array', maxItems: 4, items: { type: 'object', properties: { name: text(24, 'Place'), note: text(24, 'Date or note'), lat, lon }, required: ['name'] } }, camera: en(CAMERAS, 'Camera') }, required: ['places'] },
  example: { title: 'The Eastern Front, 1942', camera: 'orbit', places: [{ name: 'Moscow', note: 'December 1941', lat: 55.7, lon: 37.6 }, { name: 'Stalingrad', note: 'August 1942', lat: 48.7, lon: 44.5 }, { name: 'Kursk', note: 'July 1943', lat: 51.7, lon: 36.2 }] },
  create(props, context, holder) {
    const s = skin(props, context);
    const places = list(props.places).filter((p) => p && typeof p === 'object').slice(0, 4);
    const world = box(holder, { position: 'absolute', inset: '0', perspective: `${1400 * s.u}px`, overflow: 'hidden', background: '#000' });
    const plane = box(world, { position: 'absolute', inset: '-15%', transformOrigin: '50% 55%', transformStyle: 'preserve-3d' });
    mapGround(plane, { ...s, w: s.w * 1.3, h: s.h * 1.3 }, JSON.stringify(places));
    const area = { x: s.w * 0.42, y: s.h * 0.42, w: s.w * 0.46, h: s.h * 0.36 };
    const pts = placeStops(places, s, area);
    const pins = pts.map((p, i) => {
      const pin = box(plane, { position: 'absolute', left: `${p.x}px`, top: `${p.y}px`, width: '0', height: '0', transformStyle: 'preserve-3d' });
      const stem = box(pin, { position: 'absolute', left: `${-3 * s.u}px`, bottom: '0', width: `${6 * s.u}px`, height: `${160 * s.u}px`, background: s.accent, transformOrigin: 'bottom', transform: 'rotateX(-90deg)' });
      const head = box(stem, { position: 'absolute', left: `${-17 * s.u}px`, top: `${-34 * s.u}px`, width: `${40 * s.u}px`, height: `${40 * s.u}px`, borderRadius: '50%', background: s.accent, boxShadow: `0 0 ${20 * s.u}px ${s.accent}` });
      const tag = box(plane, { position: 'absolute', left: `${Math.max(s.w * 0.15 + 2 * s.margin, Math.min(s.w * 1.15 - 2 * s.margin - 420 * s.u, p.x - 210 * s.u))}px`, top: `${p.y + 20 * s.u}px`, width: `${420 * s.u}px`, height: `${120 * s.u}px` });
      textBox(tag, str(places[i].name), { left: '0', right: '0', top: '0', height: `${62 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 48 * s.u, { textShadow: '0 2px 10px rgba(0,0,0,0.9)', textTransform: 'none' }) }, { size: 48 * s.u, lines: 1 });
      textBox(tag, str(places[i].note), { left: '0', right: '0', top: `${62 * s.u}px`, height: `${48 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 34 * s.u, { fontWeight: '700', textShadow: '0 2px 8px rgba(0,0,0,0.9)' }) }, { size: 34 * s.u, lines: 1 });
      void head;
      return { stem, tag };
    });
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.06}px`, height: `${120 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 76 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.8)' }) }, { size: 76 * s.u, lines: 1 });
    const camera = pick(props.camera, CAMERAS, 'orbit');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        const e = easeInOutSine(ph.p);
        plane.style.transform = `rotateX(${camera === 'tilt' ? lerp(60, 40, e) : 48}deg) rotateZ(${camera === 'orbit' ? lerp(-12, 10, e) : 0}deg) scale(${camera === 'pullback' ? lerp(1.3, 0.95, e) : 1})`;
        pins.forEach((p, i) => {
          const g = easeOutBack(staggerAt(t, i, { delay: 0.5, step: 0.35, span: 0.5 }));
          p.stem.style.transform = `rotateX(-90deg) scaleY(${g})`;
          p.tag.style.opacity = String(clamp01(g) * (1 - ph.x));
        });
        title.style.opacity = String(ph.v);
      },
      opaque: () => true,
    };
  },
});

export const mapPieces = define({
  name: 'mapPieces',
  title_cs: 'Figurky na mapě',
  description: 'People as pawns on a map of territories (wars, campaigns, deceptions): each piece with its portrait moves onto its place.',
  description_cs: 'Lidé jako figurky na mapě území, každá s portrétem.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(40, 'Title'), pieces: { type: 'array', maxItems: 4, items: { type: 'object', properties: { name: text(24, 'Name'), side: en(['a', 'b'], 'Side'), ...picture }, required: ['name'] } } }, required: ['pieces'] },
  example: { title: 'Operation Fortitude', pieces: [{ name: 'Eisenhower', side: 'a' }, { name: 'Patton', side: 'a' }, { name: 'Rommel', side: 'b' }] },
  create(props, context, holder) {
    const s = skin(props, context);
    mapGround(holder, s, 'pieces' + str(props.title));
    const rnd = seedOf(props);
    const pieces = list(props.pieces).filter((p) => p && typeof p === 'object').slice(0, 4);
    const title = textBox(holder, str(props.title), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.06}px`, height: `${120 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 76 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.8)' }) }, { size: 76 * s.u, lines: 1 });
    const size = Math.min(s.w, s.h) * 0.22;
    const nodes = pieces.map((p, i) => {
      const x = s.margin + (i + 0.5) * ((s.w - 2 * s.margin) / Math.max(1, pieces.length)) - size / 2;
      const y = s.h * (0.3 + rnd() * 0.25);
      const n = box(holder, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${size}px`, height: `${size + 90 * s.u}px` });
      const pic = portrait(n, p, s, context, 'mapPieces', { left: '0', top: '0', width: `${size}px`, height: `${size}px`, borderRadius: '50%', border: `${8 * s.u}px solid ${p.side === 'b' ? '#e63946' : s.accent}`, boxShadow: `0 ${20 * s.u}px ${30 * s.u}px rgba(0,0,0,0.6)` });
      textBox(n, str(p.name), { left: `${-40 * s.u}px`, right: `${-40 * s.u}px`, top: `${size + 10 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 44 * s.u, { textShadow: '0 2px 10px rgba(0,0,0,0.9)', textTransform: 'none' }) }, { size: 44 * s.u, lines: 1 });
      return { n, ready: pic.ready, dx: (rnd() - 0.5) * 300 * s.u };
    });
    return {
      ready: Promise.all(nodes.map((n) => n.ready)),
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        title.style.opacity = String(ph.v);
        nodes.forEach((n, i) => {
          const e = staggerAt(t, i, { delay: 0.3, step: 0.3, span: 0.7 });
          n.n.style.opacity = String(clamp01(e * 2) * (1 - ph.x));
          n.n.style.transform = `translate(${(1 - e) * n.dx}px, ${(1 - easeOutBack(e)) * -160 * s.u}px)`;
        });
      },
      opaque: () => true,
    };
  },
});

// A globe of dots with a highlighted place, turned by a camera move.
function drawGlobe(g, s, cx, cy, r, rotLon, tiltLat, place, p, land) {
  g.fillStyle = alpha(s.accent, 0.08);
  g.beginPath();
  g.arc(cx, cy, r, 0, Math.PI * 2);
  g.fill();
  const grad = g.createRadialGradient(cx - r * 0.3, cy - r * 0.3, r * 0.1, cx, cy, r);
  grad.addColorStop(0, alpha(s.accent2, 0.25));
  grad.addColorStop(1, alpha(s.deep, 0.9));
  g.fillStyle = grad;
  g.fill();
  const t0 = (tiltLat * Math.PI) / 180;
  const project = (la, lo) => {
    const phi = (la * Math.PI) / 180;
    const lam = ((lo - rotLon) * Math.PI) / 180;
    const x = Math.cos(phi) * Math.sin(lam);
    const y = Math.sin(phi) * Math.cos(t0) - Math.cos(phi) * Math.cos(lam) * Math.sin(t0);
    const z = Math.sin(phi) * Math.sin(t0) + Math.cos(phi) * Math.cos(lam) * Math.cos(t0);
    return { x: cx + x * r, y: cy - y * r, z };
  };
  for (const [la, lo] of land) {
    const q = project(la, lo);
    if (q.z <= 0) continue;
    g.fillStyle = alpha(s.accent, 0.35 + 0.6 * q.z);
    g.beginPath();
    g.arc(q.x, q.y, 3.2 * s.u, 0, Math.PI * 2);
    g.fill();
  }
  const q = project(place.lat, place.lon);
  if (q.z > 0) {
    g.strokeStyle = s.accent2;
    g.lineWidth = 5 * s.u;
    g.beginPath();
    g.arc(q.x, q.y, (14 + 30 * (1 - p)) * s.u, 0, Math.PI * 2);
    g.stroke();
    g.fillStyle = s.accent2;
    g.beginPath();
    g.arc(q.x, q.y, 10 * s.u, 0, Math.PI * 2);
    g.fill();
  }
  return q;
}
// Seeded continents as dots on a latitude/longitude lattice.
function landDots(seed) {
  const rnd = seedOf({ land: seed });
  const centres = Array.from({ length: 9 }, () => [rnd() * 140 - 70, rnd() * 360 - 180, 18 + rnd() * 28]);
  const dots = [];
  for (let la = -80; la <= 80; la += 4)
    for (let lo = -180; lo < 180; lo += 4 / Math.max(0.2, Math.cos((la * Math.PI) / 180)))
      if (centres.some(([a, b, r]) => Math.hypot(la - a, ((lo - b + 540) % 360) - 180) < r)) dots.push([la, lo]);
  return dots;
}

export const globe3d = define({
  name: 'globe3d',
  title_cs: '3D glóbus',
  description: 'A turning globe of dots that comes to rest on a country or continent, with the place’s label; countries and continents only.',
  description_cs: 'Otáčející se glóbus, který se zastaví na zemi nebo kontinentu.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.5,
  needs_background: false,
  min_duration: 3,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { label: text(32, 'Place'), detail: text(40, 'Line below'), lat, lon, camera: en(CAMERAS, 'Camera') }, required: ['lat', 'lon'] },
  example: { label: 'Japan', detail: '6,852 islands', lat: 36.2, lon: 138.3, camera: 'orbit' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const g = canvas(holder, s.w, s.h);
    const land = landDots('globe');
    const place = { lat: num(props.lat), lon: num(props.lon) };
    const r = Math.min(s.w, s.h) * (s.portrait ? 0.36 : 0.28);
    const cx = s.w / 2;
    const cy = s.h * (s.portrait ? 0.38 : 0.4);
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${cy + r + 40 * s.u}px`, height: `${110 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.ink, ...headStyle(s, 88 * s.u) }, { size: 88 * s.u, lines: 1 });
    const detail = textBox(holder, str(props.detail), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${cy + r + 150 * s.u}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 44 * s.u, { fontWeight: '700' }) }, { size: 44 * s.u, lines: 1 });
    const camera = pick(props.camera, CAMERAS, 'orbit');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const e = easeInOutSine(clamp01(t / Math.max(1, d * 0.6)));
        g.clearRect(0, 0, s.w, s.h);
        g.globalAlpha = 1 - ph.x;
        const zoom = camera === 'pullback' ? lerp(1.5, 1, e) : 1;
        drawGlobe(g, s, cx, cy, r * zoom * lerp(0.8, 1, ph.e), place.lon - lerp(120, 0, e), camera === 'tilt' ? lerp(60, place.lat, e) : place.lat * e, place, e, land);
        g.globalAlpha = 1;
        label.style.opacity = String(clamp01((e - 0.8) / 0.2) * (1 - ph.x));
        detail.style.opacity = label.style.opacity;
      },
      opaque: () => true,
    };
  },
});

export const zoomReveal = define({
  name: 'zoomReveal',
  title_cs: 'Přiblížení z vesmíru',
  description: 'A zoom from space down to one place: the globe grows, the map sharpens and a ring closes on the spot with its name.',
  description_cs: 'Přiblížení z vesmíru až na jedno místo.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.6,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 7,
  uses_words: false,
  props: { type: 'object', properties: { label: text(32, 'Place'), detail: text(40, 'Line below'), lat, lon }, required: ['label'] },
  example: { label: 'Bermuda', detail: '32°N 64°W', lat: 32.3, lon: -64.8 },
  create(props, context, holder) {
    const s = skin(props, context);
    box(holder, { position: 'absolute', inset: '0', background: '#02040a' });
    const stars = canvas(holder, s.w, s.h);
    const rnd = seedOf(props);
    for (let i = 0; i < 220; i++) {
      stars.fillStyle = `rgba(255,255,255,${0.3 + rnd() * 0.6})`;
      stars.fillRect(rnd() * s.w, rnd() * s.h, 2 * s.u, 2 * s.u);
    }
    const mapLayer = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden' });
    mapGround(mapLayer, s, 'zoom' + str(props.label));
    const g = canvas(holder, s.w, s.h);
    const land = landDots('globe');
    const place = { lat: num(props.lat), lon: num(props.lon) };
    const ring = svg(holder, s.w, s.h);
    const circle = shape(ring, 'circle', { cx: s.w / 2, cy: s.h * 0.42, r: 100, fill: 'none', stroke: s.accent, 'stroke-width': 8 * s.u });
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.42 + 140 * s.u}px`, height: `${110 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: '#fff', ...headStyle(s, 90 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.9)' }) }, { size: 90 * s.u, lines: 1 });
    const detail = textBox(holder, str(props.detail), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.42 + 250 * s.u}px`, height: `${64 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 42 * s.u, { fontWeight: '700', fontFamily: '"DejaVu Sans Mono", monospace', textShadow: '0 2px 10px rgba(0,0,0,0.9)' }) }, { size: 42 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        const z = easeInOutSine(clamp01(t / Math.max(1.2, d * 0.55)));
        const r = Math.min(s.w, s.h) * lerp(0.3, 3.2, z);
        g.clearRect(0, 0, s.w, s.h);
        g.globalAlpha = clamp01(1 - (z - 0.6) / 0.3);
        drawGlobe(g, s, s.w / 2, s.h * 0.42 + (place.lat * r) / 90 * 0, r, place.lon, place.lat, place, z, land);
        g.globalAlpha = 1;
        mapLayer.style.opacity = String(clamp01((z - 0.6) / 0.3));
        mapLayer.style.transform = `scale(${lerp(0.6, 1.1, z)})`;
        mapLayer.style.filter = `blur(${(1 - clamp01((z - 0.6) / 0.4)) * 8}px)`;
        const rp = clamp01((z - 0.85) / 0.15);
        circle.setAttribute('r', String(lerp(300, 60, easeOutCubic(rp)) * s.u));
        ring.style.opacity = String(rp * (1 - ph.x));
        label.style.opacity = detail.style.opacity = String(rp * (1 - ph.x));
      },
      opaque: () => true,
    };
  },
});

// Simple figures of the illustrated scenes: a head and a body in one of the actions' poses.
function figure(g, x, y, h, pose, color, k) {
  const head = h * 0.13;
  const body = h * 0.38;
  const sway = Math.sin(k) * h * 0.04;
  const legs = {
    run: [[-0.25, 0.5], [0.3, 0.45]], walk: [[-0.12 + sway / h, 0.5], [0.12 - sway / h, 0.5]], fall: [[0.3, 0.3], [0.45, 0.2]],
    sit: [[0.3, 0.05], [0.3, 0.3]], default: [[-0.08, 0.5], [0.08, 0.5]],
  };
  const arms = {
    cheer: [[-0.25, -0.35], [0.25, -0.35]], argue: [[0.35, -0.05], [-0.1, 0.15]], talk: [[0.3, 0.0], [-0.1, 0.2]], think: [[0.1, -0.22], [-0.1, 0.2]],
    run: [[0.25, 0.0], [-0.25, 0.15]], wait: [[0.1, 0.25], [-0.1, 0.25]], default: [[-0.14, 0.25], [0.14, 0.25]],
  };
  const L = legs[pose] ?? legs.default;
  const A = arms[pose] ?? arms.default;
  const hip = { x, y: y - h * 0.5 };
  const neck = { x: x + (pose === 'fall' ? h * 0.15 : 0), y: hip.y - body };
  const parts = [];
  const line = (a, b, w) => parts.push(`<line x1="${a.x}" y1="${a.y}" x2="${b.x}" y2="${b.y}" stroke="${color}" stroke-width="${w}" stroke-linecap="round"/>`);
  L.forEach(([dx, dy]) => line(hip, { x: hip.x + dx * h, y: hip.y + dy * h }, h * 0.07));
  line(hip, neck, h * 0.09);
  A.forEach(([dx, dy]) => line({ x: neck.x, y: neck.y + h * 0.04 }, { x: neck.x + dx * h, y: neck.y + h * 0.04 + dy * h + (pose === 'cheer' || pose === 'argue' ? Math.sin(k * 2) * h * 0.03 : 0) }, h * 0.06));
  parts.push(`<circle cx="${neck.x}" cy="${neck.y - head}" r="${head}" fill="${color}"/>`);
  g.insertAdjacentHTML('beforeend', parts.join(''));
}

const SETTINGS = ['sea', 'river', 'office', 'lab', 'room', 'forest', 'field', 'city', 'stage', 'street'];
const ACTIONS = ['boat', 'swim', 'run', 'fall', 'bike', 'argue', 'cheer', 'wait', 'doctor', 'work', 'sit', 'talk', 'think', 'crowd', 'walk', 'stand'];

// The backdrop of a setting as SVG markup, in the skin's two tones.
function settingMarkup(setting, W, H, fg, bg, night, rnd) {
  const horizon = H * 0.68;
  const out = [];
  const sky = night ? mix(bg, '#000000', 0.5) : bg;
  out.push(`<rect x="0" y="0" width="${W}" height="${H}" fill="${sky}"/>`);
  if (night) out.push(`<circle cx="${W * 0.78}" cy="${H * 0.16}" r="${W * 0.05}" fill="${alpha(fg, 0.8)}"/>`);
  else out.push(`<circle cx="${W * 0.78}" cy="${H * 0.16}" r="${W * 0.07}" fill="${alpha(fg, 0.25)}"/>`);
  const groundColor = mix(fg, sky, 0.75);
  if (setting === 'sea' || setting === 'river') {
    out.push(`<rect x="0" y="${horizon}" width="${W}" height="${H - horizon}" fill="${mix(fg, sky, 0.6)}"/>`);
    for (let k = 0; k < 6; k++) out.push(`<path d="M0 ${horizon + k * 60} Q ${W / 4} ${horizon + k * 60 - 14} ${W / 2} ${horizon + k * 60} T ${W} ${horizon + k * 60}" stroke="${alpha(fg, 0.35)}" stroke-width="4" fill="none"/>`);
    if (setting === 'river') out.push(`<rect x="0" y="${horizon - 30}" width="${W}" height="40" fill="${groundColor}"/>`);
  } else if (setting === 'forest' || setting === 'field') {
    out.push(`<rect x="0" y="${horizon}" width="${W}" height="${H - horizon}" fill="${groundColor}"/>`);
    const n = setting === 'forest' ? 14 : 4;
    for (let k = 0; k < n; k++) {
      const x = rnd() * W;
      const h = (0.15 + rnd() * 0.2) * H;
      out.push(`<path d="M${x} ${horizon - h} L${x - h * 0.28} ${horizon} L${x + h * 0.28} ${horizon} Z" fill="${mix(fg, sky, 0.45 + rnd() * 0.2)}"/>`);
    }
  } else if (setting === 'city' || setting === 'street') {
    out.push(`<rect x="0" y="${horizon}" width="${W}" height="${H - horizon}" fill="${groundColor}"/>`);
    let x = 0;
    while (x < W) {
      const w = (0.08 + rnd() * 0.12) * W;
      const h = (0.12 + rnd() * 0.32) * H;
      out.push(`<rect x="${x}" y="${horizon - h}" width="${w - 6}" height="${h}" fill="${mix(fg, sky, 0.55 + rnd() * 0.2)}"/>`);
      for (let wy = horizon - h + 20; wy < horizon - 30; wy += 46) for (let wx = x + 14; wx < x + w - 24; wx += 34) if (rnd() < (night ? 0.5 : 0.25)) out.push(`<rect x="${wx}" y="${wy}" width="14" height="20" fill="${alpha(night ? '#ffd27a' : fg, night ? 0.85 : 0.25)}"/>`);
      x += w;
    }
  } else {
    // Rooms: office, lab, room, stage.
    out.push(`<rect x="0" y="${horizon}" width="${W}" height="${H - horizon}" fill="${groundColor}"/>`);
    out.push(`<rect x="${W * 0.12}" y="${H * 0.22}" width="${W * 0.26}" height="${H * 0.24}" fill="${alpha(fg, night ? 0.15 : 0.3)}" stroke="${alpha(fg, 0.5)}" stroke-width="6"/>`);
    if (setting === 'office' || setting === 'lab') out.push(`<rect x="${W * 0.52}" y="${horizon - H * 0.1}" width="${W * 0.36}" height="${H * 0.03}" fill="${alpha(fg, 0.7)}"/><rect x="${W * 0.55}" y="${horizon - H * 0.07}" width="${W * 0.02}" height="${H * 0.07}" fill="${alpha(fg, 0.7)}"/><rect x="${W * 0.84}" y="${horizon - H * 0.07}" width="${W * 0.02}" height="${H * 0.07}" fill="${alpha(fg, 0.7)}"/>`);
    if (setting === 'lab') for (let k = 0; k < 3; k++) out.push(`<path d="M${W * (0.6 + k * 0.08)} ${horizon - H * 0.1} l-20 -70 h40 z" fill="${alpha(fg, 0.55)}"/>`);
    if (setting === 'stage') out.push(`<path d="M${W * 0.5} 0 L${W * 0.2} ${horizon} L${W * 0.8} ${horizon} Z" fill="${alpha('#ffffff', 0.12)}"/>`);
  }
  return { markup: out.join(''), horizon };
}

export const illustratedScene = define({
  name: 'illustratedScene',
  title_cs: 'Ilustrovaná scéna',
  description: 'An illustrated living scene: silhouette figures acting (action) in a setting by day or night, in the video’s look; historic era dresses them in period silhouettes.',
  description_cs: 'Ilustrovaná živá scéna: siluety postav v prostředí ve dne nebo v noci.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { action: en(ACTIONS, 'Action'), setting: en(SETTINGS, 'Setting'), time: en(['day', 'night'], 'Time'), era: ERA, caption: text(48, 'Caption') } },
  example: { action: 'boat', setting: 'sea', time: 'night', caption: 'Twenty people in a boat for twelve' },
  create(props, context, holder) {
    const s = skin(props, context);
    const W = s.w;
    const H = s.h;
    const action = pick(props.action, ACTIONS, 'stand');
    const setting = pick(props.setting, SETTINGS, 'street');
    const night = props.time === 'night';
    const historic = props.era === 'historic';
    const rnd = seedOf(props);
    const fg = s.light ? s.ink : s.accent2;
    const bg = s.light ? s.ground[0] : mix(s.deep, s.accent, 0.25);
    const { markup, horizon } = settingMarkup(setting, W, H, fg, bg, night, rnd);
    const scenery = svg(holder, W, H);
    scenery.insertAdjacentHTML('beforeend', markup);
    const actors = svg(holder, W, H);
    const caption = textBox(holder, str(props.caption), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${H * 0.06}px`, height: `${140 * s.u}px`, textAlign: 'center', color: s.light ? s.ink : '#fff', ...headStyle(s, 66 * s.u, { textShadow: s.light ? '' : '0 3px 14px rgba(0,0,0,0.7)' }) }, { size: 66 * s.u, lines: 2 });
    const color = s.light ? s.ink : '#0a0a0c';
    const n = action === 'crowd' ? 9 : action === 'argue' || action === 'talk' ? 2 : action === 'boat' ? 4 : 1;
    const seeds = Array.from({ length: n }, () => rnd());
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        scenery.style.transform = `scale(${1.04 + ph.p * 0.04})`;
        scenery.style.transformOrigin = '50% 70%';
        actors.replaceChildren();
        const fh = H * (s.portrait ? 0.2 : 0.3);
        const drift = (action === 'walk' || action === 'run' || action === 'bike' || action === 'boat' || action === 'swim') ? (ph.p - 0.5) * W * (action === 'run' ? 0.3 : 0.15) : 0;
        if (action === 'boat') actors.insertAdjacentHTML('beforeend', `<path d="M${W * 0.25 + drift} ${horizon + 20} L${W * 0.75 + drift} ${horizon + 20} L${W * 0.68 + drift} ${horizon + 90} L${W * 0.32 + drift} ${horizon + 90} Z" fill="${color}"/>`);
        if (action === 'swim') {
          for (let k = 0; k < 2; k++) actors.insertAdjacentHTML('beforeend', `<circle cx="${W / 2 + drift + k * 80}" cy="${horizon + 60 + Math.sin(t * 3 + k) * 8}" r="${fh * 0.1}" fill="${color}"/>`);
        } else if (action === 'bike') {
          const bx = W / 2 + drift;
          actors.insertAdjacentHTML('beforeend', `<circle cx="${bx - fh * 0.3}" cy="${horizon + 40}" r="${fh * 0.2}" stroke="${color}" stroke-width="8" fill="none"/><circle cx="${bx + fh * 0.3}" cy="${horizon + 40}" r="${fh * 0.2}" stroke="${color}" stroke-width="8" fill="none"/>`);
          figure(actors, bx, horizon + 10, fh * 0.9, 'sit', color, t * 6);
        } else {
          seeds.forEach((sd, k) => {
            const spread = n > 1 ? (k / (n - 1) - 0.5) * W * (action === 'crowd' ? 0.8 : action === 'boat' ? 0.3 : 0.35) : 0;
            const x = W / 2 + spread + drift + (action === 'crowd' ? (sd - 0.5) * 40 : 0);
            const y = (action === 'boat' ? horizon + 30 : horizon + H * 0.1) + (action === 'crowd' ? sd * 40 : 0);
            const pose = action === 'doctor' || action === 'work' ? 'default' : action;
            figure(actors, x, y, fh * (action === 'crowd' ? 0.8 + sd * 0.3 : 1), pose, color, t * (action === 'run' ? 9 : 4) + k);
            if (historic) actors.insertAdjacentHTML('beforeend', `<rect x="${x - fh * 0.09}" y="${y - fh * 1.12}" width="${fh * 0.18}" height="${fh * 0.1}" fill="${color}"/><rect x="${x - fh * 0.15}" y="${y - fh * 1.04}" width="${fh * 0.3}" height="${fh * 0.025}" fill="${color}"/>`);
          });
        }
        actors.style.opacity = String(ph.e);
        caption.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => (historic ? Math.max(10, s.grain) : s.grain),
    };
  },
});

export const comicPanel = define({
  name: 'comicPanel',
  title_cs: 'Komiksový panel',
  description: 'A comic panel: an illustrated moment in thick ink with halftone, a speech balloon and an onomatopoeia burst.',
  description_cs: 'Komiksový panel s bublinou a citoslovcem.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { speech: text(70, 'Speech balloon'), sound: text(12, 'Sound word'), caption: text(48, 'Caption box'), action: en(ACTIONS, 'Action'), setting: en(SETTINGS, 'Setting'), era: ERA } },
  example: { speech: 'It’s moving… the statue is moving!', sound: 'CRACK!', caption: 'Midnight, 1931', action: 'fall', setting: 'room' },
  create(props, context, holder) {
    const s = skin({ ...props, __lang: props.__lang === 'comic' || !props.__lang ? 'comic' : props.__lang }, context);
    box(holder, { position: 'absolute', inset: '0', background: '#111' });
    const pad = 24 * s.u;
    const panel = box(holder, { position: 'absolute', left: `${pad}px`, top: `${pad}px`, right: `${pad}px`, bottom: `${pad}px`, border: `${10 * s.u}px solid #111`, background: '#fff', overflow: 'hidden' });
    const W = s.w - 2 * pad;
    const H = s.h - 2 * pad;
    const rnd = seedOf(props);
    const { markup, horizon } = settingMarkup(pick(props.setting, SETTINGS, 'street'), W, H, '#111111', s.light ? s.ground[0] : '#ffe14d', false, rnd);
    const art = svg(panel, W, H);
    art.insertAdjacentHTML('beforeend', markup);
    box(panel, { position: 'absolute', inset: '0', backgroundImage: 'radial-gradient(rgba(0,0,0,0.22) 24%, transparent 26%)', backgroundSize: `${16 * s.u}px ${16 * s.u}px`, mixBlendMode: 'multiply' });
    const actors = svg(panel, W, H);
    figure(actors, W * 0.55, horizon + H * 0.12, H * 0.3, pick(props.action, ACTIONS, 'talk'), '#111', 1);
    if (props.era === 'historic') art.style.filter = 'sepia(0.7)';
    const capBox = textBox(panel, str(props.caption), { left: '0', top: '0', maxWidth: `${W * 0.6}px`, width: `${W * 0.6}px`, height: `${90 * s.u}px`, background: '#fff59d', borderRight: `${6 * s.u}px solid #111`, borderBottom: `${6 * s.u}px solid #111`, padding: `${10 * s.u}px ${20 * s.u}px`, boxSizing: 'border-box', color: '#111', ...bodyStyle(s, 40 * s.u, { fontWeight: '900', textTransform: 'uppercase', fontFamily: '"Lato", sans-serif' }) }, { size: 40 * s.u, lines: 2 });
    const bw = W * 0.72;
    const bh = H * 0.2;
    const balloon = box(panel, { position: 'absolute', left: `${W * 0.08}px`, top: `${H * 0.14}px`, width: `${bw}px`, height: `${bh}px`, borderRadius: '50%', background: '#fff', border: `${6 * s.u}px solid #111` });
    textBox(balloon, str(props.speech), { left: `${bw * 0.12}px`, right: `${bw * 0.12}px`, top: `${bh * 0.16}px`, bottom: `${bh * 0.16}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', textAlign: 'center', color: '#111', ...bodyStyle(s, 48 * s.u, { fontWeight: '900', fontFamily: '"Lato", sans-serif' }) }, { size: 48 * s.u });
    const bang = textBox(panel, str(props.sound), { left: `${W * 0.45}px`, width: `${W * 0.5}px`, top: `${H * 0.42}px`, height: `${H * 0.12}px`, display: 'flex', alignItems: 'center', justifyContent: 'center', whiteSpace: 'nowrap', color: '#e63946', ...headStyle(s, 150 * s.u, { fontFamily: '"Lato", sans-serif', fontWeight: '900', textShadow: `${6 * s.u}px ${6 * s.u}px 0 #111`, WebkitTextStroke: `${4 * s.u}px #111` }) }, { size: 150 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        panel.style.transform = `scale(${lerp(0.9, 1, easeOutBack(ph.e))})`;
        capBox.style.opacity = String(staggerAt(t, 0, { delay: 0.3 }) * (1 - ph.x));
        balloon.style.transform = `scale(${easeOutBack(staggerAt(t, 0, { delay: 0.5, span: 0.4 }))})`;
        balloon.style.opacity = String(1 - ph.x);
        bang.style.transform = `rotate(-8deg) scale(${easeOutBack(staggerAt(t, 0, { delay: 1.0, span: 0.3 })) * (1 + 0.03 * Math.sin(t * 12))})`;
        bang.style.opacity = String(1 - ph.x);
      },
      opaque: () => true,
    };
  },
});

export const isometricScene = define({
  name: 'isometricScene',
  title_cs: 'Izometrická scéna',
  description: 'An isometric city or factory of blocks that rise from the ground with smoke, traffic and lights, under a slow camera move.',
  description_cs: 'Izometrické město nebo továrna z bloků, které vyrostou ze země.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { preset: en(['factory', 'city'], 'Preset'), label: text(40, 'Label'), camera: en(CAMERAS, 'Camera') }, required: ['preset'] },
  example: { preset: 'factory', label: 'Chernobyl power plant', camera: 'orbit' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const factory = props.preset === 'factory';
    const rnd = seedOf(props);
    const g = canvas(holder, s.w, s.h);
    const cell = Math.min(s.w, s.h) * 0.07;
    const cx = s.w / 2;
    const cy = s.h * 0.5;
    const blocks = [];
    for (let i = -3; i <= 3; i++)
      for (let j = -3; j <= 3; j++) {
        if (rnd() < 0.3) continue;
        const tall = factory ? (Math.abs(i) + Math.abs(j) < 2 ? 3 + rnd() * 2 : 0.6 + rnd()) : 0.8 + rnd() * 4;
        blocks.push({ i, j, h: tall, chimney: factory && rnd() < 0.18, hue: rnd() });
      }
    blocks.sort((a, b) => a.i + a.j - (b.i + b.j));
    const top = s.light ? '#ffffff' : mix(s.accent2, '#ffffff', 0.3);
    const left = s.light ? mix(s.accent, '#ffffff', 0.35) : mix(s.accent, s.deep, 0.3);
    const right = s.light ? mix(s.accent, '#000000', 0.15) : mix(s.accent, s.deep, 0.6);
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.1}px`, height: `${140 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 72 * s.u) }, { size: 72 * s.u, lines: 2 });
    const camera = pick(props.camera, CAMERAS, 'orbit');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        g.clearRect(0, 0, s.w, s.h);
        const rot = camera === 'orbit' ? (ph.p - 0.5) * 0.5 : 0;
        const zoom = camera === 'pullback' ? lerp(1.3, 1, easeInOutSine(ph.p)) : 1;
        const iso = (x, y, z) => {
          const rx = x * Math.cos(rot) - y * Math.sin(rot);
          const ry = x * Math.sin(rot) + y * Math.cos(rot);
          return [cx + (rx - ry) * cell * zoom, cy + ((rx + ry) * 0.5 - z) * cell * zoom];
        };
        const quad = (pts, color) => {
          g.fillStyle = color;
          g.beginPath();
          pts.forEach(([x, y], k) => (k ? g.lineTo(x, y) : g.moveTo(x, y)));
          g.closePath();
          g.fill();
        };
        quad([iso(-4, -4, 0), iso(4, -4, 0), iso(4, 4, 0), iso(-4, 4, 0)], alpha(s.light ? '#000000' : '#ffffff', 0.08));
        blocks.forEach((b, k) => {
          const grow = easeOutBack(staggerAt(t, k, { delay: 0.2, step: 0.03, span: 0.5 }));
          const h = b.h * grow;
          const [x, y] = [b.i - 0.4, b.j - 0.4];
          const w = 0.8;
          quad([iso(x, y + w, 0), iso(x + w, y + w, 0), iso(x + w, y + w, h), iso(x, y + w, h)], left);
          quad([iso(x + w, y, 0), iso(x + w, y + w, 0), iso(x + w, y + w, h), iso(x + w, y, h)], right);
          quad([iso(x, y, h), iso(x + w, y, h), iso(x + w, y + w, h), iso(x, y + w, h)], top);
          if (b.chimney && grow > 0.9) {
            const [sx, sy] = iso(b.i, b.j, h + 1.5);
            quad([iso(b.i - 0.1, b.j, h), iso(b.i + 0.1, b.j, h), iso(b.i + 0.1, b.j, h + 1.5), iso(b.i - 0.1, b.j, h + 1.5)], right);
            for (let q = 0; q < 4; q++) {
              const rise = (t * 0.5 + q / 4) % 1;
              g.fillStyle = alpha(s.light ? '#999999' : '#dddddd', 0.5 * (1 - rise));
              g.beginPath();
              g.arc(sx + rise * cell * 0.8, sy - rise * cell * 2, cell * (0.2 + rise * 0.4), 0, Math.PI * 2);
              g.fill();
            }
          }
        });
        g.canvas.style.opacity = String(1 - ph.x);
        label.style.opacity = String(ph.v);
      },
      opaque: () => true,
    };
  },
});

export const horizonScene = define({
  name: 'horizonScene',
  title_cs: 'Krajina s horizontem',
  description: 'A landscape horizon (sea, city, mountains or hills) at night, dawn or dusk, with an optional nightfall or sunrise over the scene.',
  description_cs: 'Krajina s horizontem v noci, za úsvitu nebo za soumraku.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.6,
  needs_background: false,
  min_duration: 3,
  max_duration: 10,
  uses_words: false,
  props: { type: 'object', properties: { preset: en(['sea', 'city', 'mountains', 'hills'], 'Preset'), time: en(['night', 'dawn', 'dusk'], 'Time'), effect: en(['nightfall', 'sunrise', 'none'], 'Effect'), caption: text(48, 'Caption'), camera: en(CAMERAS, 'Camera') } },
  example: { preset: 'mountains', time: 'dawn', effect: 'sunrise' },
  create(props, context, holder) {
    const s = skin(props, context);
    const preset = pick(props.preset, ['sea', 'city', 'mountains', 'hills'], 'hills');
    const time = pick(props.time, ['night', 'dawn', 'dusk'], 'dusk');
    const effect = pick(props.effect, ['nightfall', 'sunrise', 'none'], 'none');
    const skies = { night: ['#050814', '#1a2340'], dawn: ['#2a3c6b', '#f6a96b'], dusk: ['#2b1b3d', '#e8735a'] };
    const sky = box(holder, { position: 'absolute', inset: '0' });
    const sun = box(holder, { position: 'absolute', left: `${s.w * 0.5 - 90 * s.u}px`, width: `${180 * s.u}px`, height: `${180 * s.u}px`, borderRadius: '50%', background: time === 'night' ? '#f3f1e4' : '#ffd59a', boxShadow: `0 0 ${120 * s.u}px ${time === 'night' ? 'rgba(240,240,220,0.4)' : 'rgba(255,180,90,0.8)'}` });
    const rnd = seedOf(props);
    const horizon = s.h * 0.62;
    const land = svg(holder, s.w, s.h);
    const layers = [];
    for (let layer = 0; layer < 3; layer++) {
      const shade = mix('#000000', skies[time][0], 0.7 - layer * 0.25);
      let d = `M0 ${s.h} L0 ${horizon}`;
      if (preset === 'sea' && layer === 2) d = `M0 ${horizon + 20} L${s.w} ${horizon + 20} L${s.w} ${s.h} L0 ${s.h} Z`;
      else if (preset === 'city') {
        let x = 0;
        d = `M0 ${s.h}`;
        while (x < s.w) {
          const h = (0.05 + rnd() * (0.22 - layer * 0.05)) * s.h;
          const w = (0.04 + rnd() * 0.08) * s.w;
          d += ` L${x} ${horizon + layer * 40 - h} L${x + w} ${horizon + layer * 40 - h}`;
          x += w;
        }
        d += ` L${s.w} ${s.h} Z`;
      } else {
        const amp = (preset === 'mountains' ? 0.22 : 0.07) * s.h * (1 - layer * 0.25);
        for (let k = 0; k <= 12; k++) {
          const x = (k / 12) * s.w;
          const y = horizon + layer * 50 - (preset === 'mountains' ? (k % 2 ? amp * (0.5 + rnd() * 0.5) : amp * 0.15 * rnd()) : amp * (0.5 + 0.5 * Math.sin(k * 0.9 + layer + rnd())));
          d += ` L${x} ${y}`;
        }
        d += ` L${s.w} ${s.h} Z`;
      }
      layers.push(shape(land, 'path', { d, fill: preset === 'sea' && layer === 2 ? mix('#0a1a30', skies[time][1], 0.2) : shade }));
    }
    const caption = textBox(holder, str(props.caption), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.1}px`, height: `${140 * s.u}px`, textAlign: 'center', color: '#fff', ...headStyle(s, 70 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.6)' }) }, { size: 70 * s.u, lines: 2 });
    const camera = pick(props.camera, CAMERAS, 'pullback');
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        const e = easeInOutSine(ph.p);
        const shift = effect === 'nightfall' ? e : effect === 'sunrise' ? 1 - e : 0;
        const [a, b] = skies[time];
        sky.style.background = `linear-gradient(180deg, ${mix(a, '#02030a', shift * 0.8)}, ${mix(b, '#101528', shift)})`;
        const sunY = horizon - (time === 'night' ? 0.45 : 0.18) * s.h + (effect === 'nightfall' ? e * 0.25 * s.h : effect === 'sunrise' ? (1 - e) * 0.25 * s.h : 0);
        sun.style.top = `${sunY}px`;
        layers.forEach((l, i) => l.setAttribute('transform', camera === 'orbit' ? `translate(${(e - 0.5) * (i + 1) * 30 * s.u} 0)` : camera === 'tilt' ? `translate(0 ${(0.5 - e) * (i + 1) * 20 * s.u})` : `translate(0 0)`));
        land.style.transform = camera === 'pullback' ? `scale(${lerp(1.1, 1, e)})` : '';
        land.style.transformOrigin = '50% 100%';
        caption.style.opacity = String(staggerAt(t, 0, { delay: 0.5 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

export const cityScene = define({
  name: 'cityScene',
  title_cs: 'Město',
  description: 'A city skyline street at day or night with lit windows and passing traffic lights, the camera drifting along it; for places and cities.',
  description_cs: 'Panorama města ve dne nebo v noci s osvětlenými okny.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.6,
  needs_background: false,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { label: text(40, 'Place'), time: en(['day', 'night'], 'Time'), camera: en(CAMERAS, 'Camera') } },
  example: { label: 'New York, 1977', time: 'night', camera: 'orbit' },
  create(props, context, holder) {
    const s = skin(props, context);
    const night = props.time !== 'day';
    const rnd = seedOf(props);
    const bg = night ? mix(s.deep, '#000000', 0.3) : mix(s.accent2, '#9ec9e6', 0.6);
    const { markup, horizon } = settingMarkup('city', s.w * 1.3, s.h, night ? s.accent2 : '#1a2330', bg, night, rnd);
    const art = svg(holder, s.w * 1.3, s.h);
    art.insertAdjacentHTML('beforeend', markup);
    const cars = svg(holder, s.w, s.h);
    const lights = Array.from({ length: 8 }, (_, k) => shape(cars, 'rect', { y: horizon + 30 * s.u + (k % 2) * 30 * s.u, width: 40 * s.u, height: 10 * s.u, rx: 5 * s.u, fill: k % 2 ? '#ff4d4d' : '#fff3c4' }));
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.08}px`, height: `${130 * s.u}px`, textAlign: 'center', color: '#fff', ...headStyle(s, 80 * s.u, { textShadow: '0 3px 16px rgba(0,0,0,0.7)' }) }, { size: 80 * s.u, lines: 2 });
    const speeds = lights.map(() => 0.2 + rnd() * 0.3);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        art.style.transform = `translateX(${-ph.p * s.w * 0.2}px)`;
        lights.forEach((l, k) => l.setAttribute('x', String((((k % 2 ? -1 : 1) * t * speeds[k] + k / 8 + 10) % 1) * s.w)));
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
      },
      opaque: () => true,
      grain: () => s.grain,
    };
  },
});

function peopleScene(name, title_cs, description, description_cs, count) {
  return define({
    name, title_cs, description, description_cs,
    layout_hint: 'fullscreen-graphic', render_scale: 0.75, needs_background: false, min_duration: 3, max_duration: 8, uses_words: false,
    props: { type: 'object', properties: { action: en(ACTIONS, 'Action'), setting: en(SETTINGS, 'Setting'), time: en(['day', 'night'], 'Time'), caption: text(48, 'Caption'), era: ERA } },
    example: count > 1 ? { action: 'crowd', setting: 'city', time: 'day', caption: 'Thousands filled the square' } : { action: 'think', setting: 'room', time: 'night', caption: 'He could not sleep' },
    create(props, context, holder) {
      return illustratedScene.create({ ...props, action: count > 1 ? 'crowd' : pick(props.action, ACTIONS, 'stand') }, context, holder);
    },
  });
}
export const crowdScene = peopleScene('crowdScene', 'Dav lidí', 'A crowd of figures filling a place, by day or night; for “thousands of people” lines.', 'Dav postav, který zaplní místo.', 9);
export const characterScene = peopleScene('characterScene', 'Postava v akci', 'One figure acting in a setting (walks, runs, sits, decides); for a line in which someone does something.', 'Jedna postava v akci v prostředí.', 1);

export const dioramaScene = define({
  name: 'dioramaScene',
  title_cs: 'Diorama',
  description: 'A small 3-D diorama of a place on a round plinth, turning slowly under a spotlight with its label.',
  description_cs: 'Malé 3D diorama místa na kulatém podstavci.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.75,
  needs_background: false,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { setting: en(SETTINGS, 'Setting'), label: text(40, 'Label'), time: en(['day', 'night'], 'Time') } },
  example: { setting: 'forest', label: 'Tunguska, 30 June 1908', time: 'day' },
  create(props, context, holder) {
    const s = skin(props, context);
    ground(holder, s);
    const size = Math.min(s.w, s.h) * 0.78;
    const stage = box(holder, { position: 'absolute', left: `${(s.w - size) / 2}px`, top: `${s.h * 0.45 - size / 2}px`, width: `${size}px`, height: `${size}px`, perspective: `${1400 * s.u}px` });
    const disc = box(stage, { position: 'absolute', inset: '0', borderRadius: '50%', overflow: 'hidden', boxShadow: `0 ${40 * s.u}px ${80 * s.u}px rgba(0,0,0,0.6), inset 0 0 0 ${14 * s.u}px ${alpha(s.accent, 0.8)}` });
    const rnd = seedOf(props);
    const scene = settingMarkup(pick(props.setting, SETTINGS, 'forest'), size, size, s.light ? s.ink : s.accent2, s.light ? s.ground[1] : mix(s.deep, s.accent, 0.3), props.time === 'night', rnd);
    const art = svg(disc, size, size);
    art.insertAdjacentHTML('beforeend', scene.markup);
    const label = textBox(holder, str(props.label), { left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.45 + size / 2 + 40 * s.u}px`, height: `${130 * s.u}px`, textAlign: 'center', color: s.ink, ...headStyle(s, 70 * s.u) }, { size: 70 * s.u, lines: 2 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        disc.style.transform = `rotateX(${lerp(50, 30, ph.e)}deg) rotateZ(${(ph.p - 0.5) * 24}deg) scale(${lerp(0.8, 1, easeOutCubic(ph.e))})`;
        disc.style.opacity = String(1 - ph.x);
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.4 }) * (1 - ph.x));
      },
      opaque: () => true,
    };
  },
});
