import type { Transition } from "motion/react";

// The kit's two motion steps, matching the duration tokens of the style sheet.
export const motionFast: Transition = { duration: 0.12, ease: "easeOut" };
export const motionBase: Transition = { duration: 0.2, ease: "easeOut" };
