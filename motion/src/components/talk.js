// The speaker's own words as kinetic type in a talking-head edit: beats in seven layouts
// placed beside the face (the program gives the face's safe rectangle), and the big title that
// stands behind the speaker's head, which the renderer lays under the person's matte.
import { define, text, en, skin, box, textBox, phase, str, num, list, pick, alpha, clamp01, easeOutCubic, easeOutBack, headStyle, legibleOn, legibleShadow } from './shared.js';

const LAYOUTS = ['line', 'stack', 'neg', 'frame', 'hud', 'type', 'behind'];
const ROLES = ['lead', 'bold', 'serif', 'mono'];
const rect = { type: 'object', properties: { x: { type: 'number' }, y: { type: 'number' }, w: { type: 'number' }, h: { type: 'number' } } };
// A word is timed either by "t" (seconds into its beat) or, as the AI edit writes its kinetic
// words, by "start" and "end" on the edit's clock with "word", its place in the transcript.
const word = {
  type: 'object',
  properties: { text: text(24, 'Word'), t: { type: 'number', minimum: 0 }, role: en(ROLES, 'Role'), word: { type: 'integer', minimum: 0 }, start: { type: 'number', minimum: 0 }, end: { type: 'number', minimum: 0 } },
  required: ['text'],
};
// The speaker's face in the frame over a beat, as fractions of the frame, for "hud" beats.
const track = { type: 'array', items: { type: 'object', properties: { t: { type: 'number' }, x: { type: 'number' }, y: { type: 'number' }, w: { type: 'number' }, h: { type: 'number' } } } };
// A beat opens this long before its first word is spoken.
const BEAT_LEAD = 0.08;

// Each word's time into its beat: its own "t", else its distance from the beat's first word.
function wordTimes(words) {
  const first = words.find((w) => Number.isFinite(w.start));
  return words.map((w) => {
    if (Number.isFinite(w.t)) return Math.max(0, w.t);
    if (first && Number.isFinite(w.start)) return Math.max(0, w.start - first.start) + BEAT_LEAD;
    return 0;
  });
}

// The face box of a track at time t, linear between samples; null without samples.
export function faceAt(samples, t) {
  const list = Array.isArray(samples) ? samples.filter((p) => p && typeof p === 'object' && Number.isFinite(p.t)) : [];
  if (!list.length) return null;
  if (t <= list[0].t) return list[0];
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1];
    const b = list[i];
    if (t > b.t) continue;
    const f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1;
    const mix = (k) => num(a[k], 0) + (num(b[k], 0) - num(a[k], 0)) * f;
    return { t, x: mix('x'), y: mix('y'), w: mix('w'), h: mix('h') };
  }
  return list[list.length - 1];
}

function roleStyle(s, role, size, accent) {
  if (role === 'serif') return { fontFamily: '"Playfair Display", serif', fontStyle: 'italic', fontWeight: '400', fontSize: '1.05em' };
  if (role === 'mono') return { fontFamily: '"DejaVu Sans Mono", monospace', fontWeight: '700', fontSize: '0.7em' };
  if (role === 'lead') return { fontFamily: '"Inter Display", sans-serif', fontWeight: '900', fontSize: '1.25em', color: accent };
  return { fontFamily: '"Inter Display", sans-serif', fontWeight: '800', fontSize: '1em' };
}

// The free band of the frame away from the face: below it when the face sits high, else above.
export function freeBand(s, safe) {
  const r = safe && typeof safe === 'object' ? safe : null;
  const faceBottom = r ? num(r.y, 0.2) + num(r.h, 0.3) : 0.5;
  const faceTop = r ? num(r.y, 0.2) : 0.2;
  if (faceBottom < 0.58) return { top: Math.max(faceBottom + 0.03, 0.5) * s.h, height: s.h * 0.22 };
  return { top: Math.max(0.06, faceTop - 0.3) * s.h, height: s.h * 0.22 };
}

// The band the program chose for a beat ("band": top and height as fractions of the frame),
// clear of the speaker's head; null when the beat brings none.
export function givenBand(s, band) {
  if (!band || typeof band !== 'object' || !Number.isFinite(band.y) || !Number.isFinite(band.h)) return null;
  const top = Math.min(Math.max(band.y, 0), 1);
  return { top: top * s.h, height: Math.min(Math.max(band.h, 0), 1 - top) * s.h };
}

