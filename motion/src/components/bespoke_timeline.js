// The timeline a one-off animation builds with tl.to / tl.from / tl.fromTo / tl.set, and the
// eases and utilities its script may use (the `gsap` parameter offers only `utils` and
// `parseEase`). Nothing here runs by itself: `seek(t)` computes every animated value from t
// alone, forwards or backwards, so a frame captured twice looks the same.

const clampTo = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const clamp01 = (v) => clampTo(v, 0, 1);

// ---------------------------------------------------------------------------------------------
// Eases

const powerIn = (n) => (p) => Math.pow(p, n);
const outOf = (f) => (p) => 1 - f(1 - p);
const inOutOf = (f) => (p) => (p < 0.5 ? f(p * 2) / 2 : 1 - f((1 - p) * 2) / 2);

const CURVES = {
  none: powerIn(1),
  linear: powerIn(1),
  power0: powerIn(1),
  power1: powerIn(2),
  quad: powerIn(2),
  power2: powerIn(3),
  cubic: powerIn(3),
  power3: powerIn(4),
  quart: powerIn(4),
  power4: powerIn(5),
  quint: powerIn(5),
  strong: powerIn(5),
  sine: (p) => 1 - Math.cos((p * Math.PI) / 2),
  expo: (p) => (p <= 0 ? 0 : Math.pow(2, 10 * (p - 1))),
  circ: (p) => 1 - Math.sqrt(1 - p * p),
  back: (p, s = 1.70158) => p * p * ((s + 1) * p - s),
  bounce: (p) => 1 - bounceOut(1 - p),
  elastic: (p, a = 1, period = 0.3) => {
    if (p <= 0 || p >= 1) return p;
    const amp = Math.max(1, a);
    const s = (period / (2 * Math.PI)) * Math.asin(1 / amp);
    return -(amp * Math.pow(2, 10 * (p - 1)) * Math.sin(((p - 1 - s) * (2 * Math.PI)) / period));
  },
};

function bounceOut(p) {
  const n = 7.5625;
  if (p < 1 / 2.75) return n * p * p;
  if (p < 2 / 2.75) return n * (p -= 1.5 / 2.75) * p + 0.75;
  if (p < 2.5 / 2.75) return n * (p -= 2.25 / 2.75) * p + 0.9375;
  return n * (p -= 2.625 / 2.75) * p + 0.984375;
}

// A critically damped-ish spring that settles at p = 1: `damping` near 1 barely overshoots.
export function springEase(damping) {
  const z = clampTo(damping, 0.3, 0.99);
  const w = 9 / z;
  const wd = w * Math.sqrt(1 - z * z);
  const raw = (p) => 1 - Math.exp(-z * w * p) * (Math.cos(wd * p) + ((z * w) / wd) * Math.sin(wd * p));
  const end = raw(1);
  return (p) => (p <= 0 ? 0 : p >= 1 ? 1 : raw(p) / end);
}

// A CSS-style cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
export function bezierEase(x1, y1, x2, y2) {
  const at = (a, b, t) => 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
  return (p) => {
    if (p <= 0 || p >= 1) return p;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < p) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

// An ease by its name ("power3.out", "expo.inOut", "back.out(1.4)", "steps(5)", "none") or a
// function; anything else is the default "power1.out".
export function parseEase(ease) {
  if (typeof ease === 'function') return (p) => Number(ease(p)) || 0;
  const text = typeof ease === 'string' ? ease.trim() : '';
  const steps = /^steps\((\d+)\)$/.exec(text);
  if (steps) {
    const n = Math.max(1, Number(steps[1]));
    return (p) => (p >= 1 ? 1 : Math.floor(p * n) / n);
  }
  const match = /^([a-z]+\d?)(?:\.(in|out|inOut))?(?:\(([^)]*)\))?$/i.exec(text);
  const family = match ? match[1].toLowerCase() : 'power1';
  const curve = CURVES[family] ?? CURVES.power1;
  const args = match && match[3] ? match[3].split(',').map(Number).filter(Number.isFinite) : [];
  const base = (p) => curve(p, ...args);
  const kind = match ? match[2] ?? (family === 'none' || family === 'linear' ? 'in' : 'out') : 'out';
  if (kind === 'in') return base;
  if (kind === 'inOut') return inOutOf(base);
  return outOf(base);
}

