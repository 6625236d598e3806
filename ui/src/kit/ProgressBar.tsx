import type { ReactNode } from "react";
import { Label, ProgressBar as AriaProgressBar } from "react-aria-components";
import styles from "./ProgressBar.module.css";

export interface ProgressBarProps {
  label: ReactNode;
  /** A percentage from 0 to 100; absent for an indeterminate bar. */
  value?: number | undefined;
  valueLabel?: string | undefined;
}

export function ProgressBar({ label, value, valueLabel }: ProgressBarProps) {
  const indeterminate = value === undefined;
  return (
    <AriaProgressBar
      className={styles.bar}
      minValue={0}
      maxValue={100}
      {...(indeterminate ? { isIndeterminate: true } : { value })}
      {...(valueLabel !== undefined ? { valueLabel } : {})}
    >
      {({ percentage, valueText, isIndeterminate }) => (
        <>
          <div className={styles.header}>
            <Label className={styles.label}>{label}</Label>
            {!isIndeterminate && <span className={styles.value}>{valueText}</span>}
          </div>
          <div className={styles.track}>
            <div
              className={styles.fill}
              data-indeterminate={isIndeterminate ? "" : undefined}
              style={isIndeterminate ? undefined : { width: `${percentage ?? 0}%` }}
            />
          </div>
        </>
      )}
    </AriaProgressBar>
  );
}
