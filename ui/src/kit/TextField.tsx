import type { FormEvent, ReactNode } from "react";
import { FieldError, Input, Label, TextField as AriaTextField, Text as AriaText, type TextFieldProps as AriaTextFieldProps } from "react-aria-components";
import styles from "./Field.module.css";

export interface TextFieldProps extends Omit<AriaTextFieldProps, "className" | "children"> {
  label: ReactNode;
  description?: ReactNode;
  errorMessage?: ReactNode;
  placeholder?: string;
}

// While the field shows itself invalid, each keystroke runs the validation again.
function revalidate(event: FormEvent<HTMLInputElement>) {
  const input = event.currentTarget;
  if (input.getAttribute("aria-invalid") === "true" || input.hasAttribute("data-invalid")) {
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }
}

export function TextField({ label, description, errorMessage, placeholder, ...props }: TextFieldProps) {
  return (
    <AriaTextField {...props} className={styles.field} {...(errorMessage !== undefined ? { isInvalid: true } : {})}>
      {({ isInvalid }) => (
        <>
          <Label className={styles.label}>{label}</Label>
          <Input className={styles.input} onInput={revalidate} {...(placeholder !== undefined ? { placeholder } : {})} />
          {description !== undefined && !isInvalid && (
            <AriaText slot="description" className={styles.description}>
              {description}
            </AriaText>
          )}
          <FieldError className={styles.error}>{errorMessage}</FieldError>
        </>
      )}
    </AriaTextField>
  );
}
