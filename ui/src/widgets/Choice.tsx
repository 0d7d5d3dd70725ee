import type { ReactNode } from 'react';

/** One item of a segmented choice or a tab strip. */
export interface ChoiceItem<T extends string> {
  value: T;
  label: ReactNode;
  disabled?: boolean;
}

/** A row of buttons of which exactly one is chosen. */
export function Segmented<T extends string>({
  items,
  value,
  onChange,
  label,
}: {
  items: readonly ChoiceItem<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {items.map((item) => (
        <button
          key={item.value}
          type="button"
          role="radio"
          aria-checked={item.value === value}
          disabled={item.disabled}
          className={`segmented__item${item.value === value ? ' is-selected' : ''}`}
          onClick={() => onChange(item.value)}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}

/** A strip of tabs of which exactly one is selected. */
export function Tabs<T extends string>({
  items,
  value,
  onChange,
  label,
}: {
  items: readonly ChoiceItem<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
}) {
  return (
    <div className="tabs" role="tablist" aria-label={label}>
      {items.map((item) => (
        <button
          key={item.value}
          type="button"
          role="tab"
          aria-selected={item.value === value}
          tabIndex={item.value === value ? 0 : -1}
          disabled={item.disabled}
          className={`tabs__item${item.value === value ? ' is-selected' : ''}`}
          onClick={() => onChange(item.value)}
          onKeyDown={(event) => {
            if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
            const enabled = items.filter((i) => !i.disabled);
            const at = enabled.findIndex((i) => i.value === value);
            const step = event.key === 'ArrowRight' ? 1 : -1;
            const next = enabled[(at + step + enabled.length) % enabled.length];
            if (next) onChange(next.value);
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
