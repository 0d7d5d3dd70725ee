// The scene's own footage on a card that turns in space; the frames come from the page spec's
// `footage` sequence (f0001.jpg, f0002.jpg, … in its folder). Without it the card shows its
// title alone.
import { box, enterAt, exitAt } from './shared.js';

function frameUrl(footage, t) {
  const count = Math.max(1, Math.floor(footage.count));
  const index = footage.fps > 0 ? Math.floor(t * footage.fps) % count : 0;
  return `${footage.dir}/f${String(index + 1).padStart(4, '0')}.jpg`;
}

export const footageCard3D = {
  create(props, context, holder) {
    const scale = context.width / 1080;
    holder.style.perspective = `${1600 * scale}px`;
    const card = box(holder, {
      position: 'absolute',
      left: '12%',
      right: '12%',
      top: '24%',
      height: '40%',
      borderRadius: `${28 * scale}px`,
      overflow: 'hidden',
      background: '#15151a',
      boxShadow: `0 ${30 * scale}px ${80 * scale}px rgba(0,0,0,0.55)`,
    });
    const footage = context.footage && context.footage.dir && context.footage.count > 0 ? context.footage : null;
    const frames = [];
    if (footage) {
      const count = Math.max(1, Math.floor(footage.count));
      for (let i = 0; i < count; i++) {
        const img = document.createElement('img');
        Object.assign(img.style, { position: 'absolute', inset: '0', width: '100%', height: '100%', objectFit: 'cover', display: 'none' });
        card.appendChild(img);
        frames.push(img);
      }
    }
    const label = box(card, {
      position: 'absolute',
      left: '0',
      right: '0',
      bottom: '0',
      padding: `${20 * scale}px`,
      background: 'linear-gradient(transparent, rgba(0,0,0,0.7))',
      color: context.theme.text ?? '#f7f5f0',
      fontFamily: `"${context.theme.bodyFont ?? 'Inter'}", "Inter", sans-serif`,
      fontSize: `${44 * scale}px`,
      fontWeight: '700',
    });
    label.textContent = props.title ?? '';
    const ready = footage
      ? Promise.all(
          frames.map(
            (img, i) =>
              new Promise((resolve) => {
                img.onload = () => resolve(true);
                img.onerror = () => {
                  context.error(`footageCard3D: frame ${i + 1} did not load`);
                  resolve(false);
                };
                img.src = frameUrl({ ...footage, fps: 1 }, i);
              }),
          ),
        )
      : Promise.resolve();
    let shown = -1;
    return {
      ready,
      seek(t, d) {
        const enter = enterAt(t, 0.6);
        card.style.opacity = String(enter * (1 - exitAt(t, d)));
        card.style.transform = `rotateY(${(1 - enter) * 35 - 8}deg) rotateX(4deg)`;
        if (frames.length > 0) {
          const index = footage.fps > 0 ? Math.floor(t * footage.fps) % frames.length : 0;
          if (index !== shown) {
            if (shown >= 0) frames[shown].style.display = 'none';
            frames[index].style.display = 'block';
            shown = index;
          }
        }
      },
    };
  },
};
