import { useId, type InputHTMLAttributes, type ReactNode, type Ref } from 'react';

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  invalid?: boolean;
  ref?: Ref<HTMLInputElement>;
}

/** A one-line text field. */
export function TextInput({ invalid, className, ...rest }: TextInputProps) {
  const classes = ['input', invalid ? 'input--invalid' : '', className].filter(Boolean).join(' ');
  return <input className={classes} aria-invalid={invalid || undefined} {...rest} />;
}

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  /** Replaces the hint when present. */
  error?: ReactNode;
  /** Renders the control with the ids that tie it to its label and hint. */
  children: (ids: { id: string; describedBy: string | undefined }) => ReactNode;
}

/** A labelled control with a hint, or an error in the hint's place. */
export function Field({ label, hint, error, children }: FieldProps) {
  const id = useId();
  const noteId = `${id}-note`;
  const note = error ?? hint;
  return (
    <div className={`field${error ? ' field--error' : ''}`}>
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      {children({ id, describedBy: note ? noteId : undefined })}
      {note && (
        <p id={noteId} className={error ? 'field__error' : 'field__hint'}>
          {note}
        </p>
      )}
    </div>
  );
}
