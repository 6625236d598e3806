import styles from "./Spinner.module.css";

export interface SpinnerProps {
  size?: "md" | "sm";
  label?: string | undefined;
}

export function Spinner({ size = "md", label }: SpinnerProps) {
  if (label === undefined) return <span className={styles.spinner} data-size={size} aria-hidden="true" />;
  return <span className={styles.spinner} data-size={size} role="status" aria-label={label} />;
}