// The ends (one past the last word) of a stack's lines: one word a line for one or two words,
// else two lines whose lengths in characters are as even as the order allows (three lines of a
// long phrase leave letters too small in the band of a square or wide frame).
export function stackRows(texts) {
  const n = texts.length;
  if (n <= 2) return texts.map((_, i) => i + 1);
  const count = 2;
  const len = texts.map((t) => t.length + 1);
  const total = len.reduce((a, b) => a + b, 0);
  const ends = [];
  let sum = 0;
  for (let i = 0; i < n; i++) {
    sum += len[i];
    const left = n - i - 1;
    const need = count - ends.length - 1;
    if (need > 0 && (sum >= (total * (ends.length + 1)) / count || left === need)) ends.push(i + 1);
  }
  ends.push(n);
  return ends;
}


function beatBlock(holder, s, beat, componentAccent) {
  const layout = pick(beat.layout, LAYOUTS, 'line');
  // The program gives a beat over a picture its words would not stand out from a dark plate
  // ("plate", its opacity) and, where even that leaves the accent unreadable, an accent of its own.
  const accent = typeof beat.accent === 'string' ? beat.accent : componentAccent;
  const plate = layout === 'neg' ? 0 : clamp01(num(beat.plate, 0));
  const fixed = givenBand(s, beat.band);
  const band = fixed || freeBand(s, beat.safeRect);
  const align = pick(beat.align, ['left', 'center', 'right'], 'center');
  const tilt = num(beat.tilt, 0);
  const size = (layout === 'stack' ? 120 : layout === 'line' ? 72 : 96) * s.u;
  const neg = layout === 'neg';
  // "neg" words stand on a white card and "hud" words on a dark box: an accent word there takes
  // the card's text colour (or black or white) when the accent would not read on it.
  const ink = neg ? '#0b0b0b' : '#ffffff';
  const card = neg ? '#ffffff' : layout === 'hud' ? '#05070a' : '';
  const wordAccent = card ? legibleOn(accent, card, ink) : accent;
  // A tilted block reaches above and below its band by its width times the tilt's sine: a stack
  // keeps to a narrower column on its side and the block gives up that height, so that the
  // turned words stay inside the band and the frame.
  const turn = Math.abs(Math.max(-8, Math.min(8, tilt))) * (Math.PI / 180);
  const full = s.w - 2 * s.margin;
  const width = layout === 'stack' ? Math.min(full, 0.62 * s.w, 2.6 * band.height) : full;
  const lift = width * Math.sin(turn) + 0.05 * band.height * Math.sign(turn);
  const height = Math.max(band.height - lift, band.height * 0.4);
  const left = align === 'left' ? s.margin : align === 'right' ? s.w - s.margin - width : (s.w - width) / 2;
  const block = textBox(holder, '', {
    left: `${left}px`, width: `${width}px`, top: `${band.top + (band.height - height) / 2}px`, height: `${height}px`, display: 'flex', flexWrap: 'wrap',
    alignContent: 'center', justifyContent: align === 'left' ? 'flex-start' : align === 'right' ? 'flex-end' : 'center', gap: `0 ${0.28 * size}px`,
    color: ink, background: neg ? card : layout === 'hud' ? alpha(card, 0.55) : '', padding: neg || layout === 'frame' || layout === 'hud' ? `${20 * s.u}px ${30 * s.u}px` : '0',
    boxSizing: 'border-box', border: layout === 'frame' ? `${6 * s.u}px solid ${accent}` : '',
    textShadow: neg ? '' : legibleShadow(s), lineHeight: '1.02', fontSize: `${size}px`,
  }, { size, min: size * 0.3 });
  const words = list(beat.words).filter((w) => w && typeof w === 'object');
  const times = wordTimes(words);
  // A stack stands its words in two lines of a few words each (a two-word phrase one word a
  // line); every other layout lets the words run in lines as wide as the band.
  const rows = layout === 'stack' ? stackRows(words.map((w) => str(w.text))) : null;
  const lines = rows ? rows.map(() => box(block, { display: 'flex', justifyContent: align === 'left' ? 'flex-start' : align === 'right' ? 'flex-end' : 'center', gap: `0 ${0.28 * size}px`, width: '100%' })) : null;
  const spans = words.map((w, i) => {
    const sp = document.createElement('span');
    sp.textContent = str(w.text);
    // A word never breaks inside itself: the box shrinks the type until every word fits whole.
    Object.assign(sp.style, { display: 'inline-block', whiteSpace: 'nowrap', overflowWrap: 'normal', textAlign: align, ...roleStyle(s, pick(w.role, ROLES, 'bold'), size, wordAccent) });
    if (plate > 0) Object.assign(sp.style, { background: alpha('#05070a', plate), padding: '0.02em 0.14em 0.1em', borderRadius: '0.1em' });
    (lines ? lines[rows.findIndex((r) => i < r)] : block).appendChild(sp);
    return { sp, t: times[i] };
  });
  let tag = null;
  // The tag stands on the band's side away from the head: under a band below the face, above one
  // above it.
  const safe = beat.safeRect && typeof beat.safeRect === 'object' ? beat.safeRect : null;
  const bandBelowHead = fixed && safe && band.top >= (num(safe.y, 0) + num(safe.h, 0)) * s.h - 1;
  const tagTop = bandBelowHead ? Math.min(band.top + band.height, s.h - 60 * s.u) : Math.max(0, band.top - 60 * s.u);
  if (str(beat.tag)) tag = box(holder, { position: 'absolute', right: `${s.margin}px`, top: `${tagTop}px`, padding: `${4 * s.u}px ${14 * s.u}px`, background: accent, color: legibleOn('#111111', accent, '#ffffff'), ...headStyle(s, 36 * s.u, { fontFamily: '"DejaVu Sans Mono", monospace', textShadow: '', textTransform: 'none' }) }, str(beat.tag));
  // A beat with a band of its own keeps it: the band already holds clear of the head all along.
  const faces = !fixed && layout === 'hud' && Array.isArray(beat.track) ? beat.track : null;
  // The tilt is set at the first seek, after the type has been fitted: the fitter measures the
  // words against the block's box, which a turn would widen.
  const turned = `rotate(${Math.max(-8, Math.min(8, tilt))}deg)`;
  return { block, spans, tag, layout, faces, band, turned, t0: num(beat.t0, 0), t1: num(beat.t1, 1e9), tagAt: num(beat.tagAt, 0.3) };
}

