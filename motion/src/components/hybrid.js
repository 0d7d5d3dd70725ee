// Graphics worked into the footage shot itself: the shot on a card in 3-D space, the shot in a
// window beside its text, a holographic layer over it and a callout that points at a thing in
// it. The shot's frames come from the page spec's `footage` sequence (f0001.jpg, … in its
// folder); without them the card shows a drawn stand-in.
import {
  define, text, en, CAMERAS, skin, box, textBox, phase, staggerAt, str, num, pick, alpha, lerp, clamp01,
  easeInOutSine, headStyle, bodyStyle, canvas, seedOf, svg, shape, drawOn,
} from './shared.js';

// The frames of the scene's shot as images, one shown at a time.
function footageFrames(parent, context, owner) {
  const footage = context.footage && context.footage.dir && context.footage.count > 0 ? context.footage : null;
  const frames = [];
  if (!footage) {
    const s = skin({}, context);
    box(parent, { position: 'absolute', inset: '0', background: `linear-gradient(160deg, #3a4556, #11151c)` });
    box(parent, { position: 'absolute', left: '10%', right: '10%', bottom: '18%', height: '22%', background: alpha(s.accent, 0.25), borderRadius: '50% 50% 0 0' });
    return { ready: Promise.resolve(), show() {} };
  }
  const count = Math.max(1, Math.floor(footage.count));
  for (let i = 0; i < count; i++) {
    const img = document.createElement('img');
    Object.assign(img.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'cover', display: 'none' });
    parent.appendChild(img);
    frames.push(img);
  }
  const ready = Promise.all(
    frames.map(
      (img, i) =>
        new Promise((resolve) => {
          img.onload = () => resolve(true);
          img.onerror = () => {
            context.error(`${owner}: frame ${i + 1} did not load`);
            resolve(false);
          };
          img.src = `${footage.dir}/f${String(i + 1).padStart(4, '0')}.jpg`;
        }),
    ),
  );
  let shown = -1;
  return {
    ready,
    show(t) {
      const index = footage.fps > 0 ? Math.floor(t * footage.fps) % frames.length : 0;
      if (index === shown) return;
      if (shown >= 0) frames[shown].style.display = 'none';
      frames[index].style.display = 'block';
      shown = index;
    },
  };
}

const WORLDS = ['blur', 'grid', 'studio', 'space'];

export const footageCard3D = define({
  name: 'footageCard3D',
  title_cs: 'Karta se záběrem',
  description: 'The scene’s own footage flies off as a card into 3-D space (a blurred, grid, studio or star world) with a camera move.',
  description_cs: 'Vlastní záběr scény odletí jako karta do 3D prostoru.',
  layout_hint: 'hybrid',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(40, 'Title'), world: en(WORLDS, 'World'), camera: en(CAMERAS, 'Camera') },
  },
  example: { title: 'Then and now', world: 'grid', camera: 'orbit' },
  create(props, context, holder) {
    const s = skin(props, context);
    const world = pick(props.world, WORLDS, 'blur');
    const camera = pick(props.camera, CAMERAS, 'pullback');
    const bg = box(holder, { position: 'absolute', inset: '0', background: world === 'studio' ? `radial-gradient(80% 60% at 50% 40%, #2b3140, #07080b)` : world === 'space' ? '#02030a' : `radial-gradient(80% 60% at 50% 45%, ${s.deep}, #050608)` });
    if (world === 'grid')
      box(bg, { position: 'absolute', left: '-50%', right: '-50%', top: '55%', bottom: '-40%', backgroundImage: `linear-gradient(${alpha(s.accent, 0.5)} 2px, transparent 2px), linear-gradient(90deg, ${alpha(s.accent, 0.5)} 2px, transparent 2px)`, backgroundSize: `${90 * s.u}px ${90 * s.u}px`, transform: 'perspective(600px) rotateX(70deg)', transformOrigin: 'top' });
    if (world === 'space') {
      const g = canvas(bg, s.w, s.h);
      const rnd = seedOf(props);
      for (let i = 0; i < 260; i++) {
        g.fillStyle = `rgba(255,255,255,${0.3 + rnd() * 0.7})`;
        g.beginPath();
        g.arc(rnd() * s.w, rnd() * s.h, rnd() * 2.2 * s.u + 0.4, 0, Math.PI * 2);
        g.fill();
      }
    }
    const scene = box(holder, { position: 'absolute', inset: '0', perspective: `${1600 * s.u}px` });
    const cardNode = box(scene, { position: 'absolute', inset: '0', overflow: 'hidden', borderRadius: '0', boxShadow: `0 ${40 * s.u}px ${100 * s.u}px rgba(0,0,0,0.6)`, background: '#111' });
    const frames = footageFrames(cardNode, context, 'footageCard3D');
    const label = textBox(holder, str(props.title), {
      left: `${s.margin}px`, right: `${s.margin}px`, top: `${s.h * 0.8}px`, height: `${110 * s.u}px`, textAlign: 'center', color: '#fff',
      whiteSpace: 'nowrap', ...headStyle(s, 72 * s.u, { textShadow: `0 ${4 * s.u}px ${20 * s.u}px rgba(0,0,0,0.8)` }),
    }, { size: 72 * s.u, lines: 1 });
    return {
      ready: frames.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.6);
        const fly = easeInOutSine(clamp01((t - 0.2) / 1.4)) * (1 - easeInOutSine(clamp01((t - (d - 1.0)) / 0.9)));
        const scale = lerp(1, 0.62, fly);
        const ry = camera === 'orbit' ? lerp(0, -24, fly) + Math.sin(t * 0.8) * 6 * fly : camera === 'tilt' ? 0 : -8 * fly;
        const rx = camera === 'tilt' ? lerp(0, 28, fly) : 6 * fly;
        cardNode.style.transform = `translateZ(${-fly * 300 * s.u}px) rotateY(${ry}deg) rotateX(${rx}deg) scale(${scale})`;
        cardNode.style.borderRadius = `${28 * s.u * fly}px`;
        bg.style.opacity = String(fly);
        if (world === 'blur') bg.style.backdropFilter = `blur(${20 * fly}px)`;
        label.style.opacity = String(clamp01((fly - 0.6) / 0.4) * (1 - ph.x));
        frames.show(t);
      },
    };
  },
});

