// The motion-design vocabulary shared by the storyboard, the timeline editor and Style Lab: the
// transition kinds the renderer knows, the layouts, kinetic text styles, drawn shapes and effects.
import { text } from './text';

/** Every transition kind the renderer draws, in the order the lists offer them. */
export const TRANSITIONS = [
  'cut',
  'dissolve',
  'fadeBlack',
  'fadeWhite',
  'wipeLeft',
  'wipeUp',
  'slideLeft',
  'slideUp',
  'whip',
  'zoomIn',
  'blur',
  'zoomThrough',
  'lightLeak',
  'glitch',
  'circleReveal',
  'diagonalWipe',
  'whipBlur',
  'flash',
  'shapeReveal',
  'stripes',
  'bloom',
  'paperTear',
] as const;

/** The camera moves a storyboard scene may have; the core refuses any other. */
export const CAMERA_MOVES = [
  'static',
  'slowPushIn',
  'slowPullOut',
  'panLeft',
  'panRight',
  'panUp',
  'panDown',
  'punchIn',
] as const;

export const LAYOUTS = ['full', 'split', 'photoCard', 'pip', 'collage', 'kinetic'] as const;
export const KINETIC_STYLES = [
  'slam',
  'stack',
  'typewriter',
  'wave',
  'split',
  'highlight',
] as const;
/** Drawn shapes a scene may ask for (`line` belongs to the timeline editor only). */
export const SHAPES = ['underline', 'circle', 'arrow', 'bracket', 'box', 'cross'] as const;
export const EFFECTS = [
  'shake',
  'flash',
  'lightLeak',
  'rgbSplit',
  'zoomBlur',
  'desaturate',
] as const;

function labelOr(key: string, value: string): string {
  const label = text(key);
  return label === key ? value : label;
}

/** The name of a transition kind; an unknown kind as it stands. */
export const transitionLabel = (kind: string) => labelOr(`editor.transition.${kind}`, kind);
export const cameraMoveLabel = (move: string) => labelOr(`editor.cameraMove.${move}`, move);
export const layoutLabel = (layout: string) => labelOr(`editor.layout.${layout}`, layout);
export const kineticStyleLabel = (style: string) => labelOr(`editor.kineticstyle.${style}`, style);
export const shapeLabel = (shape: string) => labelOr(`editor.shape.${shape}`, shape);
export const effectLabel = (effect: string) => labelOr(`editor.effect.${effect}`, effect);