// ---------------------------------------------------------------------------------------------
// Values

const COLOR_PROPS = /color$|^fill$|^stroke$|^background$/i;
const UNITLESS = new Set(['opacity', 'zIndex', 'fontWeight', 'lineHeight', 'scale', 'scaleX', 'scaleY', 'flexGrow']);
const TRANSFORM = ['x', 'y', 'xPercent', 'yPercent', 'rotation', 'rotate', 'scale', 'scaleX', 'scaleY', 'skewX', 'skewY'];
const TRANSFORM_DEFAULT = { scale: 1, scaleX: 1, scaleY: 1 };
const NUMBER = /[-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi;

function parseColor(text) {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  let m = /^#([0-9a-f]{3,8})$/i.exec(t);
  if (m) {
    let h = m[1];
    if (h.length === 3 || h.length === 4) h = [...h].map((c) => c + c).join('');
    if (h.length !== 6 && h.length !== 8) return null;
    const n = (i) => parseInt(h.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
  }
  m = /^rgba?\(([^)]*)\)$/i.exec(t);
  if (m) {
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    if (parts.length >= 3 && parts.every(Number.isFinite)) return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  }
  if (t === 'transparent') return [0, 0, 0, 0];
  return null;
}

const colorText = (c) => `rgba(${Math.round(c[0])}, ${Math.round(c[1])}, ${Math.round(c[2])}, ${Number(c[3].toFixed(3))})`;

// The value between a and b at share e: numbers, colours, and texts whose numbers line up (a
// path's "d", "10px", "scale(2)"); anything else switches at the end.
const LENGTH = /^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?)\s*([a-z%]*)\s*$/i;

export function interpolate(a, b, e) {
  if (typeof a === 'number' && typeof b === 'number') return a + (b - a) * e;
  // A plain number against a length keeps the length's unit ("0px" → 420 is 0 → 420 px).
  const la = typeof a === 'string' ? LENGTH.exec(a) : null;
  const lb = typeof b === 'string' ? LENGTH.exec(b) : null;
  if (la && typeof b === 'number') return Number(la[1]) + (b - Number(la[1])) * e;
  if (lb && typeof a === 'number') {
    const v = a + (Number(lb[1]) - a) * e;
    return lb[2] ? `${Number(v.toFixed(4))}${lb[2]}` : v;
  }
  if (la && lb && la[2] !== lb[2] && (la[2] === '' || Number(la[1]) === 0)) {
    const v = Number(la[1]) + (Number(lb[1]) - Number(la[1])) * e;
    return `${Number(v.toFixed(4))}${lb[2]}`;
  }
  const ca = parseColor(a);
  const cb = parseColor(b);
  if (ca && cb) return colorText(ca.map((v, i) => v + (cb[i] - v) * e));
  const ta = String(a ?? '');
  const tb = String(b ?? '');
  const na = ta.match(NUMBER) ?? [];
  const nb = tb.match(NUMBER) ?? [];
  if (na.length > 0 && na.length === nb.length && ta.replace(NUMBER, '#') === tb.replace(NUMBER, '#')) {
    let i = 0;
    return tb.replace(NUMBER, () => {
      const v = Number(na[i]) + (Number(nb[i]) - Number(na[i])) * e;
      i += 1;
      return String(Number(v.toFixed(4)));
    });
  }
  return e >= 1 ? b : a;
}

const cssName = (prop) => prop.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

function isNode(target) {
  return target && typeof target === 'object' && typeof target.nodeType === 'number' && target.style;
}

