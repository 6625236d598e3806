import type { ReactNode } from "react";
import { Button as AriaButton } from "react-aria-components";
import styles from "./Button.module.css";
import { Spinner } from "./Spinner";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost";

export interface ButtonProps {
  variant?: ButtonVariant;
  fullWidth?: boolean | undefined;
  isPending?: boolean | undefined;
  isDisabled?: boolean | undefined;
  onPress?: (() => void) | undefined;
  type?: "button" | "submit" | "reset";
  children?: ReactNode;
}

// The primitives' button already ignores presses and keeps its form from submitting while it is
// pending.
export function Button({ variant = "primary", fullWidth, isPending, isDisabled, onPress, type = "button", children }: ButtonProps) {
  return (
    <AriaButton
      className={styles.button}
      data-variant={variant}
      data-full-width={fullWidth ? "" : undefined}
      isPending={isPending ?? false}
      isDisabled={isDisabled ?? false}
      type={type}
      {...(onPress ? { onPress: () => onPress() } : {})}
    >
      {({ isPending: pending }) => (
        <>
          {pending && <Spinner size="sm" />}
          <span className={styles.label}>{children}</span>
        </>
      )}
    </AriaButton>
  );
}
