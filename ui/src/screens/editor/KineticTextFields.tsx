// The content of a kinetic-text graphic: its words typed as one text, which of them are
// emphasised, the style and an optional fixed size.
import { Button } from '../../widgets';
import { KeyNumber, KeySelect, str, t, type Binding } from './BoundFields';
import { SwitchField, TextField } from './Controls';
import { listOf } from './editorLogic';

const STYLES = ['slam', 'stack', 'typewriter', 'wave', 'split', 'highlight'];

/** The words of a typed text, split at blanks. */
export const kineticWords = (typed: string): string[] => typed.split(/\s+/).filter(Boolean);

/** The emphasised word positions after one was toggled, sorted and within `count` words. */
export function toggleEmphasis(
  emphasis: readonly number[],
  index: number,
  count: number,
): number[] {
  const set = new Set(emphasis.filter((i) => i < count));
  if (set.has(index)) set.delete(index);
  else set.add(index);
  return [...set].sort((a, b) => a - b);
}

const emphasisOf = (v: unknown): number[] =>
  listOf(v).filter((i): i is number => typeof i === 'number' && Number.isInteger(i) && i >= 0);

export function KineticTextFields({ at }: { at: Binding }) {
  const words = listOf(at.obj.words).map(str);
  const emphasis = emphasisOf(at.obj.emphasis);
  const sized = typeof at.obj.size === 'number';
  return (
    <>
      <TextField
        label={t('text')}
        multiline
        testId="kinetic-text"
        value={words.join(' ')}
        onChange={(typed) =>
          at.change((k) => {
            const next = kineticWords(typed);
            k.words = next;
            k.emphasis = emphasisOf(k.emphasis).filter((i) => i < next.length);
          })
        }
      />
      <div className="ed-field" data-testid="kinetic-emphasis">
        <span className="ed-field__label">{t('emphasis')}</span>
        <span className="ed-field__value ed-words">
          {words.map((word, i) => (
            <Button
              key={i}
              size="sm"
              variant={emphasis.includes(i) ? 'primary' : 'ghost'}
              aria-pressed={emphasis.includes(i)}
              onClick={() =>
                at.change(
                  (k) =>
                    void (k.emphasis = toggleEmphasis(emphasisOf(k.emphasis), i, words.length)),
                )
              }
            >
              {word}
            </Button>
          ))}
        </span>
      </div>
      <KeySelect at={at} k="style" label={t('style')} values={STYLES} texts="kineticStyle" />
      <SwitchField
        label={t('customSize')}
        checked={sized}
        onChange={(on) => at.change((k) => void (k.size = on ? 140 : null))}
      />
      {sized && (
        <KeyNumber at={at} k="size" label={t('size')} min={24} max={400} step={2} unit="px" whole />
      )}
    </>
  );
}