// How one animated property of one target is read and written.
function channelOf(target, prop, group) {
  if (group === 'attr')
    return {
      read: () => {
        const v = target.getAttribute(prop);
        return v === null ? 0 : Number.isFinite(Number(v)) && v.trim() !== '' ? Number(v) : v;
      },
      write: (v) => target.setAttribute(prop, String(typeof v === 'number' ? Number(v.toFixed(4)) : v)),
    };
  if (!isNode(target))
    return {
      read: () => target[prop],
      write: (v) => {
        target[prop] = v;
      },
    };
  if (prop === 'autoAlpha')
    return {
      read: () => {
        const v = target.style.opacity;
        return v === '' ? 1 : Number(v);
      },
      write: (v) => {
        target.style.opacity = String(v);
        target.style.visibility = v <= 0 ? 'hidden' : '';
      },
    };
  if (TRANSFORM.includes(prop)) {
    const state = transformState(target);
    const key = prop === 'rotate' ? 'rotation' : prop;
    return {
      read: () => state[key],
      write: (v) => {
        state[key] = Number(v) || 0;
        writeTransform(target, state);
      },
    };
  }
  if (prop === 'transformOrigin' || prop === 'textContent' || prop === 'innerText')
    return {
      read: () => (prop === 'transformOrigin' ? target.style.transformOrigin : target.textContent),
      write: (v) => {
        if (prop === 'transformOrigin') target.style.transformOrigin = String(v);
        else target.textContent = String(v);
      },
    };
  return {
    read: () => {
      const inline = target.style.getPropertyValue(cssName(prop));
      if (inline !== '') return inline;
      const computed = target.isConnected ? getComputedStyle(target).getPropertyValue(cssName(prop)) : '';
      if (computed !== '') return computed;
      return prop === 'opacity' ? 1 : 0;
    },
    write: (v) => {
      let text = v;
      if (typeof v === 'number') text = UNITLESS.has(prop) || COLOR_PROPS.test(prop) ? String(v) : `${Number(v.toFixed(4))}px`;
      target.style.setProperty(cssName(prop), String(text));
    },
  };
}

const transforms = new WeakMap();
function transformState(target) {
  let state = transforms.get(target);
  if (!state) {
    state = { x: 0, y: 0, xPercent: 0, yPercent: 0, rotation: 0, scale: 1, scaleX: 1, scaleY: 1, skewX: 0, skewY: 0 };
    transforms.set(target, state);
  }
  return state;
}
function writeTransform(target, s) {
  const parts = [];
  if (s.xPercent || s.yPercent) parts.push(`translate(${s.xPercent}%, ${s.yPercent}%)`);
  if (s.x || s.y) parts.push(`translate(${Number(s.x.toFixed(3))}px, ${Number(s.y.toFixed(3))}px)`);
  if (s.rotation) parts.push(`rotate(${Number(s.rotation.toFixed(3))}deg)`);
  if (s.skewX || s.skewY) parts.push(`skew(${s.skewX}deg, ${s.skewY}deg)`);
  const sx = s.scale * s.scaleX;
  const sy = s.scale * s.scaleY;
  if (sx !== 1 || sy !== 1) parts.push(`scale(${Number(sx.toFixed(4))}, ${Number(sy.toFixed(4))})`);
  target.style.transform = parts.join(' ');
  // SVG children turn about their own box, as HTML elements do.
  if (target instanceof SVGElement && !(target instanceof SVGSVGElement)) {
    target.style.transformBox = 'fill-box';
    if (!target.style.transformOrigin) target.style.transformOrigin = '50% 50%';
  }
}

// ---------------------------------------------------------------------------------------------
// The timeline

const RESERVED = new Set(['duration', 'ease', 'delay', 'stagger', 'repeat', 'immediateRender', 'overwrite', 'attr', 'id', 'paused', 'onComplete', 'onStart', 'onUpdate', 'onRepeat', 'repeatDelay', 'inherit']);