export const footageWindow = define({
  name: 'footageWindow',
  title_cs: 'Okno se záběrem',
  description: 'The shot shrinks into a framed window beside its own text (text), inside a frame (frame) or split with a colour panel (split).',
  description_cs: 'Záběr se zmenší do okna vedle vlastního textu.',
  layout_hint: 'hybrid',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3.5,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { title: text(40, 'Title'), text: text(110, 'Text'), variant: en(['text', 'frame', 'split'], 'Variant') },
    required: ['title'],
  },
  example: { title: 'The harbour, 1912', text: 'Eight hundred dock workers loaded the ship in four days.', variant: 'text' },
  create(props, context, holder) {
    const s = skin(props, context);
    const variant = pick(props.variant, ['text', 'frame', 'split'], 'frame');
    const panel = box(holder, { position: 'absolute', inset: '0', background: s.light ? s.ground[0] : s.deep });
    const win = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: '#111' });
    const frames = footageFrames(win, context, 'footageWindow');
    const target = variant === 'split'
      ? (s.portrait ? { x: 0, y: 0, w: s.w, h: s.h * 0.55 } : { x: 0, y: 0, w: s.w * 0.55, h: s.h })
      : variant === 'text'
        ? (s.portrait ? { x: s.margin, y: s.h * 0.12, w: s.w - 2 * s.margin, h: s.h * 0.4 } : { x: s.margin, y: s.margin, w: s.w * 0.52, h: s.h - 2 * s.margin })
        : { x: s.margin, y: s.margin * 1.5, w: s.w - 2 * s.margin, h: s.h * (s.portrait ? 0.6 : 0.7) };
    const textArea = s.portrait
      ? { x: s.margin, y: target.y + target.h + 40 * s.u, w: s.w - 2 * s.margin, h: s.h * 0.74 - (target.y + target.h + 40 * s.u) }
      : variant === 'frame'
        ? { x: s.margin, y: target.y + target.h + 20 * s.u, w: s.w - 2 * s.margin, h: s.h - target.y - target.h - 40 * s.u }
        : { x: target.x + target.w + 50 * s.u, y: s.margin, w: s.w - target.x - target.w - 50 * s.u - s.margin, h: s.h - 2 * s.margin };
    const t1 = textBox(holder, str(props.title), { left: `${textArea.x}px`, top: `${textArea.y}px`, width: `${textArea.w}px`, height: `${Math.min(textArea.h * 0.45, 200 * s.u)}px`, color: s.light ? s.ink : '#fff', ...headStyle(s, 76 * s.u) }, { size: 76 * s.u });
    const t2 = textBox(holder, variant === 'frame' ? '' : str(props.text), { left: `${textArea.x}px`, top: `${textArea.y + Math.min(textArea.h * 0.45, 200 * s.u) + 10 * s.u}px`, width: `${textArea.w}px`, height: `${Math.max(0, textArea.h * 0.55 - 10 * s.u)}px`, color: s.light ? s.ink : alpha('#ffffff', 0.85), ...bodyStyle(s, 46 * s.u) }, { size: 46 * s.u });
    const bar = box(holder, { position: 'absolute', left: `${textArea.x}px`, top: `${textArea.y - 20 * s.u}px`, width: `${120 * s.u}px`, height: `${8 * s.u}px`, background: s.accent });
    return {
      ready: frames.ready,
      seek(t, d) {
        const ph = phase(t, d, 0.7);
        const p = easeInOutSine(clamp01(t / 0.8)) * (1 - easeInOutSine(clamp01((t - (d - 0.6)) / 0.6)));
        const r = { x: lerp(0, target.x, p), y: lerp(0, target.y, p), w: lerp(s.w, target.w, p), h: lerp(s.h, target.h, p) };
        Object.assign(win.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px`, right: 'auto', bottom: 'auto', borderRadius: `${s.radius * s.u * p}px`, boxShadow: `0 ${30 * s.u}px ${80 * s.u}px rgba(0,0,0,${0.5 * p})`, outline: variant === 'frame' ? `${6 * s.u * p}px solid ${s.accent}` : '' });
        panel.style.opacity = String(p);
        const tp = clamp01((p - 0.5) / 0.5);
        t1.style.opacity = String(tp);
        t2.style.opacity = String(staggerAt(t, 1, { delay: 0.6 }) * tp);
        bar.style.opacity = String(tp);
        t1.style.transform = `translateY(${(1 - tp) * 30 * s.u}px)`;
        frames.show(t);
        if (ph.v === 0) panel.style.opacity = '0';
      },
    };
  },
});

const HOLO = ['particles', 'grid', 'contours', 'scan', 'rings'];
export const holoLayer = define({
  name: 'holoLayer',
  title_cs: 'Holografická vrstva',
  description: 'A holographic layer blended into the shot: particles, a grid, contour lines, a scanning beam or rings, with an optional label.',
  description_cs: 'Holografická vrstva vpletená do záběru.',
  layout_hint: 'hybrid',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 3,
  max_duration: 8,
  uses_words: false,
  props: {
    type: 'object',
    properties: { mode: en(HOLO, 'Look'), label: text(32, 'Label'), camera: en(CAMERAS, 'Camera') },
  },
  example: { mode: 'rings', label: 'Signal source' },
  create(props, context, holder) {
    const s = skin(props, context);
    const mode = pick(props.mode, HOLO, 'grid');
    const g = canvas(holder, s.w, s.h, { mixBlendMode: 'screen' });
    const rnd = seedOf(props);
    const dots = Array.from({ length: 160 }, () => ({ x: rnd(), y: rnd(), v: 0.3 + rnd(), r: 1 + rnd() * 3 }));
    const label = textBox(holder, str(props.label), { left: `${s.w * 0.5 - 300 * s.u}px`, width: `${600 * s.u}px`, top: `${s.h * 0.62}px`, height: `${70 * s.u}px`, textAlign: 'center', whiteSpace: 'nowrap', color: s.accent2, ...bodyStyle(s, 42 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace', fontWeight: '700', letterSpacing: '0.1em', textTransform: 'uppercase' }) }, { size: 42 * s.u, lines: 1 });
    const cx = s.w / 2;
    const cy = s.h * 0.45;
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.8);
        g.clearRect(0, 0, s.w, s.h);
        g.globalAlpha = ph.v;
        g.strokeStyle = alpha(s.accent, 0.8);
        g.fillStyle = alpha(s.accent, 0.9);
        g.lineWidth = 2 * s.u;
        if (mode === 'particles')
          for (const p of dots) {
            const y = (p.y - t * 0.04 * p.v + 10) % 1;
            g.globalAlpha = ph.v * (0.4 + 0.6 * Math.sin(t * 2 + p.x * 20) ** 2);
            g.beginPath();
            g.arc(p.x * s.w, y * s.h, p.r * s.u, 0, Math.PI * 2);
            g.fill();
          }
        if (mode === 'grid') {
          const step = 80 * s.u;
          const off = (t * 30 * s.u) % step;
          for (let x = -step; x < s.w + step; x += step) g.strokeRect(x + off, 0, 0.5, s.h);
          for (let y = 0; y < s.h; y += step) g.strokeRect(0, y + off, s.w, 0.5);
        }
        if (mode === 'contours')
          for (let k = 0; k < 14; k++) {
            g.beginPath();
            for (let x = 0; x <= s.w; x += 20 * s.u) {
              const y = s.h * (0.2 + k * 0.05) + Math.sin(x / (140 * s.u) + k + t * 0.6) * 30 * s.u;
              if (x === 0) g.moveTo(x, y);
              else g.lineTo(x, y);
            }
            g.stroke();
          }
        if (mode === 'scan') {
          const y = ((t * 0.35) % 1) * s.h;
          const grad = g.createLinearGradient(0, y - 120 * s.u, 0, y);
          grad.addColorStop(0, 'rgba(0,0,0,0)');
          grad.addColorStop(1, alpha(s.accent, 0.5));
          g.fillStyle = grad;
          g.fillRect(0, y - 120 * s.u, s.w, 120 * s.u);
          g.fillStyle = alpha(s.accent2, 0.9);
          g.fillRect(0, y, s.w, 3 * s.u);
        }
        if (mode === 'rings')
          for (let k = 0; k < 5; k++) {
            const r = ((t * 0.4 + k / 5) % 1) * Math.min(s.w, s.h) * 0.6;
            g.globalAlpha = ph.v * (1 - r / (Math.min(s.w, s.h) * 0.6));
            g.beginPath();
            g.ellipse(cx, cy, r, r * 0.35, 0, 0, Math.PI * 2);
            g.stroke();
          }
        g.globalAlpha = 1;
        label.style.opacity = String(staggerAt(t, 0, { delay: 0.5 }) * (1 - ph.x));
      },
    };
  },
});

export const trackedCallout = define({
  name: 'trackedCallout',
  title_cs: 'Popisek ve záběru',
  description: 'A label pinned to a thing in the shot (x, y as fractions of the frame) with a leader line; pill, line or box style.',
  description_cs: 'Popisek připnutý k věci ve záběru s vodicí čarou.',
  layout_hint: 'hybrid',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: {
    type: 'object',
    properties: {
      text: text(32, 'Label'), sub: text(40, 'Second line'), style: en(['pill', 'line', 'box'], 'Style'),
      x: { type: 'number', minimum: 0, maximum: 1 }, y: { type: 'number', minimum: 0.15, maximum: 0.8 },
    },
    required: ['text'],
  },
  example: { text: 'Lifeboat 14', sub: 'lowered at 1:30', style: 'pill', x: 0.42, y: 0.4 },
  create(props, context, holder) {
    const s = skin(props, context);
    const style = pick(props.style, ['pill', 'line', 'box'], 'pill');
    const px = clamp01(num(props.x, 0.5)) * s.w;
    const py = num(props.y, 0.4) * s.h;
    const right = px < s.w / 2;
    const bw = Math.min(560 * s.u, s.w * 0.46);
    const bh = (str(props.sub) ? 150 : 100) * s.u;
    const bx = right ? Math.min(px + 120 * s.u, s.w - s.margin - bw) : Math.max(s.margin, px - 120 * s.u - bw);
    const by = Math.max(s.margin, py - 200 * s.u);
    const g = svg(holder, s.w, s.h);
    const ring = shape(g, 'circle', { cx: px, cy: py, r: 22 * s.u, fill: 'none', stroke: s.accent, 'stroke-width': 5 * s.u });
    const dot = shape(g, 'circle', { cx: px, cy: py, r: 8 * s.u, fill: s.accent });
    const ex = right ? bx : bx + bw;
    const lead = drawOn(g, `M${px} ${py} L${ex} ${by + bh / 2}`, { stroke: s.accent, 'stroke-width': 4 * s.u });
    const b = box(holder, {
      position: 'absolute', left: `${bx}px`, top: `${by}px`, width: `${bw}px`, height: `${bh}px`,
      background: style === 'line' ? 'transparent' : style === 'pill' ? alpha('#0b0d12', 0.82) : s.card,
      borderRadius: style === 'pill' ? `${bh / 2}px` : `${s.radius * 0.4 * s.u}px`, borderBottom: style === 'line' ? `${4 * s.u}px solid ${s.accent}` : '',
      color: style === 'box' ? s.cardInk : '#fff',
    });
    const pad = style === 'pill' ? 44 * s.u : 20 * s.u;
    textBox(b, str(props.text), { left: `${pad}px`, right: `${pad}px`, top: `${14 * s.u}px`, height: `${70 * s.u}px`, whiteSpace: 'nowrap', ...headStyle(s, 56 * s.u, { textShadow: style === 'line' ? '0 2px 10px rgba(0,0,0,0.8)' : '' }) }, { size: 56 * s.u, lines: 1 });
    if (str(props.sub)) textBox(b, str(props.sub), { left: `${pad}px`, right: `${pad}px`, top: `${86 * s.u}px`, height: `${50 * s.u}px`, whiteSpace: 'nowrap', color: s.accent, ...bodyStyle(s, 36 * s.u, { fontWeight: '700' }) }, { size: 36 * s.u, lines: 1 });
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.5);
        ring.setAttribute('r', String(22 * s.u * (1 + 0.25 * Math.sin(t * 4))));
        g.style.opacity = String(1 - ph.x);
        dot.style.opacity = String(ph.e);
        lead.set(staggerAt(t, 0, { delay: 0.1, span: 0.4 }));
        b.style.opacity = String(staggerAt(t, 0, { delay: 0.35, span: 0.35 }) * (1 - ph.x));
        b.style.transform = `translateX(${(1 - staggerAt(t, 0, { delay: 0.35 })) * (right ? -30 : 30) * s.u}px)`;
      },
    };
  },
});

export { footageFrames };
