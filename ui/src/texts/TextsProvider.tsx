import { createContext, type ReactNode, useCallback, useContext } from "react";
import type { Formatter, Values } from "./formatter";

const FormatterContext = createContext<Formatter | null>(null);

export function TextsProvider({ formatter, children }: { formatter: Formatter; children?: ReactNode }) {
  return <FormatterContext.Provider value={formatter}>{children}</FormatterContext.Provider>;
}

export function useFormatter(): Formatter {
  const formatter = useContext(FormatterContext);
  if (formatter === null) throw new Error("useFormatter outside TextsProvider");
  return formatter;
}

// The messages of one namespace, named relative to it ("play" in "launcher.game").
export function useTexts(namespace: string): (key: string, values?: Values) => string {
  const formatter = useFormatter();
  return useCallback((key, values) => formatter.text(`${namespace}.${key}`, values), [formatter, namespace]);
}
