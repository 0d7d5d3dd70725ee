// A calibration pattern for checking the capture road, not offered in the catalogue: a solid
// opaque field for the first `opaqueFor` seconds, then a translucent box in the middle, or
// nothing at all with `blank`; `boxLeftPx` puts the box's left edge that many pixels from the
// frame's. `failWith` makes building it fail with that text, and `grain` asks for film grain as
// the plates do.
import { box } from './shared.js';

export const testPattern = {
  create(props, context, holder) {
    if (props.failWith) throw new Error(String(props.failWith));
    const opaqueFor = Number.isFinite(props.opaqueFor) ? props.opaqueFor : 0;
    const field = box(holder, { position: 'absolute', inset: '0', background: props.color ?? '#2a6f97' });
    const square = box(holder, {
      position: 'absolute',
      left: Number.isFinite(props.boxLeftPx) ? `${props.boxLeftPx}px` : '25%',
      top: '25%',
      width: '50%',
      height: '50%',
      background: 'rgba(255,255,255,0.5)',
      border: '8px solid #000',
    });
    let opaque = false;
    const grain = Number.isFinite(props.grain) ? props.grain : 0;
    return {
      seek(t) {
        opaque = !props.blank && t < opaqueFor;
        field.style.display = opaque ? 'block' : 'none';
        square.style.display = props.blank || opaque ? 'none' : 'block';
      },
      opaque: () => opaque,
      grain: () => grain,
    };
  },
};
