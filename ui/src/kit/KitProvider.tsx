import { MotionConfig } from "motion/react";
import type { ReactNode } from "react";
import { I18nProvider } from "react-aria-components";

// The page locale for the widget primitives, and the system's reduced-motion wish for every
// animation the kit runs through the animation library.
export function KitProvider({ locale, children }: { locale: string; children?: ReactNode }) {
  return (
    <I18nProvider locale={locale}>
      <MotionConfig reducedMotion="user">{children}</MotionConfig>
    </I18nProvider>
  );
}
