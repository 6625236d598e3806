import type { ReactNode } from "react";
import styles from "./Card.module.css";

export type HeadingLevel = 1 | 2 | 3 | 4 | 5 | 6;

export interface CardProps {
  title?: ReactNode;
  description?: ReactNode;
  headingLevel?: HeadingLevel;
  tone?: "default" | "danger";
  children?: ReactNode;
}

export function Card({ title, description, headingLevel = 2, tone = "default", children }: CardProps) {
  const Title = `h${headingLevel}` as const;
  const hasHeader = title !== undefined || description !== undefined;
  return (
    <section className={styles.card} data-tone={tone}>
      {hasHeader && (
        <header className={styles.header}>
          {title !== undefined && (
            <Title className={styles.title} data-level={headingLevel}>
              {title}
            </Title>
          )}
          {description !== undefined && <p className={styles.description}>{description}</p>}
        </header>
      )}
      {children}
    </section>
  );
}