export const talkType = define({
  name: 'talkType',
  title_cs: 'Kinetický text řečníka',
  description: 'The speaker’s own words as short kinetic beats beside the face: line, stack, neg, frame, hud (with a number tag), type, or one title behind the head.',
  description_cs: 'Slova řečníka jako krátké kinetické záběry vedle obličeje.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 30,
  uses_words: true,
  props: {
    type: 'object',
    properties: {
      accent: { type: 'string', maxLength: 9 }, safeRect: rect, layout: en(LAYOUTS, 'Layout'), behindSubject: { type: 'boolean' }, words: { type: 'array', maxItems: 8, items: word },
      tailEnd: { type: 'number', minimum: 0 }, headTop: { type: 'number', minimum: 0, maximum: 1 }, plate: { type: 'number', minimum: 0, maximum: 1 },
      beats: { type: 'array', maxItems: 32, items: { type: 'object', properties: { t0: { type: 'number', minimum: 0 }, t1: { type: 'number', minimum: 0 }, layout: en(LAYOUTS, 'Layout'), align: en(['left', 'center', 'right'], 'Align'), tilt: { type: 'number', minimum: -8, maximum: 8 }, safeRect: rect, band: { type: 'object', properties: { y: { type: 'number', minimum: 0, maximum: 1 }, h: { type: 'number', minimum: 0, maximum: 1 } } }, words: { type: 'array', maxItems: 8, items: word }, tag: text(10, 'Tag'), tagAt: { type: 'number', minimum: 0 }, track, plate: { type: 'number', minimum: 0, maximum: 1 }, accent: { type: 'string', maxLength: 9 } } } },
    },
  },
  example: {
    accent: '#ffd23f',
    safeRect: { x: 0.3, y: 0.12, w: 0.4, h: 0.3 },
    beats: [
      { t0: 0, t1: 1.4, layout: 'stack', align: 'center', tilt: 0, words: [{ text: 'Stop', t: 0, role: 'lead' }, { text: 'scrolling', t: 0.3, role: 'bold' }] },
      { t0: 1.4, t1: 3, layout: 'hud', align: 'left', tilt: -2, words: [{ text: 'three', t: 0, role: 'serif' }, { text: 'simple rules', t: 0.25, role: 'bold' }], tag: '#3', tagAt: 0.3 },
    ],
  },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = typeof props.accent === 'string' ? props.accent : s.accent;
    if (props.layout === 'behind') return behindTitle.create(props, context, holder);
    const beats = list(props.beats).filter((b) => b && typeof b === 'object').map((b) => beatBlock(holder, s, b, accent));
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.3, 0.25);
        for (const b of beats) {
          const local = t - b.t0;
          const on = t >= b.t0 && t < Math.min(b.t1, d);
          b.block.style.display = on ? 'flex' : 'none';
          b.block.style.transform = b.turned;
          if (b.tag) b.tag.style.display = on ? 'block' : 'none';
          if (!on) continue;
          const out = clamp01((local - (b.t1 - b.t0 - 0.15)) / 0.15);
          b.spans.forEach(({ sp, t: wt }, i) => {
            const p = easeOutCubic(clamp01((local - wt) / 0.18));
            if (b.layout === 'type') sp.style.opacity = String(local >= wt ? 1 : 0);
            else sp.style.opacity = String(p);
            sp.style.transform = b.layout === 'stack' || b.layout === 'neg' ? `scale(${0.7 + 0.3 * easeOutBack(p)})` : `translateY(${(1 - p) * 30 * s.u}px)`;
            void i;
          });
          b.block.style.opacity = String(1 - out);
          // A "hud" beat rides along with the face it was given, in the free band beside it.
          const face = b.faces ? faceAt(b.faces, local) : null;
          if (face) {
            const top = freeBand(s, face).top;
            b.block.style.top = `${top}px`;
            if (b.tag) b.tag.style.top = `${Math.max(0, top - 60 * s.u)}px`;
          }
          if (b.tag) b.tag.style.transform = `scale(${easeOutBack(clamp01((local - b.tagAt) / 0.2))})`;
        }
        void ph;
      },
    };
  },
});

