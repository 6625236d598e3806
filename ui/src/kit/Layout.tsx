import type { CSSProperties, ElementType, ReactNode } from "react";
import type { HeadingLevel } from "./Card";
import styles from "./Layout.module.css";

export type SpaceStep = 1 | 2 | 3 | 4 | 5 | 6 | 7;

export interface StackProps {
  gap?: SpaceStep;
  direction?: "column" | "row";
  align?: CSSProperties["alignItems"];
  justify?: CSSProperties["justifyContent"];
  wrap?: boolean;
  as?: ElementType;
  className?: string | undefined;
  children?: ReactNode;
}

export function Stack({ gap = 4, direction = "column", align, justify, wrap, as: Element = "div", className, children }: StackProps) {
  const style: CSSProperties = { gap: `var(--qlm-space-${gap})` };
  if (align !== undefined) style.alignItems = align;
  if (justify !== undefined) style.justifyContent = justify;
  return (
    <Element
      className={className === undefined ? styles.stack : `${styles.stack} ${className}`}
      data-direction={direction}
      data-wrap={wrap ? "" : undefined}
      style={style}
    >
      {children}
    </Element>
  );
}

export interface TextProps {
  tone?: "default" | "muted" | "danger" | "success";
  size?: "xs" | "sm" | "md";
  weight?: "regular" | "medium" | "bold";
  as?: ElementType;
  className?: string | undefined;
  children?: ReactNode;
}

export function Text({ tone = "default", size = "md", weight = "regular", as: Element = "p", className, children }: TextProps) {
  return (
    <Element
      className={className === undefined ? styles.text : `${styles.text} ${className}`}
      data-tone={tone}
      data-size={size}
      data-weight={weight}
    >
      {children}
    </Element>
  );
}

export function Heading({ level = 1, className, children }: { level?: HeadingLevel; className?: string; children?: ReactNode }) {
  const Element = `h${level}` as const;
  return (
    <Element className={className === undefined ? styles.heading : `${styles.heading} ${className}`} data-level={level}>
      {children}
    </Element>
  );
}
