// A two-line name caption in the lower part of the frame that slides in and fades out.
import { define, text, box, enterAt, exitAt } from './shared.js';

export const lowerTitle = define({
  name: 'lowerTitle',
  title_cs: 'Jmenovka',
  description: 'A two-line name caption in the lower part of the frame.',
  description_cs: 'Dvouřádková jmenovka v dolní části obrazu.',
  layout_hint: 'overlay',
  render_scale: 1.0,
  needs_background: true,
  min_duration: 2.5,
  max_duration: 8,
  uses_words: false,
  props: { type: 'object', properties: { title: text(36, 'Title'), subtitle: text(48, 'Subtitle') }, required: ['title'] },
  example: { title: 'Ada Lovelace', subtitle: 'Mathematician' },
  create(props, context, holder) {
    const scale = context.width / 1080;
    const panel = box(holder, {
      position: 'absolute',
      left: `${72 * scale}px`,
      bottom: `${360 * scale}px`,
      padding: `${24 * scale}px ${36 * scale}px`,
      background: 'rgba(12,12,14,0.86)',
      borderLeft: `${10 * scale}px solid ${context.theme.accent ?? '#ffc24b'}`,
      color: context.theme.text ?? '#f7f5f0',
      fontFamily: `"${context.theme.headingFont ?? 'Inter'}", "Inter", sans-serif`,
    });
    const title = box(panel, { fontSize: `${64 * scale}px`, fontWeight: '800', whiteSpace: 'nowrap' });
    title.textContent = props.title ?? '';
    if (props.subtitle) {
      const subtitle = box(panel, { fontSize: `${38 * scale}px`, opacity: '0.8', marginTop: `${6 * scale}px` });
      subtitle.textContent = props.subtitle;
    }
    return {
      seek(t, d) {
        const enter = enterAt(t);
        const exit = exitAt(t, d);
        panel.style.transform = `translateX(${(1 - enter) * -120 * scale}px)`;
        panel.style.opacity = String(enter * (1 - exit));
      },
    };
  },
});
