// Rendering for component tests: the page's providers around the component, and cleanup after
// each test.
import { cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { KitProvider } from "./kit";
import type { Locale } from "./locale";
import { createFormatter, TextsProvider } from "./texts";

afterEach(cleanup);

export function renderWithTexts(ui: ReactElement, locale: Locale = "en") {
  const formatter = createFormatter(locale, "UTC");
  return render(
    <TextsProvider formatter={formatter}>
      <KitProvider locale={locale}>{ui}</KitProvider>
    </TextsProvider>,
  );
}
