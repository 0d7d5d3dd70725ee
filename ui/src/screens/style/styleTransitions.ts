import { text } from '../../texts';
import { transitionLabel } from '../../texts/motionVocabulary';

/** The label of a transition kind in Style Lab; kinds without their own label use the shared one. */
export function styleTransitionLabel(kind: string): string {
  const key = `style.transition.${kind}`;
  const own = text(key);
  return own === key ? transitionLabel(kind) : own;
}