function targetsOf(targets) {
  if (targets == null) return [];
  if (Array.isArray(targets)) return targets.flatMap(targetsOf);
  if (typeof targets === 'object' && typeof targets.length === 'number' && !isNode(targets) && typeof targets !== 'string')
    return Array.from(targets).flatMap(targetsOf);
  return typeof targets === 'object' ? [targets] : [];
}

// Each target's offset within a staggered tween: a number, or {each | amount, from}.
function staggerOffsets(stagger, count) {
  if (!stagger || count <= 1) return new Array(count).fill(0);
  const each = typeof stagger === 'number' ? stagger : Number.isFinite(stagger.each) ? stagger.each : Number.isFinite(stagger.amount) ? stagger.amount / (count - 1) : 0;
  const from = typeof stagger === 'object' ? stagger.from : 0;
  const origin = from === 'end' ? count - 1 : from === 'center' ? (count - 1) / 2 : Number.isFinite(from) ? from : 0;
  return Array.from({ length: count }, (_, i) => (from === 'edges' ? (count - 1) / 2 - Math.abs(i - (count - 1) / 2) : Math.abs(i - origin)) * each);
}

function resolveValue(value, index, target) {
  return typeof value === 'function' ? value(index, target) : value;
}

// A "+=40" / "-=10" text relative to the value it starts from.
function relative(value, start) {
  if (typeof value !== 'string') return value;
  const m = /^([+-])=\s*([-+]?\d*\.?\d+)(.*)$/.exec(value);
  if (!m) return value;
  const base = typeof start === 'number' ? start : parseFloat(start) || 0;
  const v = base + (m[1] === '-' ? -1 : 1) * Number(m[2]);
  return m[3] ? `${v}${m[3]}` : v;
}

export function createTimeline() {
  const channels = new Map(); // target → Map(key → channel record)
  let order = 0;
  let latest = 0;
  let started = false;

  function channel(target, prop, group) {
    let byKey = channels.get(target);
    if (!byKey) {
      byKey = new Map();
      channels.set(target, byKey);
    }
    const key = `${group}:${prop}`;
    let record = byKey.get(key);
    if (!record) {
      record = { io: channelOf(target, prop, group), base: undefined, tweens: [], prop };
      byKey.set(key, record);
    }
    return record;
  }

  function add(kind, targets, fromVars, toVars, position) {
    const vars = (kind === 'from' ? fromVars : toVars) ?? {};
    const list = targetsOf(targets);
    const at = Number.isFinite(position) ? position : latest;
    const duration = kind === 'set' ? 0 : Number.isFinite(vars.duration) ? Math.max(0, vars.duration) : 0.5;
    const delay = Number.isFinite(vars.delay) ? vars.delay : 0;
    const repeat = Number.isFinite(vars.repeat) && vars.repeat > 0 ? Math.min(Math.floor(vars.repeat), 100) : 0;
    const ease = parseEase(vars.ease);
    const offsets = staggerOffsets(vars.stagger, list.length);
    list.forEach((target, index) => {
      const start = at + delay + offsets[index];
      const groups = [
        ['', toVars ?? {}, fromVars ?? {}],
        ['attr', (toVars ?? {}).attr ?? {}, (fromVars ?? {}).attr ?? {}],
      ];
      for (const [group, to, from] of groups) {
        const props = new Set([...(kind === 'from' ? Object.keys(from) : Object.keys(to)), ...(kind === 'fromTo' ? Object.keys(from) : [])]);
        for (const prop of props) {
          if (group === '' && RESERVED.has(prop)) continue;
          const record = channel(target, prop, group);
          record.tweens.push({
            kind,
            start,
            duration,
            repeat,
            ease,
            order: order++,
            from: kind === 'from' || kind === 'fromTo' ? resolveValue(from[prop], index, target) : undefined,
            to: kind === 'from' ? undefined : resolveValue(to[prop], index, target),
          });
        }
      }
      latest = Math.max(latest, start + duration * (repeat + 1));
    });
  }

  // The value of one property at t: the tweens in start order, each starting from where the one
  // before left it; a from / fromTo tween shows its start value already before it begins, as
  // long as nothing earlier has moved the property.
  function valueAt(record, t) {
    let value = record.base;
    let moved = false;
    for (const tween of record.tweens) {
      const target = tween.kind === 'from' ? record.base : relative(tween.to, value);
      const origin = tween.from === undefined ? value : relative(tween.from, value);
      if (t < tween.start) {
        if (!moved && (tween.kind === 'from' || tween.kind === 'fromTo')) value = origin;
        break;
      }
      let p = tween.duration > 0 ? (t - tween.start) / tween.duration : 1;
      if (tween.repeat > 0 && p < tween.repeat + 1) p = p - Math.floor(p) || (p >= 1 ? 1 : 0);
      p = clamp01(p);
      value = interpolate(origin, target, tween.ease(p));
      moved = true;
    }
    return value;
  }

  const api = {
    to: (targets, vars, position) => (add('to', targets, null, vars, position), api),
    from: (targets, vars, position) => (add('from', targets, vars, null, position), api),
    fromTo: (targets, fromVars, toVars, position) => (add('fromTo', targets, fromVars, toVars, position), api),
    set: (targets, vars, position) => (add('set', targets, null, vars, position), api),
    duration: () => latest,
    // Writes every animated value for time t.
    seek(t) {
      if (!started) {
        // The resting values are read once, before anything was written.
        for (const byKey of channels.values())
          for (const record of byKey.values()) {
            record.tweens.sort((a, b) => a.start - b.start || a.order - b.order);
            const read = record.io.read();
            record.base = read === undefined ? TRANSFORM_DEFAULT[record.prop] ?? 0 : read;
          }
        started = true;
      }
      for (const byKey of channels.values())
        for (const record of byKey.values()) {
          const v = valueAt(record, t);
          if (v !== undefined) record.io.write(v);
        }
      return api;
    },
  };
  return api;
}

