// A still picture moved as a 2.5-D plate: a slow push-in with a parallax drift. With a depth
// map the drift follows it (the map is laid over as a mask); without one the drift is the same
// for the whole picture, the estimated depth of a flat plate.
import { define, box, picture, easeInOutSine } from './shared.js';

export const cinematicPlate = define({
  name: 'cinematicPlate',
  title_cs: 'Filmová deska',
  description: 'A still picture moved as a 2.5-D plate with a slow push-in.',
  description_cs: 'Fotografie pohybovaná jako 2.5D deska s pomalým najetím.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 1.0,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 10,
  uses_words: false,
  props: {
    type: 'object',
    properties: {
      image: { type: 'string', 'x-title-en': 'Picture' },
      depth: { type: 'string', 'x-title-en': 'Depth map' },
      shots: { type: 'array', items: { type: 'object' } },
      grain: { type: 'number', minimum: 0, maximum: 40, 'x-title-en': 'Grain' },
    },
    required: ['image'],
  },
  example: { image: '', grain: 12 },
  create(props, context, holder) {
    const plate = box(holder, { position: 'absolute', inset: '0', overflow: 'hidden', background: '#000' });
    const cover = { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'cover' };
    const main = picture(plate, props.image ?? '', { ...cover }, context, 'cinematicPlate');
    const layers = [main];
    if (props.depth) {
      const near = picture(plate, props.image ?? '', { ...cover }, context, 'cinematicPlate');
      near.img.style.maskImage = `url("${props.depth}")`;
      near.img.style.maskSize = 'cover';
      layers.push(near);
    }
    const grain = Number.isFinite(props.grain) ? Math.max(0, Math.min(40, Math.round(props.grain))) : 0;
    let loaded = false;
    const ready = Promise.all(layers.map((l) => l.ready)).then((results) => {
      loaded = results[0];
    });
    return {
      ready,
      seek(t, d) {
        const p = easeInOutSine(d > 0 ? t / d : 0);
        layers.forEach((layer, i) => {
          const zoom = 1.04 + p * (0.08 + 0.04 * i);
          layer.img.style.transform = `scale(${zoom}) translateX(${(p - 0.5) * (2 + 3 * i)}%)`;
        });
      },
      opaque: () => loaded,
      grain: () => grain,
    };
  },
});
