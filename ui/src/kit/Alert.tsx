import { AnimatePresence, motion } from "motion/react";
import type { ReactNode } from "react";
import styles from "./Alert.module.css";
import { motionBase } from "./motion";

export type AlertTone = "info" | "success" | "warning" | "danger";

export interface AlertProps {
  tone?: AlertTone | undefined;
  title?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}

// Warnings and dangers interrupt a screen reader; information and success wait their turn.
function roleOf(tone: AlertTone): "alert" | "status" {
  return tone === "warning" || tone === "danger" ? "alert" : "status";
}

export function Alert({ tone = "info", title, action, children }: AlertProps) {
  return (
    <motion.div
      role={roleOf(tone)}
      data-tone={tone}
      className={styles.alert}
      initial={{ opacity: 0, y: -4 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -4 }}
      transition={motionBase}
    >
      <div className={styles.body}>
        {title !== undefined && <p className={styles.title}>{title}</p>}
        {children !== undefined && <div>{children}</div>}
      </div>
      {action !== undefined && <div className={styles.action}>{action}</div>}
    </motion.div>
  );
}

export interface AnimatedAlertProps {
  message?: ReactNode;
  tone?: AlertTone | undefined;
  title?: ReactNode;
}

// An alert that comes and goes with its message. One already there when this first shows does
// not animate in.
export function AnimatedAlert({ message, tone = "danger", title }: AnimatedAlertProps) {
  const shown = message !== undefined && message !== null && message !== false && message !== "";
  return (
    <AnimatePresence initial={false}>
      {shown && (
        <Alert key="alert" tone={tone} title={title}>
          {message}
        </Alert>
      )}
    </AnimatePresence>
  );
}