// ---------------------------------------------------------------------------------------------
// Utilities (gsap.utils)

export function makeUtils(random) {
  const clamp = (lo, hi, v) => (v === undefined ? (x) => clampTo(x, lo, hi) : clampTo(v, lo, hi));
  const mapRange = (a, b, c, d, v) => {
    const f = (x) => c + ((x - a) / (b - a || 1)) * (d - c);
    return v === undefined ? f : f(v);
  };
  const normalize = (a, b, v) => mapRange(a, b, 0, 1, v);
  const wrap = (lo, hi, v) => {
    const f = (x) => {
      const span = hi - lo;
      return span === 0 ? lo : lo + ((((x - lo) % span) + span) % span);
    };
    return v === undefined ? f : f(v);
  };
  const snap = (step, v) => {
    const f = (x) => (step ? Math.round(x / step) * step : x);
    return v === undefined ? f : f(v);
  };
  const rand = (lo, hi, step) => {
    const f = () => {
      const v = lo + random() * (hi - lo);
      return step ? Math.round(v / step) * step : v;
    };
    return f();
  };
  return Object.freeze({
    clamp,
    mapRange,
    normalize,
    wrap,
    snap,
    random: rand,
    interpolate: (a, b, p) => (p === undefined ? (x) => interpolate(a, b, x) : interpolate(a, b, p)),
    toArray: (v) => targetsOf(v),
    pipe: (...fns) => (x) => fns.reduce((acc, f) => f(acc), x),
    splitColor: (text) => {
      const c = parseColor(text);
      return c ? c.slice(0, 3) : [0, 0, 0];
    },
    distribute: ({ base = 0, amount = 1 } = {}) => (i, _target, list) => base + (list && list.length > 1 ? (i / (list.length - 1)) * amount : 0),
  });
}
