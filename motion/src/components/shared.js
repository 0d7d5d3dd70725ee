// Small helpers the components share: clamped easing of a local time and element creation.

export const clamp01 = (v) => Math.min(1, Math.max(0, v));
export const easeOutCubic = (p) => 1 - Math.pow(1 - clamp01(p), 3);
export const easeInOutSine = (p) => -(Math.cos(Math.PI * clamp01(p)) - 1) / 2;

// How far a graphic of duration d has entered at local time t (0 → 1 over `span` seconds).
export const enterAt = (t, span = 0.4) => easeOutCubic(t / span);
// How far it has left: 0 until the last `span` seconds, then rising to 1.
export const exitAt = (t, d, span = 0.3) => (d > 0 ? clamp01((t - (d - span)) / span) : 0);

export function box(parent, css = {}) {
  const node = document.createElement('div');
  Object.assign(node.style, css);
  parent.appendChild(node);
  return node;
}

// A picture that resolves `ready` once it has loaded (or failed, which is reported and then
// shows nothing), so that the first seek never captures a half-loaded frame.
export function picture(parent, url, css, context, owner) {
  const img = document.createElement('img');
  Object.assign(img.style, css);
  const ready = new Promise((resolve) => {
    img.onload = () => resolve(true);
    img.onerror = () => {
      context.error(`${owner}: the picture did not load (${String(url).slice(0, 120)})`);
      img.style.display = 'none';
      resolve(false);
    };
  });
  if (url) img.src = url;
  else {
    img.style.display = 'none';
  }
  parent.appendChild(img);
  return { img, ready: url ? ready : Promise.resolve(false) };
}
