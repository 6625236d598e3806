import type { ReactNode } from "react";
import {
  Button as AriaButton,
  FieldError,
  Label,
  ListBox,
  ListBoxItem,
  Popover,
  Select as AriaSelect,
  SelectValue,
  Text as AriaText,
} from "react-aria-components";
import styles from "./Field.module.css";

export interface SelectOption {
  id: string;
  label: string;
}

export interface SelectProps {
  label: ReactNode;
  options: readonly SelectOption[];
  value?: string | undefined;
  onChange?: ((id: string) => void) | undefined;
  description?: ReactNode;
  errorMessage?: ReactNode;
}

function Chevron() {
  return (
    <svg className={styles.chevron} viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <polyline points="4,6 8,10 12,6" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

export function Select({ label, options, value, onChange, description, errorMessage }: SelectProps) {
  return (
    <AriaSelect
      className={styles.field}
      value={value ?? null}
      // The primitives report a cleared selection as null; callers only ever hear of a chosen id.
      onChange={(key) => {
        if (key !== null && key !== undefined) onChange?.(String(key));
      }}
      isInvalid={errorMessage !== undefined}
    >
      <Label className={styles.label}>{label}</Label>
      <AriaButton className={styles.trigger}>
        <SelectValue className={styles.value} />
        <Chevron />
      </AriaButton>
      {description !== undefined && (
        <AriaText slot="description" className={styles.description}>
          {description}
        </AriaText>
      )}
      <FieldError className={styles.error}>{errorMessage}</FieldError>
      <Popover className={styles.popover}>
        <ListBox className={styles.listbox} items={options}>
          {(option) => (
            <ListBoxItem id={option.id} textValue={option.label} className={styles.option}>
              {option.label}
            </ListBoxItem>
          )}
        </ListBox>
      </Popover>
    </AriaSelect>
  );
}
