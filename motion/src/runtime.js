// The runtime page of the motion component library. The program calls, in this order:
// window.__load(spec) once, then window.__seek(t) for each captured frame, and reads
// window.__opaque(), window.__qbErrors() and window.__grain(); the program's own tests and the
// text-row measure also call window.__textRows() and window.__hideText(hidden). Every picture is a function of t
// alone: nothing here reads a clock or runs a CSS animation, so a frame can be captured again
// and looks the same.
import { components } from './components/index.js';
import { runFitters } from './components/shared.js';

// The faces the library ships beside the page (the others come from the system's fonts).
const shippedFaces = [
  ['Playfair Display', 'vendor/fonts/playfairdisplay/Playfair.ttf', { style: 'normal' }],
  ['Playfair Display', 'vendor/fonts/playfairdisplay/PlayfairItalic.ttf', { style: 'italic' }],
  ['Inter Display', 'vendor/fonts/inter/InterDisplay-Black.ttf', { weight: '900' }],
  ['Inter Display', 'vendor/fonts/inter/InterDisplay-ExtraBold.ttf', { weight: '800' }],
  ['Inter Display', 'vendor/fonts/inter/InterDisplay-SemiBold.ttf', { weight: '600' }],
];
let facesLoaded = null;
function loadShippedFaces() {
  if (!facesLoaded)
    facesLoaded = Promise.all(
      shippedFaces.map(([family, path, descriptors]) => {
        const face = new FontFace(family, `url("${new URL(path, document.baseURI).href}")`, descriptors);
        document.fonts.add(face);
        return face.load().catch(() => errors.push(`font ${path} did not load`));
      }),
    );
  return facesLoaded;
}

const errors = [];
let built = [];

function elementActive(element, t) {
  const start = Number.isFinite(element.start) ? element.start : 0;
  const duration = Number.isFinite(element.duration) ? element.duration : 0;
  return start - 0.000001 <= t && t < start + duration + 0.05;
}

window.__load = async (spec) => {
  runFitters();
  document.body.replaceChildren();
  built = [];
  const width = spec.width ?? 1080;
  const height = spec.height ?? 1920;
  const stage = document.createElement('div');
  stage.className = 'qb-stage';
  stage.style.width = `${width}px`;
  stage.style.height = `${height}px`;
  document.body.appendChild(stage);
  const context = {
    width,
    height,
    fps: spec.fps ?? 30,
    theme: spec.theme ?? {},
    words: Array.isArray(spec.words) ? spec.words : [],
    footage: spec.footage ?? null,
    bg: spec.bg ?? null,
    cam: spec.cam ?? null,
    base: spec.base ?? 'color',
    error: (text) => errors.push(String(text)),
  };
  const elements = Array.isArray(spec.elements) ? spec.elements : [];
  for (const element of elements) {
    const component = components[element.name];
    if (!component) throw new Error(`unknown motion component: ${element.name}`);
    const holder = document.createElement('div');
    holder.className = 'qb-element';
    stage.appendChild(holder);
    const start = Number.isFinite(element.start) ? element.start : 0;
    const duration = Number.isFinite(element.duration) ? element.duration : undefined;
    const instance = component.create(element.props ?? {}, { ...context, start, duration }, holder);
    built.push({ element, instance, holder });
  }
  await loadShippedFaces();
  await Promise.all(built.map(({ instance }) => instance.ready ?? Promise.resolve()));
  await document.fonts.ready;
  // Texts are fitted to their boxes once, laid out but not yet shown.
  for (const { holder } of built) {
    holder.style.visibility = 'hidden';
    holder.style.display = 'block';
  }
  runFitters();
  for (const { instance } of built) if (instance.layout) instance.layout();
  for (const { holder } of built) {
    holder.style.display = 'none';
    holder.style.visibility = '';
  }
  return true;
};

window.__seek = async (t) => {
  for (const { element, instance, holder } of built) {
    const active = elementActive(element, t);
    holder.style.display = active ? 'block' : 'none';
    if (!active) continue;
    const start = Number.isFinite(element.start) ? element.start : 0;
    const duration = Number.isFinite(element.duration) ? element.duration : 0;
    try {
      instance.seek(Math.max(0, t - start), duration);
    } catch (e) {
      errors.push(`${element.name}: ${e && e.message ? e.message : e}`);
    }
  }
};

window.__opaque = () =>
  built.some(({ instance, holder }) => holder.style.display === 'block' && instance.opaque && instance.opaque());

window.__qbErrors = () => errors.slice();

window.__grain = () =>
  built
    .map(({ instance }, index) => ({ index, amount: instance.grain ? instance.grain() : 0 }))
    .filter((item) => item.amount > 0);

// The rows the visible text of the stage takes now, in CSS pixels: { top, bottom }, or null when
// no text shows. Text under a hidden or fully transparent element does not count.
window.__textRows = () => {
  let top = Infinity;
  let bottom = -Infinity;
  const shows = (element) => {
    for (let e = element; e && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) <= 0.02) return false;
    }
    return true;
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim() || !node.parentElement || !shows(node.parentElement)) continue;
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      if (rect.width <= 0 || rect.height <= 0) continue;
      top = Math.min(top, rect.top);
      bottom = Math.max(bottom, rect.bottom);
    }
  }
  return Number.isFinite(top) ? { top, bottom } : null;
};

// Draws every text of the stage transparent (hidden true) or as it is, so that a capture with and
// one without the text show which pixels are the text's.
window.__hideText = (hidden) => {
  let sheet = document.getElementById('qb-hide-text');
  if (!sheet) {
    sheet = document.createElement('style');
    sheet.id = 'qb-hide-text';
    sheet.textContent =
      '* { color: transparent !important; -webkit-text-fill-color: transparent !important; -webkit-text-stroke-color: transparent !important; text-shadow: none !important; } svg text, svg tspan { fill: transparent !important; stroke: transparent !important; }';
  }
  if (hidden) document.head.appendChild(sheet);
  else sheet.remove();
  return true;
};