export const behindTitle = define({
  name: 'behindTitle',
  title_cs: 'Titulek za hlavou',
  description: 'One or two huge words standing behind the speaker’s head (the renderer lays the person’s matte over it), appearing word by word.',
  description_cs: 'Jedno nebo dvě obří slova za hlavou řečníka.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: true,
  props: {
    type: 'object',
    properties: { words: { type: 'array', maxItems: 3, items: word }, accent: { type: 'string', maxLength: 9 }, safeRect: rect, headTop: { type: 'number', minimum: 0, maximum: 1 }, tailEnd: { type: 'number', minimum: 0 }, behindSubject: { type: 'boolean' }, layout: en(LAYOUTS, 'Layout'), plate: { type: 'number', minimum: 0, maximum: 1 } },
    required: ['words'],
  },
  example: { words: [{ text: 'NEVER', t: 0, role: 'lead' }, { text: 'again', t: 0.4, role: 'serif' }], headTop: 0.22, behindSubject: true },
  create(props, context, holder) {
    const s = skin(props, context);
    const accent = typeof props.accent === 'string' ? props.accent : s.accent;
    const headTop = num(props.headTop, 0.2);
    const plate = clamp01(num(props.plate, 0));
    const top = Math.max(0.04, headTop - 0.05) * s.h;
    const block = textBox(holder, '', { left: `${s.margin}px`, right: `${s.margin}px`, top: `${top}px`, height: `${s.h * 0.26}px`, display: 'flex', flexDirection: 'row', flexWrap: 'wrap', alignItems: 'baseline', alignContent: 'flex-start', justifyContent: 'center', gap: '0 0.22em', color: '#ffffff', lineHeight: '0.92', fontSize: `${300 * s.u}px`, textShadow: legibleShadow(s) }, { size: 300 * s.u, min: 60 * s.u });
    const items = list(props.words).filter((w) => w && typeof w === 'object');
    const times = wordTimes(items);
    const words = items.map((w, i) => {
      const sp = document.createElement('span');
      sp.textContent = str(w.text);
        const role = pick(w.role, ROLES, 'lead');
      Object.assign(sp.style, { display: 'inline-block', whiteSpace: 'nowrap', overflowWrap: 'normal', fontFamily: role === 'serif' ? '"Playfair Display", serif' : '"Inter Display", sans-serif', fontStyle: role === 'serif' ? 'italic' : 'normal', fontWeight: role === 'serif' ? '400' : '900', color: role === 'lead' ? accent : '#ffffff', fontSize: role === 'serif' ? '0.5em' : '1em', textTransform: role === 'lead' ? 'uppercase' : 'none' });
      // Over a picture its words would not stand out from, the program gives the title a dark
      // plate ("plate", its opacity), widened by a spread shadow rather than padding so that the
      // words keep the places the program judged them in beside the head.
      if (plate > 0) Object.assign(sp.style, { background: alpha('#05070a', plate), boxShadow: `0 0 0 0.08em ${alpha('#05070a', plate)}`, borderRadius: '0.04em' });
      block.appendChild(sp);
      return { sp, t: times[i] };
    });
    const tail = num(props.tailEnd, Infinity);
    return {
      seek(t, d) {
        const ph = phase(t, d, 0.3, 0.3);
        const out = Number.isFinite(tail) ? clamp01((t - tail) / 0.3) : ph.x;
        words.forEach(({ sp, t: wt }) => {
          const p = clamp01((t - wt) / 0.25);
          sp.style.opacity = String(p * (1 - out));
          sp.style.transform = `translateY(${(1 - easeOutCubic(p)) * 60 * s.u}px) scale(${1 + (1 - p) * 0.15})`;
        });
      },
    };
  },
});
