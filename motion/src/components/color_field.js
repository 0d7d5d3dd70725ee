// A full-frame colour field with a centred headline: an opaque card between scenes.
import { define, text, box, enterAt, exitAt, easeInOutSine } from './shared.js';

export const colorField = define({
  name: 'colorField',
  title_cs: 'Barevná plocha',
  description: 'A full-frame colour field with one centred headline.',
  description_cs: 'Barevná plocha přes celý obraz s jedním nadpisem.',
  layout_hint: 'fullscreen-graphic',
  render_scale: 0.5,
  needs_background: false,
  min_duration: 2.5,
  max_duration: 6,
  uses_words: false,
  props: { type: 'object', properties: { text: text(40, 'Headline'), color: { type: 'string', 'x-title-en': 'Colour' } }, required: ['text'] },
  example: { text: 'Chapter one', color: '#1d3557' },
  create(props, context, holder) {
    const scale = context.width / 1080;
    const color = props.color ?? context.theme.accent ?? '#ffc24b';
    const field = box(holder, { position: 'absolute', inset: '0', background: color });
    const glow = box(field, {
      position: 'absolute',
      inset: '0',
      background: 'radial-gradient(circle at 50% 40%, rgba(255,255,255,0.35), rgba(0,0,0,0.45))',
    });
    const headline = box(field, {
      position: 'absolute',
      left: '8%',
      right: '8%',
      top: '42%',
      textAlign: 'center',
      color: context.theme.text ?? '#f7f5f0',
      fontFamily: `"${context.theme.headingFont ?? 'Inter'}", "Inter", sans-serif`,
      fontSize: `${110 * scale}px`,
      fontWeight: '900',
      lineHeight: '1.05',
    });
    headline.textContent = props.text ?? '';
    return {
      seek(t, d) {
        const enter = enterAt(t, 0.5);
        headline.style.opacity = String(enter * (1 - exitAt(t, d)));
        headline.style.transform = `translateY(${(1 - enter) * 60 * scale}px)`;
        glow.style.opacity = String(0.6 + 0.4 * easeInOutSine(d > 0 ? t / d : 0));
      },
      opaque: () => true,
    };
  },
});
